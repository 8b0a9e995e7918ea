// Block instance accounting, the hand-over of blocks to the host window, the
// observation block of the host library and the receiver-model dialog.
#include "hostapi/ADataBlock.h"
#include "hostapi/SOArchive.h"
#include "hostapi/delivery.h"
#include "hostapi/host_target.h"
#include "platform/host/raw_obs_block.h"
#include "platform/host/select_decoder_type.h"
#include "platform/window/afx.h"
#include "plugin/block_accounting.h"
#include "plugin/obs_block_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using greis_test::CountingHostApp;

class WindowTarget : public QzHostTarget {
 public:
  explicit WindowTarget(HWND window) : window_(window) {}
  HWND GetWindow() override {
    ++asked;
    return window_;
  }
  int asked = 0;

 private:
  HWND window_;
};

struct Received {
  std::vector<std::pair<ADataBlock*, LPARAM>> blocks;
};

LRESULT receive_proc(HWND, UINT message, WPARAM wParam, LPARAM lParam, void* context) {
  if (message == WM_DATA_BLOCK) static_cast<Received*>(context)->blocks.emplace_back(BlockFromMessage(wParam), lParam);
  return 0;
}

TEST(BlockAccounting, EveryConstructionCopyAndDestructionIsReportedByClassName) {
  CountingHostApp app;
  RawObsBlock* block = new RawObsBlock;
  EXPECT_EQ(app.created("RawObsBlock"), 1);
  NotifyData* copy = block->Clone();
  EXPECT_EQ(app.created("RawObsBlock"), 2);
  // Only the most derived class registers.
  EXPECT_EQ(app.created("ARawObsBlock"), 0);
  EXPECT_EQ(app.created("ADataBlock"), 0);
  EXPECT_EQ(app.created("NotifyData"), 0);
  EXPECT_EQ(copy->Delete(), 1);
  block->Release();
  EXPECT_EQ(app.destroyed("RawObsBlock"), 2);
  EXPECT_TRUE(app.balanced());
  EXPECT_EQ(app.nonzero_reserved(), 0);
  EXPECT_EQ(block_registration_semaphore().Count(), 1);
}

// Block storage is recycled between the decoding thread and the host, but
// each block is still an object of its own: constructed and destroyed, and
// counted so, whatever memory it lives in.
TEST(BlockAccounting, ABlockInRecycledStorageIsCountedAsANewBlock) {
  CountingHostApp app;
  RawObsBlock* first = new RawObsBlock;
  first->SetWeek(2100);
  first->SetSatelliteCount(3);
  first->Release();
  // Storage that blocks of earlier tests left in the cache may come first:
  // blocks are taken until the released one's storage comes back.
  constexpr std::size_t kMostTaken = 4096;
  std::vector<RawObsBlock*> taken;
  RawObsBlock* second = nullptr;
  while (second == nullptr && taken.size() < kMostTaken) {
    RawObsBlock* block = new RawObsBlock;
    taken.push_back(block);
    if (static_cast<void*>(block) == static_cast<void*>(first)) second = block;
  }
  ASSERT_NE(second, nullptr);                 // the same storage, taken again
  EXPECT_EQ(second->GetSatelliteCount(), 0);  // and a fresh block in it
  EXPECT_EQ(second->GetWeek(), 0);
  EXPECT_EQ(app.created("RawObsBlock"), static_cast<int>(1 + taken.size()));
  EXPECT_EQ(app.destroyed("RawObsBlock"), 1);
  for (RawObsBlock* block : taken) block->Release();
  EXPECT_TRUE(app.balanced());
}

TEST(BlockAccounting, AnApplicationThatCountsNothingStillLetsBlocksLiveAndDie) {
  CWinApp plain_app("plain");
  RawObsBlock* block = new RawObsBlock;
  block->SetWeek(2000);
  EXPECT_EQ(block->GetWeek(), 2000);
  block->Release();
  EXPECT_EQ(block_registration_semaphore().Count(), 1);
}

TEST(BlockAccounting, ConcurrentBlocksNeverReportAtTheSameTime) {
  CountingHostApp app;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 300; ++i) {
        RawObsBlock* block = new RawObsBlock;
        NotifyData* copy = block->Clone();
        copy->Delete();
        block->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(app.overlapping_calls(), 0);
  EXPECT_EQ(app.created("RawObsBlock"), 2400);
  EXPECT_TRUE(app.balanced());
}

TEST(BlockDelivery, ABlockWithoutAWindowIsReleasedWithinTheCall) {
  struct Case {
    const char* name;
    bool with_target;
    bool window_destroyed;
  };
  const Case cases[] = {
      {"no target", false, false},
      {"target whose window is gone", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingHostApp app;
    Received received;
    HWND window = CreateMessageWindow(receive_proc, &received);
    if (c.window_destroyed) DestroyWindow(window);
    WindowTarget target(window);
    EXPECT_FALSE(DeliverBlock(new RawObsBlock, c.with_target ? &target : nullptr, nullptr));
    EXPECT_EQ(app.created("RawObsBlock"), 1);
    EXPECT_EQ(app.destroyed("RawObsBlock"), 1);
    if (!c.window_destroyed) DestroyWindow(window);
  }
}

TEST(BlockDelivery, TargetWithoutWindowReleasesTheBlock) {
  CountingHostApp app;
  WindowTarget target(nullptr);
  EXPECT_FALSE(DeliverBlock(new RawObsBlock, &target, nullptr));
  EXPECT_EQ(target.asked, 1);
  EXPECT_TRUE(app.balanced());
}

TEST(BlockDelivery, APostedBlockBelongsToTheHostWithTheRawDecoderAsSecondParameter) {
  CountingHostApp app;
  Received received;
  HWND window = CreateMessageWindow(receive_proc, &received);
  WindowTarget target(window);
  auto* fake_raw = reinterpret_cast<QzRawDecoder*>(0x5150);
  RawObsBlock* block = new RawObsBlock;
  block->SetWeek(1234);
  EXPECT_TRUE(DeliverBlock(block, &target, fake_raw));
  EXPECT_EQ(target.asked, 1);
  EXPECT_EQ(app.destroyed("RawObsBlock"), 0);  // the module did not touch it
  EXPECT_EQ(PumpMessages(window), 1);
  ASSERT_EQ(received.blocks.size(), 1u);
  EXPECT_EQ(RawDecoderFromMessage(received.blocks[0].second), fake_raw);
  auto* obs = dynamic_cast<ARawObsBlock*>(received.blocks[0].first);
  ASSERT_NE(obs, nullptr);
  EXPECT_EQ(obs->GetWeek(), 1234);
  received.blocks[0].first->Release();
  EXPECT_TRUE(app.balanced());
  DestroyWindow(window);
}

TEST(BlockDelivery, NullBlockIsRefused) {
  WindowTarget target(nullptr);
  EXPECT_FALSE(DeliverBlock(nullptr, &target, nullptr));
  EXPECT_EQ(target.asked, 0);
}

TEST(RawObsBlockValues, FrequencyTypeOfEachObservationType) {
  const struct {
    int obs_type;
    int freq_type;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, -1}, {-1, -1}, {100, -1}};
  for (const auto& c : cases) EXPECT_EQ(RawObsBlock::GetFreqTypeFromObsType(c.obs_type), c.freq_type) << c.obs_type;
}

RawObsBlock* filled_block() {
  auto* b = new RawObsBlock;
  const int types[] = {0, 1, 2};
  b->SetSec(345600.5);
  b->SetWeek(2100);
  b->SetEpochAux4(1.5);
  b->SetEpochAux7(-2.25);
  b->SetEpochFlag8(3);
  b->SetEpochFlag6(4);
  b->SetObsTypes(3, types);
  b->SetDualFrequencyFlag(false);
  for (int j = 0; j < 2; ++j) {
    b->SetSatellite(j, 5 + 40 * j);
    b->SetElevation(j, 10.0 + j);
    b->SetAzimuth(j, 200.0 + j);
    b->SetSatelliteState(j, static_cast<std::uint8_t>(j));
    b->SetChannel(j, 7 + j);
    for (int t = 0; t < 3; ++t) {
      b->SetLossOfLock(j, t, t == 1 ? 1 : 0);
      b->SetSnr(j, t, 40.0f + static_cast<float>(t));
      b->SetCode(j, t, 2.1e7 + j * 1000.0 + t);
      b->SetPhase(j, t, 1.1e8 + t);
      b->SetDoppler(j, t, -1234.5 - t);
    }
  }
  b->SetSatelliteCount(2);
  return b;
}

TEST(RawObsBlockValues, SettersReachTheGettersAndAbsentIndicesReadZero) {
  CountingHostApp app;
  RawObsBlock* b = filled_block();
  EXPECT_EQ(b->Sec(), 345600.5);
  EXPECT_EQ(b->RSec(), 345600.5);
  EXPECT_EQ(b->GetWeek(), 2100);
  EXPECT_EQ(b->GetEpochAux7(), -2.25);
  EXPECT_EQ(b->GetEpochFlag8(), 3);
  EXPECT_EQ(b->GetEpochFlag6(), 4);
  EXPECT_EQ(b->GetObsTypeCount(), 3);
  EXPECT_EQ(b->GetObsType(2), 2);
  EXPECT_EQ(b->GetObsType(3), -1);
  EXPECT_EQ(b->GetSatelliteCount(), 2);
  EXPECT_EQ(b->FindSatellite(45), 1);
  EXPECT_EQ(b->FindSatellite(6), -1);
  EXPECT_EQ(b->GetCode(1, 2), 2.1e7 + 1002.0);
  EXPECT_EQ(b->GetDoppler(0, 1), -1235.5);
  EXPECT_EQ(b->GetLossOfLock(0, 1), 1);
  EXPECT_EQ(b->GetChannel(1), 8);
  // Outside the capacity: ignored on writing, zero on reading.
  b->SetCode(-1, 0, 1.0);
  b->SetCode(RawObsBlock::kMaxSatellites, 0, 1.0);
  b->SetCode(0, RawObsBlock::kMaxObsTypes, 1.0);
  EXPECT_EQ(b->GetCode(-1, 0), 0.0);
  EXPECT_EQ(b->GetCode(0, 99), 0.0);
  b->SetSatelliteCount(1000);
  EXPECT_EQ(b->GetSatelliteCount(), RawObsBlock::kMaxSatellites);
  b->SetSatelliteCount(2);
  b->Release();
  EXPECT_TRUE(app.balanced());
}

// A signal's values at once are those of the single getters, for every
// type and the indices beside them.
void expect_signals_as_getters(RawObsBlock& b, int j) {
  for (int t = -1; t <= RawObsBlock::kMaxObsTypes; ++t) {
    const RawObsBlock::Signal& s = b.GetSignal(j, t);
    EXPECT_EQ(s.loss_of_lock, b.GetLossOfLock(j, t)) << j << " " << t;
    EXPECT_EQ(s.snr, b.GetSnr(j, t)) << j << " " << t;
    EXPECT_EQ(s.code, b.GetCode(j, t)) << j << " " << t;
    EXPECT_EQ(s.phase, b.GetPhase(j, t)) << j << " " << t;
    EXPECT_EQ(s.doppler, b.GetDoppler(j, t)) << j << " " << t;
  }
}

// Every value of satellite j, all signal types, as one text to compare (and
// the signals read at once checked against it).
std::string values_of(RawObsBlock& b, int j) {
  for (int k : {j, -1, RawObsBlock::kMaxSatellites}) expect_signals_as_getters(b, k);
  std::string s = std::to_string(b.GetSatellite(j)) + " " + std::to_string(b.GetSatelliteState(j)) + " " +
                  std::to_string(b.GetChannel(j)) + " " + std::to_string(b.GetElevation(j)) + " " +
                  std::to_string(b.GetAzimuth(j));
  for (int t = 0; t < RawObsBlock::kMaxObsTypes; ++t) {
    s += " | " + std::to_string(b.GetLossOfLock(j, t)) + " " + std::to_string(b.GetSnr(j, t)) + " " +
         std::to_string(b.GetCode(j, t)) + " " + std::to_string(b.GetPhase(j, t)) + " " +
         std::to_string(b.GetDoppler(j, t));
  }
  return s;
}

// A block with every satellite and every signal set to values that are not 0.
RawObsBlock* full_block() {
  auto* b = new RawObsBlock;
  for (int j = 0; j < RawObsBlock::kMaxSatellites; ++j) {
    b->SetSatellite(j, 100 + j);
    b->SetSatelliteState(j, 9);
    b->SetChannel(j, 3);
    b->SetElevation(j, 45.0);
    b->SetAzimuth(j, 90.0);
    for (int t = 0; t < RawObsBlock::kMaxObsTypes; ++t) {
      b->SetLossOfLock(j, t, 7);
      b->SetSnr(j, t, 50.0f);
      b->SetCode(j, t, 1.0);
      b->SetPhase(j, t, 2.0);
      b->SetDoppler(j, t, 3.0);
    }
  }
  b->SetSatelliteCount(RawObsBlock::kMaxSatellites);
  return b;
}

// Satellites and signals are started only when a setter reaches them: all
// the others must still read 0, however the block came to be.
TEST(RawObsBlockValues, WhatNoSetterReachedReadsZero) {
  CountingHostApp app;
  RawObsBlock* empty = new RawObsBlock;
  const std::string zero = values_of(*empty, 0);

  // A gap below the one satellite set, and the signals of other types.
  RawObsBlock* sparse = new RawObsBlock;
  sparse->SetCode(5, 1, 2.2e7);
  sparse->SetSatelliteCount(8);
  for (int j = 0; j < 8; ++j) {
    if (j != 5) {
      EXPECT_EQ(values_of(*sparse, j), zero) << j;
    }
  }
  EXPECT_EQ(sparse->GetCode(5, 1), 2.2e7);
  EXPECT_EQ(sparse->GetSatellite(5), 0);
  EXPECT_EQ(sparse->GetPhase(5, 1), 0.0);
  EXPECT_EQ(sparse->GetCode(5, 0), 0.0);
  EXPECT_EQ(sparse->GetCode(5, 2), 0.0);
  EXPECT_EQ(sparse->FindSatellite(0), 0);  // satellite 0 was never set: its number reads 0

  // A copy answers the same.
  auto* copy = dynamic_cast<RawObsBlock*>(sparse->Clone());
  ASSERT_NE(copy, nullptr);
  for (int j = 0; j < RawObsBlock::kMaxSatellites; ++j) EXPECT_EQ(values_of(*copy, j), values_of(*sparse, j)) << j;

  // Loading a small block into a full one leaves nothing of the full one.
  RawObsBlock* full = full_block();
  SOArchive out;
  ASSERT_EQ(sparse->Serialize(out), 1);
  SOArchive in(out.bytes().data(), out.bytes().size());
  ASSERT_EQ(full->Serialize(in), 1);
  EXPECT_EQ(full->GetSatelliteCount(), 8);
  for (int j = 0; j < RawObsBlock::kMaxSatellites; ++j) {
    if (j != 5) {
      EXPECT_EQ(values_of(*full, j), zero) << j;
    }
  }
  // The archive holds only the listed observation types (none here).
  EXPECT_EQ(full->GetCode(5, 1), 0.0);

  // A block made where a full one was: nothing shows through.
  RawObsBlock* old = full_block();
  old->Release();
  RawObsBlock* fresh = new RawObsBlock;
  for (int j = 0; j < RawObsBlock::kMaxSatellites; ++j) EXPECT_EQ(values_of(*fresh, j), zero) << j;
  fresh->SetSatellite(3, 12);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(values_of(*fresh, j), zero) << j;
  EXPECT_EQ(fresh->GetCode(3, 0), 0.0);

  for (RawObsBlock* b : std::vector<RawObsBlock*>{empty, sparse, copy, full, fresh}) b->Release();
  EXPECT_TRUE(app.balanced());
}

// The combined setters a filler may use instead of the single ones: the
// getters answer the same, in storage where a full block was, with a gap of
// satellites, a signal left out and indices outside the capacity.
TEST(RawObsBlockValues, CombinedSettersLeaveWhatTheSingleSettersLeave) {
  CountingHostApp app;
  full_block()->Release();
  full_block()->Release();
  RawObsBlock* single = new RawObsBlock;
  RawObsBlock* combined = new RawObsBlock;
  const int satellites[] = {0, 1, 4, RawObsBlock::kMaxSatellites - 1};
  for (int j : satellites) {
    single->SetSatellite(j, 10 + j);
    single->SetSatelliteState(j, static_cast<std::uint8_t>(j));
    single->SetElevation(j, 12.5 + j);
    single->SetAzimuth(j, 300.25 - j);
    single->SetChannel(j, 2 * j);
    combined->SetSatelliteValues(j, 10 + j, static_cast<std::uint8_t>(j), 12.5 + j, 300.25 - j, 2 * j);
    for (int t = 0; t < 3; ++t) {
      if (t == 1 && j == 4) continue;  // a signal this satellite has not
      single->SetLossOfLock(j, t, t);
      single->SetSnr(j, t, 41.5f + static_cast<float>(t));
      single->SetCode(j, t, 2.2e7 + j + t);
      single->SetPhase(j, t, -1.5e8 + t);
      single->SetDoppler(j, t, 987.5 - t);
      combined->SetSignalValues(j, t, t, 41.5f + static_cast<float>(t), 2.2e7 + j + t, -1.5e8 + t, 987.5 - t);
    }
  }
  combined->SetSatelliteValues(-1, 1, 1, 1.0, 1.0, 1);
  combined->SetSatelliteValues(RawObsBlock::kMaxSatellites, 1, 1, 1.0, 1.0, 1);
  combined->SetSignalValues(2, -1, 1, 1.0f, 1.0, 1.0, 1.0);
  combined->SetSignalValues(2, RawObsBlock::kMaxObsTypes, 1, 1.0f, 1.0, 1.0, 1.0);
  combined->SetSignalValues(RawObsBlock::kMaxSatellites, 0, 1, 1.0f, 1.0, 1.0, 1.0);
  single->SetSatelliteCount(RawObsBlock::kMaxSatellites);
  combined->SetSatelliteCount(RawObsBlock::kMaxSatellites);
  for (int j = 0; j < RawObsBlock::kMaxSatellites; ++j) EXPECT_EQ(values_of(*combined, j), values_of(*single, j)) << j;
  EXPECT_EQ(combined->GetCode(4, 1), 0.0);
  EXPECT_EQ(combined->GetSnr(4, 2), 43.5f);
  single->Release();
  combined->Release();
  EXPECT_TRUE(app.balanced());
}

// The setters of many satellites at once against a single setter per value:
// counts around 0, 64 and beyond, types outside the block's, and blocks with
// satellites started before (fewer, as many, more than the count, with a
// gap), in storage where a full block was.
TEST(RawObsBlockValues, SettersOfManySatellitesLeaveWhatTheSingleSettersLeave) {
  CountingHostApp app;
  struct Case {
    int count;
    int type;
    int started;  // satellites given a value before, 0 .. started - 1, and one more after a gap
  };
  const Case cases[] = {{-1, 0, 0}, {0, 0, 3},    {1, 0, 0},  {2, 1, 0},  {3, 2, 0},  {3, 7, 5},
                        {5, 1, 3},  {5, 0, 5},    {6, 2, 9},  {63, 1, 0}, {64, 0, 0}, {64, 7, 9},
                        {65, 2, 0}, {100, 1, 64}, {4, -1, 2}, {4, 8, 2},  {7, 3, 40}};
  const auto satellite_values = [](int j) {
    return RawObsBlock::SatelliteValues{j + 1, static_cast<std::uint8_t>(j % 7), 0.5 * j, 359.0 - j, 3 * j};
  };
  const auto signal_values = [](int j, int t) {
    return RawObsBlock::Signal{j % 4, 30.0f + static_cast<float>(j), 2.0e7 + 10.0 * j + t, -1.0e8 + j, 0.25 * j - t};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + " type " + std::to_string(c.type) + " started " +
                 std::to_string(c.started));
    full_block()->Release();
    full_block()->Release();
    RawObsBlock* single = new RawObsBlock;
    RawObsBlock* many = new RawObsBlock;
    for (RawObsBlock* b : {single, many}) {
      for (int j = 0; j < c.started && j < RawObsBlock::kMaxSatellites; ++j) b->SetSignalValues(j, 3, 9, 9.0f, 9, 9, 9);
      if (c.started > 0) b->SetCode(c.started + 2, 0, 7.0);
    }
    const int n = std::min(c.count, RawObsBlock::kMaxSatellites);
    for (int j = 0; j < n; ++j) {
      const RawObsBlock::SatelliteValues v = satellite_values(j);
      single->SetSatellite(j, v.number);
      single->SetSatelliteState(j, v.state);
      single->SetElevation(j, v.elevation);
      single->SetAzimuth(j, v.azimuth);
      single->SetChannel(j, v.channel);
      const RawObsBlock::Signal g = signal_values(j, c.type);
      single->SetLossOfLock(j, c.type, g.loss_of_lock);
      single->SetSnr(j, c.type, g.snr);
      single->SetCode(j, c.type, g.code);
      single->SetPhase(j, c.type, g.phase);
      single->SetDoppler(j, c.type, g.doppler);
    }
    many->SetSatellitesValues(c.count, satellite_values);
    int calls = 0;
    many->SetSignalPairsOf(c.count, c.type, [&](int j, RawObsBlock::Signal& first, RawObsBlock::Signal& second) {
      EXPECT_EQ(j, 2 * calls);
      ++calls;
      first = signal_values(j, c.type);
      second = signal_values(j + 1, c.type);
    });
    const bool filled = c.type >= 0 && c.type < RawObsBlock::kMaxObsTypes;
    EXPECT_EQ(calls, filled ? (n + 1) / 2 : 0);
    for (RawObsBlock* b : {single, many}) b->SetSatelliteCount(c.count);
    EXPECT_EQ(greis_test::every_value(*many), greis_test::every_value(*single));
    single->Release();
    many->Release();
  }
  EXPECT_TRUE(app.balanced());
}

TEST(RawObsBlockValues, SerializeRoundTripsAndMatchesBinarySize) {
  CountingHostApp app;
  RawObsBlock* b = filled_block();
  b->SetStationID(17);
  SOArchive out;
  EXPECT_EQ(b->Serialize(out), 1);
  EXPECT_EQ(static_cast<long>(out.bytes().size()), b->BinarySize());

  RawObsBlock* copy = new RawObsBlock;
  SOArchive in(out.bytes().data(), out.bytes().size());
  EXPECT_EQ(copy->Serialize(in), 1);
  EXPECT_EQ(copy->GetStationID(), 17);
  EXPECT_EQ(copy->GetSatellite(1), 45);
  EXPECT_EQ(copy->GetPhase(1, 2), 1.1e8 + 2);
  EXPECT_EQ(copy->GetSnr(0, 2), 42.0f);
  SOArchive again;
  copy->Serialize(again);
  EXPECT_EQ(again.bytes(), out.bytes());

  // Every shortened archive is refused and leaves the block as it was.
  for (std::size_t n = 0; n < out.bytes().size(); n += 7) {
    RawObsBlock* target = new RawObsBlock;
    target->SetWeek(99);
    SOArchive shortened(out.bytes().data(), n);
    EXPECT_EQ(target->Serialize(shortened), 0) << n;
    EXPECT_EQ(target->GetWeek(), 99) << n;
    target->Release();
  }
  copy->Release();
  b->Release();
  EXPECT_TRUE(app.balanced());
}

TEST(SelectDecoderType, TheInstalledChooserAnswersWithTheCodeOfItsChoice) {
  std::string seen_title;
  std::vector<std::string> seen_entries;
  DecoderTypeChooser previous = SetDecoderTypeChooser([&](const char* title, const std::vector<DecoderTypeEntry>& e) {
    seen_title = title;
    for (const auto& entry : e) seen_entries.push_back(entry.text.str());
    return 1;
  });
  CSelectDecoderType dialog(CString("Station A"), nullptr);
  dialog.Add("Javad Legacy", 230);
  dialog.Add("Javad Regency", 231);
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.GetSelected(), 231);
  EXPECT_EQ(seen_title, "Station A");
  EXPECT_EQ(seen_entries, (std::vector<std::string>{"Javad Legacy", "Javad Regency"}));
  SetDecoderTypeChooser(previous);
}

TEST(SelectDecoderType, CancelledOrUnansweredDialogSelectsNothing) {
  struct Case {
    const char* name;
    bool install;
    int answer;
  };
  const Case cases[] = {{"no chooser", false, 0}, {"cancelled", true, -1}, {"index past the entries", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderTypeChooser previous = SetDecoderTypeChooser(
        c.install ? DecoderTypeChooser([&](const char*, const std::vector<DecoderTypeEntry>&) { return c.answer; })
                  : DecoderTypeChooser());
    CSelectDecoderType dialog(CString("x"), nullptr);
    dialog.Add("Javad Legacy", 230);
    dialog.Add("Javad Regency", 231);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.GetSelected(), CSelectDecoderType::kNoSelection);
    SetDecoderTypeChooser(previous);
  }
}

}  // namespace
