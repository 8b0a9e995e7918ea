// Decoder base: probing order when clients connect, stream messages forwarded
// or answered, the plausibility check of Send_Obs (NaN included), the
// leap-second bookkeeping and switch, reset, the rover flag.
#include "decode/DECODER.h"

#include "decoder_base_clients.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using decoder_test::Log;
using decoder_test::RecordingClient;
using decoder_test::RecordingPort;
using greis_test::ReportCapture;

// Goes to each named base in the constructor and is read back through Object in the last test.
const char kName[] = "TestDecoder";

class TestDecoder : public Decoder {
 public:
  // The most derived class constructs the virtual bases, so their names are given here and not by
  // Decoder.
  TestDecoder()
      : Object(kName),
        Client_Server(kName),
        Server(kName),
        String_Byte_Server(kName, kCommandChannelSize, nullptr),
        Type_Code_Phase(kName),
        Decoder(kName, DECODER_JAVAD, 256) {}

  bool Init(Byte_Server&, unsigned) override { return true; }
  // The leap-second tests use this count to see that a switch asks once and not again at each
  // later epoch.
  bool Get_UTC_IONO() override {
    ++utc_iono_requests;
    return true;
  }
  // Reached for messages 40 and 200, which the decoder answers itself instead of forwarding them.
  void Idle() override { ++idles; }
  // Counted on entry, before the base does its work, so a client that sees 1 knows that the reset
  // has begun.
  void Reset_Data() override {
    ++resets;
    Decoder::Reset_Data();
  }
  using Decoder::Check_Time;

  int utc_iono_requests = 0;
  int idles = 0;
  int resets = 0;
};

// Probe values in the order the decoder base tries them.
const CL_Mesg kProbeOrder[] = {10000, 10020, 10030, 10040, 10045, 10050, 10080, 10081, 10041};

// Gives the address a client should receive with a probe. There is one Object_Server inside each
// server part, so converting the decoder directly would be ambiguous and each cast names the part
// it goes through. The result is null for a value that is not in kProbeOrder; the callers that
// dereference it pass values from that array.
Object_Server* part_for(TestDecoder& d, CL_Mesg probe) {
  switch (probe) {
    case 10000:
      return static_cast<Obs_Server*>(&d);
    case 10020:
      return static_cast<Pos_Server*>(&d);
    case 10030:
      return static_cast<Alm_Server*>(&d);
    case 10040:
      return static_cast<UTC_Server*>(&d);
    case 10045:
      return static_cast<Event_Server*>(&d);
    case 10050:
      return static_cast<IONO_Server*>(&d);
    case 10080:
      return static_cast<Met_Server*>(&d);
    case 10081:
      return static_cast<WAAS_Server*>(&d);
    case 10041:
      return static_cast<Voltage_Server*>(&d);
    default:
      return nullptr;
  }
}

// --- connecting -------------------------------------------------------------

TEST(DecoderConnect, EachKindLandsOnItsServerAfterTheEarlierProbes) {
  // A new decoder for each kind keeps the servers empty at the start. With k = 2 the client's kind
  // is 10030, and the expected probes are 10000, 10020 and 10030.
  for (int k = 0; k < 9; ++k) {
    TestDecoder d;
    Log log;
    RecordingClient c("client", kProbeOrder[k], &log);
    ASSERT_TRUE(d.Connect(&c)) << "probe " << kProbeOrder[k];
    EXPECT_EQ(part_for(d, kProbeOrder[k])->GetClient(), &c) << "probe " << kProbeOrder[k];
    // It was asked exactly the probes up to its own, in order, each with the
    // server part that probe belongs to.
    const std::vector<CL_Mesg> expected(kProbeOrder, kProbeOrder + k + 1);
    EXPECT_EQ(c.probes(), expected) << "probe " << kProbeOrder[k];
    // The whole log is walked, so a message other than a probe would fail too: part_for gives null
    // for it, while the logged address is not null.
    for (const auto& e : log) EXPECT_EQ(e.server, part_for(d, e.msg)) << "probe " << e.msg;
    // No other server took it.
    for (CL_Mesg p : kProbeOrder) {
      if (p == kProbeOrder[k]) continue;
      EXPECT_EQ(part_for(d, p)->GetClient(), nullptr) << p;
    }
  }
}

TEST(DecoderConnect, TheProbeOrderDecidesBetweenTwoKinds) {
  TestDecoder d;
  Log log;
  // Answers the almanac probe (its own) and the UTC probe.
  RecordingClient both("both", 10030, &log, {10040});
  // The base offers 10030 before 10040 and stops at the first true, so the UTC server's probe is
  // not even sent.
  ASSERT_TRUE(d.Connect(&both));
  EXPECT_EQ(static_cast<Alm_Server&>(d).GetClient(), &both);
  EXPECT_EQ(static_cast<UTC_Server&>(d).GetClient(), nullptr);
  const std::vector<CL_Mesg> expected = {10000, 10020, 10030};
  EXPECT_EQ(both.probes(), expected);
}

TEST(DecoderConnect, RefusesNullAndClientsOfNoKind) {
  TestDecoder d;
  EXPECT_FALSE(d.Connect(static_cast<Object_Client*>(nullptr)));
  Log log;
  RecordingClient ephemeris("eph", 10010, &log);  // no server of the base serves it
  EXPECT_FALSE(d.Connect(&ephemeris));
  // The refusal comes after all nine probes have been tried, and it leaves no server with a
  // client.
  EXPECT_EQ(ephemeris.probes(), std::vector<CL_Mesg>(kProbeOrder, kProbeOrder + 9));
  for (CL_Mesg p : kProbeOrder) EXPECT_EQ(part_for(d, p)->GetClient(), nullptr) << p;
}

TEST(DecoderConnect, DisconnectDetachesEveryClientAndThePort) {
  TestDecoder d;
  Log log;
  std::vector<std::unique_ptr<RecordingClient>> clients;
  for (CL_Mesg p : kProbeOrder) {
    // Each client answers one probe value, so the nine of them land on nine different servers.
    clients.emplace_back(new RecordingClient("c", p, &log));
    ASSERT_TRUE(d.Connect(clients.back().get()));
  }
  RecordingPort port("port", &log);
  // The cast selects the overload for byte clients, which attaches the port to the command
  // channel.
  ASSERT_TRUE(d.Connect(static_cast<Byte_Client*>(&port)));
  EXPECT_EQ(static_cast<String_Byte_Server&>(d).GetClient(), &port);
  d.Disconnect();
  for (CL_Mesg p : kProbeOrder) EXPECT_EQ(part_for(d, p)->GetClient(), nullptr) << p;
  EXPECT_EQ(static_cast<String_Byte_Server&>(d).GetClient(), nullptr);
}

TEST(DecoderConnect, CommandTextReachesThePort) {
  TestDecoder d;
  Log log;
  RecordingPort port("port", &log);
  ASSERT_TRUE(d.Connect(static_cast<Byte_Client*>(&port)));
  // The channel turns the # of a command into a line feed on its way to the port.
  ASSERT_TRUE(d.SendString("dm#"));
  EXPECT_EQ(port.Text(), "dm\n");
}

// --- stream messages --------------------------------------------------------

// A decoder with a client on every server and a port on the command channel.
struct Connected {
  // Members are destroyed in reverse order, so the decoder outlives the clients attached to it,
  // and the log outlives the clients and the port that write to it.
  TestDecoder d;
  Log log;
  std::vector<std::unique_ptr<RecordingClient>> clients;
  RecordingPort port{"port", &log};
  MemoryByteSource stream{"stream"};
  static const char* name_of(CL_Mesg p) {
    switch (p) {
      case 10000:
        return "obs";
      case 10020:
        return "pos";
      case 10030:
        return "alm";
      case 10040:
        return "utc";
      case 10045:
        return "event";
      case 10050:
        return "iono";
      case 10080:
        return "met";
      case 10081:
        return "waas";
      case 10041:
        return "voltage";
      default:
        return "?";
    }
  }
  Connected() {
    for (CL_Mesg p : kProbeOrder) {
      clients.emplace_back(new RecordingClient(name_of(p), p, &log));
      d.Connect(clients.back().get());
    }
    d.Connect(static_cast<Byte_Client*>(&port));
    // Connecting has logged the probes; the tests count from an empty log.
    log.clear();
  }
};

TEST(DecoderStream, MessagesForwardedOrAnswered) {
  // The base forwards in the order in which it probes, and the port on the command channel comes
  // last.
  const std::vector<std::string> all = {"obs", "pos", "alm", "utc", "event", "iono", "met", "waas", "voltage", "port"};
  // A message here is passed on to all clients, answered by Idle, or left alone. 20000 is passed
  // on and also resets the decoder once. 30 is left alone by the base, though the constellation
  // decoders pass it to their ephemeris clients.
  const struct {
    CL_Mesg msg;
    bool forwarded;
    int idles;
    int resets;
  } cases[] = {
      {10, true, 0, 0},  {20, true, 0, 0},    {50, true, 0, 0},     {140, true, 0, 0},
      {150, true, 0, 0}, {20000, true, 0, 1}, {40, false, 1, 0},    {200, false, 1, 0},
      {30, false, 0, 0}, {130, false, 0, 0},  {12345, false, 0, 0},
  };
  for (const auto& c : cases) {
    Connected s;
    s.d.Send(s.stream, c.msg);
    const std::vector<std::string> expected = c.forwarded ? all : std::vector<std::string>{};
    EXPECT_EQ(decoder_test::senders_of(s.log, c.msg), expected) << c.msg;
    EXPECT_EQ(s.d.idles, c.idles) << c.msg;
    EXPECT_EQ(s.d.resets, c.resets) << c.msg;
  }
}

TEST(DecoderStream, ForwardedWithTheServerPartOfEachClient) {
  Connected s;
  s.d.Send(s.stream, 10);
  // Nine object clients and the port make ten entries, the clients in the order of kProbeOrder.
  ASSERT_EQ(s.log.size(), 10u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(s.log[i].server, part_for(s.d, kProbeOrder[i])) << s.log[i].who;
  // The port receives the Byte_Server part, so its address is compared with a cast to that type.
  EXPECT_EQ(s.log[9].server, static_cast<Byte_Server*>(&s.d));
}

TEST(DecoderStream, ResetRunsBeforeTheClientsHearOfIt) {
  Connected s;
  // UsedAsRover reports a notice, which this capture takes in.
  ReportCapture reports;
  s.d.UsedAsRover(true);
  int resets_seen_by_first_client = -1;
  struct Probe : RecordingClient {
    Probe(Log* log, TestDecoder* d, int* seen)
        : Object("probe"), Client_Server("probe"), RecordingClient("probe", 10000, log), d_(d), seen_(seen) {}
    bool Send(Object_Server& from, CL_Mesg msg) override {
      if (msg == 20000) *seen_ = d_->resets;
      return RecordingClient::Send(from, msg);
    }
    TestDecoder* d_;
    int* seen_;
  } probe(&s.log, &s.d, &resets_seen_by_first_client);
  // Calling Connect of the server itself skips the probing and puts this client in the place of
  // the observation client that the fixture connected.
  ASSERT_TRUE(static_cast<Obs_Server&>(s.d).Object_Server::Connect(&probe));
  s.d.Send(s.stream, 20000);
  // 1 means that Reset_Data had been entered when the message arrived. An ephemeris client of a
  // constellation decoder sees 0 at the same message.
  EXPECT_EQ(resets_seen_by_first_client, 1);
  EXPECT_TRUE(s.d.IsUsedAsRover());  // the rover flag survives a reset
}

TEST(DecoderStream, AnswerIsTheByteClientsAnswer) {
  Connected s;
  for (CL_Mesg m : {10, 40, 20000, 70, 80}) {
    Byte_Client& base = s.d;
    // The qualified call bypasses the override and gives the answer of Byte_Client itself. The
    // decoder must return that same answer whether it forwards the message (10), idles (40) or
    // resets (20000).
    EXPECT_EQ(s.d.Send(s.stream, m), base.Byte_Client::Send(s.stream, m)) << m;
  }
}

// --- Send_Obs ---------------------------------------------------------------

// Takes each epoch and keeps a copy of it.
class EpochTaker : public Obs_Client {
 public:
  EpochTaker() : Object("taker"), Client_Server("taker"), Obs_Client("taker") {}
  // Fetches the epoch as soon as it is announced. The copy is needed because Free_Obs gives the
  // record back, and a later epoch may reuse it. Other messages keep the handling of Obs_Client.
  bool Send(Object_Server& from, CL_Mesg msg) override {
    if (msg == CL_DATA_READY) {
      EPO_DATA* e = Get_Obs();
      if (e != nullptr) epochs.push_back(*e);
      Free_Obs(e);
      return true;
    }
    return Obs_Client::Send(from, msg);
  }
  std::vector<EPO_DATA> epochs;
};

struct ObsFixture {
  TestDecoder d;
  EpochTaker taker;
  ReportCapture reports;
  // With the taker connected, Send_Obs delivers during the call, so a test can look at epochs
  // right after it.
  ObsFixture() { d.Connect(&taker); }

  // Two satellites (numbers 12 and 40) with good values on every signal,
  // loss-of-lock 0; the caller then spoils what it tests.
  EPO_DATA* epoch(unsigned short week = 2027, double seconds = 345600.0) {
    EPO_DATA* e = d.Malloc_Obs(24);
    e->StoreGPSTime(Gps_Time(week, seconds));
    e->StoreUint8Epo(EPO_NUM_SATS, 2);
    // The numbers differ from the slots 0 and 1, so a report that mixes up number and slot shows.
    const int sats[2] = {12, 40};
    for (int i = 0; i < 2; ++i) {
      e->StoreUint8Obs(OBS_SAT_NUMBER, static_cast<std::uint8_t>(sats[i]), i);
      // The constants of one kind follow each other as C/A, P1, P2, so adding s to the C/A
      // constant selects the signal. Code and phase get a slightly different value for each
      // signal.
      for (int s = 0; s < 3; ++s) {
        e->StoreDoubleObs(OBS_CODE_CA + s, 21000000.0 + s, i);
        e->StoreDoubleObs(OBS_PHASE_CA + s, 110000000.0 + s, i);
        e->StoreFloatObs(OBS_DOPPLER_CA + s, -1200.0f, i);
        e->StoreUint8Obs(OBS_LLI_CA + s, 0, i);
      }
    }
    return e;
  }
};

enum Kind { kCode, kPhase, kDoppler };

// One value that replaces the good one in slot 1 (satellite 40), together with the verdict
// expected on it.
struct ObsCase {
  const char* name;
  Kind kind;
  int signal;  // 0 C/A, 1 P1, 2 P2
  double value;
  bool rejected;
};

// NaN is neither below a lower limit nor above an upper one, so a check written with those two
// comparisons would let it pass; the table below therefore has a NaN row for each kind.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(DecoderSendObs, PlausibilityChecks) {
  // The limits themselves pass: code from 0 to 1e20, phase from -1e20 to 1e20, Doppler from
  // -200000 to 200000. The lower limit is what separates code from phase: -0.5 is rejected as a
  // code, while -1e20 is accepted as a phase.
  const ObsCase cases[] = {
      {"code 0 passes", kCode, 0, 0.0, false},
      {"code -0.5 rejected", kCode, 0, -0.5, true},
      {"code 1e20 passes", kCode, 1, 1e20, false},
      {"code 1.5e20 rejected", kCode, 1, 1.5e20, true},
      {"code NaN rejected", kCode, 2, kNaN, true},
      {"code +inf rejected", kCode, 0, kInf, true},
      {"phase -1e21 rejected", kPhase, 0, -1e21, true},
      {"phase -1e20 passes", kPhase, 1, -1e20, false},
      {"phase 1e20 passes", kPhase, 2, 1e20, false},
      {"phase NaN rejected", kPhase, 1, kNaN, true},
      {"phase -inf rejected", kPhase, 2, -kInf, true},
      {"Doppler 200000 passes", kDoppler, 0, 200000.0, false},
      {"Doppler -200000 passes", kDoppler, 1, -200000.0, false},
      {"Doppler -200001 rejected", kDoppler, 2, -200001.0, true},
      {"Doppler NaN rejected", kDoppler, 0, kNaN, true},
  };
  for (const auto& c : cases) {
    ObsFixture f;
    EPO_DATA* e = f.epoch();
    // For kPhase and signal 2 this is OBS_PHASE_CA + 2, the P2 phase.
    const int type = (c.kind == kCode ? OBS_CODE_CA : c.kind == kPhase ? OBS_PHASE_CA : OBS_DOPPLER_CA) + c.signal;
    // Doppler is kept as float and the other two as double, so the store call has to match the
    // kind. 200000 and 200001 are both exact in a float, so the conversion does not blur the
    // limit.
    if (c.kind == kDoppler) {
      e->StoreFloatObs(type, static_cast<float>(c.value), 1);
    } else {
      e->StoreDoubleObs(type, c.value, 1);
    }

    // A bad value does not stop the epoch: it is mended and the epoch is still delivered. Send_Obs
    // takes the pointer by reference and clears it, so the caller can no longer use the record.
    EXPECT_TRUE(f.d.Send_Obs(e)) << c.name;
    EXPECT_EQ(e, nullptr) << c.name;
    ASSERT_EQ(f.taker.epochs.size(), 1u) << c.name;
    const EPO_DATA& out = f.taker.epochs[0];

    // Satellite 0 is untouched in every case.
    EXPECT_EQ(out.ReadUint8Obs(OBS_LLI_CA + c.signal, 0), 0) << c.name;
    if (!c.rejected) {
      EXPECT_TRUE(f.reports.empty()) << c.name;
      EXPECT_EQ(out.ReadUint8Obs(OBS_LLI_CA + c.signal, 1), 0) << c.name;
      continue;
    }
    ASSERT_EQ(f.reports.size(), 1u) << c.name;
    const ReportRecord r = f.reports[0];
    // Each kind has its own message, and the severity differs as well: code and phase are errors,
    // Doppler is a warning.
    const int message = c.kind == kCode ? 1309 : c.kind == kPhase ? 1310 : 1311;
    EXPECT_EQ(r.message, message) << c.name;
    EXPECT_EQ(r.status, c.kind == kDoppler ? ST_WARNING : ST_ERROR) << c.name;
    EXPECT_TRUE(r.has_code) << c.name;
    EXPECT_EQ(r.code, 47) << c.name;
    EXPECT_STREQ(r.file, "DECODE\\DECODER") << c.name;
    EXPECT_GT(r.line, 0) << c.name;
    // The text carries satellite number 40 and slot 1, in that order.
    char expected_text[256];
    // The format comes from the same message table as the report, so the test checks the arguments
    // and their order, not the wording.
    std::snprintf(expected_text, sizeof expected_text, CST(message), 40, 1);
    EXPECT_STREQ(r.text, expected_text) << c.name;

    // A rejected value becomes 0. For code and phase the loss-of-lock byte of the same signal is
    // also set to 255, so a reader of the epoch can tell the mended 0 from a measurement; a bad
    // Doppler leaves that byte as it was.
    if (c.kind == kDoppler) {
      EXPECT_EQ(out.ReadFloatObs(type, 1), 0.0f) << c.name;
      EXPECT_EQ(out.ReadUint8Obs(OBS_LLI_CA + c.signal, 1), 0) << c.name << ": LLI untouched";
    } else {
      EXPECT_EQ(out.ReadDoubleObs(type, 1), 0.0) << c.name;
      EXPECT_EQ(out.ReadUint8Obs(OBS_LLI_CA + c.signal, 1), 255) << c.name;
    }
    // The other signals' loss-of-lock bytes stay.
    for (int s = 0; s < 3; ++s) {
      if (s == c.signal) continue;
      EXPECT_EQ(out.ReadUint8Obs(OBS_LLI_CA + s, 1), 0) << c.name;
    }
  }
}

// The checks of an epoch pass over its slots two at a time: a value out of
// range is found in every slot of every count of satellites, the last one of
// an odd count included, with all three signals of a kind or one of them,
// and nothing beyond the satellites in use counts.
TEST(DecoderSendObs, EverySlotOfEveryCountIsChecked) {
  struct Spoil {
    Kind kind;
    double value;
    int message;
  };
  // Each value breaks one check and so yields one report: 250000, for example, is beyond the
  // Doppler limit of 200000.
  const Spoil spoils[] = {
      {kCode, -0.5, 1309}, {kPhase, 1.5e20, 1310}, {kPhase, -kInf, 1310}, {kDoppler, 250000.0, 1311}};
  // One fixture serves all 280 epochs (35 pairs of n and k, two signal counts, four spoils), so
  // the reports add up and each round compares with the number before it.
  ObsFixture f;
  for (int n = 1; n <= 7; ++n) {
    for (const int signals : {3, 1}) {
      for (const Spoil& spoil : spoils) {
        // With n = 3, k = 2 is the odd slot left after the pair 0 and 1, and k = 3 is past the
        // end, where the same bad value must go unreported.
        for (int k = 0; k <= n; ++k) {  // slot n lies beyond the satellites in use
          SCOPED_TRACE("n " + std::to_string(n) + " signals " + std::to_string(signals) + " message " +
                       std::to_string(spoil.message) + " slot " + std::to_string(k));
          const std::size_t before = f.reports.size();
          EPO_DATA* e = f.d.Malloc_Obs(24);
          ASSERT_NE(e, nullptr);
          e->StoreGPSTime(Gps_Time(2027, 345600.0));
          e->StoreUint8Epo(EPO_NUM_SATS, static_cast<std::uint8_t>(n));
          // Slot n is filled too, so its values count as stored and it is the satellite count that
          // keeps it out of the checks.
          for (int i = 0; i <= n; ++i) {
            // The number is the slot plus one, which the expected text below repeats as k + 1, k.
            e->StoreUint8Obs(OBS_SAT_NUMBER, static_cast<std::uint8_t>(i + 1), i);
            for (int sig = 0; sig < signals; ++sig) {
              e->StoreDoubleObs(OBS_CODE_CA + sig, 21000000.0, i);
              e->StoreDoubleObs(OBS_PHASE_CA + sig, -110000000.0, i);
              e->StoreFloatObs(OBS_DOPPLER_CA + sig, -1200.0f, i);
            }
          }
          // The last signal present is spoiled: index 2 (P2) when three are stored, index 0 (C/A)
          // when there is one.
          const int signal = signals - 1;
          const int type = (spoil.kind == kCode    ? OBS_CODE_CA
                            : spoil.kind == kPhase ? OBS_PHASE_CA
                                                   : OBS_DOPPLER_CA) +
                           signal;
          if (spoil.kind == kDoppler) {
            e->StoreFloatObs(type, static_cast<float>(spoil.value), k);
          } else {
            e->StoreDoubleObs(type, spoil.value, k);
          }
          EXPECT_TRUE(f.d.Send_Obs(e));
          if (k == n) {
            EXPECT_EQ(f.reports.size(), before);
            continue;
          }
          ASSERT_EQ(f.reports.size(), before + 1);
          EXPECT_EQ(f.reports[before].message, spoil.message);
          char expected_text[256];
          std::snprintf(expected_text, sizeof expected_text, CST(spoil.message), k + 1, k);
          EXPECT_STREQ(f.reports[before].text, expected_text);
        }
      }
    }
  }
}

TEST(DecoderSendObs, ReportLinesDifferByCheck) {
  ObsFixture f;
  EPO_DATA* e = f.epoch();
  e->StoreDoubleObs(OBS_CODE_CA, -1.0, 0);
  e->StoreDoubleObs(OBS_PHASE_CA, kNaN, 0);
  e->StoreFloatObs(OBS_DOPPLER_CA, 1e6f, 0);
  // The three bad values sit in one slot and one signal, and the reports come out as code, phase,
  // Doppler.
  f.d.Send_Obs(e);
  ASSERT_EQ(f.reports.size(), 3u);
  EXPECT_EQ(f.reports[0].message, 1309);
  EXPECT_EQ(f.reports[1].message, 1310);
  EXPECT_EQ(f.reports[2].message, 1311);
  // The line number tells which check spoke, so the checks must not send their reports from one
  // shared line.
  EXPECT_NE(f.reports[0].line, f.reports[1].line);
  EXPECT_NE(f.reports[1].line, f.reports[2].line);
}

TEST(DecoderSendObs, SignalsOrderedAndEverySatelliteChecked) {
  ObsFixture f;
  EPO_DATA* e = f.epoch();
  // The checks finish one signal for all satellites before they go on to the next signal. The C/A
  // report therefore comes first although its bad value is in slot 1, and the P1 phase comes
  // before the P2 code although both belong to slot 0.
  e->StoreDoubleObs(OBS_CODE_P2, -1.0, 0);
  e->StoreDoubleObs(OBS_CODE_CA, -1.0, 1);
  e->StoreDoubleObs(OBS_PHASE_P1, kNaN, 0);
  f.d.Send_Obs(e);
  ASSERT_EQ(f.reports.size(), 3u);
  // C/A code (satellite 40, slot 1), then P1 phase (12, slot 0), then P2 code (12, 0).
  char t[3][256];
  std::snprintf(t[0], 256, CST(1309), 40, 1);
  std::snprintf(t[1], 256, CST(1310), 12, 0);
  std::snprintf(t[2], 256, CST(1309), 12, 0);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_STREQ(f.reports[i].text, t[i]) << i;
}

TEST(DecoderSendObs, AbsentSignalIsNotExamined) {
  ObsFixture f;
  EPO_DATA* e = f.d.Malloc_Obs(24);
  e->StoreGPSTime(Gps_Time(2027, 1.0));
  e->StoreUint8Epo(EPO_NUM_SATS, 2);
  // Only P1 code is present; no C/A or P2 value, no phase, no Doppler.
  e->StoreDoubleObs(OBS_CODE_P1, 21000000.0, 0);
  e->StoreDoubleObs(OBS_CODE_P1, 21000001.0, 1);
  EXPECT_TRUE(f.d.Send_Obs(e));
  EXPECT_TRUE(f.reports.empty());
  ASSERT_EQ(f.taker.epochs.size(), 1u);
  // Mending would have stored a code of 0 and a loss-of-lock byte of 255. Neither is there, so a
  // signal that no satellite has is left out of the checks. SlotInUseWithoutCodeReadsAsAbsent
  // covers the other case, where one satellite has the signal and another lacks it.
  EXPECT_FALSE(f.taker.epochs[0].IsStoredObs(OBS_CODE_CA, 0));
  EXPECT_FALSE(f.taker.epochs[0].IsStoredObs(OBS_LLI_CA, 0));
}

TEST(DecoderSendObs, OnlySlotsInUseAreChecked) {
  ObsFixture f;
  EPO_DATA* e = f.epoch();
  // Slots 0 and 1 are in use, so the bad value in slot 3 must cause no report even though it is
  // stored.
  e->StoreDoubleObs(OBS_CODE_CA, -5.0, 3);  // beyond EPO_NUM_SATS = 2
  EXPECT_TRUE(f.d.Send_Obs(e));
  EXPECT_TRUE(f.reports.empty());
}

TEST(DecoderSendObs, SlotInUseWithoutCodeReadsAsAbsent) {
  // Slot 1 holds no C/A code while slot 0 does: the absent code reads -1,
  // out of range, and is mended; absent phase and Doppler read -1, in range.
  // A clean epoch first leaves good values in the record the pool hands out
  // next: a value without its stored bit must not count.
  ObsFixture f;
  EPO_DATA* first = f.epoch();
  EXPECT_TRUE(f.d.Send_Obs(first));
  // The first epoch has been delivered; clearing the list makes epochs[0] the second one.
  f.taker.epochs.clear();
  EPO_DATA* e = f.d.Malloc_Obs(24);
  e->StoreGPSTime(Gps_Time(2027, 1.0));
  e->StoreUint8Epo(EPO_NUM_SATS, 2);
  // Slot 1 gets nothing but its satellite number, which the report prints.
  e->StoreUint8Obs(OBS_SAT_NUMBER, 40, 1);
  e->StoreDoubleObs(OBS_CODE_CA, 21000000.0, 0);
  e->StoreDoubleObs(OBS_PHASE_CA, 110000000.0, 0);
  e->StoreFloatObs(OBS_DOPPLER_CA, -1200.0f, 0);
  EXPECT_TRUE(f.d.Send_Obs(e));
  ASSERT_EQ(f.reports.size(), 1u);
  char expected_text[256];
  std::snprintf(expected_text, sizeof expected_text, CST(1309), 40, 1);
  EXPECT_STREQ(f.reports[0].text, expected_text);
  ASSERT_EQ(f.taker.epochs.size(), 1u);
  const EPO_DATA& out = f.taker.epochs[0];
  EXPECT_EQ(out.ReadDoubleObs(OBS_CODE_CA, 1), 0.0);
  EXPECT_EQ(out.ReadUint8Obs(OBS_LLI_CA, 1), 255);
  // Minus one lies inside the phase and Doppler limits, so nothing is mended and both values stay
  // absent.
  EXPECT_FALSE(out.IsStoredObs(OBS_PHASE_CA, 1));
  EXPECT_FALSE(out.IsStoredObs(OBS_DOPPLER_CA, 1));
}

TEST(DecoderSendObs, NullEpochAndNoClient) {
  ObsFixture f;
  EPO_DATA* none = nullptr;
  // A null epoch is refused without a report, and rtime stays at 0.
  EXPECT_FALSE(f.d.Send_Obs(none));
  EXPECT_TRUE(f.reports.empty());
  EXPECT_EQ(f.d.Get_rtime(), 0.0L);

  // Without a client the checks still run and rtime advances; the server's
  // answer (false) is returned.
  TestDecoder lonely;
  ReportCapture reports;
  EPO_DATA* e = lonely.Malloc_Obs(24);
  e->StoreGPSTime(Gps_Time(100, 5.0));
  e->StoreUint8Epo(EPO_NUM_SATS, 1);
  e->StoreDoubleObs(OBS_CODE_CA, kNaN, 0);
  // The result tells whether the epoch could be handed on, not whether its values were good: it is
  // false here, and true in PlausibilityChecks, where a client is connected and a value is bad.
  EXPECT_FALSE(lonely.Send_Obs(e));
  EXPECT_EQ(reports.count_message(1309), 1u);
  // 100 weeks of 604800 seconds plus 5 give 60480005.
  EXPECT_EQ(lonely.Get_rtime(), 100 * 604800.0L + 5.0L);
}

TEST(DecoderSendObs, RtimeFollowsTheLastEpoch) {
  ObsFixture f;
  EPO_DATA* e = f.epoch(2027, 345600.5);
  f.d.Send_Obs(e);
  EXPECT_EQ(f.d.Get_Last_Epoch_Time().week, 2027);
  EXPECT_EQ(f.d.Get_Last_Epoch_Time().seconds, 345600.5);
  // The fraction of the second is kept: 2027 * 604800 + 345600.5 = 1226275200.5.
  EXPECT_EQ(f.d.Get_rtime(), 2027 * 604800.0L + 345600.5L);
}

// --- leap seconds -----------------------------------------------------------

struct UtcSink : UTC_Client {
  // Adds nothing to UTC_Client; it is there so that Send_UTC has a client to deliver to.
  UtcSink() : Object("utc"), Client_Server("utc"), UTC_Client("utc") {}
};

struct LeapFixture {
  TestDecoder d;
  UtcSink utc_client;
  ReportCapture reports;
  LeapFixture() { d.Connect(&utc_client); }

  // An epoch without satellites gives the plausibility checks nothing to look at, so just its time
  // matters. Send_Obs records that time and lets the leap-second check act on it.
  void epoch_at(unsigned short week, double seconds) {
    EPO_DATA* e = d.Malloc_Obs(24);
    e->StoreGPSTime(Gps_Time(week, seconds));
    e->StoreUint8Epo(EPO_NUM_SATS, 0);
    d.Send_Obs(e);
  }
  // Announces a change from dt_ls to dt_lsf in week wn_lsf on day dn. The record comes from the
  // decoder and goes back to it through Send_UTC.
  bool utc(int wn_lsf, int dn, int dt_ls, int dt_lsf) {
    UTCT* u = d.Malloc_UTC();
    u->wn_lsf = wn_lsf;
    u->dn = dn;
    u->dt_ls = dt_ls;
    u->dt_lsf = dt_lsf;
    return d.Send_UTC(u);
  }
};

TEST(DecoderLeapSeconds, SendUtcSchedulesTheChange) {
  // The second of the change is dn * 86400 + dt_ls: day 1 with 17 gives 86417, day 7 with 18 gives
  // 604818. It uses the old offset; with the new one the first case would give 86418. The current
  // offset is dt_ls while the change is ahead and dt_lsf once the last epoch has reached it, so in
  // week 1000 it is 17 at second 86416 and 18 at 86417.
  const struct {
    const char* name;
    unsigned short week;  // last epoch; 0 with seconds < 0: no epoch yet
    double seconds;
    int wn_lsf, dn, dt_ls, dt_lsf;
    unsigned gps_utc, gps_utc_next, leap_second;
  } cases[] = {
      {"change ahead in the same week", 1000, 86416.0, 1000, 1, 17, 18, 17, 18, 86417},
      {"change at the epoch's second", 1000, 86417.0, 1000, 1, 17, 18, 18, 18, 86417},
      {"change weeks ago", 1010, 90000.0, 1000, 1, 17, 18, 18, 18, 86417},
      {"no change announced", 1000, 1.0, 900, 7, 18, 18, 18, 18, 604818},
      {"before the first epoch", 0, -1.0, 900, 1, 17, 18, 17, 18, 86417},
      // Week and second are compared separately: a change in an earlier week
      // at a later second of the week counts as ahead.
      {"earlier week, later second", 1001, 100.0, 1000, 1, 17, 18, 17, 18, 86417},
  };
  for (const auto& c : cases) {
    LeapFixture f;
    // Without an epoch the announcement has no time to be compared with, and the old offset
    // stands.
    if (c.seconds >= 0) f.epoch_at(c.week, c.seconds);
    EXPECT_TRUE(f.utc(c.wn_lsf, c.dn, c.dt_ls, c.dt_lsf)) << c.name;
    EXPECT_EQ(f.d.Get_GPS_UTC(), c.gps_utc) << c.name;
    EXPECT_EQ(f.d.Get_GPS_UTC_Next(), c.gps_utc_next) << c.name;
    EXPECT_EQ(f.d.Get_Leap_Week(), static_cast<unsigned>(c.wn_lsf)) << c.name;
    EXPECT_EQ(f.d.Get_Leap_Second(), c.leap_second) << c.name;
    EXPECT_EQ(f.d.Get_GPS_2_UTC(), 0u) << c.name;
  }
}

TEST(DecoderLeapSeconds, FirstEpochAtTheChangeSwitchesOnce) {
  LeapFixture f;
  f.epoch_at(1000, 86416.0);
  // The last epoch lies one second before the change, so the announcement is scheduled and the
  // offset stays 17.
  ASSERT_TRUE(f.utc(1000, 1, 17, 18));
  f.epoch_at(1000, 86416.5);  // still before
  EXPECT_EQ(f.d.Get_GPS_UTC(), 17u);
  EXPECT_EQ(f.d.utc_iono_requests, 0);
  EXPECT_TRUE(f.reports.empty());

  // Reaching the second is enough; it need not be passed. The switch moves the offset to 18, calls
  // Get_UTC_IONO once and reports message 273.
  f.epoch_at(1000, 86417.0);
  EXPECT_EQ(f.d.Get_GPS_UTC(), 18u);
  EXPECT_EQ(f.d.utc_iono_requests, 1);
  ASSERT_EQ(f.reports.size(), 1u);
  const ReportRecord r = f.reports[0];
  EXPECT_EQ(r.message, 273);
  EXPECT_EQ(r.status, ST_INFO);
  EXPECT_EQ(r.code, 0);
  EXPECT_STREQ(r.file, "DECODE\\DECODER");
  char text[256];
  // The text takes the old offset first, then the new one.
  std::snprintf(text, sizeof text, CST(273), 17u, 18u);
  EXPECT_STREQ(r.text, text);

  // These epochs are past the change as well, but the announced offset is already current, so no
  // second request or report follows.
  f.epoch_at(1000, 86418.0);
  f.epoch_at(1001, 90000.0);
  EXPECT_EQ(f.d.utc_iono_requests, 1);
  EXPECT_EQ(f.reports.size(), 1u);
}

TEST(DecoderLeapSeconds, ChangeInThePastBeforeTheFirstEpochSwitchesAtIt) {
  LeapFixture f;
  // With no epoch yet there is no time to judge by, so 17 stays although week 900 lies before the
  // epochs to come.
  ASSERT_TRUE(f.utc(900, 1, 17, 18));
  EXPECT_EQ(f.d.Get_GPS_UTC(), 17u);
  f.epoch_at(1000, 5.0);  // second 5 < 86417: not yet (the separate comparison)
  EXPECT_EQ(f.d.Get_GPS_UTC(), 17u);
  // Week 1000 is past 900 and the second has now reached 86417, so this epoch makes the switch,
  // with one request and one report.
  f.epoch_at(1000, 86417.0);
  EXPECT_EQ(f.d.Get_GPS_UTC(), 18u);
  EXPECT_EQ(f.d.utc_iono_requests, 1);
  EXPECT_EQ(f.reports.count_message(273), 1u);
}

TEST(DecoderLeapSeconds, NoChangeMeansCheckTimeNeverActs) {
  LeapFixture f;
  ASSERT_TRUE(f.utc(1000, 1, 18, 18));
  // The times lie before, at and after second 86417 in the following week; with equal offsets
  // there is nothing to switch at any of them.
  for (double s : {0.0, 86417.0, 500000.0}) f.epoch_at(1001, s);
  EXPECT_EQ(f.d.utc_iono_requests, 0);
  EXPECT_TRUE(f.reports.empty());
}

TEST(DecoderLeapSeconds, CheckTimeNeedsAPlausibleTime) {
  LeapFixture f;
  ASSERT_TRUE(f.utc(0, 0, 17, 18));  // change at week 0, second 17
  EXPECT_EQ(f.d.Get_GPS_UTC(), 17u);
  // Check_Time is called directly, without an epoch. Second 100 is past 17 and the week equals the
  // scheduled one, yet week 0 alone blocks the switch.
  f.d.Check_Time(0, 100.0);  // week 0 never switches
  f.d.Check_Time(5, -1.0);   // nor does a negative second
  EXPECT_EQ(f.d.Get_GPS_UTC(), 17u);
  // Week 5 is past week 0 and the second is exactly the scheduled 17, so the switch goes through.
  f.d.Check_Time(5, 17.0);
  EXPECT_EQ(f.d.Get_GPS_UTC(), 18u);
}

TEST(DecoderLeapSeconds, NullUtcRecord) {
  LeapFixture f;
  UTCT* none = nullptr;
  // A null record is refused and no change is scheduled.
  EXPECT_FALSE(f.d.Send_UTC(none));
  EXPECT_EQ(f.d.Get_Leap_Week(), 0u);
}

// --- reset, texts, rover, defaults -------------------------------------------

TEST(DecoderBase, ConstructionAndReset) {
  TestDecoder d;
  EXPECT_EQ(d.number, Decoder::DECODER_JAVAD);
  EXPECT_STREQ(d.Get_Receiver_Type(), "UNKNOWN");
  EXPECT_STREQ(d.Get_Serial_Number(), "UNKNOWN");
  EXPECT_STREQ(d.Get_Firmware_Version(), "UNKNOWN");
  EXPECT_FALSE(d.IsUsedAsRover());
  EXPECT_EQ(d.Get_rtime(), 0.0L);

  LeapFixture f;
  f.epoch_at(1000, 86416.0);
  f.utc(1000, 1, 17, 18);
  // Differs from the value given to the constructor, so a reset that restored the original would
  // be noticed.
  f.d.number = static_cast<Decoder::Decoder_Number>(17);
  f.d.UsedAsRover(true);
  // The reset clears the leap-second schedule, rtime and the receiver type. The decoder number and
  // the rover flag must come through unchanged, since the caller set them and would have to set
  // them again.
  f.d.Reset_Data();
  EXPECT_EQ(f.d.Get_GPS_UTC(), 0u);
  EXPECT_EQ(f.d.Get_GPS_UTC_Next(), 0u);
  EXPECT_EQ(f.d.Get_Leap_Week(), 0u);
  EXPECT_EQ(f.d.Get_Leap_Second(), 0u);
  EXPECT_EQ(f.d.Get_rtime(), 0.0L);
  EXPECT_STREQ(f.d.Get_Receiver_Type(), "UNKNOWN");
  EXPECT_EQ(f.d.number, 17);
  EXPECT_TRUE(f.d.IsUsedAsRover());
}

TEST(DecoderBase, ResetDropsPendingRecords) {
  TestDecoder d;
  Log log;
  // The recording client never asks: the epoch waits at the server.
  RecordingClient idle("idle", 10000, &log);
  ASSERT_TRUE(d.Connect(&idle));
  EPO_DATA* e = d.Malloc_Obs(24);
  e->StoreGPSTime(Gps_Time(1, 1.0));
  d.Send_Obs(e);
  ASSERT_EQ(static_cast<Obs_Server&>(d).Pending(), 1u);
  // If the queue were not emptied, the client could still fetch an epoch from before the reset.
  d.Reset_Data();
  EXPECT_EQ(static_cast<Obs_Server&>(d).Pending(), 0u);
}

TEST(DecoderBase, RoverFlagReports) {
  TestDecoder d;
  ReportCapture reports;
  // Each call reports, 1314 for switching the flag on and 1315 for switching it off, both as
  // notices.
  d.UsedAsRover(true);
  EXPECT_TRUE(d.IsUsedAsRover());
  d.UsedAsRover(false);
  EXPECT_FALSE(d.IsUsedAsRover());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].message, 1314);
  EXPECT_EQ(reports[1].message, 1315);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(reports[i].status, ST_NOTICE);
    EXPECT_TRUE(reports[i].has_code);
    EXPECT_EQ(reports[i].code, 0);
    EXPECT_STREQ(reports[i].file, "DECODE\\DECODER");
  }
}

TEST(DecoderBase, RtimeProductIsSigned32Bit) {
  // Week 3551 is the first whose seconds exceed the 32-bit signed range.
  TestDecoder d;
  EPO_DATA* e = d.Malloc_Obs(24);
  // 3551 * 604800 is 2147644800, above the signed limit of 2147483647; week 3550 gives 2147040000
  // and still fits.
  e->StoreGPSTime(Gps_Time(3551, 0.0));
  d.Send_Obs(e);
  // The product fits in an unsigned 32-bit integer; read as signed it becomes 2147644800 -
  // 4294967296 = -2147322496.
  const long double wrapped = static_cast<long double>(static_cast<std::int32_t>(3551u * 604800u));
  EXPECT_EQ(d.Get_rtime(), wrapped);
}

TEST(DecoderBase, DefaultsOfTheDecoderInterface) {
  TestDecoder d;
  // TestDecoder overrides none of the functions called here, so the answers are the ones a
  // receiver class inherits when it does not supply its own.
  EXPECT_EQ(d.max_Sats(), 0);
  EXPECT_EQ(d.Get_Receiver_ID(), -1);
  EXPECT_FALSE(d.ConfigMetInterface(CString("COM1"), CString(""), 0, 9600, 8, 0, 1));
  EXPECT_TRUE(d.Get_Voltage());
  EXPECT_TRUE(d.IsDualFrequency());
  d.EnableWAAS(true);
  d.ConfigureTrackingModes(1, 2, 3, 4, 5);
  d.EnablePhaseSmoothing(true);
  d.EnableClockSteering(true);
  d.EnableCodeSmoothing(true);
  // The inherited setter has no effect on the inherited query, which still answers true
  // afterwards.
  d.SetDualFrequency(false);
  EXPECT_TRUE(d.IsDualFrequency());
}

TEST(DecoderBase, ClassNameInheritanceAndValidity) {
  TestDecoder d;
  EXPECT_STREQ(Decoder::ClassName(), "Decoder Basisklasse");
  // A class is looked up by the text its ClassName gives, which need not be its C++ name: Decoder
  // answers to "Decoder Basisklasse".
  const struct {
    const char* name;
    bool inherited;
  } cases[] = {
      {"Decoder Basisklasse", true}, {"Byte_Client", true},  {"Command-Server for Receiver", true},
      {"String_Byte_Server", true},  {"Code_Phase", true},   {"Alm_Server", true},
      {"Pos_Server", true},          {"Obs_Server", true},   {"UTC_Server", true},
      {"Event_Server", true},        {"IONO_Server", true},  {"Met_Server", true},
      {"WAAS_Server", true},         {"Object", true},       {"Voltage_Server", false},
      {"Eph_Server", false},         {"GPS Decoder", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(d.IsInheritedFrom(c.name), c.inherited) << c.name;
  // A null name has to be answered with false, without being read as a string.
  EXPECT_FALSE(d.IsInheritedFrom(nullptr));
  EXPECT_TRUE(d.IsValid());
  // The name comes from the virtual base Object, which the constructor of TestDecoder initialised
  // with kName.
  EXPECT_STREQ(static_cast<Object&>(d).GetName(), kName);
}

}  // namespace
