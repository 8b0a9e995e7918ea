// The summary's count of receiver clock jumps the decoder took without a
// report: an epoch counts when more than half of the GPS satellites compared
// with the epoch before step their C/A code by one and the same whole number
// of milliseconds (other than none), give or take a quarter of one. And its
// count of the signals marked with a loss of lock.
#include "tools/greis-host/summary.h"

#include "platform/host/raw_obs_block.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using greis_host::BlockKind;
using greis_host::SummaryCounter;

constexpr double kRangeOfMillisecond = 299792.458;  // m
constexpr double kFirstEpoch = 2000.0 * 604800.0;   // GPS seconds
constexpr double kFirstCode = 2.1e7;                // m

struct Satellite {
  int number;
  double step_ms;  // of its C/A code from the first epoch to the second
};

struct JumpCase {
  const char* name;
  std::vector<Satellite> satellites;
  long long jumps;
};

void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }

// An epoch of C/A codes only (no Doppler), one second after the one before.
void count_epoch(SummaryCounter& counter, const std::vector<Satellite>& satellites, int epoch) {
  RawObsBlock* block = new RawObsBlock;
  const int ca = 0;
  block->SetObsTypes(1, &ca);
  block->SetSatelliteCount(static_cast<int>(satellites.size()));
  for (std::size_t j = 0; j < satellites.size(); ++j) {
    const int i = static_cast<int>(j);
    const double code = kFirstCode + 1000.0 * i + epoch * satellites[j].step_ms * kRangeOfMillisecond;
    block->SetSatellite(i, satellites[j].number);
    block->SetCode(i, ca, code);
  }
  counter.block(BlockKind::Obs, *block, kFirstEpoch + epoch);
  block->Release();
}

class SilentClockJumps : public ::testing::TestWithParam<JumpCase> {};

TEST_P(SilentClockJumps, CountWhenMostGpsSatellitesStepAlike) {
  SummaryCounter counter;
  count_epoch(counter, GetParam().satellites, 0);
  count_epoch(counter, GetParam().satellites, 1);
  EXPECT_EQ(counter.summary().clock_jumps, GetParam().jumps);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SilentClockJumps,
    ::testing::Values(JumpCase{"all_step_one", {{1, 1}, {5, 1}, {9, 1}, {12, 1}}, 1},
                      JumpCase{"all_step_back_two", {{1, -2}, {5, -2}, {9, -2}}, 1},
                      JumpCase{"none_step", {{1, 0}, {5, 0}, {9, 0}, {12, 0}}, 0},
                      JumpCase{"three_of_four", {{1, 1}, {5, 0}, {9, 1}, {12, 1}}, 1},
                      JumpCase{"half_is_not_most", {{1, 1}, {5, 0}, {9, 1}, {12, 0}}, 0},
                      JumpCase{"most_stand_still", {{1, 0}, {5, 1}, {9, 0}, {12, 0}, {20, 1}}, 0},
                      JumpCase{"the_majority_comes_last", {{1, -1}, {5, 2}, {9, 2}, {12, 2}, {20, -1}}, 1},
                      JumpCase{"alike_but_not_most", {{1, 1}, {5, 2}, {9, 1}, {12, 3}, {20, 0}}, 0},
                      JumpCase{"two_pairs_and_one_still", {{1, 0}, {5, 1}, {9, 1}, {12, 2}, {20, 2}}, 0},
                      JumpCase{"a_lone_satellite", {{7, 1}}, 1},
                      // GLONASS satellites (numbers above the GPS ones) are not compared.
                      JumpCase{"glonass_steps_alone", {{1, 0}, {40, 1}, {45, 1}, {50, 1}}, 0},
                      JumpCase{"gps_steps_beside_glonass", {{1, 1}, {40, 0}, {45, 0}, {50, 0}}, 1},
                      // Steps off whole milliseconds: the nearest whole one within a quarter.
                      JumpCase{"a_fifth_over_one", {{1, 1.2}, {5, 1.2}, {9, 1.2}}, 1},
                      JumpCase{"a_fifth_short_of_one", {{1, 0.8}, {5, 0.8}, {9, 0.8}}, 1},
                      JumpCase{"a_fifth_short_of_back_two", {{1, -1.8}, {5, -1.8}, {9, -1.8}}, 1},
                      JumpCase{"a_fifth_over_back_one", {{1, -1.2}, {5, -1.2}, {9, -1.2}}, 1},
                      JumpCase{"a_fifth_is_none", {{1, 0.2}, {5, -0.2}, {9, 0.2}}, 0},
                      JumpCase{"a_third_off_is_no_step", {{1, 1.35}, {5, 1.35}, {9, 1.35}}, 0},
                      JumpCase{"a_half_off_is_no_step", {{1, -2.5}, {5, -2.5}, {9, -2.5}}, 0},
                      // Codes no receiver makes (a damaged record): no clock steps that far.
                      JumpCase{"a_step_beyond_any_clock_is_none", {{1, 1e25}, {5, 1e25}, {9, 1e25}}, 0},
                      JumpCase{"a_step_back_beyond_any_clock_is_none", {{1, -3e19}, {5, -3e19}, {9, -3e19}}, 0}),
    greis_test::CaseName());

struct LossCase {
  const char* name;
  std::vector<int> types;  // the epoch's observation types
  std::vector<int> marks;  // per satellite, of every type set (-1: the signals are not set)
  long long losses;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class LossOfLock : public ::testing::TestWithParam<LossCase> {};

// Every signal of a listed type whose mark has its lowest bit set counts, the
// unknown mark (255) and signals without values do not.
TEST_P(LossOfLock, CountsTheMarkedSignalsOfEveryListedType) {
  const LossCase& c = GetParam();
  RawObsBlock* block = new RawObsBlock;
  block->SetObsTypes(static_cast<int>(c.types.size()), c.types.data());
  block->SetSatelliteCount(static_cast<int>(c.marks.size()));
  for (std::size_t j = 0; j < c.marks.size(); ++j) {
    const int i = static_cast<int>(j);
    block->SetSatellite(i, 40 + i);  // GLONASS: no code steps compared
    if (c.marks[j] < 0) continue;
    for (int t : c.types)
      if (t >= 0 && t < RawObsBlock::kMaxObsTypes) block->SetLossOfLock(i, t, c.marks[j]);
  }
  SummaryCounter counter;
  counter.block(BlockKind::Obs, *block, kFirstEpoch);
  block->Release();
  EXPECT_EQ(counter.summary().loss_of_lock, c.losses);
}

INSTANTIATE_TEST_SUITE_P(Marks, LossOfLock,
                         ::testing::Values(LossCase{"none_marked", {0, 1, 2}, {0, 0, 2}, 0},
                                           LossCase{"odd_marks_count", {0, 1, 2}, {1, 3, 2}, 6},
                                           LossCase{"unknown_does_not_count", {0, 1}, {255, 1}, 2},
                                           LossCase{"unset_signals_do_not_count", {0, 2}, {1, -1, 1}, 4},
                                           LossCase{"a_type_listed_twice_counts_twice", {0, 0}, {1}, 2},
                                           LossCase{"a_type_out_of_range_counts_nothing", {0, 9, -1}, {1, 1}, 2},
                                           LossCase{"four_types", {0, 1, 2, 3}, {1, 0, 3}, 8},
                                           LossCase{"no_types", {}, {1, 1}, 0},
                                           LossCase{"no_satellites", {0, 1}, {}, 0}),
                         greis_test::CaseName());

}  // namespace
