// The RINEX writers driven with blocks built directly (the host library's
// concrete blocks), read back by the tests' own RINEX reader.
#include "tests/tools/rinex_reader.h"
#include "tests/tools/tool_runner.h"

#include "platform/host/nav_blocks.h"
#include "platform/host/raw_obs_block.h"
#include "platform/kernel/mTime.h"
#include "platform/kernel/nav_records.h"
#include "tools/greis-host/rinex_file.h"
#include "tools/greis-host/rinex_format.h"
#include "tools/greis-host/rinex_nav.h"
#include "tools/greis-host/rinex_obs.h"
#include "tools/greis-host/summary.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using greis_host::BlockKind;
using greis_host::RunSummary;
using greis_host::rinex::NavWriter;
using greis_host::rinex::ObsWriter;
using greis_host::rinex::Settings;
using greis_test::files_in;
using greis_tools_test::read_file;
using greis_tools_test::ScratchDir;

// This week begins on Sunday 14 June 2020, day 166 of the year, which is where the "2020166" in
// the expected file names comes from.
constexpr int kWeek = 2110;
constexpr double kWeekSeconds = 604800.0;
// A header of nothing but its end, for reading a record alone.
const std::string kEndOfHeader = std::string(60, ' ') + "END OF HEADER       \n";

// What one satellite has on one signal. A value of 0 stands for not measured and an lli of 255 for
// a rejected signal. The Doppler has the block's sign, the opposite of the one in the file.
struct Signal {
  int type;  // 0 C/A, 1 L1 P, 2 L2 P
  double code, phase, doppler;
  float snr;
  int lli;
};
struct Sat {
  int number;  // PRN, or slot + 37
  std::vector<Signal> signals;
};

// One epoch as the observation client fills it.
RawObsBlock* epoch_block(double sec, const std::vector<Sat>& sats, std::vector<int> types = {0, 1, 2}) {
  // The caller owns the one reference to the new block and has to release it; feed() does so.
  auto* b = new RawObsBlock();
  b->SetWeek(kWeek);
  b->SetSec(sec);
  b->SetObsTypes(static_cast<int>(types.size()), types.data());
  b->SetSatelliteCount(static_cast<int>(sats.size()));
  for (std::size_t j = 0; j < sats.size(); ++j) {
    const int i = static_cast<int>(j);
    b->SetSatellite(i, sats[j].number);
    b->SetChannel(i, i);
    for (const Signal& s : sats[j].signals) {
      b->SetCode(i, s.type, s.code);
      b->SetPhase(i, s.type, s.phase);
      b->SetDoppler(i, s.type, s.doppler);
      b->SetSnr(i, s.type, s.snr);
      b->SetLossOfLock(i, s.type, s.lli);
    }
  }
  return b;
}

// Hands one block to either kind of writer and gives up the caller's reference. The argument must
// be a fresh block that nobody uses afterwards; a block meant for two writers has to be passed by
// hand.
template <class Writer>
void feed(Writer& w, BlockKind kind, ADataBlock* block) {
  w.block(0, kind, *block);
  block->Release();
}

Settings settings_for(const ScratchDir& dir) {
  Settings s;
  s.dir = dir.file("");
  // The path for an empty name ends in a separator, which is removed because the error messages
  // and file names are built as folder plus "/".
  s.dir.pop_back();
  // With no marker set, the station name comes from the input's file name: "testsite" gives the
  // "TEST00XXX" the tests expect.
  s.input = "/some/where/testsite.jps";
  return s;
}

// A plausible ephemeris whose fields differ from each other, so that two swapped columns show up
// in a comparison. The clock and orbit share one reference time.
KeplerData gps_ephemeris(int prn, double toe) {
  KeplerData k;
  k.sat_number = static_cast<std::uint32_t>(prn);
  k.week = kWeek;
  k.toe = toe;
  k.toc = toe;
  k.omega0 = -1.5385998346053888;
  k.i0 = 0.9573130947188919;
  k.omega = -3.113667385557891;
  k.a = 26560314.4689;
  k.e = 0.0039;
  k.m0 = -1.2672434113269553;
  k.omega_dot = -8.119999921437875e-09;
  k.i_dot = 1.5e-10;
  k.delta_n = 4.2e-9;
  k.crs = 12.5;
  k.crc = 250.25;
  k.cis = -1.1e-7;
  k.cic = 2.2e-7;
  k.cus = 3.3e-6;
  k.cuc = -4.4e-6;
  k.af0 = 9.250287985196337e-05;
  k.af1 = 2.199999947841147e-12;
  k.af2 = 1e-20;
  k.tgd = -1.1e-08;
  k.ura = 1;
  k.health = 0;
  // The low eight bits of the IODC equal the IODE, as in a real broadcast: 345 = 256 + 89.
  k.iodc = 345;
  k.iode = 89;
  // Half an hour before toe. For a toe of 0 this is negative, so a test of the week's start sets
  // its own sending time.
  k.time = toe - 1800.0;
  return k;
}

// The reference time is in GPS seconds since the time origin. With 918 s into the week, the frame
// time below works out as 918 - 18 + 10800 - 900 = 10800, which is 03:00 in Moscow or 00:00 UTC.
GlonassEph glonass_ephemeris(int slot, std::uint32_t ref_time) {
  GlonassEph g;
  g.x = 17061726.627923444;
  g.y = 1860610.954921618;
  g.z = -18874162.067304943;
  g.vx = -2389.497995376587;
  g.vy = 996.6990351676941;
  g.vz = 2055.400848388672;
  g.ax = 1e-6f;
  g.ay = -2e-6f;
  g.az = 3e-6f;
  g.clock_term1 = 1.5e-8;         // tau_c
  g.clock_term2 = -5.115684e-5f;  // tau_n
  g.clock_term3 = 9.1e-13f;       // gamma_n
  g.slot = static_cast<std::uint8_t>(slot);
  // The field is unsigned, so -3 is stored as 253; the writer has to read it back as a signed
  // number to print -3.
  g.channel = static_cast<std::uint8_t>(-3);
  g.health = 0;
  g.byte13 = 2;  // age, days
  g.ref_time = ref_time;
  g.leap_seconds = 18;
  // tk: 15 minutes before the reference time, as Moscow time of day.
  g.time_value = static_cast<std::int32_t>(std::fmod(ref_time - 18.0 + 10800.0 - 900.0, 86400.0));
  g.week = static_cast<std::uint16_t>(ref_time / 604800);
  return g;
}

// A GPS and a GLONASS satellite over two epochs, with the values a test can
// tell apart: Doppler is absent on L2 P (and written negated: RINEX's sign),
// the GLONASS satellite tracks C/A only and loses lock at the second epoch.
void write_two_epochs(const ScratchDir& dir) {
  ObsWriter w(settings_for(dir), 0);
  // The leap seconds and the GLONASS slot reach the header through these two blocks, which come
  // before the first epoch here.
  UTCT utc;
  utc.dt_ls = 18;
  utc.dt_lsf = 18;
  utc.wn_lsf = 1929;
  utc.dn = 7;
  feed(w, BlockKind::Utc, new UTCTimeBlock(&utc));
  const GlonassEph g = glonass_ephemeris(5, static_cast<std::uint32_t>(kWeek * kWeekSeconds + 900));
  feed(w, BlockKind::EphGlo, new RawEphGloBlock(&g));
  for (int e = 0; e < 2; ++e) {
    // Shifts the ranges and phases of the second epoch by 100, so that a value taken from the
    // wrong epoch is noticed.
    const double d = e * 100.0;
    feed(w, BlockKind::Obs,
         epoch_block(10.0 + e, {{12,
                                 {{0, 21000000.123 + d, 110355555.456 + d, -1234.567, 47.5f, e == 0 ? 1 : 0},
                                  {1, 21000001.5 + d, 110355560.25 + d, -1234.5, 41.0f, 0},
                                  {2, 21000003.75 + d, -85990001.125 - d, 0.0, 11.0f, 0}}},
                                {37 + 5, {{0, 19100000.5 + d, 102000000.75 + d, 2500.125, 54.0f, e == 1 ? 1 : 0}}}}));
  }
  // end() completes the file; only after it can the file be found under its final name and be
  // read.
  w.end(RunSummary());
  EXPECT_TRUE(w.ok()) << w.error();
}

// Reads back the two epochs above and compares header lines, types, values and digits. D2W is
// missing from the GPS types because the Doppler of L2 P is 0 in both epochs, and a type without a
// single value gets no column.
TEST(RinexObsWriter, WritesEveryValueInItsColumnAndTheHeaderThatDescribesThem) {
  ScratchDir dir;
  write_two_epochs(dir);
  const std::vector<std::string> files = files_in(dir.file(""));
  ASSERT_EQ(files.size(), 1u);
  // The start is cut to the minute, the length of two epochs is shown as one minute, and the last
  // part is the spacing of one second.
  EXPECT_EQ(files[0], "TEST00XXX_R_20201660000_01M_01S_MO.rnx");
  const rinex_test::ObsFile f = rinex_test::read_obs(read_file(dir.file(files[0])));
  EXPECT_TRUE(f.problems.empty()) << f.problems.front();
  // Only the types some epoch carried, in the order of the signals.
  EXPECT_EQ(f.types.at('G'),
            (std::vector<std::string>{"C1C", "L1C", "D1C", "S1C", "C1W", "L1W", "D1W", "S1W", "C2W", "L2W", "S2W"}));
  EXPECT_EQ(f.types.at('R'), (std::vector<std::string>{"C1C", "L1C", "D1C", "S1C"}));
  EXPECT_EQ(rinex_test::trim(f.header.first("INTERVAL")), "1.000");
  // Compared without trimming, so that the columns count as well as the numbers.
  EXPECT_EQ(f.header.first("TIME OF FIRST OBS"), "  2020     6    14     0     0   10.0000000     GPS         ");
  EXPECT_EQ(f.header.first("TIME OF LAST OBS"), "  2020     6    14     0     0   11.0000000     GPS         ");
  // The number of slots, then each slot with its frequency channel; the channel comes from the
  // ephemeris block, not from the observations.
  EXPECT_EQ(rinex_test::trim(f.header.first("GLONASS SLOT / FRQ #")), "1 R05 -3");
  EXPECT_EQ(rinex_test::trim(f.header.first("LEAP SECONDS")), "18    18  1929     7");
  EXPECT_EQ(rinex_test::trim(f.header.first("MARKER NAME")), "TEST");
  for (const char* label : {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "OBSERVER / AGENCY", "REC # / TYPE / VERS",
                            "ANT # / TYPE", "APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N", "SIGNAL STRENGTH UNIT",
                            "SYS / PHASE SHIFT", "GLONASS COD/PHS/BIS"})
    EXPECT_TRUE(f.header.has(label)) << label;
  EXPECT_EQ(f.header.first("RINEX VERSION / TYPE").substr(0, 41), "     3.04           OBSERVATION DATA    M");

  ASSERT_EQ(f.epochs.size(), 2u);
  for (int e = 0; e < 2; ++e) {
    const rinex_test::ObsEpoch& ep = f.epochs[static_cast<std::size_t>(e)];
    const double d = e * 100.0;
    EXPECT_DOUBLE_EQ(ep.t, kWeek * kWeekSeconds + 10.0 + e);
    EXPECT_EQ(ep.flag, 0);
    const rinex_test::SatObs* g = f.find(ep, "G12");
    const rinex_test::SatObs* r = f.find(ep, "R05");
    ASSERT_TRUE(g != nullptr && r != nullptr);
    // The digits follow from the strengths: 47.5 gives 7, 41 gives 6, 11 gives 1 and 54 gives 9,
    // while the S fields themselves have none. The comparisons with e put the loss-of-lock flag on
    // one epoch only: the first for G12, the second for R05.
    const struct {
      const rinex_test::SatObs* sat;
      char system;
      const char* code;
      double value;
      int lli, ssi;
    } rows[] = {
        {g, 'G', "C1C", 21000000.123 + d, 0, 7},  {g, 'G', "L1C", 110355555.456 + d, e == 0, 7},
        {g, 'G', "D1C", 1234.567, 0, 7},          {g, 'G', "S1C", 47.5, 0, 0},
        {g, 'G', "C1W", 21000001.5 + d, 0, 6},    {g, 'G', "D1W", 1234.5, 0, 6},
        {g, 'G', "L2W", -85990001.125 - d, 0, 1}, {g, 'G', "S2W", 11.0, 0, 0},
        {r, 'R', "C1C", 19100000.5 + d, 0, 9},    {r, 'R', "L1C", 102000000.75 + d, e == 1, 9},
        {r, 'R', "D1C", -2500.125, 0, 9},         {r, 'R', "S1C", 54.0, 0, 0},
    };
    for (const auto& row : rows) {
      // The position of a type differs between the systems, so it is looked up for each row by
      // system and code.
      const int at = f.index(row.system, row.code);
      ASSERT_GE(at, 0) << row.code;
      const rinex_test::ObsValue& v = row.sat->values[static_cast<std::size_t>(at)];
      EXPECT_TRUE(v.present) << row.code;
      // Half of the last printed decimal is the largest error that correct rounding can leave.
      EXPECT_NEAR(v.value, row.value, 0.0005) << row.code;
      EXPECT_EQ(v.lli, row.lli) << row.code << " epoch " << e;
      EXPECT_EQ(v.ssi, row.ssi) << row.code;
    }
  }
}

TEST(RinexObsWriter, SignalStrengthDigitFollowsTheSixDecibelSteps) {
  // Pairs on both sides of the step edges. 17.99 / 6 is cut to 2 and 18 / 6 gives 3; anything
  // above 0 but below 12 is 1, and 54 and more stay at 9.
  const struct {
    double snr;
    int digit;
  } rows[] = {{0.0, 0},  {-3.0, 0}, {0.5, 1},  {11.99, 1}, {12.0, 2}, {17.99, 2}, {18.0, 3}, {29.9, 4},
              {30.0, 5}, {35.9, 5}, {36.0, 6}, {47.9, 7},  {48.0, 8}, {53.99, 8}, {54.0, 9}, {99.0, 9}};
  for (const auto& row : rows) EXPECT_EQ(greis_host::rinex::signal_strength_digit(row.snr), row.digit) << row.snr;
}

TEST(RinexFormat, FixedPointFieldsRoundHalfAwayFromZeroAndBlankWhatDoesNotFit) {
  // Halves go away from zero, 12.5 to 13 and -12.5 to -13, where printf would round to the even
  // 12. A value whose rounded text is wider than the field must blank all its columns and return
  // false, so the carry has to be counted before the fit is decided.
  const struct {
    int width, decimals;
    double value;
    const char* text;  // the field when it is written
    bool written;
  } rows[] = {
      {14, 3, 21000000.123, "  21000000.123", true},
      {14, 3, -85990001.125, " -85990001.125", true},
      {14, 3, 0.0005, "         0.001", true},
      {14, 3, -0.0004, "         0.000", true},   // no sign on a zero
      {14, 3, 999.9995, "      1000.000", true},  // the carry runs through the point
      {14, 3, 1.0, "         1.000", true},
      {14, 3, -1.5, "        -1.500", true},
      {14, 3, 12345678.5, "  12345678.500", true},   // eight digits before the point
      {14, 3, -12345678.5, " -12345678.500", true},  // and the sign before them
      {14, 3, -10000000.0, " -10000000.000", true},  // zeros after the first digit stay
      {14, 3, 1000.0, "      1000.000", true},
      {14, 3, -1000007.0625, "  -1000007.063", true},  // zeros inside a group stay
      {14, 3, 999999.9996, "   1000000.000", true},    // the carry makes a seventh digit
      {14, 3, 99999999.9996, " 100000000.000", true},  // and a ninth
      {14, 3, 100000000.0, " 100000000.000", true},
      {14, 3, -123456789.25, "-123456789.250", true},
      {14, 3, 999999999.999, " 999999999.999", true},
      {14, 3, -999999999.999, "-999999999.999", true},
      {14, 3, 999999999.9996, "1000000000.000", true},
      {14, 3, -999999999.9996, "", false},  // no room for the sign
      {14, 3, 1e9, "", false},
      {14, 3, std::nan(""), "", false},
      {14, 3, -HUGE_VAL, "", false},
      {6, 0, 12.5, "    13", true},
      {6, 0, -12.5, "   -13", true},
      {8, 5, 3.14159265, " 3.14159", true},
      {10, 3, 4294967.2955, "", false},             // 11 characters
      {12, 3, 4294967.2955, " 4294967.296", true},  // whole part at the 32-bit limit
      {17, 3, 12345678901234.5, "", false},
      {19, 3, 12345678901234.5, " 12345678901234.500", true},  // beyond 32 bits
      {5, 4, 0.5, "", false},                                  // no room for a digit before the point
  };
  for (const auto& row : rows) {
    char field[32];
    // The filler shows which characters the function touched: the field itself must be fully
    // overwritten, and the character after it must survive.
    std::memset(field, '#', sizeof field);
    const bool written = greis_host::rinex::put_fixed(field, row.width, row.decimals, row.value);
    // A field that could not be written is expected to be blank over its full width, not left with
    // old contents, since lines are built from such fields in place.
    const std::string want = row.written ? row.text : std::string(static_cast<std::size_t>(row.width), ' ');
    EXPECT_EQ(written, row.written) << row.value;
    EXPECT_EQ(std::string(field, static_cast<std::size_t>(row.width)), want) << row.value;
    EXPECT_EQ(field[row.width], '#') << "written beyond the field: " << row.value;
  }
}

// The observation field has a way of its own (three digits at a time, by
// the value's magnitude): below 10^9 it writes what the general field one
// column wider writes, less that column, for values of every magnitude and
// the halves and carries between their thousandths.
TEST(RinexFormat, ObservationFieldsAgreeWithTheGeneralFixedPointField) {
  // A fixed seed gives the same values on each run with the same library, so a failure can be
  // repeated.
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-4, 9);
  std::vector<double> values;
  // The exponent is drawn separately so that small and large magnitudes come up equally often; a
  // plain uniform draw up to 1e9 would hardly produce a value below 1000.
  for (int i = 0; i < 200000; ++i) values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  // Around each power of ten, where the number of digits changes: 999.9995 has to carry to
  // 1000.000, while 999.9995001 and 999.9994999 lie on either side of that half.
  for (double p = 1e-3; p < 1e9; p *= 10.0)
    for (double d : {0.0, -0.0005, 0.0005, -0.0004999, 0.0004999})
      for (double sign : {1.0, -1.0}) values.push_back(sign * (p + d));
  for (double v : values) {
    // From here on the rounded value has ten digits before the point and no column left for a
    // sign. Written as a negation, the test would also drop a NaN.
    if (!(std::fabs(v) < 999999999.9995)) continue;
    char field[16], wider[16];
    ASSERT_TRUE(greis_host::rinex::put_fixed(field, 14, 3, v)) << v;
    ASSERT_TRUE(greis_host::rinex::put_fixed(wider, 15, 3, v)) << v;
    // The extra column has to be blank, otherwise dropping it in the next line would hide a digit
    // or a sign.
    ASSERT_EQ(wider[0], ' ') << v;
    ASSERT_EQ(std::string(field, 14), std::string(wider + 1, 14)) << v;
  }
}

// The calendar of the epoch lines is split once, as the calendar time's
// getters split it at a tenth of a microsecond: the same fields around day,
// year and leap-day ends, for halves of the resolution and for a sweep of
// times from 1980 to 2100.
TEST(RinexFormat, CalendarAgreesWithTheCalendarTimeGetters) {
  constexpr double kDay = 86400.0;
  // Midnight after 29 February 2020, so the times just before and after it must fall on that day
  // and on 1 March.
  const double leap_day_end = (mTime(2020, 2, 29, 0, 0, 0.0).get_roguetime()) + kDay;
  const double year_end = mTime(2021, 1, 1, 0, 0, 0.0).get_roguetime();
  // Times near zero, where a double resolves far less than the 1e-7 s resolution. Half of that,
  // 0.5e-7, is the point where rounding starts to carry into the next second, minute, hour or day.
  std::vector<double> times = {0.0,         0.49e-7,       0.5e-7,        59.99999995,
                               59.99999994, 3599.99999995, kDay - 0.5e-7, kDay - 0.51e-7};
  for (const double edge : {leap_day_end, year_end, 1042.0 * 604800.0})
    for (const double d : {-1.0, -0.5e-7, -0.49e-7, -0.51e-7, 0.0, 0.5e-7, 0.12345675, 0.5}) times.push_back(edge + d);
  std::mt19937_64 random(20261224);
  std::uniform_real_distribution<double> any(0.0, mTime(2100, 1, 1, 0, 0, 0.0).get_roguetime());
  for (int i = 0; i < 200000; ++i) times.push_back(any(random));
  // The getters round the time before splitting it, and must be asked with the same resolution
  // that calendar_of() uses, or they would disagree close to a carry.
  constexpr double kResolution = 1e-7;
  for (const double t : times) {
    const mTime m(t);
    const greis_host::rinex::Calendar c = greis_host::rinex::calendar_of(t);
    // ASSERT ends the test at the first differing time instead of reporting up to 200000 of them.
    ASSERT_EQ(c.year, m.get_year(kResolution)) << t;
    ASSERT_EQ(c.month, m.get_month(kResolution)) << t;
    ASSERT_EQ(c.day, m.get_day(kResolution)) << t;
    ASSERT_EQ(c.day_of_year, m.get_doy(kResolution)) << t;
    ASSERT_EQ(c.hour, m.get_hour(kResolution)) << t;
    ASSERT_EQ(c.minute, m.get_min(kResolution)) << t;
    ASSERT_EQ(c.second, m.get_secs(kResolution)) << t;
  }
}

TEST(RinexFormat, ExponentFieldsShowThirteenDigitsRoundedAsPrintfDoes) {
  // The 19 columns are a sign, 14 characters of digits and point, and a four-character exponent.
  // 1e100 needs a fifth for its exponent and takes the sign's column; -1e100 needs both, so the
  // field is blank. What is not finite or too small is shown as zero.
  const struct {
    double value;
    const char* text;  // the 19 columns
  } rows[] = {
      {9.250287985196e-05, " 9.250287985196E-05"},
      {-1.5, "-1.500000000000E+00"},
      {604800.0, " 6.048000000000E+05"},
      {0.0, " 0.000000000000E+00"},
      {-0.0, " 0.000000000000E+00"},
      {1e-100, " 0.000000000000E+00"},  // the exponent would need three digits
      {-2.5e-101, " 0.000000000000E+00"},
      {std::nan(""), " 0.000000000000E+00"},
      {HUGE_VAL, " 0.000000000000E+00"},
      {1234567890123.5, " 1.234567890124E+12"},  // exactly halfway: to the even digit
      {1234567890122.5, " 1.234567890122E+12"},
      {-9.99999999999951e-10, "-1.000000000000E-09"},  // the carry moves the exponent
      {1e100, "1.000000000000E+100"},                  // the last that fits
      {-1e100, "                   "},
  };
  for (const auto& row : rows) {
    char field[24];
    // The same filler as for the fixed fields: exactly 19 characters may change.
    std::memset(field, '#', sizeof field);
    greis_host::rinex::put_exponent(field, row.value);
    EXPECT_EQ(std::string(field, 19), row.text) << row.value;
    EXPECT_EQ(field[19], '#') << "written beyond the field: " << row.value;
  }
}

// The size worked out from the header's shape must equal the length of the text really formatted,
// because the writer reserves room in front of the records before the header's final text exists.
TEST(RinexObsWriter, HeaderSizeFollowsItsShape) {
  using greis_host::rinex::ObsHeader;
  // Builds a header by counts. The GLONASS types borrow GPS codes, which does not matter here,
  // since each code is three characters long and only the length is compared.
  const auto header = [](int gps_types, int glonass_types, int slots, bool extras) {
    ObsHeader h;
    const std::vector<std::string> gps = {"C1C", "L1C", "D1C", "S1C", "C1W", "L1W",
                                          "D1W", "S1W", "C2W", "L2W", "D2W", "S2W"};
    h.types[0].assign(gps.begin(), gps.begin() + gps_types);
    h.types[1].assign(gps.begin(), gps.begin() + glonass_types);
    for (int i = 0; i < slots; ++i) h.glonass_slots.emplace_back(i + 1, i % 7 - 3);
    h.marker_number = extras ? "12345M001" : "";
    h.interval = extras ? 30.0 : 0.0;
    h.has_last = extras;
    h.has_leap = extras;
    return h;
  };
  // The slot counts lie around the line breaks: a header line holds eight slots, so 8 and 9, 16
  // and 17 differ by a whole line, and 0 and 24 cover the ends.
  const ObsHeader rows[] = {header(0, 0, 0, false),  header(12, 0, 0, true),   header(3, 4, 0, false),
                            header(12, 12, 1, true), header(12, 12, 8, false), header(12, 12, 9, true),
                            header(2, 2, 16, true),  header(12, 12, 17, true), header(0, 1, 24, false)};
  for (const ObsHeader& h : rows) {
    const std::string text = greis_host::rinex::format_obs_header(h);
    EXPECT_EQ(greis_host::rinex::obs_header_size(greis_host::rinex::shape_of(h)), text.size()) << text;
  }
}

// GLONASS satellites rising one after the other while the records gather:
// the header grows by slot lines after much of the file is on the disk, and
// once more by the leap seconds right after, which moves the records only
// when they have grown past what moved before.
TEST(RinexObsWriter, AHeaderGrowingWhileTheRecordsGatherStaysInFront) {
  // Epoch 3200 brings in the 17th slot and with it a third slot line; the leap seconds arrive one
  // epoch later, when hardly any records have been added since.
  constexpr int kEpochs = 4000, kLeapArrives = 3201;
  ScratchDir dir;
  ObsWriter w(settings_for(dir), 0);
  // All 20 ephemerides arrive before the first epoch, but the satellites appear in the
  // observations one by one, which is what makes the header grow later.
  for (int slot = 1; slot <= 20; ++slot) {
    GlonassEph g = glonass_ephemeris(slot, static_cast<std::uint32_t>(kWeek * kWeekSeconds + 900));
    g.channel = static_cast<std::uint8_t>(slot % 7 - 3);
    feed(w, BlockKind::EphGlo, new RawEphGloBlock(&g));
  }
  for (int e = 0; e < kEpochs; ++e) {
    if (e == kLeapArrives) {
      UTCT utc;
      utc.dt_ls = 18;
      feed(w, BlockKind::Utc, new UTCTimeBlock(&utc));
    }
    std::vector<Sat> sats = {{7, {{0, 22000000.0 + e, 115000000.0 + e, 100.0, 40.0f, 0}}}};
    // One more satellite every 200 epochs: 1 at epoch 0, 9 from epoch 1600 and 17 from epoch 3200
    // on, ending with 20. Slots 9 and 17 each begin a new header line.
    for (int slot = 1; slot <= 1 + e / 200; ++slot)
      sats.push_back({37 + slot, {{0, 19000000.0 + e + slot, 0.0, 0.0, 45.0f, 0}}});
    feed(w, BlockKind::Obs, epoch_block(e, sats));
  }
  w.end(RunSummary());
  ASSERT_TRUE(w.ok()) << w.error();
  const std::vector<std::string> names = files_in(dir.file(""));
  ASSERT_EQ(names.size(), 1u) << "a temporary file left behind";
  const rinex_test::ObsFile f = rinex_test::read_obs(read_file(dir.file(names[0])));
  ASSERT_TRUE(f.problems.empty()) << f.problems.front();
  EXPECT_EQ(rinex_test::trim(f.header.first("GLONASS SLOT / FRQ #")).substr(0, 2), "20");
  EXPECT_EQ(rinex_test::trim(f.header.first("LEAP SECONDS")).substr(0, 2), "18");
  ASSERT_EQ(f.epochs.size(), static_cast<std::size_t>(kEpochs));
  // A step of 199 samples epochs from the whole file, each at a different place within its stretch
  // of 200, without looking at all 4000.
  for (int e = 0; e < kEpochs; e += 199) {
    const rinex_test::ObsEpoch& ep = f.epochs[static_cast<std::size_t>(e)];
    // The GPS satellite plus 1 + e / 200 GLONASS ones. A record damaged or overwritten when the
    // others were moved would change the count or the value below.
    ASSERT_EQ(ep.sats.size(), static_cast<std::size_t>(2 + e / 200)) << e;
    const rinex_test::SatObs* g = f.find(ep, "G07");
    ASSERT_NE(g, nullptr);
    // The epoch's number is part of the range, so a record that ended up in the wrong place is
    // recognised.
    EXPECT_DOUBLE_EQ(g->values[static_cast<std::size_t>(f.index('G', "C1C"))].value, 22000000.0 + e);
  }
}

// The records file with the header's room set as a writer sets it: the
// completed file is the header and then the records, whether it was finished
// in place, moved or copied, and no temporary file stays.
TEST(RinexFile, TheRecordsFollowTheHeaderWhereverTheirRoomEndsUp) {
  std::string records;
  // Half of them more than the buffer that gathers them: written before the
  // room grows.
  for (int i = 0; records.size() < 2500000; ++i) records += "record line " + std::to_string(i) + "\n";
  const std::size_t half = records.size() / 2;
  // The rooms are in bytes: 81 is one header line of 80 columns with its newline, and 162, 243 and
  // 324 are two, three and four of them. The last row ends with a header of 100 bytes although 162
  // were set aside, so finish() has to cope with a room that does not match.
  const struct {
    const char* name;
    std::vector<std::uint64_t> rooms_before, rooms_between;  // around the first half of the records
    std::size_t header;
  } rows[] = {
      {"no room", {}, {}, 50},
      {"room that fits", {81}, {}, 81},
      {"room grown with records on the disk", {81}, {162}, 162},
      {"moved as much as they are long, then copied", {81}, {162, 243, 324}, 324},
      {"a header other than the room", {81}, {162}, 100},
  };
  for (const auto& row : rows) {
    ScratchDir dir;
    std::string folder = dir.file("");
    folder.pop_back();
    greis_host::rinex::RinexFile file(folder, "test");
    ASSERT_TRUE(file.open()) << file.error();
    for (std::uint64_t room : row.rooms_before) ASSERT_TRUE(file.set_header_size(room)) << row.name;
    // The first half is written before the room changes, so that records already exist where the
    // larger header has to go.
    ASSERT_TRUE(file.write(records.data(), half));
    for (std::uint64_t room : row.rooms_between) ASSERT_TRUE(file.set_header_size(room)) << row.name;
    ASSERT_TRUE(file.write(records.data() + half, records.size() - half));
    const std::string header(row.header, 'H');
    ASSERT_TRUE(file.finish("out.rnx", header, nullptr, false)) << row.name << ": " << file.error();
    EXPECT_EQ(files_in(folder), std::vector<std::string>{"out.rnx"}) << row.name;
    // Compared as a plain condition, because EXPECT_EQ would print both texts of more than two
    // megabytes on a failure.
    EXPECT_TRUE(read_file(dir.file("out.rnx")) == header + records) << row.name;
  }
}

// A write that fails on the records' own thread (the process's file size
// limit standing for a full disk, its signal ignored) is reported by a later
// write or by finish() as a failing write is, and nothing stays behind.
TEST(RinexFile, AWriteThatFailsOnTheWritingThreadIsReportedAndLeavesNothing) {
  constexpr rlim_t kLimit = 1100 << 10;  // past the first full buffer
  std::string records;
  // Four times the limit, so the failure comes while pieces are still being handed over and not
  // only at the end.
  for (int i = 0; records.size() < 4u * kLimit; ++i) records += "record line " + std::to_string(i) + "\n";
  ScratchDir dir;
  std::string folder = dir.file("");
  folder.pop_back();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // A soft limit cannot be set above the hard one, so with a lower hard limit the case cannot be
  // set up.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kLimit) GTEST_SKIP() << "file size limit below the test's";
  // By default this signal ends the process. Once it is ignored, the write that goes over the
  // limit returns the error EFBIG instead. The old handler is kept for the end of the test.
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered; the hard one stays, so an ordinary user can raise the soft
  // limit again afterwards.
  small.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The results are collected in variables and checked after the limit is restored. An ASSERT in
  // between would return early and leave the small limit to the tests that follow.
  bool ok = true;
  std::string error;
  {
    // Lives in a block of its own, so that the file object is destroyed, and its temporary file
    // gone, before the folder is examined.
    greis_host::rinex::RinexFile file(folder, "test");
    ok = file.open();
    constexpr std::size_t kPiece = 4096;
    // The write that reports the error may come later than the one whose data failed, as another
    // thread does the writing. The loop therefore stops at the first false, and finish() is asked
    // if no write returned it.
    for (std::size_t at = 0; ok && at < records.size(); at += kPiece)
      ok = file.write(records.data() + at, std::min(kPiece, records.size() - at));
    if (ok) ok = file.finish("out.rnx", std::string(81, 'H'), nullptr, false);
    // Copied while the file object still exists, for the comparison after the block.
    error = file.error();
  }
  // Limit and handler are put back before any check, whatever the outcome above.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "cannot write to " + folder + ": " + std::strerror(EFBIG));
  EXPECT_TRUE(files_in(folder).empty());
}

// The line that opens each epoch shows the time as printf's fields do, down
// to the tenth of a microsecond, whatever the fraction of the second.
TEST(RinexObsWriter, EpochLinesShowTheTimeAsItsFieldsPrintIt) {
  // Each at least a microsecond after the one before (closer ones are one
  // epoch).
  const double seconds[] = {10.0,        10.5,         11.0000001, 11.12345675,   59.99999996,
                            61.00000049, 3599.9999999, 86399.25,   86399.99999999};
  ScratchDir dir;
  ObsWriter w(settings_for(dir), 0);
  std::vector<Sat> sats;
  for (int prn = 1; prn <= 12; ++prn) sats.push_back({prn, {{0, 21000000.0 + prn, 0.0, 0.0, 40.0f, 0}}});
  std::vector<std::string> want;
  // The expected line is put together with printf from calendar_of(). Using its fields and not the
  // seconds themselves lets 59.99999996 carry into the next minute, where printf alone would show
  // 60.0000000.
  for (double sec : seconds) {
    feed(w, BlockKind::Obs, epoch_block(sec, sats));
    const greis_host::rinex::Calendar c = greis_host::rinex::calendar_of(kWeek * kWeekSeconds + sec);
    char line[64];
    // The seconds take 11 columns directly after the minute; then come the epoch flag 0 and the
    // satellite count in three columns.
    std::snprintf(line, sizeof line, "> %04d %02d %02d %02d %02d%11.7f  %d%3d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, 0, static_cast<int>(sats.size()));
    want.push_back(line);
  }
  w.end(RunSummary());
  ASSERT_TRUE(w.ok()) << w.error();
  ASSERT_EQ(w.files().size(), 1u);
  const std::string text = read_file(dir.file(w.files()[0]));
  std::vector<std::string> got;
  // An epoch line starts with "> " after a newline. Skipping that newline and stopping before the
  // next one gives the line's text alone; the header guarantees a newline before the first epoch.
  for (std::size_t at = text.find("\n> "); at != std::string::npos; at = text.find("\n> ", at + 1))
    got.push_back(text.substr(at + 1, text.find('\n', at + 1) - at - 1));
  // Comparing whole lists also notices an epoch that is missing or written twice.
  EXPECT_EQ(got, want);
}

TEST(RinexObsWriter, LeavesOutWhatItCannotWriteAndEpochsOutOfOrder) {
  ScratchDir dir;
  ObsWriter w(settings_for(dir), 0);
  // Each satellite stands for one reason to leave something out, and all of them are in the same
  // epoch, so each must be dropped without disturbing its neighbours.
  const std::vector<Sat> sats = {
      // Values missing or rejected: the whole signal blank.
      {3, {{0, 22000000.0, 115000000.0, 100.0, 40.0f, 0}, {1, 22000001.0, 115000001.0, 100.0, 40.0f, 255}}},
      // Nothing to write at all: the satellite is left out.
      {4, {{0, 0.0, 0.0, 0.0, 0.0f, 0}}},
      // A phase beyond F14.3: blank, the rest written.
      {5, {{0, 23000000.0, 2.5e10, 100.0, 40.0f, 0}}},
      // Outside the GPS and GLONASS numbers.
      {70, {{0, 23000000.0, 1e8, 100.0, 40.0f, 0}}},
  };
  feed(w, BlockKind::Obs, epoch_block(20.0, sats));
  feed(w, BlockKind::Obs, epoch_block(20.0, sats));  // again
  feed(w, BlockKind::Obs, epoch_block(19.0, sats));  // back in time
  feed(w, BlockKind::Obs, epoch_block(21.0, sats));
  w.end(RunSummary());
  ASSERT_TRUE(w.ok()) << w.error();
  const std::vector<std::string> names = files_in(dir.file(""));
  ASSERT_EQ(names.size(), 1u);
  const rinex_test::ObsFile f = rinex_test::read_obs(read_file(dir.file(names[0])));
  EXPECT_TRUE(f.problems.empty()) << f.problems.front();
  // Four blocks go in and two epochs come out: the one with the same time and the one a second
  // earlier are dropped, and the writer goes on with the next later one.
  ASSERT_EQ(f.epochs.size(), 2u);
  EXPECT_DOUBLE_EQ(f.epochs[1].t - f.epochs[0].t, 1.0);
  const rinex_test::ObsEpoch& e = f.epochs[0];
  // Only G03 and G05 remain. Satellite 4 has no value, and 70 is neither a GPS nor a GLONASS
  // number; the count in the epoch line has to leave them out too.
  ASSERT_EQ(e.sats.size(), 2u);
  EXPECT_EQ(f.find(e, "G04"), nullptr);
  const rinex_test::SatObs* g3 = f.find(e, "G03");
  const rinex_test::SatObs* g5 = f.find(e, "G05");
  ASSERT_TRUE(g3 != nullptr && g5 != nullptr);
  EXPECT_EQ(f.index('G', "C1W"), -1);  // no epoch carried a value of L1 P
  EXPECT_TRUE(g3->values[static_cast<std::size_t>(f.index('G', "L1C"))].present);
  // 2.5e10 has eleven digits before the point and would need 15 columns. The code of the same
  // signal is still written, as the next check shows.
  EXPECT_FALSE(g5->values[static_cast<std::size_t>(f.index('G', "L1C"))].present);
  EXPECT_TRUE(g5->values[static_cast<std::size_t>(f.index('G', "C1C"))].present);
}

TEST(RinexWriters, PeriodsGiveWholeFilesNamedByTheirStart) {
  ScratchDir dir;
  Settings s = settings_for(dir);
  // Files of one minute. The three-letter marker is filled up to "ABCX" and the country replaces
  // the "XXX" in the name.
  s.period = 60.0;
  s.marker = "abc";
  s.country = "DEU";
  ObsWriter obs(s, 0);
  NavWriter nav(s, 0);
  const KeplerData k = gps_ephemeris(7, 7200.0);
  const std::vector<Sat> sats = {{7, {{0, 22000000.0, 115000000.0, 100.0, 40.0f, 0}}}};
  // Epochs from 30 s to 170 s: three in the first minute, then six in each of the next two, 15 in
  // all. The first file is still named by the start of its minute, 0000.
  for (int t = 30; t < 180; t += 10) {
    // One block goes to both writers, so it is released by hand after the second has seen it.
    // Getting the same epochs, they change files at the same minutes.
    ADataBlock* epoch = epoch_block(t, sats);
    obs.block(0, BlockKind::Obs, *epoch);
    nav.block(0, BlockKind::Obs, *epoch);
    epoch->Release();
    // The same ephemeris again at every epoch: once per file.
    feed(nav, BlockKind::Eph, new RawEphBlock(&k));
  }
  obs.end(RunSummary());
  nav.end(RunSummary());
  ASSERT_TRUE(obs.ok() && nav.ok()) << obs.error() << nav.error();
  EXPECT_EQ(files_in(dir.file("")),
            (std::vector<std::string>{"ABCX00DEU_R_20201660000_01M_10S_MO.rnx", "ABCX00DEU_R_20201660000_01M_MN.rnx",
                                      "ABCX00DEU_R_20201660001_01M_10S_MO.rnx", "ABCX00DEU_R_20201660001_01M_MN.rnx",
                                      "ABCX00DEU_R_20201660002_01M_10S_MO.rnx", "ABCX00DEU_R_20201660002_01M_MN.rnx"}));
  int epochs = 0;
  for (const std::string& name : obs.files()) {
    const rinex_test::ObsFile f = rinex_test::read_obs(read_file(dir.file(name)));
    EXPECT_TRUE(f.problems.empty()) << name;
    ASSERT_FALSE(f.epochs.empty());
    // The start of the period the first epoch falls in; no epoch of the file may reach the next
    // one.
    const double start = std::floor(f.epochs.front().t / 60.0) * 60.0;
    for (const auto& e : f.epochs) EXPECT_LT(e.t, start + 60.0) << name;
    epochs += static_cast<int>(f.epochs.size());
  }
  // Together the files hold each epoch fed, so none was lost or doubled at a change of file.
  EXPECT_EQ(epochs, 15);
  for (const std::string& name : nav.files()) {
    const rinex_test::NavFile f = rinex_test::read_nav(read_file(dir.file(name)));
    EXPECT_TRUE(f.problems.empty()) << name;
    // Repeats within a period are dropped, but each new file gets the ephemeris again, so that
    // every navigation file can be used by itself.
    EXPECT_EQ(f.records.size(), 1u) << name;
  }
}

// Returns the decompressed contents, or an empty string when the file cannot be opened. Reading
// stops at the end or at an error, so a damaged file gives a shorter text, which the comparison
// then shows.
std::string gunzip(const std::string& path) {
  std::string out;
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) return out;
  char buf[4096];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(gz);
  return out;
}

TEST(RinexWriters, GzipWritesTheSameFileCompressed) {
  std::string plain_text, gz_text;
  for (const bool gzip : {false, true}) {
    // A new folder for each pass, so that exactly one file is found in it.
    ScratchDir dir;
    Settings s = settings_for(dir);
    s.gzip = gzip;
    ObsWriter w(s, 0);
    for (int t = 0; t < 5; ++t)
      feed(w, BlockKind::Obs, epoch_block(t, {{9, {{0, 22000000.0 + t, 115000000.0, 100.0, 40.0f, 0}}}}));
    w.end(RunSummary());
    ASSERT_TRUE(w.ok()) << w.error();
    const std::vector<std::string> names = files_in(dir.file(""));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size() > 3 && names[0].substr(names[0].size() - 3) == ".gz", gzip) << names[0];
    (gzip ? gz_text : plain_text) = gzip ? gunzip(dir.file(names[0])) : read_file(dir.file(names[0]));
  }
  // The same but for the creation date.
  const auto without_date = [](std::string text) {
    // In a header line the label follows 60 columns of contents, of which the last 20 are the
    // date. It is removed because the two files may be written in different seconds.
    const std::size_t at = text.find("PGM / RUN BY / DATE");
    return at == std::string::npos ? text : text.erase(at - 20, 20);
  };
  // Without this, two empty texts would count as equal.
  ASSERT_FALSE(plain_text.empty());
  EXPECT_EQ(without_date(gz_text), without_date(plain_text));
  EXPECT_TRUE(rinex_test::read_obs(gz_text).problems.empty());
}

// Types that some satellite carries only from a later epoch on: the lines
// written before then get blank fields in those columns, every value stays
// under its type, plain and compressed, over records far longer than the
// pieces they are read back in.
TEST(RinexObsWriter, TypesJoiningLaterLeaveTheEarlierLinesBlankInTheirColumns) {
  constexpr int kEpochs = 3000;
  constexpr int kL2Joins = 1000, kGlonassJoins = 2000;
  // Each epoch, satellite and field has its own number. The fraction is a multiple of 0.125, which
  // three decimals show exactly and a double holds exactly, so the values can be compared without
  // a tolerance.
  const auto value = [](int e, int sat, int field) { return 20000000.0 + e * 10.0 + sat * 1000.0 + field * 0.125; };
  const auto sats_of = [&](int e) {
    std::vector<Sat> sats = {{12, {{0, value(e, 12, 0), value(e, 12, 1), 0.0, 40.0f, 0}}},
                             {15, {{0, value(e, 15, 0), 0.0, 0.0, 30.0f, 0}}}};
    // With Doppler and strength at 0, the L2 P signal adds only C2W and L2W, from epoch 1000 on.
    if (e >= kL2Joins) sats[0].signals.push_back({2, value(e, 12, 2), value(e, 12, 3), 0.0, 0.0f, 0});
    if (e >= kGlonassJoins) {
      // A Doppler alone on L1 P adds the one type D1W. It belongs between S1C and C2W, so the
      // lines of epochs 1000 to 1999 need a blank field in their middle and not only at the end.
      sats[1].signals.push_back({1, 0.0, 0.0, 500.0 + e, 0.0f, 0});
      sats.push_back({37 + 5, {{0, value(e, 5, 0), 0.0, 0.0, 50.0f, 0}}});
    }
    return sats;
  };
  for (const bool gzip : {false, true}) {
    ScratchDir dir;
    Settings s = settings_for(dir);
    s.gzip = gzip;
    ObsWriter w(s, 0);
    for (int e = 0; e < kEpochs; ++e) feed(w, BlockKind::Obs, epoch_block(e, sats_of(e)));
    w.end(RunSummary());
    ASSERT_TRUE(w.ok()) << w.error();
    const std::vector<std::string> names = files_in(dir.file(""));
    ASSERT_EQ(names.size(), 1u);
    const std::string text = gzip ? gunzip(dir.file(names[0])) : read_file(dir.file(names[0]));
    // The first newline after the header's last label; the search for blanks must start here,
    // because header lines are padded with them.
    const std::size_t records = text.find('\n', text.find("END OF HEADER"));
    ASSERT_NE(records, std::string::npos);
    // Fields missing at the end of a line are cut off and not padded, so no record line may end in
    // a blank.
    EXPECT_EQ(text.find(" \n", records), std::string::npos) << "a record line ends in blanks";
    const rinex_test::ObsFile f = rinex_test::read_obs(text);
    ASSERT_TRUE(f.problems.empty()) << f.problems.front();
    EXPECT_EQ(f.types.at('G'), (std::vector<std::string>{"C1C", "L1C", "S1C", "D1W", "C2W", "L2W"}));
    EXPECT_EQ(f.types.at('R'), (std::vector<std::string>{"C1C", "S1C"}));
    ASSERT_EQ(f.epochs.size(), static_cast<std::size_t>(kEpochs));
    for (int e = 0; e < kEpochs; ++e) {
      const rinex_test::ObsEpoch& ep = f.epochs[static_cast<std::size_t>(e)];
      const rinex_test::SatObs* g12 = f.find(ep, "G12");
      const rinex_test::SatObs* g15 = f.find(ep, "G15");
      const rinex_test::SatObs* r05 = f.find(ep, "R05");
      ASSERT_TRUE(g12 != nullptr && g15 != nullptr) << e;
      // The GLONASS satellite may not appear before epoch 2000 and must be there from then on.
      ASSERT_EQ(r05 != nullptr, e >= kGlonassJoins) << e;
      const struct {
        const rinex_test::SatObs* sat;
        char system;
        const char* code;
        bool present;
        double value;
      } rows[] = {
          {g12, 'G', "C1C", true, value(e, 12, 0)},
          {g12, 'G', "L1C", true, value(e, 12, 1)},
          {g12, 'G', "S1C", true, 40.0},
          {g12, 'G', "D1W", false, 0.0},
          {g12, 'G', "C2W", e >= kL2Joins, value(e, 12, 2)},
          {g12, 'G', "L2W", e >= kL2Joins, value(e, 12, 3)},
          {g15, 'G', "C1C", true, value(e, 15, 0)},
          {g15, 'G', "L1C", false, 0.0},
          {g15, 'G', "D1W", e >= kGlonassJoins, -(500.0 + e)},
          {g15, 'G', "C2W", false, 0.0},
          {r05, 'R', "C1C", true, value(e, 5, 0)},
          {r05, 'R', "S1C", true, 50.0},
      };
      for (const auto& row : rows) {
        // The last two rows have no satellite before GLONASS joins, which the check above has
        // already confirmed as right.
        if (row.sat == nullptr) continue;
        const rinex_test::ObsValue& v = row.sat->values[static_cast<std::size_t>(f.index(row.system, row.code))];
        // Checks the blanks as strictly as the values: a number moved by one field shows up as a
        // value where none is expected.
        ASSERT_EQ(v.present, row.present) << row.code << " epoch " << e << (gzip ? " gzip" : "");
        if (row.present) {
          ASSERT_DOUBLE_EQ(v.value, row.value) << row.code << " epoch " << e;
        }
      }
    }
  }
}

TEST(RinexWriters, AFolderThatGoesAwayIsReportedAndTheFilesCompletedStay) {
  ScratchDir dir;
  const std::string folder = dir.file("out"), moved = dir.file("moved");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  Settings s = settings_for(dir);
  s.dir = folder;
  s.period = 60.0;
  ObsWriter w(s, 0);
  const std::vector<Sat> sats = {{7, {{0, 22000000.0, 115000000.0, 100.0, 40.0f, 0}}}};
  feed(w, BlockKind::Obs, epoch_block(10, sats));
  // The first epoch of the second minute closes the first file and starts the records of the
  // second.
  feed(w, BlockKind::Obs, epoch_block(70, sats));  // completes the first file
  ASSERT_TRUE(w.ok()) << w.error();
  // A file that is open stays writable when its folder is renamed, so the loss shows only when the
  // second file has to be completed under its path.
  ASSERT_EQ(std::rename(folder.c_str(), moved.c_str()), 0);
  feed(w, BlockKind::Obs, epoch_block(130, sats));  // the second file cannot be completed
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.error().find("cannot write " + folder + "/"), 0u) << w.error();
  EXPECT_EQ(w.error().find('\n'), std::string::npos);
  // After the error the writer must still accept blocks and end() without failing in another way;
  // a caller may notice the error late.
  feed(w, BlockKind::Obs, epoch_block(190, sats));
  w.end(RunSummary());
  const std::vector<std::string> left = files_in(moved);
  ASSERT_EQ(left.size(), 2u);  // the completed file, and the records of the second
  // The name comes from the writer's own list, whose first entry is the file completed before the
  // folder moved.
  const rinex_test::ObsFile f = rinex_test::read_obs(read_file(moved + "/" + w.files().at(0)));
  EXPECT_TRUE(f.problems.empty());
  EXPECT_EQ(f.epochs.size(), 1u);

  std::string error;
  EXPECT_FALSE(greis_host::rinex::RinexFile::check_folder(dir.file("none"), error));
  EXPECT_EQ(error.find("cannot write to " + dir.file("none")), 0u) << error;
  // The completed file serves as a path that exists but is not a folder, and must be told apart
  // from one that does not exist.
  EXPECT_FALSE(greis_host::rinex::RinexFile::check_folder(moved + "/" + w.files().at(0), error));
  EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

TEST(RinexNavWriter, GpsRecordHoldsTheEphemerisInTheFormatsUnits) {
  KeplerData k = gps_ephemeris(30, 0.0);
  k.time = 603000.0;  // sent at the end of the week before
  // The reader expects a header, so the record is put behind the shortest one possible.
  const rinex_test::NavFile f = rinex_test::read_nav(kEndOfHeader + greis_host::rinex::format_gps_record(k));
  EXPECT_TRUE(f.problems.empty()) << f.problems.front();
  ASSERT_EQ(f.records.size(), 1u);
  const rinex_test::NavRecord& r = f.records[0];
  EXPECT_EQ(r.system, 'G');
  EXPECT_EQ(r.number, 30);
  EXPECT_DOUBLE_EQ(r.t, kWeek * kWeekSeconds);
  // In record order. An index of 1 stands for an accuracy of 3.4 m, the root of a is taken, and
  // the sending time of 603000 becomes 603000 - 604800 = -1800, because it lies in the week before
  // toe.
  const double expected[] = {
      k.af0, k.af1, k.af2,    89,    k.crs, k.delta_n, k.m0,    k.cuc,       k.e,     k.cus, std::sqrt(k.a),
      0.0,   k.cic, k.omega0, k.cis, k.i0,  k.crc,     k.omega, k.omega_dot, k.i_dot, 0.0,   kWeek,
      0.0,   3.4,   0.0,      k.tgd, 345,   -1800.0,   4.0};
  // The values are compared by position below, so the counts have to agree first.
  ASSERT_EQ(r.values.size(), sizeof expected / sizeof expected[0]);
  for (std::size_t i = 0; i < r.values.size(); ++i)
    EXPECT_NEAR(r.values[i], expected[i], 5e-13 * std::max(1.0, std::fabs(expected[i]))) << "value " << i;
  // The accuracy in metres from the index; an index without a value: the worst.
  for (const auto& row :
       std::vector<std::pair<int, double>>{{0, 2.4}, {6, 24.0}, {14, 6144.0}, {15, 6144.0}, {-1, 6144.0}}) {
    k.ura = row.first;
    const auto g = rinex_test::read_nav(kEndOfHeader + greis_host::rinex::format_gps_record(k));
    ASSERT_EQ(g.records.size(), 1u);
    EXPECT_DOUBLE_EQ(g.records[0].values[23], row.second) << row.first;
  }
}

TEST(RinexNavWriter, GlonassRecordIsInUtcWithTheFramesTimeOfWeek) {
  // Reference time 00:15:18 GPS on Sunday = 00:15:00 UTC.
  const GlonassEph g = glonass_ephemeris(9, static_cast<std::uint32_t>(kWeek * kWeekSeconds + 918));
  const rinex_test::NavFile f = rinex_test::read_nav(kEndOfHeader + greis_host::rinex::format_glonass_record(g, 18));
  EXPECT_TRUE(f.problems.empty()) << f.problems.front();
  ASSERT_EQ(f.records.size(), 1u);
  const rinex_test::NavRecord& r = f.records[0];
  EXPECT_EQ(r.system, 'R');
  EXPECT_EQ(r.number, 9);
  // The reference time of 918 s less 18 leap seconds is 900 s, a quarter of an hour into the UTC
  // week.
  EXPECT_DOUBLE_EQ(r.t, kWeek * kWeekSeconds + 900.0);
  // The frame began at 00:00:00 UTC: the start of the UTC week.
  const double expected[] = {-g.clock_term2, g.clock_term3, 0.0,         g.x / 1000,    g.vx / 1000,
                             g.ax / 1000.0,  0.0,           g.y / 1000,  g.vy / 1000,   g.ay / 1000.0,
                             -3.0,           g.z / 1000,    g.vz / 1000, g.az / 1000.0, 2.0};
  // The third value is the frame's time: 10800 s Moscow time less three hours is 0. The positions,
  // velocities and accelerations are divided by 1000 for kilometres.
  ASSERT_EQ(r.values.size(), sizeof expected / sizeof expected[0]);
  for (std::size_t i = 0; i < r.values.size(); ++i)
    EXPECT_NEAR(r.values[i], expected[i], 5e-13 * std::max(1.0, std::fabs(expected[i]))) << "value " << i;
  // A frame begun before the week's start is counted back from it.
  GlonassEph early = g;
  early.time_value = 9900;  // 02:45 Moscow time: 23:45 UTC of the day before
  const auto e = rinex_test::read_nav(kEndOfHeader + greis_host::rinex::format_glonass_record(early, 18));
  ASSERT_EQ(e.records.size(), 1u);
  // The result is -900 and not 603900, so the frame time stays next to the record's own time
  // across the change of week.
  EXPECT_DOUBLE_EQ(e.records[0].values[2], -900.0);
}

TEST(RinexNavWriter, EachEphemerisOnceAndTheParametersInTheHeader) {
  ScratchDir dir;
  NavWriter w(settings_for(dir), 0);
  IONOT iono;
  // Each coefficient is a different multiple, so a wrong order within a line is seen.
  for (int i = 0; i < 4; ++i) {
    iono.alpha[i] = 1.0245e-08 * (i + 1);
    iono.beta[i] = 90112.0 * (i + 1);
  }
  UTCT utc;
  utc.a0 = -9.3e-10;
  utc.a1 = -3.55e-15;
  utc.tot = 589824;
  utc.wnt = kWeek;
  utc.dt_ls = 18;
  utc.dt_lsf = 18;
  utc.wn_lsf = 1929;
  utc.dn = 7;
  feed(w, BlockKind::Obs, epoch_block(5.0, {{1, {{0, 2e7, 1e8, 1.0, 40.0f, 0}}}}));
  const KeplerData a = gps_ephemeris(3, 7200.0);
  // Differs from the first in the IODE alone and must still be kept as a record of its own;
  // satellite and time do not suffice to recognise a repeat.
  KeplerData b = a;
  b.iode = 90;  // a new upload for the same time
  const GlonassEph ga = glonass_ephemeris(4, static_cast<std::uint32_t>(kWeek * kWeekSeconds + 918));
  GlonassEph gb = ga;
  gb.ref_time += 1800;
  for (int repeat = 0; repeat < 3; ++repeat) {
    feed(w, BlockKind::Eph, new RawEphBlock(&a));
    feed(w, BlockKind::EphGlo, new RawEphGloBlock(&ga));
    feed(w, BlockKind::Iono, new IonoRawBlock(&iono));
    feed(w, BlockKind::Utc, new UTCTimeBlock(&utc));
  }
  feed(w, BlockKind::Eph, new RawEphBlock(&b));
  feed(w, BlockKind::EphGlo, new RawEphGloBlock(&gb));
  // The first ephemeris once more, after a newer one for the same satellite. Remembering only the
  // latest for each satellite would write it a second time.
  feed(w, BlockKind::Eph, new RawEphBlock(&a));
  w.end(RunSummary());
  ASSERT_TRUE(w.ok()) << w.error();
  ASSERT_EQ(w.files().size(), 1u);
  EXPECT_EQ(w.files()[0], "TEST00XXX_R_20201660000_00U_MN.rnx");
  const rinex_test::NavFile f = rinex_test::read_nav(read_file(dir.file(w.files()[0])));
  EXPECT_TRUE(f.problems.empty()) << f.problems.front();
  // Two for GPS and two for GLONASS, out of three rounds of repeats and the three blocks after
  // them.
  EXPECT_EQ(f.records.size(), 4u);
  EXPECT_EQ(f.header.first("RINEX VERSION / TYPE").substr(0, 41), "     3.04           N: GNSS NAV DATA    M");
  const std::vector<std::string> ionosphere = f.header.all("IONOSPHERIC CORR");
  ASSERT_EQ(ionosphere.size(), 2u);
  // Four fields of 12 columns with four decimals: 1.0245e-08 and its multiples by 2, 3 and 4.
  EXPECT_EQ(rinex_test::trim(ionosphere[0]), "GPSA   1.0245E-08  2.0490E-08  3.0735E-08  4.0980E-08");
  EXPECT_EQ(rinex_test::trim(ionosphere[1]), "GPSB   9.0112E+04  1.8022E+05  2.7034E+05  3.6045E+05");
  // The first term fills 17 columns and the second 16, so a negative second term follows without a
  // blank. A reader has to cut this line by columns, not at spaces.
  EXPECT_EQ(rinex_test::trim(f.header.first("TIME SYSTEM CORR")), "GPUT -9.3000000000E-10-3.550000000E-15 589824 2110");
  EXPECT_EQ(rinex_test::trim(f.header.first("LEAP SECONDS")), "18    18  1929     7");
}

}  // namespace
