// Gps_Time: construction from seconds, normalising, arithmetic, comparison.
#include "platform/kernel/Gps_Time.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <cstdint>

namespace {

struct FromSecondsCase {
  const char* name;
  double t;
  unsigned short week;
  double seconds;
};

TEST(GpsTime, ConstructedFromSecondsSinceOrigin) {
  const FromSecondsCase cases[] = {
      {"origin", 0.0, 0, 0.0},
      {"two weeks and a quarter second", 1209600.25, 2, 0.25},
      {"negative keeps the sign of fmod", -1.0, 0, -1.0},
      {"last second of week 0", 604799.5, 0, 604799.5},
      {"exactly one week", 604800.0, 1, 0.0},
      {"week 2027", 2027 * 604800.0 + 345600.0, 2027, 345600.0},
      // The week is held in 16 bits: week 65536 wraps to 0.
      {"week beyond 16 bits wraps", 65537 * 604800.0 + 7.0, 1, 7.0},
  };
  for (const auto& c : cases) {
    const Gps_Time t(c.t);
    EXPECT_EQ(t.week, c.week) << c.name;
    EXPECT_DOUBLE_EQ(t.seconds, c.seconds) << c.name;
  }
}

TEST(GpsTime, TwoValueConstructorStoresWithoutNormalising) {
  const Gps_Time t(5, -10.0);
  EXPECT_EQ(t.week, 5);
  EXPECT_EQ(t.seconds, -10.0);
  const Gps_Time d;
  EXPECT_EQ(d.week, 0);
  EXPECT_EQ(d.seconds, 0.0);
}

TEST(GpsTime, SecondsSinceGpsOrigin) {
  EXPECT_DOUBLE_EQ(Gps_Time(2027, 100.5).secondsSinceGPS(), 2027 * 604800.0 + 100.5);
  // Not normalised values count as they stand.
  EXPECT_DOUBLE_EQ(Gps_Time(1, -1.0).secondsSinceGPS(), 604799.0);
}

struct NormCase {
  const char* name;
  unsigned short week;
  double seconds;
  unsigned short norm_week;
  double norm_seconds;
};

TEST(GpsTime, NormBringsSecondsIntoTheWeek) {
  const NormCase cases[] = {
      {"already normal", 7, 1234.5, 7, 1234.5},
      {"negative seconds borrow a week", 5, -10.0, 4, 604790.0},
      {"two weeks and more ahead", 5, 1300000.0, 7, 90400.0},
      {"exactly one week", 3, 604800.0, 4, 0.0},
      {"several weeks back", 10, -3 * 604800.0 - 1.0, 6, 604799.0},
      // 16-bit week arithmetic wraps.
      {"week 0 minus a second wraps", 0, -1.0, 65535, 604799.0},
      {"week 65535 plus a week wraps", 65535, 604801.0, 0, 1.0},
  };
  for (const auto& c : cases) {
    Gps_Time t(c.week, c.seconds);
    t.Norm();
    EXPECT_EQ(t.week, c.norm_week) << c.name;
    EXPECT_DOUBLE_EQ(t.seconds, c.norm_seconds) << c.name;
  }
}

TEST(GpsTime, AddAndSubtractSecondsNormalise) {
  Gps_Time t(100, 604790.0);
  t += 20.0;
  EXPECT_EQ(t.week, 101);
  EXPECT_DOUBLE_EQ(t.seconds, 10.0);
  t -= 30.0;
  EXPECT_EQ(t.week, 100);
  EXPECT_DOUBLE_EQ(t.seconds, 604780.0);
  t += -604800.0;  // adding a negative value goes back
  EXPECT_EQ(t.week, 99);
  EXPECT_DOUBLE_EQ(t.seconds, 604780.0);
}

TEST(GpsTime, PlusAndMinusLeaveTheOriginalUnchanged) {
  const Gps_Time t(100, 10.0);
  const Gps_Time later = t + 604800.0;
  const Gps_Time earlier = t - 20.0;
  EXPECT_EQ(t.week, 100);
  EXPECT_EQ(t.seconds, 10.0);
  EXPECT_EQ(later.week, 101);
  EXPECT_DOUBLE_EQ(later.seconds, 10.0);
  EXPECT_EQ(earlier.week, 99);
  EXPECT_DOUBLE_EQ(earlier.seconds, 604790.0);
}

TEST(GpsTime, DifferenceUsesSignedWeeks) {
  EXPECT_DOUBLE_EQ(Gps_Time(11, 0.0) - Gps_Time(10, 604800.0), 0.0);
  EXPECT_DOUBLE_EQ(Gps_Time(10, 5.0) - Gps_Time(12, 0.0), -2 * 604800.0 + 5.0);
  EXPECT_DOUBLE_EQ(Gps_Time(0, 0.0) - Gps_Time(65535, 0.0), -65535 * 604800.0);
}

struct CompareCase {
  const char* name;
  Gps_Time a;
  Gps_Time b;
  int lt, le, gt, ge, eq, ne;
};

TEST(GpsTime, ComparisonsGoByTheInstantNotTheSplit) {
  const CompareCase cases[] = {
      {"same instant, other split", Gps_Time(10, 604800.0), Gps_Time(11, 0.0), 0, 1, 0, 1, 1, 0},
      {"identical", Gps_Time(10, 5.0), Gps_Time(10, 5.0), 0, 1, 0, 1, 1, 0},
      {"earlier second", Gps_Time(10, 4.5), Gps_Time(10, 5.0), 1, 1, 0, 0, 0, 1},
      {"later week, smaller second", Gps_Time(11, 1.0), Gps_Time(10, 600000.0), 0, 0, 1, 1, 0, 1},
      {"negative seconds", Gps_Time(11, -1.0), Gps_Time(10, 604799.0), 0, 1, 0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a < c.b, c.lt) << c.name;
    EXPECT_EQ(c.a <= c.b, c.le) << c.name;
    EXPECT_EQ(c.a > c.b, c.gt) << c.name;
    EXPECT_EQ(c.a >= c.b, c.ge) << c.name;
    EXPECT_EQ(c.a == c.b, c.eq) << c.name;
    EXPECT_EQ(c.a != c.b, c.ne) << c.name;
  }
}

TEST(GpsTime, CopyAndAssignmentCopyBothFields) {
  const Gps_Time a(1234, 56.75);
  Gps_Time b(a);
  Gps_Time c;
  c = a;
  EXPECT_EQ(b.week, 1234);
  EXPECT_EQ(b.seconds, 56.75);
  EXPECT_EQ(c.week, 1234);
  EXPECT_EQ(c.seconds, 56.75);
}

// Seconds far beyond any week count, or no number at all (found by fuzzing:
// the count of weeks was converted to 32 bits out of its range). Whole weeks
// count modulo 65536 in the 16-bit week; a NaN or an infinity is left as it is.
TEST(GpsTime, NormOfSecondsBeyondEveryWeekCountStaysDefined) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  // 2^31 + 3 weeks and 5 s: the week moves by 3 (2^31 is a multiple of 65536).
  Gps_Time far(10, (2147483648.0 + 3.0) * 604800.0 + 5.0);
  far.Norm();
  EXPECT_EQ(far.week, 13);
  EXPECT_GE(far.seconds, 0.0);
  EXPECT_LT(far.seconds, 604800.0);
  // The value of the finding: the week stays a week, the seconds in a week.
  Gps_Time huge(5, -6.47922e+196);
  huge.Norm();
  EXPECT_LE(std::fabs(huge.seconds), 1e182);  // what rounding leaves of a value of that size
  for (double s : {kNaN, kInf, -kInf}) {
    Gps_Time t(7, s);
    t.Norm();
    EXPECT_EQ(t.week, 7) << s;
    t += 1.0;
    EXPECT_EQ(t.week, 7) << s;
  }
  // The constructor from seconds since the origin takes its week the same way.
  EXPECT_EQ(Gps_Time(kNaN).week, 0);
  for (double t : {1e300, -1e300}) EXPECT_EQ(Gps_Time(t).seconds, std::fmod(t, 604800.0)) << t;
  EXPECT_EQ(Gps_Time((65536.0 + 2.0) * 604800.0 + 1.0).week, 2);
}

}  // namespace
