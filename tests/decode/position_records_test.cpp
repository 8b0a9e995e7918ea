// Position records: "PV", "PO" and "SS".
#include "decode/nav_fixture.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

using namespace nav_fixture;
using obs_fixture::gt;
using obs_fixture::rd;
using obs_fixture::rt;

// 23 July 2015 is day 4, a Thursday, of GPS week 1854, so this is 12978 + 4 = 12982 days.
constexpr int kDay20150723 = 1854 * 7 + 4;  // days since 6 January 1980
// 19:06:30.250 GPS on 23 July 2015.
constexpr std::uint32_t kTimeOfDayMs = (19 * 3600 + 6 * 60 + 30) * 1000 + 250;
// 12982 days plus 68790.25 s gives 1121713590.25 s since the GPS origin. The quarter second has an
// exact binary form, so the fraction adds no rounding of its own to the comparisons.
constexpr double kEpoch = kDay20150723 * kDaySeconds + kTimeOfDayMs / 1000.0;

// Bytes the handlers must not read: NaN patterns.
std::string unread(std::size_t n) {
  Body b;
  for (std::size_t i = 0; i < n; ++i) b.u8(0xFF);
  return b;
}

// The solution byte sits at offset 44, after 24 bytes of coordinates and 20 filler bytes, which
// makes 45 bytes in all.
std::string pv_body(double x, double y, double z, unsigned solution) {
  return Body().f64(x).f64(y).f64(z).text(unread(20)).u8(solution);
}
// Same layout as the "PV" body but with 4 filler bytes: the solution byte is at offset 28 and the
// body has 29 bytes.
std::string po_body(double x, double y, double z, unsigned solution) {
  return Body().f64(x).f64(y).f64(z).text(unread(4)).u8(solution);
}

// What differs between the two records, so that each test can run the same checks on both. The
// line_ fields are compared with the source line carried by a report, so moving the reporting
// statements in the decoder means updating the table below.
struct Form {
  const char* id;
  std::string (*body)(double, double, double, unsigned);
  const char* description;
  int line_no_time, line_week_900, code_week_900, line_no_solution;
};
const Form kForms[] = {
    {"PV", pv_body, "Cartesian Position and Velocity", 1440, 1447, 64, 1460},
    {"PO", po_body, "Cartesian Position", 1499, 1506, 40, 1518},
};

// The date has to come first: a time of day that arrives before any date is refused and opens no
// epoch.
std::string date_and_time() { return rd(2015, 7, 23) + rt(kTimeOfDayMs); }

// Zero is the only value treated as "no solution" here; 1, 2, 3 and 255 must all end up as
// SINGLE_POINT. A new harness for each value keeps the expected count at one.
TEST(PositionRecords, ASolutionBecomesASinglePointPosition) {
  for (const Form& form : kForms) {
    for (unsigned solution : {1u, 2u, 3u, 255u}) {
      SCOPED_TRACE(std::string(form.id) + " solution " + std::to_string(solution));
      NavHarness h;
      h.feed(date_and_time());
      ASSERT_DOUBLE_EQ(h.decoder.epochTime, kEpoch);
      h.feed(record(form.id, form.body(4000000.0, 500000.0, 4900000.0, solution)));
      ASSERT_EQ(h.positions.records.size(), 1u) << h.log.dump();
      Position p = h.positions.records[0];
      double x, y, z, t;
      ASSERT_EQ(p.Read_WGS(x, y, z), 1);
      EXPECT_DOUBLE_EQ(x, 4000000.0);
      EXPECT_DOUBLE_EQ(y, 500000.0);
      EXPECT_DOUBLE_EQ(z, 4900000.0);
      EXPECT_EQ(p.Get_Solution(), SINGLE_POINT);
      ASSERT_EQ(p.Read_Time(t), 1);
      EXPECT_DOUBLE_EQ(t, kEpoch);
      Solution_Type s;
      EXPECT_EQ(p.Read_Solution(s), 1);
      // x serves only as scratch here. The result 0 shows that no clock error was stored, whereas
      // the fields read above return 1.
      EXPECT_EQ(p.Read_Clock_Err(x), 0);
      EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
    }
  }
}

TEST(PositionRecords, AnEpochOpenedByGpsTimeIsAccepted) {
  NavHarness h;
  // Time of week: 4 days of 86400000 ms plus 68790250 ms is 414390250 ms, which with week 1854
  // gives the same instant as kEpoch.
  h.feed(gt(4 * 86400000u + kTimeOfDayMs, 1854));
  h.feed(record("PO", po_body(1.0, 2.0, 3.0, 1)));
  ASSERT_EQ(h.positions.records.size(), 1u) << h.log.dump();
  double t;
  ASSERT_EQ(h.positions.records[0].Read_Time(t), 1);
  EXPECT_DOUBLE_EQ(t, kEpoch);
}

TEST(PositionRecords, NoSolutionIsReportedWithTheEpochTime) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.id);
    NavHarness h;
    h.feed(date_and_time());
    // The coordinates are as good as in the accepted records, so the zero solution byte alone
    // causes the refusal.
    h.feed(record(form.id, form.body(1.0, 2.0, 3.0, 0)));
    EXPECT_TRUE(h.positions.records.empty());
    ASSERT_EQ(h.log.reports.size(), 1u) << h.log.dump();
    const obs_fixture::Report& r = h.log.reports[0];
    EXPECT_EQ(r.message, 2011);
    EXPECT_EQ(r.file, kSource);
    EXPECT_EQ(r.line, form.line_no_solution);
    EXPECT_EQ(r.status, ST_ERROR);
    EXPECT_EQ(r.code, 64);
    char expected[256];
    std::snprintf(expected, sizeof expected, CST(2011), 23, 7, 2015, 19, 6, 30.25);
    EXPECT_EQ(r.text, expected);
    // The record went back to its pool: later positions still get one.
    h.feed(record(form.id, form.body(1.0, 2.0, 3.0, 1)));
    EXPECT_EQ(h.positions.records.size(), 1u);
  }
}

TEST(PositionRecords, WithoutReceiverTimeTheMissingRecordIsNamed) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.id);
    NavHarness h;
    h.feed(rd(2015, 7, 23));  // a date alone sets no receiver time
    h.feed(record(form.id, form.body(1.0, 2.0, 3.0, 1)));
    EXPECT_TRUE(h.positions.records.empty());
    ASSERT_EQ(h.log.reports.size(), 1u) << h.log.dump();
    const obs_fixture::Report& r = h.log.reports[0];
    EXPECT_EQ(r.message, 2008);
    EXPECT_EQ(r.line, form.line_no_time);
    EXPECT_EQ(r.status, ST_ERROR);
    EXPECT_EQ(r.code, 47);
    char expected[256];
    // No epoch time yet: the date and time of the GPS origin.
    std::snprintf(expected, sizeof expected, CST(2008), 6, 1, 1980, 0, 0, 0.0, "End Time");
    EXPECT_EQ(r.text, expected);
  }
}

TEST(PositionRecords, EpochTimeBeforeWeek900IsRefused) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.id);
    NavHarness h;
    // Set by hand, this bit gets the record past the check for a missing receiver time (message
    // 2008), so that the week check is the one that answers.
    h.decoder.receivedMask |= 2;
    // 900 weeks of 604800 s are 544320000 s, so this epoch lies half a second before week 900
    // begins.
    h.decoder.epochTime = 544320000.0 - 0.5;
    h.feed(record(form.id, form.body(1.0, 2.0, 3.0, 1)));
    EXPECT_TRUE(h.positions.records.empty());
    ASSERT_EQ(h.log.reports.size(), 1u) << h.log.dump();
    const obs_fixture::Report& r = h.log.reports[0];
    EXPECT_EQ(r.message, 2010);
    EXPECT_EQ(r.line, form.line_week_900);
    EXPECT_EQ(r.status, ST_ERROR);
    EXPECT_EQ(r.code, form.code_week_900);
    char expected[256];
    std::snprintf(expected, sizeof expected, CST(2010), form.description);
    EXPECT_EQ(r.text, expected);
  }
}

// With hold set, the collector keeps its records instead of giving them back, so the pool runs
// dry. Exactly kRecordPoolSize positions must get through without message 2007, and the next one
// must fail with it.
TEST(PositionRecords, NoFreePositionFailsTheRecord) {
  NavHarness h;
  h.feed(date_and_time());
  h.positions.hold = true;
  const std::string po = record("PO", po_body(1.0, 2.0, 3.0, 1));
  for (int i = 0; i < kRecordPoolSize; ++i) h.feed(po);
  EXPECT_EQ(h.log.count_message(2007), 0);
  h.feed(po);
  EXPECT_EQ(h.positions.records.size(), static_cast<std::size_t>(kRecordPoolSize));
  EXPECT_EQ(h.log.count_message(2007), 1) << h.log.dump();
}

// A whole record goes in first, so that its bytes could still be lying in a buffer when the cut
// one arrives. A handler that ignored the length could then pick up the old solution byte 1 and
// deliver a second position. The cuts leave nothing, the three coordinates alone (24 bytes), or
// everything but the solution byte (44 bytes for "PV", 28 for "PO").
TEST(PositionRecords, ShortBodiesAreRejectedNotReadStale) {
  for (const Form& form : kForms) {
    const std::string whole = form.body(7.0, 8.0, 9.0, 1);
    for (std::size_t keep : {std::size_t{0}, std::size_t{24}, whole.size() - 1}) {
      SCOPED_TRACE(std::string(form.id) + " cut to " + std::to_string(keep));
      NavHarness h;
      h.feed(date_and_time());
      h.feed(record(form.id, whole));
      ASSERT_EQ(h.positions.records.size(), 1u);
      // Cleared so that the count below covers the cut record alone.
      h.log.reports.clear();
      h.feed(record(form.id, whole.substr(0, keep)));
      EXPECT_EQ(h.positions.records.size(), 1u);
      ASSERT_EQ(h.log.reports.size(), 1u) << h.log.dump();
      EXPECT_EQ(h.log.reports[0].message, 2007);
      char expected[256];
      std::snprintf(expected, sizeof expected, CST(2007), form.description);
      EXPECT_EQ(h.log.reports[0].text, expected);
    }
  }
}

// No date or time is fed, so "SS", unlike the position records, must not ask for a receiver time.
// Bodies of four bytes and of one byte both pass without a report, and nothing is delivered.
TEST(PositionRecords, NavigationStatusIsAcceptedAndIgnored) {
  NavHarness h;
  h.feed(record("SS", Body().u8(1).u8(2).u8(3).u8(4)));
  h.feed(record("SS", Body().u8(9)));
  EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
  EXPECT_EQ(h.delivered(), 0u);
}

}  // namespace
