// GPS, GLONASS and GPS+GLONASS decoder bases: ephemeris probes before the
// decoder base's, forwarding of stream messages to the ephemeris clients,
// disconnection, reset, names.
#include "decode/GPS_GLONASS_Decoder.h"

#include "decoder_base_clients.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using decoder_test::Log;
using decoder_test::RecordingClient;

// Makes a decoder that can be instantiated from one of the three bases. Object, Client_Server,
// Server, String_Byte_Server and Type_Code_Phase are virtual bases, so the most derived class has
// to construct them itself. Reset_Data counts before it calls Base, so a client that reads resets
// while a message is being handled can tell whether the reset has begun.
#define TEST_DECODER(Name, Base)                                   \
  class Name : public Base {                                       \
   public:                                                         \
    Name()                                                         \
        : Object(#Name),                                           \
          Client_Server(#Name),                                    \
          Server(#Name),                                           \
          String_Byte_Server(#Name, kCommandChannelSize, nullptr), \
          Type_Code_Phase(#Name),                                  \
          Base(#Name, DECODER_JAVAD, 256) {}                       \
    bool Init(Byte_Server&, unsigned) override { return true; }    \
    void Reset_Data() override {                                   \
      ++resets;                                                    \
      Base::Reset_Data();                                          \
    }                                                              \
    int resets = 0;                                                \
  };

TEST_DECODER(GpsOnly, GPS_Decoder)
TEST_DECODER(GlonassOnly, GLONASS_Decoder)
TEST_DECODER(Both, GPS_GLONASS_Decoder)

#undef TEST_DECODER

TEST(GpsGlonassDecoder, EphemerisClientsLandOnTheirServers) {
  Both d;
  Log log;
  // Answers the GPS ephemeris probe and, as well, every probe of the base.
  RecordingClient gps("gps", 10010, &log, {10000, 10020, 10030, 10040, 10041, 10045, 10050, 10070, 10080, 10081});
  // The decoder tries 10010 first and stops at the first probe answered with true, so the other
  // values this client would accept are not reached and the observation server stays free.
  ASSERT_TRUE(d.Connect(&gps));
  EXPECT_EQ(static_cast<Eph_Server&>(d).GetClient(), &gps);
  EXPECT_EQ(static_cast<Obs_Server&>(d).GetClient(), nullptr);
  EXPECT_EQ(gps.probes(), std::vector<CL_Mesg>{10010});
  // The probe was handed the observation server part.
  EXPECT_EQ(log[0].server, static_cast<Object_Server*>(static_cast<Obs_Server*>(&d)));

  RecordingClient glo("glo", 10070, &log);
  ASSERT_TRUE(d.Connect(&glo));
  EXPECT_EQ(static_cast<Glo_Eph_Server&>(d).GetClient(), &glo);
  EXPECT_EQ(glo.probes(), (std::vector<CL_Mesg>{10010, 10070}));

  // Both ephemeris probes come first and are refused here; then the decoder base takes over with
  // its own first probe, 10000.
  RecordingClient obs("obs", 10000, &log);
  ASSERT_TRUE(d.Connect(&obs));
  EXPECT_EQ(obs.probes(), (std::vector<CL_Mesg>{10010, 10070, 10000}));
  EXPECT_EQ(static_cast<Obs_Server&>(d).GetClient(), &obs);
}

TEST(ConstellationBases, ProbesAndTheServerHandedToThem) {
  {
    GpsOnly d;
    Log log;
    RecordingClient eph("eph", 10010, &log);
    ASSERT_TRUE(d.Connect(&eph));
    EXPECT_EQ(static_cast<Eph_Server&>(d).GetClient(), &eph);
    // The GPS decoder hands its Eph_Server part to the probe, whereas the combined decoder hands
    // over Obs_Server. Each server part has its own Object_Server, so the cast must go through the
    // right one to give the address the client received.
    EXPECT_EQ(log[0].server, static_cast<Object_Server*>(static_cast<Eph_Server*>(&d)));
    // A GLONASS ephemeris client has no server here.
    RecordingClient glo("glo", 10070, &log);
    EXPECT_FALSE(d.Connect(&glo));
    EXPECT_EQ(glo.probes().front(), 10010);
    // Ten probes are 10010 followed by the nine of the decoder base, each refused.
    EXPECT_EQ(glo.probes().size(), 10u);
  }
  {
    GlonassOnly d;
    Log log;
    RecordingClient glo("glo", 10070, &log);
    ASSERT_TRUE(d.Connect(&glo));
    EXPECT_EQ(static_cast<Glo_Eph_Server&>(d).GetClient(), &glo);
    EXPECT_EQ(log[0].server, static_cast<Object_Server*>(static_cast<Obs_Server*>(&d)));
    RecordingClient pos("pos", 10020, &log);
    ASSERT_TRUE(d.Connect(&pos));
    // 10070 comes from the GLONASS decoder, then 10000 and 10020 from the base, where the client
    // says yes and the probing ends.
    EXPECT_EQ(pos.probes(), (std::vector<CL_Mesg>{10070, 10000, 10020}));
  }
}

TEST(ConstellationBases, RefuseNullAndUnknownClients) {
  Both d;
  Log log;
  EXPECT_FALSE(d.Connect(static_cast<Object_Client*>(nullptr)));
  RecordingClient stranger("stranger", 10099, &log);
  EXPECT_FALSE(d.Connect(&stranger));
  // Eleven is 10010 and 10070 plus the nine probes of the decoder base.
  EXPECT_EQ(stranger.probes().size(), 11u);
}

// Which clients hear a stream message, for each base.
struct ForwardCase {
  CL_Mesg msg;
  // The lists are compared element by element, so they fix the order of hearing as well as the set
  // of clients.
  std::vector<std::string> gps_only;
  std::vector<std::string> glonass_only;
  std::vector<std::string> both;
};

template <class D>
std::vector<std::string> hearers(CL_Mesg msg, bool gps, bool glonass, int* resets = nullptr) {
  D d;
  Log log;
  RecordingClient eph("eph", 10010, &log);
  RecordingClient glo("glo", 10070, &log);
  RecordingClient obs("obs", 10000, &log);
  if (gps) d.Connect(&eph);
  if (glonass) d.Connect(&glo);
  d.Connect(&obs);
  // Connecting has filled the log with probes; dropping them leaves what the stream message
  // causes.
  log.clear();
  MemoryByteSource stream("stream");
  d.Send(stream, msg);
  if (resets != nullptr) *resets = d.resets;
  return decoder_test::senders_of(log, msg);
}

TEST(ConstellationBases, StreamMessagesReachTheEphemerisClients) {
  using V = std::vector<std::string>;
  // The ephemeris clients come ahead of the observation client because the derived decoder
  // forwards before the base does. Message 30 stops at the ephemeris clients, since the base does
  // not pass it on. Messages 50, 140 and 150 reach the ephemeris client of a single-constellation
  // decoder, but in the combined one just the observation client hears them.
  const ForwardCase cases[] = {
      {10, V{"eph", "obs"}, V{"glo", "obs"}, V{"eph", "glo", "obs"}},
      {20, V{"eph", "obs"}, V{"glo", "obs"}, V{"eph", "glo", "obs"}},
      {30, V{"eph"}, V{"glo"}, V{"eph", "glo"}},
      {50, V{"eph", "obs"}, V{"glo", "obs"}, V{"obs"}},
      {140, V{"eph", "obs"}, V{"glo", "obs"}, V{"obs"}},
      {150, V{"eph", "obs"}, V{"glo", "obs"}, V{"obs"}},
      {20000, V{"eph", "obs"}, V{"glo", "obs"}, V{"eph", "glo", "obs"}},
      {40, V{}, V{}, V{}},
      {200, V{}, V{}, V{}},
      {70, V{}, V{}, V{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hearers<GpsOnly>(c.msg, true, false), c.gps_only) << c.msg;
    EXPECT_EQ(hearers<GlonassOnly>(c.msg, false, true), c.glonass_only) << c.msg;
    EXPECT_EQ(hearers<Both>(c.msg, true, true), c.both) << c.msg;
  }
}

// The order is the reverse of the one for clients of the decoder base, which hear 20000 after the
// reset has begun.
TEST(ConstellationBases, EphemerisClientsHearTheResetBeforeItHappens) {
  Both d;
  Log log;
  // Minus one stands for a message not heard, so the expected 0 proves both that it arrived and
  // that Reset_Data had not yet been entered.
  int resets_when_heard = -1;
  struct Eph : RecordingClient {
    Eph(Log* l, Both* d, int* seen)
        : Object("eph"), Client_Server("eph"), RecordingClient("eph", 10010, l), d_(d), seen_(seen) {}
    bool Send(Object_Server& from, CL_Mesg msg) override {
      if (msg == 20000) *seen_ = d_->resets;
      return RecordingClient::Send(from, msg);
    }
    Both* d_;
    int* seen_;
  } eph(&log, &d, &resets_when_heard);
  ASSERT_TRUE(d.Connect(&eph));
  MemoryByteSource stream("stream");
  d.Send(stream, 20000);
  EXPECT_EQ(resets_when_heard, 0);
  EXPECT_EQ(d.resets, 1);
}

TEST(ConstellationBases, DisconnectAndResetCoverTheEphemerisServers) {
  Both d;
  Log log;
  RecordingClient eph("eph", 10010, &log);
  RecordingClient glo("glo", 10070, &log);
  RecordingClient obs("obs", 10000, &log);
  ASSERT_TRUE(d.Connect(&eph));
  ASSERT_TRUE(d.Connect(&glo));
  ASSERT_TRUE(d.Connect(&obs));

  // A record waiting at each ephemeris server (the recording clients never ask).
  KeplerData* k = d.Malloc_Eph();
  GlonassEph* g = d.Malloc_Glo_Eph();
  ASSERT_NE(k, nullptr);
  ASSERT_NE(g, nullptr);
  // Each send leaves the record with its server, which gives the reset something to discard.
  d.Send_Eph(k);
  d.Send_Glo_Eph(g);
  EXPECT_EQ(static_cast<Eph_Server&>(d).Pending(), 1u);
  EXPECT_EQ(static_cast<Glo_Eph_Server&>(d).Pending(), 1u);
  d.Reset_Data();
  EXPECT_EQ(static_cast<Eph_Server&>(d).Pending(), 0u);
  EXPECT_EQ(static_cast<Glo_Eph_Server&>(d).Pending(), 0u);

  // The servers are checked one by one because the ephemeris servers belong to the derived
  // decoder, which must detach them in addition to those of the base.
  d.Disconnect();
  EXPECT_EQ(static_cast<Eph_Server&>(d).GetClient(), nullptr);
  EXPECT_EQ(static_cast<Glo_Eph_Server&>(d).GetClient(), nullptr);
  EXPECT_EQ(static_cast<Obs_Server&>(d).GetClient(), nullptr);
}

TEST(ConstellationBases, NamesInheritanceAndValidity) {
  GpsOnly gps;
  GlonassOnly glonass;
  Both both;
  EXPECT_STREQ(GPS_Decoder::ClassName(), "GPS Decoder");
  EXPECT_STREQ(GLONASS_Decoder::ClassName(), "GLONASS Decoder");
  EXPECT_STREQ(GPS_GLONASS_Decoder::ClassName(), "GPS and GLONASS Decoder");
  // The combined decoder answers no to both single-constellation names although it has both
  // ephemeris servers: it counts as a sibling of those classes, not as their descendant. Code that
  // looks for GPS support by name therefore has to ask for Eph_Server.
  const struct {
    const char* name;
    bool gps, glonass, both;
  } cases[] = {
      {"GPS Decoder", true, false, false},
      {"GLONASS Decoder", false, true, false},
      {"GPS and GLONASS Decoder", false, false, true},
      {"Eph_Server", true, false, true},
      {"Glo_Eph_Server", false, true, true},
      {"Decoder Basisklasse", true, true, true},
      {"Obs_Server", true, true, true},
      {"Voltage_Server", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gps.IsInheritedFrom(c.name), c.gps) << c.name;
    EXPECT_EQ(glonass.IsInheritedFrom(c.name), c.glonass) << c.name;
    EXPECT_EQ(both.IsInheritedFrom(c.name), c.both) << c.name;
  }
  EXPECT_TRUE(gps.IsValid());
  EXPECT_TRUE(glonass.IsValid());
  EXPECT_TRUE(both.IsValid());
}

}  // namespace
