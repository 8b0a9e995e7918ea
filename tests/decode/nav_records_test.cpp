// Navigation-message records: "GA", "NA", "GE", "NE", "UO", "IO".
#include "decode/nav_fixture.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

using namespace nav_fixture;

constexpr double kPi = 3.1415926535898;  // GPS semicircles
constexpr double kPiG = 3.1415926536;    // GLONASS almanac conversion
constexpr double kTwoPiG = 6.2831853072;
constexpr int kDay20150723 = 1854 * 7 + 4;  // days since 6 January 1980
constexpr int kDay20151231 = 1877 * 7 + 4;
constexpr int kDay20160101 = 1877 * 7 + 5;
constexpr double kT20150723Noon = kDay20150723 * kDaySeconds + 43200.0;

double f(float v) { return static_cast<double>(v); }

// ------------------------------------------------------------------ "GA"

struct GaFields {
  unsigned prn = 5;
  int week = 830;
  std::int32_t toa = 503808;
  unsigned health = 0x3F;
  float af1 = -3.637979e-12f, af0 = 1e-5f, sqrt_a = 5153.6f, e = 0.0123f, m0 = 0.75f, omega0 = -0.5f, omega = 0.25f,
        delta_i = 0.0125f, omega_dot = -2.6e-9f;
};

std::string ga_body(const GaFields& g) {
  return Body()
      .u8(g.prn)
      .i16(g.week)
      .i32(g.toa)
      .u8(g.health)
      .u8(0xAA)
      .u8(0xBB)  // bytes 8 and 9: not read
      .f32(g.af1)
      .f32(g.af0)
      .f32(g.sqrt_a)
      .f32(g.e)
      .f32(g.m0)
      .f32(g.omega0)
      .f32(g.omega)
      .f32(g.delta_i)
      .f32(g.omega_dot);
}

TEST(GpsAlmanac, EveryFieldAtItsOffsetAndScale) {
  NavHarness h;
  h.decoder.epochTime = 1121713200.5;  // reception time rounds up
  const GaFields g;
  h.feed(record("GA", ga_body(g)));
  ASSERT_EQ(h.almanacs.records.size(), 1u) << h.log.dump();
  const almanac& a = h.almanacs.records[0];
  EXPECT_EQ(a.sat_number, 5);
  EXPECT_EQ(a.health, 0x3F);
  EXPECT_EQ(a.week, 1854);  // 830 + 1024, repaired against week 1854
  EXPECT_EQ(a.toa, 503808u);
  EXPECT_DOUBLE_EQ(a.eccentricity, f(g.e));
  EXPECT_DOUBLE_EQ(a.inclination, f(g.delta_i) * kPi + 0.94247779607694);
  EXPECT_DOUBLE_EQ(a.sqrt_a, f(g.sqrt_a));
  EXPECT_DOUBLE_EQ(a.clock_offset, f(g.af0) * 1e9);
  EXPECT_DOUBLE_EQ(a.clock_drift, f(g.af1) * 1e9);
  EXPECT_DOUBLE_EQ(a.node_longitude, f(g.omega0) * kPi);
  EXPECT_DOUBLE_EQ(a.arg_perigee, f(g.omega) * kPi);
  EXPECT_DOUBLE_EQ(a.mean_anomaly, f(g.m0) * kPi);
  EXPECT_DOUBLE_EQ(a.node_rate, f(g.omega_dot) * kPi);
  EXPECT_EQ(a.reception_time, 1121713201u);
  EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
}

TEST(GpsAlmanac, ScalingsByHand) {
  // af0 = 1e-5 s is 10000 ns; an inclination offset of 0 is 0.3 pi.
  NavHarness h;
  GaFields g;
  g.af0 = 1e-5f;
  g.delta_i = 0.0f;
  h.feed(record("GA", ga_body(g)));
  ASSERT_EQ(h.almanacs.records.size(), 1u);
  EXPECT_NEAR(h.almanacs.records[0].clock_offset, 10000.0, 1e-3);
  EXPECT_DOUBLE_EQ(h.almanacs.records[0].inclination, 0.94247779607694);
  EXPECT_EQ(h.almanacs.records[0].reception_time, 0u);  // no epoch time yet
}

TEST(GpsAlmanac, RejectsPrnOutsideOneToThirtyTwo) {
  for (unsigned prn : {0u, 33u, 255u}) {
    SCOPED_TRACE(prn);
    NavHarness h;
    GaFields g;
    g.prn = prn;
    h.feed(record("GA", ga_body(g)));
    EXPECT_TRUE(h.almanacs.records.empty());
    const obs_fixture::Report* r = h.log.first_message(470);
    ASSERT_NE(r, nullptr) << h.log.dump();
    EXPECT_EQ(r->file, kSource);
    EXPECT_EQ(r->line, 2472);
    EXPECT_EQ(r->status, ST_ERROR);
    EXPECT_EQ(r->code, 38);
    char expected[256];
    std::snprintf(expected, sizeof expected, CST(470), static_cast<int>(prn), static_cast<int>(prn));
    EXPECT_EQ(r->text, expected);
    // The handler failed: the framing names the record.
    const obs_fixture::Report* failed = h.log.first_message(2007);
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->text.find("GPS Almanac"), std::string::npos);
  }
}

TEST(GpsAlmanac, WeekIsRepairedBeforeTheWeek900Test) {
  struct Case {
    const char* name;
    unsigned long present;    // present GPS week (first repair)
    unsigned long reference;  // remembered week (0: none)
    int week;
    int expected;  // -1: rejected with message 471
  } cases[] = {
      {"10-bit week 10 in 2022", 2200, 0, 10, 2058},  // (2200 - 10 + 768) / 1024 = 2
      {"full week passes", 1854, 0, 1500, 1500},
      {"repaired into the first cycle", 1854, 300, 10, -1},  // (300 - 10 + 512) / 1024 = 0: week 10
      {"repaired to week 899", 1854, 899, 899, -1},          // (899 - 899 + 512) / 1024 = 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavHarness h(c.present);
    if (c.reference != 0) set_week_repair_reference(c.reference);
    GaFields g;
    g.week = c.week;
    h.feed(record("GA", ga_body(g)));
    if (c.expected < 0) {
      EXPECT_TRUE(h.almanacs.records.empty());
      const obs_fixture::Report* r = h.log.first_message(471);
      ASSERT_NE(r, nullptr) << h.log.dump();
      EXPECT_EQ(r->line, 2479);
      EXPECT_EQ(r->status, ST_ERROR);
      EXPECT_EQ(r->code, 38);
    } else {
      ASSERT_EQ(h.almanacs.records.size(), 1u) << h.log.dump();
      EXPECT_EQ(h.almanacs.records[0].week, c.expected);
    }
  }
}

// ------------------------------------------------------------------ "NA"

struct NaFields {
  unsigned slot = 7;
  int channel = -3;
  int day = 1300;  // 23 July 2015: 366 + 365 + 365 + 204
  float t_lambda = 33000.25f;
  unsigned status = 1;
  float tau_n = -2.5e-5f;
  float e = 0.0012f;
  float lambda = -0.3125f;
  float omega = 0.421875f;
  float delta_T = -2655.5f;
  float delta_i = 0.00390625f;
};

std::string na_body(const NaFields& n) {
  return Body()
      .u8(n.slot)
      .i8(n.channel)
      .i16(n.day)
      .f32(n.t_lambda)
      .u8(n.status)
      .f32(n.tau_n)
      .f64(12345.0)  // offset 13: not read
      .f32(n.e)
      .f32(n.lambda)
      .f32(n.omega)
      .f32(n.delta_T)
      .f32(99.0f)  // offset 37: not used
      .f32(n.delta_i);
}

// The conversion written out step by step, for the week start toa_sec (seconds
// of week of the almanac day) it starts from.
struct Kepler {
  double i, node_rate, sqrt_a, node_longitude, omega, mean_anomaly;
};
Kepler expected_kepler(const NaFields& n, double toa_sec) {
  Kepler k;
  const double e = n.e;
  k.i = f(n.delta_i) * kPiG + 1.0995574287599998;
  const double big_omega = f(n.lambda) * kPiG;
  k.omega = f(n.omega) * kPiG;
  const double period = f(n.delta_T) + 43200.0;
  const double mean_motion = kTwoPiG / period;
  k.sqrt_a = std::pow(398600440000000.0 / (mean_motion * mean_motion), 1.0 / 6.0);
  const double a = k.sqrt_a * k.sqrt_a;
  const double kk = std::pow(6378136.0 / a, 3.5);
  k.node_rate = std::cos(k.i) * kk * -2.02005700462963e-06;
  const double perigee_rate = (5.0 * std::cos(k.i) * std::cos(k.i) - 1.0) * kk * 1.010028502314815e-06;
  const double dt = 10800.0 - (f(n.t_lambda) + toa_sec);
  k.node_longitude = std::fmod((k.node_rate - 7.292115e-05) * dt + big_omega, kTwoPiG);
  const double wt = dt * perigee_rate + k.omega;
  const double ea = 2.0 * std::atan(std::tan(wt / 2.0) * std::sqrt((1.0 - e) / (1.0 + e)));
  double tau = (ea - e * std::sin(ea)) / mean_motion;
  if (wt > kPiG) tau += period;
  k.mean_anomaly = std::fmod((dt - tau) * mean_motion, kTwoPiG);
  return k;
}

TEST(GlonassAlmanac, NominalPeriodGivesTheNominalOrbit) {
  // Delta T = 0: n = 2 pi' / 43200 s = 1.45444104333e-4 rad/s and
  // sqrt(A) = (GM / n^2)^(1/6) = 5158.51 m^1/2 (by hand).
  NavHarness h;
  h.decoder.epochTime = kT20150723Noon;
  NaFields n;
  n.delta_T = 0.0f;
  h.feed(record("NA", na_body(n)));
  ASSERT_EQ(h.almanacs.records.size(), 1u) << h.log.dump();
  EXPECT_NEAR(h.almanacs.records[0].sqrt_a, 5158.51, 0.01);
  EXPECT_NEAR(kTwoPiG / 43200.0, 0.000145444104333, 1e-15);
  EXPECT_EQ(h.almanacs.records[0].sat_number, 7 + 37);
}

TEST(GlonassAlmanac, ConversionToKeplerianElements) {
  struct Case {
    const char* name;
    NaFields n;
  };
  std::vector<Case> cases;
  cases.push_back({"defaults", NaFields{}});
  NaFields late;
  late.t_lambda = 86000.0f;
  late.omega = -0.9f;  // perigee past the half circle once propagated
  late.lambda = 0.99f;
  cases.push_back({"late node passage", late});
  NaFields circular;
  circular.e = 0.0f;
  circular.delta_i = -0.0125f;
  circular.delta_T = 120.0f;
  cases.push_back({"circular orbit", circular});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavHarness h;
    h.decoder.epochTime = kT20150723Noon;
    h.feed(record("NA", na_body(c.n)));
    ASSERT_EQ(h.almanacs.records.size(), 1u) << h.log.dump();
    const almanac& a = h.almanacs.records[0];
    // Day 1300 of the period 2012-2015 is Thursday 23 July 2015, GPS week
    // 1854 day 4: the day starts 4 x 86400 s into the week.
    const Kepler k = expected_kepler(c.n, 4 * 86400.0);
    EXPECT_EQ(a.week, 1854);
    EXPECT_EQ(a.toa, 0u);
    EXPECT_EQ(a.sat_number, c.n.slot + 37);
    EXPECT_DOUBLE_EQ(a.eccentricity, f(c.n.e));
    EXPECT_DOUBLE_EQ(a.inclination, k.i);
    EXPECT_DOUBLE_EQ(a.sqrt_a, k.sqrt_a);
    EXPECT_DOUBLE_EQ(a.node_rate, k.node_rate);
    EXPECT_DOUBLE_EQ(a.node_longitude, k.node_longitude);
    EXPECT_DOUBLE_EQ(a.arg_perigee, k.omega);
    EXPECT_DOUBLE_EQ(a.mean_anomaly, k.mean_anomaly);
    EXPECT_DOUBLE_EQ(a.clock_offset, f(c.n.tau_n) * 1e9);
    EXPECT_DOUBLE_EQ(a.clock_drift, 0.0);
    EXPECT_EQ(a.health, 0);  // status byte 1
    EXPECT_EQ(a.reception_time, static_cast<std::uint32_t>(kT20150723Noon));
  }
}

TEST(GlonassAlmanac, StatusByteZeroMeansUnhealthy) {
  NavHarness h;
  h.decoder.epochTime = kT20150723Noon;
  NaFields n;
  n.status = 0;
  h.feed(record("NA", na_body(n)));
  ASSERT_EQ(h.almanacs.records.size(), 1u);
  EXPECT_EQ(h.almanacs.records[0].health, 0xE0);
}

// The day number counts days of the four-year period that begins with a leap
// year; three almanacs in four would be lost if it were taken as a day of the
// current year.
TEST(GlonassAlmanac, DayNumberLiesInItsFourYearPeriod) {
  struct Case {
    const char* name;
    double now;
    int day;
    int week;  // -1: more than 52 weeks from now, given back silently
  } cases[] = {
      {"day 1300 in 2015", kT20150723Noon, 1300, 1854},
      // Day 1 read in July 2015 is nearest as 1 January 2016 (week 1877).
      {"day 1 nearest in the next period", kT20150723Noon, 1, 1877},
      {"50 weeks before", kT20150723Noon, 1300 - 350, 1804},
      {"57 weeks before", kT20150723Noon, 1300 - 400, -1},
      // On 1 January 2016 a new period begins; the almanac of 31 December 2015
      // (day 1461 of the last period) still belongs to the period before.
      {"last day of a period, read in the next", kDay20160101 * kDaySeconds + 1800.0, 1461, 1877},
      {"first day of a period, read in the one before", kDay20151231 * kDaySeconds + 80000.0, 1, 1877},
      {"day 0", kT20150723Noon, 0, -1},
      {"day 1462", kT20150723Noon, 1462, -1},
      {"negative day", kT20150723Noon, -5, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavHarness h;
    h.decoder.epochTime = c.now;
    NaFields n;
    n.day = c.day;
    h.feed(record("NA", na_body(n)));
    EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
    if (c.week < 0) {
      EXPECT_TRUE(h.almanacs.records.empty());
    } else {
      ASSERT_EQ(h.almanacs.records.size(), 1u);
      EXPECT_EQ(h.almanacs.records[0].week, c.week);
    }
  }
}

// The conversion itself, called directly.
struct ConvertAccess : JAVAD {
  ConvertAccess() = delete;
  static bool convert(const NaFields& n, almanac& a, std::uint32_t now) {
    GlonassAlmanacInput in{};
    in.slot = static_cast<std::int16_t>(n.slot);
    in.channel = static_cast<std::int16_t>(n.channel);
    in.health = 0;
    in.e = n.e;
    in.day = n.day;
    in.delta_i = n.delta_i;
    in.lambda = n.lambda;
    in.t_lambda = n.t_lambda;
    in.omega = n.omega;
    in.delta_T = n.delta_T;
    in.tau_n = n.tau_n;
    return ConvertGlonassAlmanac(a, in, now);
  }
};

TEST(GlonassAlmanac, ConvertAnswersTheFiftyTwoWeekTest) {
  // 52 weeks is still accepted, 53 is not (days of the period counted by hand:
  // day 1300 is week 1854; 364 days before, day 936, is week 1802).
  struct Case {
    int day;
    bool ok;
  } cases[] = {{1300, true}, {936, true}, {936 - 7, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    NaFields n;
    n.day = c.day;
    almanac a;
    EXPECT_EQ(ConvertAccess::convert(n, a, static_cast<std::uint32_t>(kT20150723Noon)), c.ok);
    EXPECT_EQ(a.sat_number, n.slot + 37);  // filled whatever the answer
  }
}

// The decoder keeps the conversion of each slot's last almanac; what it
// delivers must still be the conversion of the almanac and time at hand: an
// almanac repeated, changed, back again, another slot between them, one that
// a week later falls out of the 52-week window, and one in the next
// four-year period.
TEST(GlonassAlmanac, RepeatedAlmanacsAreConvertedAsTheyCome) {
  NaFields base;
  NaFields changed = base;
  changed.e = 0.0013f;
  NaFields other = base;
  other.slot = 8;
  NaFields old = base;  // 52 weeks before the 23rd of July 2015 (see above)
  old.day = 936;
  NaFields first_day = base;  // of a four-year period
  first_day.day = 1;
  NaFields last_day = base;
  last_day.day = 1461;
  const double kWeek = 604800.0;
  const double kNewPeriod = kDay20160101 * kDaySeconds;  // 1 January 2016, 0 h
  struct Step {
    const char* name;
    const NaFields& fields;
    double now;
  } steps[] = {
      {"first", base, kT20150723Noon},
      {"repeated", base, kT20150723Noon + 30.0},
      {"changed", changed, kT20150723Noon + 60.0},
      {"back again", base, kT20150723Noon + 90.0},
      {"other slot", other, kT20150723Noon + 120.0},
      {"52 weeks old", old, kT20150723Noon + 150.0},
      {"53 weeks old a week later", old, kT20150723Noon + kWeek},
      {"a year later", base, kT20150723Noon + 53.0 * kWeek},
      // Across the start of a four-year period, within a day and at its
      // midnight.
      {"first day read the evening before", first_day, kDay20151231 * kDaySeconds + 80000.0},
      {"first day read that morning", first_day, kNewPeriod + 1800.0},
      {"first day read at its midnight", first_day, kNewPeriod},
      {"last day of the period before", last_day, kNewPeriod + 3600.0},
      {"last day read at the midnight after it", last_day, kNewPeriod},
      // Nearest in the period after the next (1 January 2020): a period of
      // an earlier day would not offer it.
      {"first day read at the end of the next period", first_day, (2086 * 7 + 2) * kDaySeconds + 80000.0},
  };
  NavHarness h;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    h.almanacs.records.clear();
    h.decoder.epochTime = step.now;
    h.feed(record("NA", na_body(step.fields)));
    almanac expected;
    const auto now = static_cast<std::uint32_t>(step.now);
    if (!ConvertAccess::convert(step.fields, expected, now)) {
      EXPECT_TRUE(h.almanacs.records.empty());
      continue;
    }
    ASSERT_EQ(h.almanacs.records.size(), 1u) << h.log.dump();
    const almanac& a = h.almanacs.records[0];
    EXPECT_EQ(a.sat_number, expected.sat_number);
    EXPECT_EQ(a.week, expected.week);
    EXPECT_EQ(a.reception_time, now);
    EXPECT_EQ(a.eccentricity, expected.eccentricity);
    EXPECT_EQ(a.inclination, expected.inclination);
    EXPECT_EQ(a.sqrt_a, expected.sqrt_a);
    EXPECT_EQ(a.clock_offset, expected.clock_offset);
    EXPECT_EQ(a.node_longitude, expected.node_longitude);
    EXPECT_EQ(a.arg_perigee, expected.arg_perigee);
    EXPECT_EQ(a.mean_anomaly, expected.mean_anomaly);
    EXPECT_EQ(a.node_rate, expected.node_rate);
  }
}

TEST(GlonassAlmanac, RejectionsAreReported) {
  struct Case {
    const char* name;
    double now;
    unsigned slot;
    int channel;
    int message;
    int line;
    int status;
    int code;
  } cases[] = {
      {"before week 900", 544320000.0 - 1.0, 7, 1, 2010, 2536, ST_ERROR, 64},
      {"no epoch time", 0.0, 7, 1, 2010, 2536, ST_ERROR, 64},
      {"slot 0", kT20150723Noon, 0, 1, 164, 2541, ST_WARNING, 65},
      {"slot 25", kT20150723Noon, 25, 1, 164, 2541, ST_WARNING, 65},
      {"channel -8", kT20150723Noon, 7, -8, 166, 2547, ST_WARNING, 65},
      {"channel 25", kT20150723Noon, 7, 25, 166, 2547, ST_WARNING, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavHarness h;
    h.decoder.epochTime = c.now;
    NaFields n;
    n.slot = c.slot;
    n.channel = c.channel;
    h.feed(record("NA", na_body(n)));
    EXPECT_TRUE(h.almanacs.records.empty());
    ASSERT_EQ(h.log.reports.size(), 1u) << h.log.dump();  // the handler succeeded: no framing report
    const obs_fixture::Report& r = h.log.reports[0];
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.code, c.code);
    char expected[256];
    if (c.message == 2010) std::snprintf(expected, sizeof expected, CST(2010), "GLO Almanac");
    if (c.message == 164) std::snprintf(expected, sizeof expected, CST(164), static_cast<int>(c.slot), CST(161));
    if (c.message == 166)
      std::snprintf(expected, sizeof expected, CST(166), c.channel, static_cast<int>(c.slot), CST(161));
    EXPECT_EQ(r.text, expected);
  }
}

TEST(GlonassAlmanac, AcceptedEdgesOfSlotAndChannel) {
  for (auto sc : {std::pair<unsigned, int>{1, -7}, {24, 24}}) {
    NavHarness h;
    h.decoder.epochTime = kT20150723Noon;
    NaFields n;
    n.slot = sc.first;
    n.channel = sc.second;
    h.feed(record("NA", na_body(n)));
    ASSERT_EQ(h.almanacs.records.size(), 1u) << h.log.dump();
    EXPECT_EQ(h.almanacs.records[0].sat_number, sc.first + 37);
  }
}

// ------------------------------------------------------------------ "GE"

struct GeFields {
  unsigned prn = 17;
  std::uint32_t time = 0xF0000000u;  // above 2^31: read unsigned
  int iodc = -2;
  std::int32_t toc = 496800;
  int ura = -1;
  unsigned health = 0x21;
  int week = 830;
  float tgd = -1.1641532e-8f, af2 = 1e-19f, af1 = -1.1e-12f, af0 = 3.4e-4f;
  std::int32_t toe = 496800;
  int iode = -100;
  double sqrt_a = 5153.7, e = 0.0098, m0 = 0.125, omega0 = -0.75, i0 = 0.3, omega = 0.6;
  float delta_n = 1.5e-9f, omega_dot = -2.5e-9f, i_dot = 3e-11f, crc = 250.5f, crs = -12.25f, cuc = -6.1e-7f,
        cus = 8.2e-6f, cic = 1.1e-7f, cis = -2.2e-8f;
};

std::string ge_body(const GeFields& g) {
  return Body()
      .u8(g.prn)
      .u32(g.time)
      .u8(0xEE)  // byte 5: not read
      .i16(g.iodc)
      .i32(g.toc)
      .i8(g.ura)
      .u8(g.health)
      .i16(g.week)
      .f32(g.tgd)
      .f32(g.af2)
      .f32(g.af1)
      .f32(g.af0)
      .i32(g.toe)
      .i16(g.iode)
      .f64(g.sqrt_a)
      .f64(g.e)
      .f64(g.m0)
      .f64(g.omega0)
      .f64(g.i0)
      .f64(g.omega)
      .f32(g.delta_n)
      .f32(g.omega_dot)
      .f32(g.i_dot)
      .f32(g.crc)
      .f32(g.crs)
      .f32(g.cuc)
      .f32(g.cus)
      .f32(g.cic)
      .f32(g.cis);
}

TEST(GpsEphemeris, EveryFieldAtItsOffsetAndScale) {
  NavHarness h;
  const GeFields g;
  ASSERT_EQ(ge_body(g).size(), 122u);
  h.feed(record("GE", ge_body(g)));
  ASSERT_EQ(h.ephemerides.records.size(), 1u) << h.log.dump();
  const KeplerData& k = h.ephemerides.records[0];
  EXPECT_EQ(k.sat_number, 17u);
  EXPECT_EQ(k.week, 1854u);
  EXPECT_DOUBLE_EQ(k.toe, 496800.0);
  EXPECT_DOUBLE_EQ(k.omega0, -0.75 * kPi);
  EXPECT_DOUBLE_EQ(k.i0, 0.3 * kPi);
  EXPECT_DOUBLE_EQ(k.omega, 0.6 * kPi);
  EXPECT_NEAR(k.a, 26560623.69, 1e-6);  // 5153.7^2
  EXPECT_DOUBLE_EQ(k.e, 0.0098);
  EXPECT_DOUBLE_EQ(k.m0, 0.125 * kPi);
  EXPECT_DOUBLE_EQ(k.omega_dot, f(g.omega_dot) * kPi);
  EXPECT_DOUBLE_EQ(k.i_dot, f(g.i_dot) * kPi);
  EXPECT_DOUBLE_EQ(k.delta_n, f(g.delta_n) * kPi);
  EXPECT_DOUBLE_EQ(k.crs, f(g.crs));
  EXPECT_DOUBLE_EQ(k.crc, f(g.crc));
  EXPECT_DOUBLE_EQ(k.cis, f(g.cis));
  EXPECT_DOUBLE_EQ(k.cic, f(g.cic));
  EXPECT_DOUBLE_EQ(k.cus, f(g.cus));
  EXPECT_DOUBLE_EQ(k.cuc, f(g.cuc));
  EXPECT_DOUBLE_EQ(k.toc, 496800.0);
  EXPECT_DOUBLE_EQ(k.af0, f(g.af0));
  EXPECT_DOUBLE_EQ(k.af1, f(g.af1));
  EXPECT_DOUBLE_EQ(k.af2, f(g.af2));
  EXPECT_EQ(k.spare, 0u);
  EXPECT_DOUBLE_EQ(k.tgd, f(g.tgd));
  EXPECT_EQ(k.ura, -1);
  EXPECT_EQ(k.health, 0x21u);
  EXPECT_EQ(k.iodc, -2);
  EXPECT_EQ(k.iode, -100);
  EXPECT_DOUBLE_EQ(k.time, 4026531840.0);
  EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
}

// ------------------------------------------------------------------ "NE"

struct NeFields {
  unsigned slot = 11;
  int channel = -2;
  int day = 1300;
  std::int32_t time_value = -77;
  std::int32_t tb = 45900;
  unsigned health = 0x01;
  unsigned byte13 = 0x5A;
  unsigned flags = 0x00;
  double x = -14000.5, y = 12000.25, z = 18000.125;  // km
  float vx = 1.5f, vy = -2.25f, vz = 0.125f;         // km/s
  float ax = 1.862645e-9f, ay = -9.3132e-10f, az = 0.0f;
  double clock1 = 1.2e-5;
  float clock2 = 9.1e-13f, clock3 = -3.0e-9f;
};

std::string ne_body(const NeFields& n) {
  return Body()
      .u8(n.slot)
      .i8(n.channel)
      .i16(n.day)
      .i32(n.time_value)
      .i32(n.tb)
      .u8(n.health)
      .u8(n.byte13)
      .u8(n.flags)
      .f64(n.x)
      .f64(n.y)
      .f64(n.z)
      .f32(n.vx)
      .f32(n.vy)
      .f32(n.vz)
      .f32(n.ax)
      .f32(n.ay)
      .f32(n.az)
      .f64(n.clock1)
      .f32(n.clock2)
      .f32(n.clock3);
}

TEST(GlonassEphemeris, EveryFieldAsDescribed) {
  NavHarness h;
  const double day_start = kDay20150723 * kDaySeconds;
  h.decoder.epochTime = day_start + 35000.0;
  h.decoder.gps_utc = 17;
  const NeFields n;
  ASSERT_EQ(ne_body(n).size(), 79u);
  h.feed(record("NE", ne_body(n)));
  ASSERT_EQ(h.glonass.records.size(), 1u) << h.log.dump();
  const GlonassEph& g = h.glonass.records[0];
  EXPECT_DOUBLE_EQ(g.x, -14000500.0);
  EXPECT_DOUBLE_EQ(g.y, 12000250.0);
  EXPECT_DOUBLE_EQ(g.z, 18000125.0);
  EXPECT_DOUBLE_EQ(g.vx, 1500.0);
  EXPECT_DOUBLE_EQ(g.vy, -2250.0);
  EXPECT_DOUBLE_EQ(g.vz, 125.0);
  EXPECT_FLOAT_EQ(g.ax, static_cast<float>(f(n.ax) * 1000.0));
  EXPECT_FLOAT_EQ(g.ay, static_cast<float>(f(n.ay) * 1000.0));
  EXPECT_FLOAT_EQ(g.az, 0.0f);
  EXPECT_DOUBLE_EQ(g.clock_term1, 1.2e-5);
  EXPECT_FLOAT_EQ(g.clock_term2, n.clock2);
  EXPECT_FLOAT_EQ(g.clock_term3, n.clock3);
  EXPECT_EQ(g.tod_gps, 45900 + 17 - 10800);
  EXPECT_EQ(g.slot, 11);
  EXPECT_EQ(g.channel, static_cast<std::uint8_t>(-2));
  EXPECT_EQ(g.health, 1);
  EXPECT_EQ(g.byte13, 0x5A);
  EXPECT_EQ(g.spare1, 0);
  EXPECT_EQ(g.ref_time, static_cast<std::uint32_t>(day_start) + 45900 + 17 - 10800);
  EXPECT_EQ(g.reception_time, static_cast<std::uint32_t>(day_start + 35000.0));
  EXPECT_EQ(g.leap_seconds, 17);
  EXPECT_EQ(g.day_number, 1300);
  EXPECT_EQ(g.time_value, -77);
  EXPECT_EQ(g.spare2, 0);
  EXPECT_EQ(g.spare3, 255);
  EXPECT_EQ(g.week, 1854);
  EXPECT_EQ(g.spare4, 0u);
  EXPECT_EQ(g.spare5, 0);
  EXPECT_DOUBLE_EQ(g.spare6, 0.0);
  EXPECT_DOUBLE_EQ(g.spare7, 0.0);
  EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
}

TEST(GlonassEphemeris, ReferenceTimeAcrossMidnight) {
  const double day = kDay20150723 * kDaySeconds;
  struct Case {
    const char* name;
    double epoch;  // seconds of the GPS day
    std::int32_t tb;
    double ref;   // expected reference time, seconds from the day's start
    int message;  // 267, 268 or 0 (none)
    int line;
  } cases[] = {
      // tb = 10800 with 18 leap seconds is 18 s of the GPS day; at 23:59:50 it
      // belongs to the next day.
      {"next day", 86390.0, 10800, 86400.0 + 18.0, 267, 2708},
      {"previous day", 10.0, 86000, 86000.0 + 18.0 - 10800.0 - 86400.0, 268, 2713},
      {"same day", 50000.0, 60000, 60000.0 + 18.0 - 10800.0, 0, 0},
      // Moscow 00:01:40 is 21:01:58 GPS of the day before.
      {"Moscow day ahead", 3600.0, 100, 100.0 + 18.0 - 10800.0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavHarness h;
    h.decoder.epochTime = day + c.epoch;
    h.decoder.gps_utc = 18;
    NeFields n;
    n.tb = c.tb;
    h.feed(record("NE", ne_body(n)));
    ASSERT_EQ(h.glonass.records.size(), 1u) << h.log.dump();
    const GlonassEph& g = h.glonass.records[0];
    EXPECT_EQ(g.tod_gps, c.tb + 18 - 10800);
    EXPECT_EQ(g.ref_time, static_cast<std::uint32_t>(day + c.ref));
    EXPECT_EQ(g.week, static_cast<std::uint16_t>(std::floor((day + c.ref) / kWeekSeconds)));
    if (c.message == 0) {
      EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
    } else {
      ASSERT_EQ(h.log.reports.size(), 1u) << h.log.dump();
      EXPECT_EQ(h.log.reports[0].message, c.message);
      EXPECT_EQ(h.log.reports[0].line, c.line);
      EXPECT_EQ(h.log.reports[0].status, ST_INFO);
      EXPECT_EQ(h.log.reports[0].code, 0);
    }
  }
}

TEST(GlonassEphemeris, RejectionsAreReported) {
  struct Case {
    const char* name;
    double epoch;
    unsigned health;
    unsigned flags;
    int message;
    int line;
    int status;
    int code;
  } cases[] = {
      {"no epoch time", 0.0, 0, 0, 239, 2618, ST_WARNING, 55},
      {"health bit 1", kT20150723Noon, 0x02, 0, 2013, 2624, ST_ERROR, 65},
      {"health bits 1 and 2", kT20150723Noon, 0x06, 0, 2013, 2624, ST_ERROR, 65},
      {"health bit 2", kT20150723Noon, 0x04, 0, 2014, 2634, ST_ERROR, 65},
      {"flags bit 6", kT20150723Noon, 0x01, 0x40, 2015, 2644, ST_ERROR, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavHarness h;
    h.decoder.epochTime = c.epoch;
    h.decoder.gps_utc = 17;
    NeFields n;
    n.health = c.health;
    n.flags = c.flags;
    h.feed(record("NE", ne_body(n)));
    EXPECT_TRUE(h.glonass.records.empty());
    ASSERT_EQ(h.log.reports.size(), 1u) << h.log.dump();
    const obs_fixture::Report& r = h.log.reports[0];
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.code, c.code);
    char expected[256];
    if (c.message == 239) {
      std::snprintf(expected, sizeof expected, CST(239), "GLONASS-Ephemeris");
    } else {
      std::snprintf(expected, sizeof expected, CST(c.message), CST(160), 11);
    }
    EXPECT_EQ(r.text, expected);
  }
}

TEST(GlonassEphemeris, UnknownLeapSecondsAreReportedAndTheRecordGoesOn) {
  NavHarness h;
  h.decoder.epochTime = kDay20150723 * kDaySeconds + 50000.0;
  NeFields n;
  n.tb = 60000;
  h.feed(record("NE", ne_body(n)));
  ASSERT_EQ(h.glonass.records.size(), 1u);
  EXPECT_EQ(h.glonass.records[0].leap_seconds, 0);
  EXPECT_EQ(h.glonass.records[0].tod_gps, 60000 - 10800);
  const obs_fixture::Report* r = h.log.first_message(264);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->line, 2653);
  EXPECT_EQ(r->status, ST_WARNING);
  EXPECT_EQ(r->code, 57);
}

TEST(GlonassEphemeris, NoFreeRecordFailsTheRecord) {
  NavHarness h;
  h.decoder.epochTime = kT20150723Noon;
  h.decoder.gps_utc = 17;
  h.glonass.hold = true;
  const std::string ne = record("NE", ne_body(NeFields{}));
  for (int i = 0; i < kRecordPoolSize; ++i) h.feed(ne);
  EXPECT_EQ(h.glonass.records.size(), static_cast<std::size_t>(kRecordPoolSize));
  EXPECT_EQ(h.log.count_message(2007), 0);
  h.feed(ne);
  EXPECT_EQ(h.glonass.records.size(), static_cast<std::size_t>(kRecordPoolSize));
  EXPECT_EQ(h.log.count_message(2007), 1) << h.log.dump();
}

// ------------------------------------------------------------------ "UO"

std::string uo_body(double a0, float a1, std::uint32_t tot, unsigned wnt, int dt_ls, unsigned dn, unsigned wn_lsf,
                    int dt_lsf) {
  return Body().f64(a0).f32(a1).u32(tot).u16(wnt).i8(dt_ls).u8(dn).u16(wn_lsf).i8(dt_lsf);
}

TEST(UtcParameters, FieldsAndTheLeapSecondSchedule) {
  NavHarness h;
  h.decoder.epochTime = 1121713200.0;
  h.feed(record("UO", uo_body(-9.3132257e-10, 8.8817842e-16f, 405504, 830, 17, 3, 827, 17)));
  ASSERT_EQ(h.utc.records.size(), 1u) << h.log.dump();
  const UTCT& u = h.utc.records[0];
  EXPECT_DOUBLE_EQ(u.a0, -9.3132257e-10);
  EXPECT_DOUBLE_EQ(u.a1, f(8.8817842e-16f));
  EXPECT_DOUBLE_EQ(u.tot, 405504.0);
  EXPECT_EQ(u.wnt, 1854);
  EXPECT_EQ(u.dt_ls, 17);
  EXPECT_EQ(u.wn_lsf, 1851);
  EXPECT_EQ(u.dn, 3);
  EXPECT_EQ(u.dt_lsf, 17);
  EXPECT_EQ(u.reception_time, 1121713200u);
  // Through the decoder base: no epoch yet, so the offsets in force are the
  // record's current and next values.
  EXPECT_EQ(h.decoder.Get_GPS_UTC(), 17u);
  EXPECT_EQ(h.decoder.Get_GPS_UTC_Next(), 17u);
}

TEST(UtcParameters, NegativeOffsetsAreSignExtended) {
  NavHarness h;
  h.feed(record("UO", uo_body(0.0, 0.0f, 0, 1854, -3, 255, 1851, -2)));
  ASSERT_EQ(h.utc.records.size(), 1u);
  EXPECT_EQ(h.utc.records[0].dt_ls, -3);
  EXPECT_EQ(h.utc.records[0].dt_lsf, -2);
  EXPECT_EQ(h.utc.records[0].dn, 255);
}

// Receivers send both weeks modulo 1024. WNt is repaired like every 10-bit
// week; WNLSF, the week of the last announced change, may lie years before
// WNt: with no change pending it is the latest candidate not after WNt, with
// a change pending the candidate nearest WNt.
TEST(UtcParameters, WeeksAreRepairedAgainstThePresentAndEachOther) {
  struct Case {
    const char* name;
    unsigned long present;
    unsigned wnt, wn_lsf;
    int dt_ls, dt_lsf;
    int expect_wnt, expect_lsf;
  } cases[] = {
      {"July 2015", 1854, 830, 827, 17, 17, 1854, 1851},
      {"January 2011", 1618, 595, 488, 15, 15, 1619, 1512},
      // The change at the end of 2016 (week 1929) seen 521 weeks later.
      {"December 2026, no change pending", 2449, 402, 1929 - 1024, 18, 18, 2450, 1929},
      {"December 2026, change pending", 2449, 402, 404, 18, 19, 2450, 2452},
      {"full weeks pass", 2100, 2100, 2098, 18, 18, 2100, 2098},
      {"week 10", 1854, 10, 10, 17, 17, 2058, 2058},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavHarness h(c.present);
    h.feed(record("UO", uo_body(0.0, 0.0f, 0, c.wnt, c.dt_ls, 1, c.wn_lsf, c.dt_lsf)));
    ASSERT_EQ(h.utc.records.size(), 1u) << h.log.dump();
    EXPECT_EQ(h.utc.records[0].wnt, c.expect_wnt);
    EXPECT_EQ(h.utc.records[0].wn_lsf, c.expect_lsf);
    // Only WNt moves the remembered week of the repair.
    EXPECT_EQ(week_repair_reference(), c.wnt < 1024 ? static_cast<unsigned long>(c.expect_wnt) : 0ul);
  }
}

// ------------------------------------------------------------------ "IO"

TEST(Ionosphere, AlphaAndBetaFromTheirOffsets) {
  NavHarness h;
  h.decoder.epochTime = 1121713200.49;
  const float v[8] = {1.1176e-8f, 7.4506e-9f, -5.9605e-8f, -5.9605e-8f, 90112.0f, 16384.0f, -196608.0f, -65536.0f};
  Body b;
  b.u32(0xDEADBEEF).u16(0xCAFE);  // bytes 0 to 5: not read
  for (float x : v) b.f32(x);
  h.feed(record("IO", b));
  ASSERT_EQ(h.iono.records.size(), 1u) << h.log.dump();
  for (int k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(h.iono.records[0].alpha[k], f(v[k]));
    EXPECT_DOUBLE_EQ(h.iono.records[0].beta[k], f(v[4 + k]));
  }
  EXPECT_EQ(h.iono.records[0].reception_time, 1121713200u);
}

// ------------------------------------------------------------- bad input

// A record without data sets may be shorter than its base size; its handler
// must not take stale bytes of an earlier record for its fields. Each short
// record follows a complete one of the same id.
TEST(NavigationRecords, ShortBodiesAreRejectedNotReadStale) {
  struct Case {
    const char* id;
    std::string whole;
    const char* description;
  };
  const Case cases[] = {
      {"GA", ga_body(GaFields{}), "GPS Almanac"},
      {"NA", na_body(NaFields{}), "GLO Almanac"},
      {"GE", ge_body(GeFields{}), "GPS Ephemeris"},
      {"NE", ne_body(NeFields{}), "GLO Ephemeris"},
      {"UO", uo_body(1.0, 2.0f, 3, 1854, 17, 1, 1851, 17), "UTC Universal Coordinated Time"},
      {"IO", Body().zeros(38), "IONO Ionospheric Parameters"},
  };
  for (const Case& c : cases) {
    for (std::size_t keep : {std::size_t{0}, std::size_t{1}, c.whole.size() - 1}) {
      SCOPED_TRACE(std::string(c.id) + " cut to " + std::to_string(keep));
      NavHarness h;
      h.decoder.epochTime = kT20150723Noon;
      h.decoder.gps_utc = 17;
      h.feed(record(c.id, c.whole));
      ASSERT_EQ(h.delivered(), 1u) << h.log.dump();
      h.log.reports.clear();
      h.feed(record(c.id, c.whole.substr(0, keep)));
      EXPECT_EQ(h.delivered(), 1u);
      ASSERT_EQ(h.log.reports.size(), 1u) << h.log.dump();
      EXPECT_EQ(h.log.reports[0].message, 2007);
      EXPECT_EQ(h.log.reports[0].line, 1031);
      char expected[256];
      std::snprintf(expected, sizeof expected, CST(2007), c.description);
      EXPECT_EQ(h.log.reports[0].text, expected);
    }
  }
}

TEST(NavigationRecords, RecordsFedByteByByteAndBackToBack) {
  NavHarness h;
  h.decoder.epochTime = kT20150723Noon;
  h.decoder.gps_utc = 17;
  const std::string stream = record("GA", ga_body(GaFields{})) + record("GE", ge_body(GeFields{})) +
                             record("NA", na_body(NaFields{})) + record("NE", ne_body(NeFields{})) +
                             record("UO", uo_body(0.0, 0.0f, 0, 830, 17, 1, 827, 17)) + record("IO", Body().zeros(38));
  h.feed(stream, 1);
  EXPECT_EQ(h.almanacs.records.size(), 2u);
  EXPECT_EQ(h.ephemerides.records.size(), 1u);
  EXPECT_EQ(h.glonass.records.size(), 1u);
  EXPECT_EQ(h.utc.records.size(), 1u);
  EXPECT_EQ(h.iono.records.size(), 1u);
  EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
}

// ---------------------------------------------------- real recordings

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Navigation records of old recordings carry 10-bit weeks; replayed today they
// must come out in the weeks they were recorded in, because the receiver date
// of the stream is the reference of the repair.
TEST(NavRealRecordings, TenBitWeeksOfOldRecordingsKeepTheirDate) {
  struct Case {
    const char* file;
    unsigned long first_week, last_week;  // weeks of the recording
    int wn_lsf;                           // of every "UO"
  } cases[] = {
      {"rawData_v1.jps", 1854, 1854, 1851},
      {"javad_20110115.jps", 1618, 1618, 1512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = read_file(std::string(GREIS_SHARED_DATA_DIR) + "/" + c.file);
    if (bytes.empty()) GTEST_SKIP() << "recording " << c.file << " not available";
    NavHarness h(2450);  // replayed in December 2026
    h.feed(bytes, 4096);
    ASSERT_FALSE(h.ephemerides.records.empty()) << c.file;
    for (const KeplerData& k : h.ephemerides.records) {
      EXPECT_GE(k.week, c.first_week - 1);
      EXPECT_LE(k.week, c.last_week + 1);
    }
    for (const almanac& a : h.almanacs.records) {
      EXPECT_GE(a.week, c.first_week - 4);
      EXPECT_LE(a.week, c.last_week + 4);
    }
    EXPECT_FALSE(h.almanacs.records.empty());
    EXPECT_FALSE(h.utc.records.empty());
    for (const UTCT& u : h.utc.records) {
      EXPECT_GE(u.wnt, static_cast<int>(c.first_week) - 1);
      EXPECT_LE(u.wnt, static_cast<int>(c.last_week) + 1);
      EXPECT_EQ(u.wn_lsf, c.wn_lsf);
    }
    for (const GlonassEph& g : h.glonass.records) {
      EXPECT_GE(g.week, c.first_week);
      EXPECT_LE(g.week, c.last_week + 1);
    }
  }
}

}  // namespace

namespace {

// The bodies of every record with this id in a recording, cut to `size`
// bytes (newer firmware appends fields to "NA" and "NE"; the framing refuses
// those longer records, so their common first part is fed here).
std::vector<std::string> bodies_of(const std::string& bytes, const char* id, std::size_t size) {
  std::vector<std::string> out;
  const std::string key = std::string("\n") + id;
  for (std::size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
    const std::size_t body = at + 6;
    unsigned length = 0;
    if (body > bytes.size() || std::sscanf(bytes.substr(at + 3, 3).c_str(), "%3X", &length) != 1) continue;
    if (length < size + 1 || body + length > bytes.size()) continue;
    out.push_back(bytes.substr(body, size));
  }
  return out;
}

// The GLONASS almanacs of July 2015 carry day 1300 of the period 2012-2015:
// each must come out in week 1854, none be lost to its date.
TEST(NavRealRecordings, GlonassAlmanacsOfJuly2015KeepTheirWeek) {
  const std::string bytes = read_file(std::string(GREIS_SHARED_DATA_DIR) + "/rawData_v1.jps");
  if (bytes.empty()) GTEST_SKIP() << "recording rawData_v1.jps not available";
  const std::vector<std::string> na = bodies_of(bytes, "NA", 45);
  ASSERT_EQ(na.size(), 108u);
  NavHarness h;
  h.decoder.epochTime = kDay20150723 * kDaySeconds + 19 * 3600.0 + 6 * 60.0;  // 19:06 GPS
  for (const std::string& body : na) h.feed(record("NA", body));
  EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
  ASSERT_EQ(h.almanacs.records.size(), na.size());
  for (const almanac& a : h.almanacs.records) {
    EXPECT_EQ(a.week, 1854);
    EXPECT_GE(a.sat_number, 38);
    EXPECT_LE(a.sat_number, 61);
    EXPECT_NEAR(a.sqrt_a, 5050.0, 10.0);                   // GLONASS orbits: about 25 500 km
    EXPECT_NEAR(a.inclination, 64.8 * kPi / 180.0, 0.03);  // 63 deg nominal plus the correction
  }
}

TEST(NavRealRecordings, GlonassEphemeridesOfJuly2015) {
  const std::string bytes = read_file(std::string(GREIS_SHARED_DATA_DIR) + "/rawData_v1.jps");
  if (bytes.empty()) GTEST_SKIP() << "recording rawData_v1.jps not available";
  const std::vector<std::string> ne = bodies_of(bytes, "NE", 79);
  ASSERT_EQ(ne.size(), 77u);
  NavHarness h;
  const double epoch = kDay20150723 * kDaySeconds + 20 * 3600.0;  // 20:00 GPS
  h.decoder.epochTime = epoch;
  h.decoder.gps_utc = 17;
  for (const std::string& body : ne) h.feed(record("NE", body));
  ASSERT_FALSE(h.glonass.records.empty()) << h.log.dump();
  for (const GlonassEph& g : h.glonass.records) {
    EXPECT_EQ(g.week, 1854);
    EXPECT_LE(std::fabs(g.ref_time - epoch), 43200.0);
    const double r = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    EXPECT_NEAR(r, 25.5e6, 0.2e6);
  }
}

}  // namespace

namespace {

// A date before the first rollover leaves a small remembered week: "RD"
// 1999-07-23 (week 1019), then "GT" weeks 815 and 319, which keep their
// weeks. A week 900 that follows must stay 900 in every record that carries
// a 10-bit week: the repair never gives a week below the one sent (it once
// wrapped to 2^32 - 124).
struct WrapCase {
  const char* name;
  std::string last;                          // the record carrying week 900
  unsigned long (*week)(const NavHarness&);  // the week it came out with
};

TEST(WeekRepairNeverWraps, AfterADateBeforeTheFirstRollover) {
  GaFields ga;
  ga.week = 900;
  GeFields ge;
  ge.week = 900;
  const WrapCase cases[] = {
      {"GT", record("GT", Body().u32(1000).u16(900)),
       [](const NavHarness& h) { return static_cast<unsigned long>(std::floor(h.decoder.epochTime / kWeekSeconds)); }},
      {"GE", record("GE", ge_body(ge)),
       [](const NavHarness& h) { return h.ephemerides.records.empty() ? 0UL : h.ephemerides.records[0].week; }},
      {"UO", record("UO", uo_body(0.0, 0.0f, 0, 900, 13, 1, 900, 13)),
       [](const NavHarness& h) {
         return h.utc.records.empty() ? 0UL : static_cast<unsigned long>(h.utc.records[0].wnt);
       }},
      {"GA", record("GA", ga_body(ga)),
       [](const NavHarness& h) { return h.almanacs.records.empty() ? 0UL : h.almanacs.records[0].week; }},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    NavHarness h(2450);
    h.feed(record("RD", Body().u16(1999).u8(7).u8(23).u8(0)) + record("GT", Body().u32(1000).u16(815)));
    EXPECT_EQ(week_repair_reference(), 815UL);
    h.feed(record("GT", Body().u32(2000).u16(319)));
    EXPECT_EQ(week_repair_reference(), 319UL);
    h.feed(c.last);
    EXPECT_EQ(c.week(h), 900UL) << h.log.dump();
    EXPECT_EQ(week_repair_reference(), 900UL);
    // Weeks 815 and 319 are refused as before week 900; week 900 is not.
    EXPECT_EQ(h.log.count_message(2021), 2);
  }
}

}  // namespace
