// The built module loaded as a host loads it: LoadApp, the factory, a raw
// decoder opened on a replayed GREIS recording, every epoch received as an
// observation block through the host window, and everything released again.
#include "platform/kernel/Byte_Server.h"
#include "platform/kernel/SynchronReceiverSimulator.h"
#include "platform/window/extension_module.h"
#include "plugin/host_harness.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace greis_test;

TEST(ModuleLoad, LoadAppRegistersTheFactoryWithTheInterfaceManager) {
  LoadedModule module;
  ASSERT_TRUE(module.ok()) << module.error();
  TestInterMan manager;
  TestHost host(&manager);
  EXPECT_EQ(module.LoadApp(&host), 0);
  EXPECT_EQ(host.asked, (std::vector<int>{ID_INTERFACE_MANAGER}));
  ASSERT_EQ(manager.registrations.size(), 1u);
  EXPECT_EQ(manager.registrations[0].first, ID_JAVAD_COMPACT_FACTORY);
  EXPECT_EQ(manager.releases, 2);
  QzDecoderFactory* factory = manager.factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(static_cast<QzUnknown*>(factory), manager.registrations[0].second);
  EXPECT_STREQ(factory->GetName(), "Javad compact");
  EXPECT_EQ(factory->GetInterface(ID_INTERFACE_MANAGER), nullptr);
  EXPECT_EQ(factory->GetInterface(ID_JAVAD_COMPACT_FACTORY), nullptr);

  // Both ways of asking give a compact raw decoder with its window.
  for (QzRawDecoder* raw : {factory->CreateRawDecoder(1, 2), factory->CreateDecoder(1, 2, 3)}) {
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw->GetName(), "Javad Compact");
    EXPECT_FALSE(raw->CreateNotifyWindow(&host));  // the factory made it already
    raw->Close();
    EXPECT_EQ(raw->Release(), 0);
  }

  EXPECT_EQ(factory->Release(), 0);
  ASSERT_EQ(manager.unregistrations.size(), 1u);
  EXPECT_EQ(manager.unregistrations[0], manager.registrations[0]);
  EXPECT_EQ(manager.releases, 3);  // the factory's Release looked the manager up once more
  EXPECT_EQ(module.close(), 0);
}

// The full variant, which the factory does not offer, comes from the
// module's exported creator, with its window made as the factory makes it.
TEST(ModuleLoad, TheExportedCreatorMakesTheFullDecoder) {
  LoadedModule module;
  ASSERT_TRUE(module.ok()) << module.error();
  TestInterMan manager;
  TestHost host(&manager);
  ASSERT_EQ(module.LoadApp(&host), 0);
  auto create_full = reinterpret_cast<CreateFullRawDecoderFunction>(module.symbol(kCreateFullRawDecoderName));
  ASSERT_NE(create_full, nullptr);
  QzRawDecoder* raw = create_full(&host);
  ASSERT_NE(raw, nullptr);
  EXPECT_STREQ(raw->GetName(), "Javad");
  EXPECT_FALSE(raw->CreateNotifyWindow(&host));  // the creator made it already
  EXPECT_NE(raw->GetDecoder(), nullptr);
  raw->Close();
  EXPECT_EQ(raw->Release(), 0);
  EXPECT_EQ(manager.factory()->Release(), 0);
  EXPECT_EQ(module.close(), 0);
}

TEST(ModuleLoad, LoadingChainsTheHiddenDialogTemplateAndUnloadingTakesItAway) {
  ASSERT_EQ(AfxFindDialogTemplate(21399), nullptr);
  {
    LoadedModule module;
    ASSERT_TRUE(module.ok()) << module.error();
    const DialogTemplate* found = AfxFindDialogTemplate(21399);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->caption, "JAVAD");
    EXPECT_EQ(found->cx, 186);
    EXPECT_EQ(found->cy, 95);
    ASSERT_EQ(found->control_count, 2);
    EXPECT_STREQ(found->controls[0].text, "OK");
    EXPECT_STREQ(found->controls[1].text, "Cancel");
    EXPECT_EQ(found->controls[1].y, 24);
    EXPECT_EQ(module.close(), 0);
  }
  EXPECT_EQ(AfxFindDialogTemplate(21399), nullptr);
}

// A host that links none of the module's libraries loads them with the
// module; the loader then has only a little room for their thread-locals
// that every thread starts with (what a library reached with one load per
// access takes).
TEST(ModuleLoad, LoadsIntoAProcessWithoutItsLibraries) {
  const std::string command = std::string(GREIS_BIN_DIR) + "/module_load_probe '" + module_path() + "' 2>&1";
  std::FILE* probe = popen(command.c_str(), "r");
  ASSERT_NE(probe, nullptr);
  std::string said;
  char piece[256];
  while (std::fgets(piece, sizeof piece, probe) != nullptr) said += piece;
  EXPECT_EQ(pclose(probe), 0) << said;
  EXPECT_EQ(said, "loaded\n");
}

TEST(ModuleLoad, WithoutAnInterfaceManagerNothingIsRegistered) {
  LoadedModule module;
  ASSERT_TRUE(module.ok()) << module.error();
  TestHost host(nullptr);
  EXPECT_EQ(module.LoadApp(&host), -1);
  EXPECT_EQ(host.asked, (std::vector<int>{ID_INTERFACE_MANAGER}));
  EXPECT_EQ(module.LoadApp(nullptr), -1);
}

TEST(ModuleLoad, TheFactoryWhoseHostLostItsManagerAnswersMinusOneOnRelease) {
  LoadedModule module;
  ASSERT_TRUE(module.ok()) << module.error();
  TestInterMan manager;
  TestHost host(&manager);
  ASSERT_EQ(module.LoadApp(&host), 0);
  QzDecoderFactory* factory = manager.factory();
  ASSERT_NE(factory, nullptr);
  host.set_manager(nullptr);
  EXPECT_EQ(factory->Release(), -1);
  EXPECT_TRUE(manager.unregistrations.empty());
  EXPECT_EQ(manager.releases, 2);
}

TEST(ModuleLoad, ARawDecoderMadeBeforeLoadAppStillWorks) {
  // The factory does not check that LoadApp ran: the raw decoder gets a null
  // host, which it ignores.
  LoadedModule module;
  ASSERT_TRUE(module.ok()) << module.error();
  TestInterMan manager;
  TestHost host(&manager);
  ASSERT_EQ(module.LoadApp(&host), 0);
  QzRawDecoder* raw = manager.factory()->CreateRawDecoder(0, 0);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->GetTypeCode(), 1027);
  raw->Close();
  raw->Release();
  manager.factory()->Release();
}

enum class Opening { kOpen, kOpenWithParameters };
void PrintTo(Opening o, std::ostream* os) { *os << (o == Opening::kOpen ? "Open" : "OpenWithParameters"); }

struct Replay {
  explicit Replay(const Recording& recording) : file(recording.bytes), player("replay", file.path().c_str()) {}
  GreisFile file;
  Simulator_File_Server player;
  MemoryByteSink sink;
};

void open_raw(QzRawDecoder* raw, Replay& replay, Opening opening, DecoderSettings& settings) {
  if (opening == Opening::kOpen) {
    settings.source = &replay.player;
    settings.sink = &replay.sink;
    settings.decoder_number = 81;
    settings.model_code = RECEIVER_MODEL_LEGACY;  // known: no dialog
    EXPECT_TRUE(raw->Open(&settings));            // starts the source's reader
  } else {
    raw->OpenWithParameters(&replay.player, &replay.sink, 81, RECEIVER_MODEL_LEGACY, false, CString());
    replay.player.Work();  // the host starts its source itself
  }
}

void expect_epoch(const ObsSnapshot& block, const Recording& recording, std::size_t e) {
  SCOPED_TRACE("epoch " + std::to_string(e));
  const Gps_Time t = gps_time_of(recording.times[e]);
  EXPECT_EQ(block.week, t.week);
  EXPECT_NEAR(block.sec, t.seconds, 1e-6);
  EXPECT_EQ(block.types, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(block.dual);
  EXPECT_EQ(block.aux4, 0.0);
  EXPECT_EQ(block.aux7, 0.0);
  const auto& sats = recording.epochs[e];
  ASSERT_EQ(block.satellites.size(), sats.size());
  for (std::size_t k = 0; k < sats.size(); ++k) {
    SCOPED_TRACE("satellite " + std::to_string(sats[k].prn));
    const ObsSatellite& got = block.satellites[k];
    EXPECT_EQ(got.number, sats[k].prn);
    EXPECT_EQ(got.channel, static_cast<int>(k));
    EXPECT_EQ(got.elevation, sats[k].elevation);
    EXPECT_EQ(got.azimuth, sats[k].azimuth * 2.0);
    EXPECT_EQ(got.state, 0);
    for (int b = 0; b < 3; ++b) {
      EXPECT_NEAR(got.code[b], expected_code(sats[k].code_raw[b]), 1e-6) << b;
      EXPECT_NEAR(got.phase[b], expected_phase(sats[k].phase_raw[b]), 1e-9) << b;
      EXPECT_EQ(got.snr[b], static_cast<float>(sats[k].snr)) << b;
      // The first epoch of a satellite after start-up carries loss of lock.
      EXPECT_EQ(got.lli[b], e == 0 ? 1 : 0) << b;
    }
    EXPECT_NEAR(got.doppler[0], expected_doppler(sats[k].doppler_raw), 1e-9);
    EXPECT_EQ(got.doppler[1], 0.0);  // no L1 P Doppler record
  }
}

class EndToEnd : public ::testing::TestWithParam<Opening> {};

TEST_P(EndToEnd, EveryEpochOfAReplayReachesTheHostWindowAsAnObservationBlock) {
  const Recording recording = make_recording(6);
  CountingHostApp app;
  BlockWindow window;
  TestInterMan manager;
  TestHost host(&manager);
  {
    LoadedModule module;
    ASSERT_TRUE(module.ok()) << module.error();
    ASSERT_EQ(module.LoadApp(&host), 0);
    QzDecoderFactory* factory = manager.factory();
    ASSERT_NE(factory, nullptr);
    QzRawDecoder* raw = factory->CreateRawDecoder(0, 0);
    ASSERT_NE(raw, nullptr);
    auto* pacing = dynamic_cast<SynchronReceiverSimulator*>(raw);
    ASSERT_NE(pacing, nullptr);
    {
      Replay replay(recording);
      ASSERT_TRUE(replay.player.IsOpen());
      replay.player.Disable();  // nothing runs before the host releases time
      DecoderSettings settings;
      open_raw(raw, replay, GetParam(), settings);
      ASSERT_NE(raw->Attach(&window), nullptr);

      // Step by step: the replay pauses at each release time.
      pacing->OnReleaseTime(gps_time_of(recording.times[1]));
      ASSERT_TRUE(window.pump_until([&] { return window.observations.size() >= 2; }));
      window.pump_until([] { return false; }, 200);
      EXPECT_EQ(window.observations.size(), 2u);
      EXPECT_FALSE(replay.player.ReachedEnd());
      pacing->OnReleaseTime(gps_time_of(recording.times[3]));
      ASSERT_TRUE(window.pump_until([&] { return window.observations.size() >= 4; }));
      window.pump_until([] { return false; }, 200);
      EXPECT_EQ(window.observations.size(), 4u);
      // Then to the end.
      pacing->OnReleaseTime(gps_time_of(recording.times.back() + 60.0));
      ASSERT_TRUE(window.pump_until([&] { return window.observations.size() >= recording.epochs.size(); }));
      EXPECT_TRUE(replay.player.WaitForEnd(5000));
      window.pump();

      ASSERT_EQ(window.observations.size(), recording.epochs.size());
      for (std::size_t e = 0; e < recording.epochs.size(); ++e) expect_epoch(window.observations[e], recording, e);
      for (QzRawDecoder* sender : window.senders) EXPECT_EQ(sender, raw);
      for (auto id : window.receiving_threads) EXPECT_EQ(id, std::this_thread::get_id());

      replay.sink.Clear();
      raw->Close();
      // Closing switches the receiver's output off through the host's sink.
      EXPECT_EQ(command_texts(replay.sink.Text()), (std::vector<std::string>{"dm,,/msg/jps"}));
    }
    EXPECT_EQ(raw->Release(), 0);
    EXPECT_EQ(factory->Release(), 0);
    EXPECT_EQ(module.close(), 0);
  }
  window.pump();
  EXPECT_EQ(app.created("RawObsBlock"), static_cast<int>(recording.epochs.size()));
  EXPECT_TRUE(app.balanced());
  EXPECT_EQ(app.overlapping_calls(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothOpenings, EndToEnd, ::testing::Values(Opening::kOpen, Opening::kOpenWithParameters),
                         greis_test::CaseName());

}  // namespace
