// Time and event records: the receiver date, the time of day with its day
// rollover, the GPS time with week repair, the epoch they open, and events.
#include <cmath>
#include <limits>

#include "platform/kernel/time_in_period.h"
#include "tests/decode/obs_stream_fixture.h"
#include "tests/support/case_names.h"

namespace {

using namespace obs_fixture;
using greis_test::raw_record;

constexpr const char* kSource = "DECODE\\JAVAD_Base";

// ------------------------------------------------------------ receiver date

struct DateCase {
  const char* name;
  unsigned year, month, day;
  int message;  // -1: accepted
  int line;
  double day_start;  // GPS seconds at 0 h when accepted
};
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class ReceiverDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(ReceiverDate, ChecksAndSetsTheDay) {
  const DateCase& c = GetParam();
  StreamHarness h;
  h.feed(rd(2018, 11, 20));  // a valid date first: a bad one removes the date bit again
  ASSERT_EQ(h.decoder.receivedMask & 1U, 1U);
  h.log.reports.clear();
  h.feed(rd(c.year, c.month, c.day));
  if (c.message < 0) {
    EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
    EXPECT_EQ(h.decoder.dayStart, c.day_start);
    EXPECT_EQ(h.decoder.receivedMask & 1U, 1U);
    return;
  }
  ASSERT_EQ(h.log.count_message(c.message), 1) << h.log.dump();
  const Report* r = h.log.first_message(c.message);
  EXPECT_EQ(r->file, kSource);
  EXPECT_EQ(r->line, c.line);
  EXPECT_EQ(r->status, ST_ERROR);
  EXPECT_EQ(r->code, 50);
  EXPECT_NE(r->text.find("Receiver Date"), std::string::npos);
  EXPECT_EQ(h.log.count_message(2007), 1);  // the framing reports the failed record
  EXPECT_EQ(h.decoder.receivedMask & 1U, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverDate,
    ::testing::Values(DateCase{"Y2000", 2000, 1, 1, -1, 0, 630720000.0},
                      DateCase{"Y1998", 1998, 1, 1, -1, 0, 567648000.0}, DateCase{"Y1997", 1997, 12, 31, 2018, 2339, 0},
                      DateCase{"Month0", 2018, 0, 1, 2019, 2346, 0}, DateCase{"Month13", 2018, 13, 1, 2019, 2346, 0},
                      DateCase{"Day0", 2018, 1, 0, 2020, 2353, 0}, DateCase{"Day32", 2018, 1, 32, 2020, 2353, 0}),
    greis_test::CaseName());

// A date record whose body ends before the day is refused: the fields past
// its end would be stale bytes of an earlier record.
TEST(ReceiverDate, ShortBodyIsRefused) {
  StreamHarness h;
  h.feed(record("RD", Body().u16(2018).u8(11)));
  EXPECT_EQ(h.decoder.dayStart, 0U);
  EXPECT_EQ(h.log.count_message(2007), 1) << h.log.dump();
}

// ---------------------------------------------------------- time of day

TEST(ReceiverTime, BeforeAnyDateIsCountedButOpensNothing) {
  StreamHarness h;
  h.feed(rt(1000));
  ASSERT_EQ(h.log.count_message(2010), 1) << h.log.dump();
  const Report* r = h.log.first_message(2010);
  EXPECT_EQ(r->line, 2214);
  EXPECT_EQ(r->code, 50);
  EXPECT_EQ(r->status, ST_ERROR);
  EXPECT_NE(r->text.find("Receiver Time"), std::string::npos);
  EXPECT_EQ(h.log.count_message(2007), 0);
  EXPECT_EQ(h.decoder.currentEpoch, nullptr);
  EXPECT_EQ(h.decoder.receivedMask & 2U, 2U);
}

TEST(ReceiverTime, LimitsOfTheDay) {
  StreamHarness h;
  h.feed(rd(2018, 11, 20) + rt(86400000));
  EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
  ASSERT_NE(h.decoder.currentEpoch, nullptr);
  EXPECT_EQ(h.decoder.epochTime, h.decoder.dayStart + 86400.0);

  h.feed(rt(86400001));
  ASSERT_EQ(h.log.count_message(2012), 1) << h.log.dump();
  EXPECT_EQ(h.log.first_message(2012)->line, 2227);
  EXPECT_EQ(h.log.first_message(2012)->code, 50);
  EXPECT_EQ(h.log.count_message(2007), 1);
  EXPECT_EQ(h.decoder.receivedMask & 2U, 0U);
  // The epoch in progress was completed (here: discarded) first; none is open.
  EXPECT_EQ(h.decoder.currentEpoch, nullptr);
}

TEST(ReceiverTime, DayRolloverWithoutNewDate) {
  StreamHarness h;
  h.feed(rd(2018, 11, 20) + rt(84000000));
  const std::uint32_t day = h.decoder.dayStart;
  h.feed(rt(1000));
  ASSERT_EQ(h.log.count_message(2017), 1) << h.log.dump();
  const Report* r = h.log.first_message(2017);
  EXPECT_EQ(r->line, 2238);
  EXPECT_EQ(r->status, ST_WARNING);
  EXPECT_EQ(r->code, 50);
  EXPECT_EQ(h.decoder.dayStart, day + 86400U);
  EXPECT_EQ(h.decoder.epochTime, day + 86400.0 + 1.0);
  // A new date for the new day is no rollover.
  h.log.reports.clear();
  h.feed(rd(2018, 11, 21) + rt(2000));
  EXPECT_EQ(h.log.count_message(2017), 0);
  EXPECT_EQ(h.decoder.epochTime, day + 86400.0 + 2.0);
}

// The receiver repeats its date with every epoch: each date gives the start of
// its own day, also again after a rollover moved the day on and after another
// date came between.
TEST(ReceiverDate, RepeatedDateGivesTheStartOfItsDay) {
  StreamHarness h;
  h.feed(rd(2018, 11, 20));
  const std::uint32_t day = h.decoder.dayStart;
  h.feed(rt(84000000) + rt(1000));
  ASSERT_EQ(h.decoder.dayStart, day + 86400U) << h.log.dump();
  struct Step {
    unsigned year, month, day;
    std::uint32_t start;
  };
  const Step steps[] = {{2018, 11, 20, day},
                        {2018, 11, 21, day + 86400U},
                        {2018, 11, 20, day},
                        {2019, 11, 20, day + 365U * 86400U},
                        {2018, 11, 20, day}};
  for (const Step& s : steps) {
    h.feed(rd(s.year, s.month, s.day));
    EXPECT_EQ(h.decoder.dayStart, s.start) << s.year << "-" << s.month << "-" << s.day;
  }
}

TEST(ReceiverTime, ShortBodyIsRefused) {
  StreamHarness h;
  h.feed(rd(2018, 11, 20) + record("~~", Body().u16(1000)));
  EXPECT_EQ(h.decoder.currentEpoch, nullptr);
  EXPECT_EQ(h.log.count_message(2007), 1) << h.log.dump();
}

// The epoch opened by "~~" carries the week and seconds of its time.
struct SplitCase {
  const char* name;
  unsigned year, month, day;
  std::uint32_t ms;
  unsigned week;
  double seconds;
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class EpochTimeSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(EpochTimeSplit, StoresWeekAndSeconds) {
  const SplitCase& c = GetParam();
  StreamHarness h;
  h.feed(rd(c.year, c.month, c.day) + rt(c.ms));
  ASSERT_NE(h.decoder.currentEpoch, nullptr);
  const Gps_Time t = h.decoder.currentEpoch->ReadGPSTime();
  EXPECT_EQ(t.week, c.week);
  EXPECT_EQ(t.seconds, c.seconds);
  EXPECT_EQ(h.decoder.currentEpoch->ReadDoubleEpo(EPO_TIME), c.week * 604800.0 + c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, EpochTimeSplit,
                         ::testing::Values(SplitCase{"Week1024Plus10", 1999, 8, 22, 10000, 1024, 10.0},
                                           SplitCase{"Week1024Exactly", 1999, 8, 22, 0, 1024, 0.0},
                                           SplitCase{"EndOfWeek", 1999, 8, 21, 86399500, 1023, 604799.5},
                                           SplitCase{"Week2027", 2018, 11, 13, 43200250, 2027, 2 * 86400.0 + 43200.25}),
                         greis_test::CaseName());

// The time within a day or week is std::fmod's value bit for bit: times of
// sub-second epochs, times a unit in the last place off a multiple of the
// period (where a rounded quotient is one too large or small), and the times
// handed to the library (negative, absent, huge, not finite).
TEST(TimeInPeriod, EqualsTheLibraryRemainder) {
  const double week = 604800.0, day = 86400.0;
  const double times[] = {0.0,
                          0.1,
                          2027 * week + 2 * day + 43200.25,
                          2027 * week + 0.05 * 7,
                          1999 * week + 604799.95,
                          std::nextafter(2100 * week, 0.0),
                          2100 * week,
                          std::nextafter(2100 * week, 1e300),
                          std::nextafter(17000 * day, 0.0),
                          4503599627370495.5,
                          4503599627370496.0,
                          1e300,
                          -1.0,
                          -0.0,
                          std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  for (const double period : {day, week}) {
    for (const double t : times) {
      const double expected = std::fmod(t, period);
      const double got = greis::time_in_period(t, period);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << t;
      } else {
        EXPECT_EQ(std::signbit(got), std::signbit(expected)) << t;
        EXPECT_EQ(got, expected) << std::hexfloat << t << " mod " << period;
      }
    }
  }
  // A dense sweep of fractional epoch times across a week boundary.
  for (double t = 2100 * week - 5.0; t < 2100 * week + 5.0; t += 0.05) {
    ASSERT_EQ(greis::time_in_period(t, week), std::fmod(t, week)) << std::hexfloat << t;
  }
}

// The library's remainders of a time: the seconds into its week and the
// week's count on the 16-bit counter.
Gps_Time by_library_remainders(double t) {
  const double seconds = std::fmod(t, Gps_Time::kSecondsPerWeek);
  return Gps_Time(Gps_Time::wrapped_week(std::floor((t - seconds) * Gps_Time::kInvSecondsPerWeek + 0.5)), seconds);
}

// An epoch's time as week and seconds is the library remainders' answer,
// also where the week count passes the 16-bit counter and for the times it
// is handed over.
TEST(TimeInPeriod, GpsTimeEqualsTheLibraryRemainders) {
  const double week = 604800.0;
  const double times[] = {0.0,
                          0.1,
                          std::nextafter(week, 0.0),
                          week,
                          2027 * week + 43200.25,
                          std::nextafter(2100 * week, 0.0),
                          2100 * week,
                          std::nextafter(2100 * week, 1e300),
                          65535 * week + 604799.5,
                          65536 * week,
                          70000 * week + 12.0,
                          4503599627370495.5,
                          4503599627370496.0,
                          1e300,
                          -1.0,
                          -0.0,
                          -3 * week,
                          std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  for (const double t : times) {
    const Gps_Time expected = by_library_remainders(t);
    const Gps_Time got(t);
    EXPECT_EQ(got.week, expected.week) << std::hexfloat << t;
    if (std::isnan(expected.seconds)) {
      EXPECT_TRUE(std::isnan(got.seconds)) << t;
    } else {
      EXPECT_EQ(std::signbit(got.seconds), std::signbit(expected.seconds)) << t;
      EXPECT_EQ(got.seconds, expected.seconds) << std::hexfloat << t;
    }
  }
  for (double t = 2100 * week - 5.0; t < 2100 * week + 5.0; t += 0.05) {
    const Gps_Time expected = by_library_remainders(t);
    ASSERT_EQ(Gps_Time(t).week, expected.week) << std::hexfloat << t;
    ASSERT_EQ(Gps_Time(t).seconds, expected.seconds) << std::hexfloat << t;
  }
}

// Opening an epoch pre-fills it with the slots of the last satellite list.
TEST(OpeningAnEpoch, PrefillsTheListedSatellites) {
  StreamHarness h;
  h.feed(rd(2018, 11, 20) + si({12, 45, 3}) + nn({9}) + rt(1000));
  EPO_DATA* e = h.decoder.currentEpoch;
  ASSERT_NE(e, nullptr);
  const int sat[3] = {12, 3, 46};
  const int channel[3] = {0, 2, 1};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(e->ReadUint8Obs(OBS_SAT_NUMBER, k), sat[k]);
    EXPECT_EQ(e->ReadUint8Obs(OBS_CHANNEL, k), channel[k]);
    EXPECT_EQ(e->ReadUint8Obs(OBS_SIGNAL_SET, k), 7);
    EXPECT_EQ(e->ReadUint8Obs(OBS_SAT_STATE, k), 0);
  }
  for (int k = 0; k < 24; ++k) EXPECT_EQ(e->ReadUint8Obs(OBS_EPOCH_MARK, k), 0);
  EXPECT_FALSE(e->IsStoredObs(OBS_SAT_NUMBER, 3));
  EXPECT_EQ(e->ReadUint8Epo(EPO_NUM_SATS), 0);
  EXPECT_EQ(e->ReadUint8Epo(EPO_FLAG6), 0);
  EXPECT_EQ(e->ReadUint8Epo(EPO_FLAG8), 0);
}

// Band status belongs to one epoch: a mark of the last one is gone.
TEST(OpeningAnEpoch, ClearsBandStatus) {
  StreamHarness h;
  h.feed(rd(2018, 11, 20) + si({12}) + rt(1000) + u2s("TC", {0}));
  ASSERT_EQ(h.decoder.bandStatus[0][0], 1);
  h.feed(rt(2000));
  EXPECT_EQ(h.decoder.bandStatus[0][0], 0);
  EXPECT_EQ(h.decoder.bandStatus[0][2], 0);
}

// -------------------------------------------------------------- GPS time

struct GpsTimeCase {
  const char* name;
  unsigned long present_week;  // the clock the first repair falls back on
  std::string before;          // records before "GT" (a date sets the reference)
  unsigned week_field;
  unsigned long expected_week;  // 0: rejected with message 2021
};
void PrintTo(const GpsTimeCase& c, std::ostream* os) { *os << c.name; }

class GpsTime : public ::testing::TestWithParam<GpsTimeCase> {};

TEST_P(GpsTime, RepairsTheWeekAndOpensAnEpoch) {
  const GpsTimeCase& c = GetParam();
  StreamHarness h(c.present_week);
  h.feed(c.before + gt(123456789, c.week_field));
  if (c.expected_week == 0) {
    ASSERT_EQ(h.log.count_message(2021), 1) << h.log.dump();
    EXPECT_EQ(h.log.first_message(2021)->line, 2372);
    EXPECT_EQ(h.log.first_message(2021)->code, 50);
    EXPECT_NE(h.log.first_message(2021)->text.find("GPS-Time"), std::string::npos);
    EXPECT_EQ(h.decoder.currentEpoch, nullptr);
    return;
  }
  ASSERT_NE(h.decoder.currentEpoch, nullptr) << h.log.dump();
  EXPECT_EQ(h.log.count_message(2021), 0);
  const Gps_Time t = h.decoder.currentEpoch->ReadGPSTime();
  EXPECT_EQ(t.week, c.expected_week);
  EXPECT_NEAR(t.seconds, 123456.789, 1e-6);  // the epoch keeps one double of GPS seconds
  EXPECT_EQ(h.decoder.epochTime, static_cast<double>(c.expected_week) * 604800.0 + 123456789 * 0.001);
  EXPECT_EQ(h.decoder.receivedMask & 3U, 3U);
}

INSTANTIATE_TEST_SUITE_P(Cases, GpsTime,
                         ::testing::Values(
                             // A 2018 recording replayed in 2026: the date makes week 1003 week 2027.
                             GpsTimeCase{"Nov2018ByDate", 2400, rd(2018, 11, 20), 1003, 2027},
                             // Without a date the present time decides (here the window 2145 .. 3168).
                             GpsTimeCase{"Nov2018WithoutDate", 2400, "", 1003, 3051},
                             GpsTimeCase{"Jan2011ByDate", 2400, rd(2011, 1, 15), 594, 1618},
                             GpsTimeCase{"FullWeekUnchanged", 2400, "", 2027, 2027},
                             GpsTimeCase{"Week900Accepted", 1000, "", 900, 900},
                             GpsTimeCase{"Week899Rejected", 500, "", 899, 0}),
                         greis_test::CaseName());

TEST(GpsTime, CompletesTheEpochInProgress) {
  StreamHarness h;
  h.feed(rd(2018, 11, 20) + si({5}) + gt(1000, 2027) + required_measurements(1) + gt(2000, 2027));
  ASSERT_EQ(h.epochs.size(), 1U) << h.log.dump();
  EXPECT_EQ(h.epochs[0].time, 2027 * 604800.0 + 1.0);
  // "GT" leaves the time-of-day state alone.
  EXPECT_EQ(h.decoder.prevTimeOfDay, 0.0);
  EXPECT_EQ(h.decoder.epochDayStart, 0U);
}

TEST(GpsTime, ShortBodyIsRefused) {
  StreamHarness h;
  h.feed(record("GT", Body().u32(1000).u8(3)));
  EXPECT_EQ(h.decoder.currentEpoch, nullptr);
  EXPECT_EQ(h.log.count_message(2007), 1) << h.log.dump();
}

// ----------------------------------------------------------------- events

struct EventCase {
  const char* name;
  std::string body;
  int kind;  // -1: as the event server made the record
  std::string text;
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class Events : public ::testing::TestWithParam<EventCase> {};

TEST_P(Events, MapsTagsToKindAndText) {
  const EventCase& c = GetParam();
  StreamHarness h;
  h.feed(record("==", c.body));
  ASSERT_EQ(h.event_collector.events.size(), 1U) << h.log.dump();
  EXPECT_EQ(h.event_collector.events[0].kind, c.kind);
  EXPECT_EQ(h.event_collector.events[0].text, c.text);
  EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
}

const std::string kNul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, Events,
    ::testing::Values(EventCase{"Antenna", "xy_ANT=ABC", 0, "ABC"}, EventCase{"AntennaHeight", "_ANH=1.25", 1, "1.25"},
                      EventCase{"Site", "__SIT Mast 3", 4, "Mast 3"},
                      EventCase{"DynamicsStatic", "_DYM=STATIC", 2, "_DYM=STATIC"},
                      EventCase{"DynamicsKinematic", "_DYM=KINEMATIC", 3, "_DYM=KINEMATIC"},
                      // A later tag in the search order wins, wherever it stands.
                      EventCase{"SiteAfterAntenna", "_ANT=A1 _SIT=S2", 4, "S2"},
                      EventCase{"SiteBeforeAntenna", "_SIT=S2 _ANT=A1", 4, "S2 _ANT=A1"},
                      EventCase{"NoTag", "hello", -1, "hello"},
                      // Interior NUL bytes do not hide a tag; they read as byte 1.
                      EventCase{"NulBeforeTag", "\x0fO\x86" + kNul + kNul + "_SIT=Site", 4, "Site"},
                      EventCase{"NulKeptInNoTagText", "ab" + kNul + "c", -1,
                                "ab\x01"
                                "c"},
                      // A tag at the very end has no text after it.
                      EventCase{"TagAtEnd", "abc_ANT", 0, ""}, EventCase{"DymAtEnd", "_DYM", 3, "_DYM"}),
    greis_test::CaseName());

TEST(Events, OnlyTheFirst255BytesAreSearched) {
  StreamHarness h;
  // 300 bytes; the tag starts at byte 252 and is cut at byte 255.
  const std::string body = std::string(252, 'a') + "_ANT=X" + std::string(42, 'b');
  h.feed(record("==", body));
  ASSERT_EQ(h.event_collector.events.size(), 1U);
  EXPECT_EQ(h.event_collector.events[0].kind, -1);
  EXPECT_EQ(h.event_collector.events[0].text, std::string(252, 'a') + "_AN");
  h.event_collector.events.clear();
  const std::string body2 = std::string(245, 'a') + "_ANT=XYZ" + std::string(47, 'b');
  h.feed(record("==", body2));
  ASSERT_EQ(h.event_collector.events.size(), 1U);
  EXPECT_EQ(h.event_collector.events[0].kind, 0);
  EXPECT_EQ(h.event_collector.events[0].text, "XYZ" + std::string(2, 'b'));
}

}  // namespace
