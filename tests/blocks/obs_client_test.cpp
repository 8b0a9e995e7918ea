// ObsClient: epochs of the observation server become RawObsBlocks posted to
// the host window, with absent values as 0, Doppler negated, satellites
// outside 1 .. 64 left out, and the epoch time passed on before the block.
#include "blocks/ObsClient.h"

#include "platform/host/raw_obs_block.h"
#include "platform/kernel/EPO_DATA.h"
#include "platform/kernel/servers.h"
#include "plugin/host_harness.h"
#include "plugin/stub_raw_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using greis_test::BlockWindow;
using greis_test::CountingHostApp;
using greis_test::ObsSnapshot;
using greis_test::StubRawDecoder;

class CountingObsServer : public Obs_Server {
 public:
  CountingObsServer() : Object("test obs"), Client_Server("test obs"), Obs_Server("test obs") {}
  bool Request(long n) override {
    requests.push_back(n);
    return Obs_Server::Request(n);
  }
  std::vector<long> requests;
};

struct Sat {
  int number;
  double code_ca;    // -1: absent
  float doppler_ca;  // -1: absent
};

// An epoch of the given satellites, slot by slot, with the time and item
// values a decoder would give.
EPO_DATA* make_epoch(Obs_Server& server, const std::vector<Sat>& sats, Gps_Time time) {
  EPO_DATA* e = server.Malloc_Obs(24);
  if (e == nullptr) return nullptr;
  e->StoreGPSTime(time);
  e->StoreUint8Epo(EPO_NUM_SATS, static_cast<std::uint8_t>(sats.size()));
  e->StoreUint8Epo(EPO_FLAG6, 0);
  e->StoreUint8Epo(EPO_FLAG8, 0);
  for (int s = 0; s < static_cast<int>(sats.size()); ++s) {
    const Sat& sat = sats[static_cast<std::size_t>(s)];
    e->StoreUint8Obs(OBS_SAT_NUMBER, static_cast<std::uint8_t>(sat.number), s);
    e->StoreUint8Obs(OBS_CHANNEL, static_cast<std::uint8_t>(s), s);
    e->StoreUint8Obs(OBS_SAT_STATE, 0, s);
    e->StoreDoubleObs(OBS_ELEVATION, 45.0, s);
    e->StoreDoubleObs(OBS_AZIMUTH, 120.0, s);
    if (sat.code_ca != -1.0) e->StoreDoubleObs(OBS_CODE_CA, sat.code_ca, s);
    if (sat.doppler_ca != -1.0f) e->StoreFloatObs(OBS_DOPPLER_CA, sat.doppler_ca, s);
    e->StoreDoubleObs(OBS_CODE_P1, 2.2e7, s);
    e->StoreDoubleObs(OBS_PHASE_CA, 1.1e8, s);
    e->StoreFloatObs(OBS_SNR_CA, 44.0f, s);
    e->StoreUint8Obs(OBS_LLI_CA, 1, s);
    e->StoreUint8Obs(OBS_LLI_P1, 0, s);
    e->StoreUint8Obs(OBS_LLI_P2, 255, s);
  }
  return e;
}

class ObsClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Connect(&client)); }
  void TearDown() override { server.Disconnect(); }

  // Sends one epoch and pumps the window; the blocks received.
  const std::vector<ObsSnapshot>& deliver(const std::vector<Sat>& sats, Gps_Time time = Gps_Time(2100, 345600.0)) {
    EPO_DATA* e = make_epoch(server, sats, time);
    EXPECT_NE(e, nullptr);
    server.Send_Obs(e);
    window.pump();
    return window.observations;
  }

  CountingHostApp app;
  BlockWindow window;
  StubRawDecoder raw;
  ObsClient client{&window, &raw};
  CountingObsServer server;
};

TEST_F(ObsClientTest, SatellitesOutsideOneToSixtyFourAreLeftOutWithoutUsingAnIndex) {
  const auto& blocks = deliver({{5, 2.1e7, 10.0f}, {0, 2.1e7, 10.0f}, {70, 2.1e7, 10.0f}, {64, 2.0e7, 1.0f}});
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].satellites.size(), 2u);
  EXPECT_EQ(blocks[0].satellites[0].number, 5);
  EXPECT_EQ(blocks[0].satellites[1].number, 64);
  EXPECT_EQ(blocks[0].satellites[1].channel, 3);  // the slot's channel, not the block index
}

TEST_F(ObsClientTest, AbsentValuesBecomeZeroAndDopplerChangesSign) {
  struct Case {
    const char* name;
    double code_in;
    float doppler_in;
    double code_out;
    double doppler_out;
  };
  const Case cases[] = {
      {"positive Doppler negated", 2.1e7, 1234.5f, 2.1e7, -1234.5},
      {"negative Doppler negated", 2.1e7, -250.25f, 2.1e7, 250.25},
      {"absent Doppler is 0, not 1", 2.1e7, -1.0f, 2.1e7, 0.0},
      {"absent code is 0", -1.0, 5.0f, 0.0, -5.0},
      {"code 0 stays 0", 0.0, 5.0f, 0.0, -5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.observations.clear();
    const auto& blocks = deliver({{7, c.code_in, c.doppler_in}});
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].satellites.size(), 1u);
    EXPECT_EQ(blocks[0].satellites[0].code[0], c.code_out);
    EXPECT_EQ(blocks[0].satellites[0].doppler[0], c.doppler_out);
  }
}

TEST_F(ObsClientTest, EpochValuesTypesAndPerSignalItemsReachTheBlock) {
  EPO_DATA* e = make_epoch(server, {{12, 2.1e7, 3.0f}}, Gps_Time(2100, 345601.5));
  ASSERT_NE(e, nullptr);
  e->StoreDoubleEpo(EPO_AUX7, 2.5);  // EPO_AUX4 stays absent
  server.Send_Obs(e);
  window.pump();
  ASSERT_EQ(window.observations.size(), 1u);
  const ObsSnapshot& b = window.observations[0];
  EXPECT_EQ(b.week, 2100);
  EXPECT_EQ(b.sec, 345601.5);
  EXPECT_EQ(b.aux4, 0.0);
  EXPECT_EQ(b.aux7, 2.5);
  EXPECT_EQ(b.flag6, 0);
  EXPECT_EQ(b.flag8, 0);
  EXPECT_EQ(b.types, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(b.dual);
  EXPECT_EQ(raw.type_count_kind, 1);
  const auto& s = b.satellites.at(0);
  EXPECT_EQ(s.elevation, 45.0);
  EXPECT_EQ(s.azimuth, 120.0);
  EXPECT_EQ(s.lli[0], 1);
  EXPECT_EQ(s.lli[1], 0);
  EXPECT_EQ(s.lli[2], 255);
  EXPECT_EQ(s.code[1], 2.2e7);
  EXPECT_EQ(s.code[2], 0.0);  // absent
  EXPECT_EQ(s.phase[0], 1.1e8);
  EXPECT_EQ(s.snr[0], 44.0f);
  EXPECT_EQ(s.snr[1], 0.0f);
  EXPECT_EQ(window.class_names, (std::vector<std::string>{"RawObsBlock"}));
  EXPECT_EQ(window.senders.at(0), static_cast<QzRawDecoder*>(&raw));
}

TEST_F(ObsClientTest, OnlyTheTypesTheRawDecoderOffersAreFilled) {
  raw.obs_types = {2};
  const auto& blocks = deliver({{9, 2.1e7, 3.0f}});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].types, (std::vector<int>{2}));
  EXPECT_EQ(blocks[0].satellites[0].code[0], 0.0);
  EXPECT_EQ(blocks[0].satellites[0].phase[0], 0.0);
}

TEST_F(ObsClientTest, WithoutAWindowTheBlockIsReleasedAndTheEpochStillGoesBack) {
  window.answer_window = false;
  EXPECT_TRUE(deliver({{5, 2.1e7, 1.0f}}).empty());
  EXPECT_EQ(app.created("RawObsBlock"), 1);
  EXPECT_EQ(app.destroyed("RawObsBlock"), 1);
  EXPECT_EQ(server.InUse(), 0);
}

TEST_F(ObsClientTest, EveryEpochGoesBackToItsServerWhetherOrNotPosted) {
  for (int i = 0; i < 3 * kObsPoolSize; ++i) deliver({{5, 2.1e7, 1.0f}});
  EXPECT_EQ(window.observations.size(), static_cast<std::size_t>(3 * kObsPoolSize));
  EXPECT_EQ(server.InUse(), 0);
  EXPECT_TRUE(app.balanced());
}

TEST_F(ObsClientTest, MessageSeventyAsksForOneEpochAndOthersGoToTheKernelClient) {
  server.requests.clear();
  EXPECT_TRUE(client.Send(server, CL_MAY_REQUEST));
  ASSERT_FALSE(server.requests.empty());
  EXPECT_EQ(server.requests.back(), 1);
  EXPECT_FALSE(client.Send(server, CL_REFUSED));  // the kernel class's answer
  EXPECT_TRUE(client.Send(server, CL_PROBE_OBS));
  EXPECT_FALSE(client.Send(server, CL_PROBE_ALM));
  EXPECT_EQ(app.total_created(), 0);
}

class TimeProbe : public TimeDispatcherFunction {
 public:
  explicit TimeProbe(BlockWindow& w) : window(w) {}
  void OnEpochTime(Gps_Time t) override {
    times.push_back(t);
    queued_when_called.push_back(QueuedMessageCount(window.hwnd()));
  }
  BlockWindow& window;
  std::vector<Gps_Time> times;
  std::vector<int> queued_when_called;
};

TEST_F(ObsClientTest, TheEpochTimeIsDispatchedBeforeTheBlockIsPosted) {
  TimeProbe probe(window);
  client.time_dispatcher().Register(&probe, &TimeDispatcherFunction::OnEpochTime);
  EPO_DATA* e = make_epoch(server, {{5, 2.1e7, 1.0f}}, Gps_Time(2101, 7.25));
  server.Send_Obs(e);
  ASSERT_EQ(probe.times.size(), 1u);
  EXPECT_EQ(probe.times[0].week, 2101);
  EXPECT_EQ(probe.times[0].seconds, 7.25);
  EXPECT_EQ(probe.queued_when_called[0], 0);
  EXPECT_EQ(QueuedMessageCount(window.hwnd()), 1);
  window.pump();
}

}  // namespace
