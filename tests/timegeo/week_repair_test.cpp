// Week-rollover repair: the process-wide remembered week, its windows, the
// reference a decoder sets from a full receiver date, and the stateless
// repairs against a given week.
#include "timegeo/Week_Repair.h"

#include "platform/kernel/mTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

unsigned long g_present_week = 0;
unsigned long present_week() { return g_present_week; }

// Every test starts with no remembered week and a present week of its choice.
class WeekRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_clock_ = set_week_repair_clock(&present_week);
    set_week_repair_reference(0);
    g_present_week = 2200;
  }
  void TearDown() override {
    set_week_repair_clock(previous_clock_);
    set_week_repair_reference(0);
  }
  WeekRepairClock previous_clock_ = nullptr;
};

// A sequence of repairs from a fresh process state: each row gives the week
// handed in, the result and the remembered week afterwards.
struct Step {
  unsigned long week;
  unsigned long result;
  unsigned long remembered;
};

struct SequenceCase {
  const char* name;
  unsigned long present;
  Step steps[3];
  int count;
};

TEST_F(WeekRepair, SequencesFromAFreshState) {
  const SequenceCase cases[] = {
      // First repair: window from 255 weeks before to 768 after the present week.
      {"first repair, then next to the result", 2200, {{100, 2148, 2148}, {101, 2149, 2149}}, 2},
      {"first repair at the back edge of the window", 2200, {{2200 - 255 - 1024, 1945, 1945}}, 1},
      {"one week behind the window wraps to its front edge", 2200, {{(2200 + 768) % 1024, 2968, 2968}}, 1},
      // Later repairs: 511 weeks before to 512 after the last result.
      {"week 1023 right after week 2048", 2200, {{0, 2048, 2048}, {1023, 2047, 2047}}, 2},
      {"later repair at the front edge", 2200, {{100, 2148, 2148}, {(2148 + 512) % 1024, 2660, 2660}}, 2},
      {"later repair one past the front edge", 2200, {{100, 2148, 2148}, {(2148 + 513) % 1024, 1637, 1637}}, 2},
      // Full weeks pass through and are not remembered.
      {"week 1500 passes unchanged", 2200, {{1500, 1500, 0}, {100, 2148, 2148}, {1500, 1500, 2148}}, 3},
      {"week 1024 passes unchanged", 2200, {{1024, 1024, 0}}, 1},
      // A present (or remembered) week below the week sent: n stays 0, the
      // week is never placed below itself nor wrapped around 2^32.
      {"first repair with a present week below the week sent", 100, {{900, 900, 900}}, 1},
      {"later repair above a small remembered week", 100, {{319, 319, 319}, {900, 900, 900}}, 2},
      {"present week in the first cycle", 600, {{595, 595, 595}}, 1},
  };
  for (const auto& c : cases) {
    set_week_repair_reference(0);
    g_present_week = c.present;
    for (int i = 0; i < c.count; ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(RemoveWeek1024AmbiguityFromWeek(s.week), s.result) << c.name << ", step " << i;
      EXPECT_EQ(week_repair_reference(), s.remembered) << c.name << ", step " << i;
    }
  }
}

TEST_F(WeekRepair, FirstRepairUsesTheSystemClockByDefault) {
  set_week_repair_clock(nullptr);
  const unsigned long now = static_cast<unsigned long>(mTime().get_GPSweek());
  ASSERT_GT(now, 2000u);
  const unsigned long repaired = RemoveWeek1024AmbiguityFromWeek(now % 1024);
  EXPECT_EQ(repaired, now);
}

TEST_F(WeekRepair, SecondsFormsRepairBelowOneCycle) {
  // 619315200 s = 1024 weeks.
  EXPECT_EQ(RemoveWeek1024AmbiguityFromSec(619315200ul), 619315200ul);
  EXPECT_EQ(week_repair_reference(), 0u);
  // 619315199 s is week 1023, second 604799: repaired against week 2200.
  EXPECT_EQ(RemoveWeek1024AmbiguityFromSec(619315199ul), 2047ul * 604800ul + 604799ul);
  EXPECT_EQ(week_repair_reference(), 2047u);

  set_week_repair_reference(0);
  EXPECT_EQ(RemoveWeek1024AmbiguityFromSec(619315200.0), 619315200.0);
  const double t = 100 * 604800.0 + 1234.25;  // week 100 of the 10-bit count
  EXPECT_DOUBLE_EQ(RemoveWeek1024AmbiguityFromSec(t), 2148 * 604800.0 + 1234.25);
  EXPECT_EQ(week_repair_reference(), 2148u);
}

// Seconds before the GPS origin, or no number, hold no 10-bit week: they come
// back as given and the remembered week stays (before, -1 s became a time
// near 2^64 weeks, and -1e300 s an out-of-range conversion).
TEST_F(WeekRepair, SecondsBeforeTheOriginComeBackAsGiven) {
  for (double s : {-1.0, -604800.0 * 3, -1e300, -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(RemoveWeek1024AmbiguityFromSec(s), s);
  }
  EXPECT_TRUE(std::isnan(RemoveWeek1024AmbiguityFromSec(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(week_repair_reference(), 0u);
}

// A recording is replayed long after it was made: without a full date the
// first repair lands 1024 weeks late; with the receiver's date as the
// reference every 10-bit week lands in the recording's own time.
struct ReferenceCase {
  const char* name;
  int year, month, day;    // full date the receiver gave
  unsigned long week10;    // week as the receiver sends it, modulo 1024
  unsigned long expected;  // the full week of that date
};

TEST_F(WeekRepair, FullDateReferenceRepairsOldRecordings) {
  const ReferenceCase cases[] = {
      {"November 2018", 2018, 11, 15, 1003, 2027},
      {"January 2011", 2011, 1, 20, 595, 1619},
      {"July 2015", 2015, 7, 20, 830, 1854},
      {"just after the April 2019 rollover", 2019, 4, 10, 0, 2048},
      {"just before the April 2019 rollover", 2019, 4, 3, 1023, 2047},
  };
  g_present_week = 2450;  // December 2026
  for (const auto& c : cases) {
    const unsigned long date_week = static_cast<unsigned long>(mTime(c.year, c.month, c.day, 12, 0, 0.0).get_GPSweek());
    ASSERT_EQ(date_week, c.expected) << c.name;

    // Without a reference the present time decides: 1024 weeks late.
    set_week_repair_reference(0);
    EXPECT_EQ(RemoveWeek1024AmbiguityFromWeek(c.week10), c.expected + 1024) << c.name;

    // With the date as reference (also after a wrong first repair).
    set_week_repair_reference(date_week);
    EXPECT_EQ(week_repair_reference(), date_week) << c.name;
    EXPECT_EQ(RemoveWeek1024AmbiguityFromWeek(c.week10), c.expected) << c.name;
    // Later repairs of the same stream follow the result.
    EXPECT_EQ(RemoveWeek1024AmbiguityFromWeek((c.week10 + 1) % 1024), c.expected + 1) << c.name;
  }
}

TEST_F(WeekRepair, ZeroReferenceReturnsToThePresentTime) {
  set_week_repair_reference(1619);
  EXPECT_EQ(RemoveWeek1024AmbiguityFromWeek(595), 1619u);
  set_week_repair_reference(0);
  EXPECT_EQ(RemoveWeek1024AmbiguityFromWeek(595), 2643u);  // window around week 2200
}

struct StatelessCase {
  const char* name;
  unsigned long week;
  unsigned long reference;
  unsigned long near;
  unsigned long not_after;
};

TEST_F(WeekRepair, StatelessRepairsAgainstAGivenWeek) {
  const StatelessCase cases[] = {
      // UTC parameters: WNt and the week of the last leap second.
      {"WNLSF 827 with WNt 1854 (July 2015)", 827, 1854, 1851, 1851},
      {"WNLSF 488 with WNt 1619 (January 2011)", 488, 1619, 1512, 1512},
      {"end of 2016 change seen in December 2026", 1929 % 1024, 2450, 1929 + 1024, 1929},
      {"WNt 402 in December 2026", 402, 2450, 2450, 2450},
      {"change announced ahead of the reference", (2450 + 3) % 1024, 2450, 2453, 2453 - 1024},
      {"front edge of the near window", (2000 + 512) % 1024, 2000, 2512, 1488},
      {"back edge of the near window", (2000 - 511) % 1024, 2000, 1489, 1489},
      {"full weeks pass unchanged", 1500, 2450, 1500, 1500},
      {"reference in the first cycle", 1000, 100, 1000, 1000},
  };
  set_week_repair_reference(1234);
  for (const auto& c : cases) {
    EXPECT_EQ(repair_week_near(c.week, c.reference), c.near) << c.name;
    EXPECT_EQ(repair_week_not_after(c.week, c.reference), c.not_after) << c.name;
  }
  EXPECT_EQ(week_repair_reference(), 1234u) << "the stateless repairs must not move the remembered week";
}

}  // namespace
