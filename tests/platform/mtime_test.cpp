// Calendar arithmetic of mTime and the time text of rtime2str.
#include "platform/kernel/mTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Checks that mTime converts correctly between calendar dates, days of the year, GPS weeks and
// seconds since 6 January 1980, then checks the text that rtime2str makes from such seconds. Each
// table row holds one moment in several forms, where gps_seconds equals week * 604800 +
// week_seconds: for leap day 2024, 2303 * 604800 + 369015.25 = 1393223415.25. The resolution given
// to the getters decides how the time is rounded before it is split into fields.
struct DateCase {
  const char* name;
  int year, month, day, hour, minute;
  double seconds;
  double gps_seconds;  // expected seconds since 6 January 1980
  int week;
  double week_seconds;
  int doy;
};

const DateCase kDates[] = {
    {"GPS origin", 1980, 1, 6, 0, 0, 0.0, 0.0, 0, 0.0, 6},
    {"first Saturday", 1980, 1, 12, 23, 59, 59.5, 604799.5, 0, 604799.5, 12},
    {"first rollover", 1999, 8, 22, 0, 0, 0.0, 619315200.0, 1024, 0.0, 234},
    {"day before first rollover", 1999, 8, 21, 23, 59, 59.0, 619315199.0, 1023, 604799.0, 233},
    {"second rollover", 2019, 4, 7, 0, 0, 0.0, 1238630400.0, 2048, 0.0, 97},
    {"leap day 2000", 2000, 2, 29, 12, 0, 0.0, 635860800.0, 1051, 216000.0, 60},
    {"end of leap year 2000", 2000, 12, 31, 0, 0, 0.0, 662256000.0, 1095, 0.0, 366},
    {"1 March 2100 (no leap year)", 2100, 3, 1, 0, 0, 0.0, 3791577600.0, 6269, 86400.0, 60},
    {"leap day 2024", 2024, 2, 29, 6, 30, 15.25, 1393223415.25, 2303, 369015.25, 60},
    {"1 March 2024", 2024, 3, 1, 0, 0, 0.0, 1393286400.0, 2303, 432000.0, 61},
    {"end of 2023", 2023, 12, 31, 23, 59, 59.0, 1388102399.0, 2295, 86399.0, 365},
};

// Each row goes through three constructors told apart by their argument count: six for a calendar
// date, one for seconds, five for a day of the year. The expected totals hold no leap seconds: a
// day counts 86400.
TEST(MTime, CalendarDatesAndGpsTime) {
  for (const auto& c : kDates) {
    SCOPED_TRACE(c.name);
    const mTime t(c.year, c.month, c.day, c.hour, c.minute, c.seconds);
    EXPECT_DOUBLE_EQ(t.get_roguetime(), c.gps_seconds);
    EXPECT_EQ(t.get_GPSweek(), c.week);
    EXPECT_DOUBLE_EQ(t.get_GPSsecs(), c.week_seconds);
    const mTime back(c.gps_seconds);
    EXPECT_EQ(back.get_year(0.001), c.year);
    EXPECT_EQ(back.get_month(0.001), c.month);
    EXPECT_EQ(back.get_day(0.001), c.day);
    EXPECT_EQ(back.get_hour(0.001), c.hour);
    EXPECT_EQ(back.get_min(0.001), c.minute);
    EXPECT_NEAR(back.get_secs(0.001), c.seconds, 1e-9);
    EXPECT_EQ(back.get_doy(0.001), c.doy);
    const mTime by_doy(c.year, c.doy, c.hour, c.minute, c.seconds);
    EXPECT_DOUBLE_EQ(by_doy.get_roguetime(), c.gps_seconds);
  }
}

TEST(MTime, LeapYears) {
  struct Case {
    int year;
    bool leap;
  };
  // A year divisible by 100 is a leap year only if 400 divides it too, so 1900 and 2100 are not,
  // while 2000 and 2400 are.
  const Case cases[] = {{1980, true}, {1900, false}, {2000, true}, {2023, false},
                        {2024, true}, {2100, false}, {2400, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(mTime::IsLeapYear(c.year), c.leap) << c.year;
    EXPECT_EQ(mTime::DaysInMonth(c.year, 2), c.leap ? 29 : 28) << c.year;
    // The last day of the year has day number 365 or 366.
    EXPECT_EQ(mTime(c.year, 12, 31, 12, 0, 0.0).get_doy(), c.leap ? 366 : 365) << c.year;
  }
  EXPECT_EQ(mTime::DaysInMonth(2023, 13), 0);
}

TEST(MTime, DayNumbersRunIntoTheNextYear) {
  // 2023 has 365 days, so day 366 must carry over to 1 January 2024.
  const mTime t(2023, 366, 0, 0, 0.5);
  EXPECT_EQ(t.get_year(0.001), 2024);
  EXPECT_EQ(t.get_month(0.001), 1);
  EXPECT_EQ(t.get_day(0.001), 1);
  EXPECT_NEAR(t.get_secs(0.001), 0.5, 1e-9);
}

TEST(MTime, ResolutionRoundsEveryFieldTogether) {
  // At 0.001 the seconds round to 60.000, which must carry through minute, hour, day and month
  // into the year. Rounding the seconds alone would leave 23:59:60 on the old day.
  const mTime t(2023, 12, 31, 23, 59, 59.9996);
  EXPECT_EQ(t.get_year(0.001), 2024);
  EXPECT_EQ(t.get_month(0.001), 1);
  EXPECT_EQ(t.get_day(0.001), 1);
  EXPECT_EQ(t.get_hour(0.001), 0);
  EXPECT_EQ(t.get_min(0.001), 0);
  EXPECT_EQ(t.get_secs(0.001), 0.0);
  // With a finer resolution the old day stays.
  EXPECT_EQ(t.get_day(0.0001), 31);
  EXPECT_NEAR(t.get_secs(0.0001), 59.9996, 1e-9);
}

TEST(MTime, RoundTripOfRandomTimes) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> dist(0.0, 2.0e9);
  for (int i = 0; i < 2000; ++i) {
    // Cut to whole milliseconds, so that reading the fields at a resolution of 0.001 loses
    // nothing.
    const double t = std::floor(dist(rng) * 1000.0) / 1000.0;
    const mTime a(t);
    const mTime b(a.get_year(0.001), a.get_month(0.001), a.get_day(0.001), a.get_hour(0.001), a.get_min(0.001),
                  a.get_secs(0.001));
    // Doubles just below 2.0e9 lie about 2.4e-7 apart, so 1e-5 leaves room for rounding but still
    // catches a lost millisecond.
    ASSERT_NEAR(b.get_roguetime(), t, 1e-5) << t;
    const mTime c(a.get_year(0.001), a.get_doy(0.001), a.get_hour(0.001), a.get_min(0.001), a.get_secs(0.001));
    ASSERT_NEAR(c.get_roguetime(), t, 1e-5) << t;
  }
}

TEST(MTime, PresentTimeIsPlausible) {
  const mTime now;
  EXPECT_GT(now.get_GPSweek(), 2300);  // after 2024
  EXPECT_LT(now.get_GPSweek(), 6000);
  EXPECT_GE(now.get_year(1.0), 2024);
}

TEST(MTime, Rtime2strWritesDateAndTime) {
  char text[kRtimeTextSize];
  EXPECT_STREQ(rtime2str(text, 0.0), "1980-01-06 00:00:00.000");
  EXPECT_STREQ(rtime2str(text, 1393223415.25), "2024-02-29 06:30:15.250");
  char small[8];
  rtime2str(small, sizeof small, 1393223415.25);
  EXPECT_EQ(std::strlen(small), 7u);  // cut, terminated
  EXPECT_STREQ(rtime2str(text, NAN), "(no time)");
}

}  // namespace
