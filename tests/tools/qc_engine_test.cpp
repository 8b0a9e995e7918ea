// The quality check's engine on epochs built directly: satellites whose
// ranges, ionosphere, multipath, slips and missing values are known exactly,
// so that every figure has one right answer.
#include "tools/greis-host/decoder_reports.h"
#include "tools/greis-host/qc_engine.h"
#include "tools/greis-host/qc_html.h"
#include "tools/greis-host/qc_output.h"
#include "tools/greis-host/summary.h"
#include "tools/greis-host/qc_report.h"
#include "tools/greis-host/whole_file.h"

#include "platform/host/raw_obs_block.h"
#include "tests/tools/json_lite.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <memory>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Every allocation of this test program is counted, so that a test can tell
// that feeding epochs allocates nothing.
namespace {
// Counts over the whole program, GoogleTest's own allocations included, so only the difference
// between two readings means anything.
std::atomic<long long> g_allocations{0};
}  // namespace

// Not inlined: the compiler would then pair a known operator new with free.
__attribute__((noinline)) void* operator new(std::size_t n) {
  ++g_allocations;
  // malloc(0) may return null, which would look like a failure here, while operator new has to
  // give a valid pointer for size zero; hence at least one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Both forms of delete are replaced along with new: the memory comes from malloc and must go back
// through free, whichever form the compiler calls.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace greis_host {
namespace {

constexpr double kC = 299792458.0;
// Events carry seconds counted through the weeks, so an event t seconds into a test is at
// kWeekStart + kT0 + t. The 2110 must match the week that make_epoch sets.
constexpr double kWeekStart = 2110 * 604800.0;
constexpr double kT0 = 3600.0;  // seconds of week of the first epoch

// The jump in cycles and the receiver's mark are independent, so a test can have a slip without a
// mark or a mark without a slip.
struct Slip {
  double t;
  double dn1, dn2;  // cycles added to L1 and L2 from t on
  bool marked;      // the receiver sets its loss-of-lock mark
};

// One satellite of a made-up sky.
struct SatModel {
  // Numbers up to 37 use the GPS frequencies; above that the satellite is GLONASS, with slot
  // number - 37. The channel matters for GLONASS only.
  int number = 5;
  int channel = 0;       // GLONASS frequency channel
  double el0 = 30.0;     // degrees at t = 0
  double el_rate = 0.0;  // degrees per second
  double mp_ca = 0.0;    // C/A code multipath: +mp, -mp on alternate epochs
  double mp_p2 = 0.0;
  Slip slip{-1.0, 0.0, 0.0, false};  // none before t = 0
  // Compared with the epoch time for exact equality, so the entries must be times that are really
  // fed.
  std::vector<double> no_values;     // epochs at which it is listed without values
  double outlier_at = -1.0;          // one epoch of wild codes
  double range_rate = 300.0;         // m/s

  double f1() const { return number <= 37 ? 1575.42e6 : 1602.0e6 + channel * 0.5625e6; }
  double f2() const { return number <= 37 ? 1227.60e6 : 1246.0e6 + channel * 0.4375e6; }
  double el(double t) const { return el0 + el_rate * t; }
};

// A step lasts from t on, and steps add up: with +1 ms at 50 and -2 ms at 120, the clock is off by
// -1 ms from 120 on.
struct ClockStep {
  double t;
  int ms;
};

// Builds the block of epoch t (seconds since the first epoch).
RawObsBlock* make_epoch(double t, const std::vector<SatModel>& sats, const std::vector<ClockStep>& steps = {}) {
  auto* b = new RawObsBlock;
  b->SetWeek(2110);
  b->SetSec(kT0 + t);
  const int types[3] = {0, 1, 2};
  b->SetObsTypes(3, types);
  b->SetDualFrequencyFlag(true);
  b->SetSatelliteCount(static_cast<int>(sats.size()));
  // In metres: one millisecond is 299792.458 m of range.
  double clock = 0.0;  // m
  for (const ClockStep& c : steps)
    if (t >= c.t) clock += c.ms * 1e-3 * kC;
  for (std::size_t i = 0; i < sats.size(); ++i) {
    const SatModel& s = sats[i];
    const int j = static_cast<int>(i);
    b->SetSatellite(j, s.number);
    b->SetChannel(j, j);
    // Whole degrees, as in the records; tests that count epochs above the mask round in the same
    // way.
    b->SetElevation(j, std::round(s.el(t)));
    b->SetAzimuth(j, 120.0 + 0.01 * t);
    bool empty = false;
    for (double e : s.no_values) empty = empty || e == t;
    if (empty) {
      // The satellite stays in the list with its elevation but gets no code, phase, Doppler or
      // SNR. An epoch left out altogether is the other kind of gap, made by run().
      for (int k = 0; k < 3; ++k) b->SetLossOfLock(j, k, 255);
      continue;
    }
    const double l1 = kC / s.f1(), l2 = kC / s.f2();
    // The clock is part of the range, so a step moves codes and phases by the same distance and
    // must not look like a slip.
    const double rho = 2.2e7 + s.range_rate * t + clock;
    // The ionosphere grows slowly, by 0.2 mm each second on L1, and goes with the inverse square
    // of the frequency. At t = 0 a GPS satellite has 3.0 m on L1 and 4.94 m on L2.
    const double i1 = 3.0 + 2.0e-4 * t, i2 = i1 * (s.f1() / s.f2()) * (s.f1() / s.f2());
    // The sign alternates between even and odd seconds, so an arc with as many of each has mean
    // zero and an rms equal to the injected value. Epochs an even number of seconds apart would
    // all get the same sign, and the arc mean would swallow the multipath.
    const double sign = static_cast<long long>(t) % 2 == 0 ? 1.0 : -1.0;
    const double wild = t == s.outlier_at ? 40.0 : 0.0;
    double n1 = 1000.0, n2 = -2000.0;
    // The first epoch is marked as an acquisition; a slip's mark is set further down for its own
    // epoch only.
    int lli = t == 0.0 ? 1 : 0;
    // The added cycles stay for all later epochs, as a real slip does, unlike the wild codes of a
    // single epoch.
    if (s.slip.t >= 0.0 && t >= s.slip.t) {
      n1 += s.slip.dn1;
      n2 += s.slip.dn2;
    }
    if (t == s.slip.t && s.slip.marked) lli = 1;
    const double code[3] = {rho + i1 + s.mp_ca * sign + wild, rho + i1 + s.mp_ca * sign + wild,
                            rho + i2 + s.mp_p2 * sign + wild};
    // In cycles, with the ionosphere's sign opposite to the codes'. The second L1 phase is a
    // quarter cycle off the first, a constant that must not count as a slip.
    const double phase[3] = {(rho - i1) / l1 + n1, (rho - i1) / l1 + n1 + 0.25, (rho - i2) / l2 + n2};
    for (int k = 0; k < 3; ++k) {
      b->SetCode(j, k, code[k]);
      b->SetPhase(j, k, phase[k]);
      // Negative for a growing range, and in cycles of the band's own wavelength: index 2 is on
      // L2, the others on L1.
      b->SetDoppler(j, k, -s.range_rate / (k == 2 ? l2 : l1));
      b->SetSnr(j, k, static_cast<float>(30.0 + 0.3 * s.el(t)));
      b->SetLossOfLock(j, k, lli);
    }
  }
  return b;
}

// The block is released as soon as the engine has taken the epoch, so each call leaves nothing
// behind for the test to free.
void feed(QcEngine& qc, double t, const std::vector<SatModel>& sats, const std::vector<ClockStep>& steps = {}) {
  RawObsBlock* b = make_epoch(t, sats, steps);
  qc.epoch(*b);
  b->Release();
}

// Feeds epochs 0 to epochs - 1 and then finishes the engine. Times in skip are not fed at all and
// are matched exactly, so they have to be multiples of the interval.
void run(QcEngine& qc, int epochs, const std::vector<SatModel>& sats, double interval = 1.0,
         const std::vector<double>& skip = {}) {
  for (int k = 0; k < epochs; ++k) {
    const double t = k * interval;
    bool skipped = false;
    for (double s : skip) skipped = skipped || s == t;
    if (!skipped) feed(qc, t, sats);
  }
  qc.finish();
}

TEST(QcEngine, CleanRisingPassIsCompleteWithoutSlipsAndItsMultipathIsTheInjectedOne) {
  SatModel s;
  s.el0 = 5.0;
  s.el_rate = 0.05;  // 5 to 35 degrees in 600 s
  s.mp_ca = 0.5;
  s.mp_p2 = 0.8;
  QcEngine qc;
  run(qc, 600, {s});
  const QcSatellite& q = qc.satellite(5);
  // Rounded elevation reaches 10 at 9.5 degrees, that is at t = 90, so 510 epochs are expected and
  // 90 lie below the mask.
  long long above = 0;
  for (int k = 0; k < 600; ++k) above += std::round(s.el(k)) >= 10.0;
  EXPECT_EQ(q.expected, above);
  EXPECT_EQ(q.below_mask, 600 - above);
  for (int b = 0; b < kQcBands; ++b) EXPECT_EQ(q.have[b], above) << qc_band_name(b);
  EXPECT_DOUBLE_EQ(q.completeness(0), 100.0);
  EXPECT_EQ(q.slips, 0);
  EXPECT_EQ(q.receiver_only, 0);
  EXPECT_EQ(q.lli[0], 1);  // the first epoch's acquisition
  // The codes swing by 0.5 m and 0.8 m about their mean, so the rms is the injected value itself.
  EXPECT_NEAR(q.mp_rms(0), 0.5, 1e-3);
  EXPECT_NEAR(q.mp_rms(1), 0.8, 1e-3);
  EXPECT_EQ(q.gaps, 0);
  EXPECT_EQ(qc.epochs(), 600);
  EXPECT_DOUBLE_EQ(qc.interval(), 1.0);
  EXPECT_EQ(qc.missing_epochs(), 0);
  // The elevation averages 20 degrees over the whole pass, which gives 36. Over the epochs above
  // the mask alone it would be about 22 degrees and 36.7, so this also checks that the mean takes
  // in the epochs below the mask.
  EXPECT_NEAR(q.mean_snr(0), 30.0 + 0.3 * 20.0, 0.2);
}

// gf is the geometry-free test on the two phases and mw the wide-lane test, which uses the codes
// as well. Each is blind to some combinations of cycles, which is why the cases name the one that
// should respond.
struct SlipCase {
  const char* name;
  double dn1, dn2;
  bool marked;
  bool gf, mw;  // which test should find it
};

class QcSlips : public ::testing::TestWithParam<SlipCase> {};

TEST_P(QcSlips, AreFoundByTheTestThatCanSeeThemAndEndTheArc) {
  const SlipCase& c = GetParam();
  SatModel s;
  s.mp_ca = 0.3;
  // In the middle of the run: 300 epochs on either side leave each arc an even number, so the
  // alternating multipath still has mean zero.
  s.slip = Slip{300.0, c.dn1, c.dn2, c.marked};
  QcEngine qc;
  run(qc, 600, {s});
  const QcSatellite& q = qc.satellite(5);
  const bool found = c.gf || c.mw;
  // One slip even when both tests respond; the counts per test are kept apart.
  EXPECT_EQ(q.slips, found ? 1 : 0);
  EXPECT_EQ(q.slips_gf, c.gf ? 1 : 0);
  EXPECT_EQ(q.slips_mw, c.mw ? 1 : 0);
  // A mark that neither test confirms is not counted as a slip, but it is still kept as an event
  // and still ends the arc.
  EXPECT_EQ(q.receiver_only, c.marked && !found ? 1 : 0);
  ASSERT_EQ(q.slip_events.size(), found || c.marked ? 1u : 0u);
  if (!q.slip_events.empty()) {
    EXPECT_DOUBLE_EQ(q.slip_events[0].t, kWeekStart + kT0 + 300.0);
    EXPECT_EQ((q.slip_events[0].kind & kSlipReceiver) != 0, c.marked);
  }
  // Whatever the slip, the multipath is still the injected one: each arc's
  // ambiguities go with its mean.
  EXPECT_NEAR(q.mp_rms(0), 0.3, 1e-3);
  EXPECT_EQ(q.arcs, found || c.marked ? 2 : 1);
}

// One cycle on L1 alone moves the geometry-free phase by 19.0 cm. One on both bands moves it by
// 5.4 cm and leaves the wide lane, the difference of the two, unchanged.
INSTANTIATE_TEST_SUITE_P(Kinds, QcSlips,
                         ::testing::Values(SlipCase{"none", 0, 0, false, false, false},
                                           SlipCase{"receiver_mark_only", 0, 0, true, false, false},
                                           SlipCase{"l1_one_cycle", 1, 0, false, true, false},
                                           SlipCase{"both_one_cycle", 1, 1, false, true, false},
                                           // 9 and 7 cycles move the geometry-free phase by 8 mm only.
                                           SlipCase{"wide_lane_two_cycles", 9, 7, false, false, true},
                                           SlipCase{"wide_lane_marked", 9, 7, true, false, true},
                                           // 77 and 60: geometry-free invisible (10 microns), 17 wide-lane cycles.
                                           SlipCase{"wide_lane_seventeen", 77, 60, false, false, true},
                                           SlipCase{"large", 123456, -98765, true, true, true}),
                         [](const ::testing::TestParamInfo<SlipCase>& i) { return std::string(i.param.name); });

// All three codes are 40 m off for one epoch while the phases run on undisturbed. A slip would
// last, so a single deviation must not be taken for one.
TEST(QcEngine, OneWildCodeValueIsAnOutlierNotASlip) {
  SatModel s;
  s.mp_ca = 0.3;
  s.outlier_at = 200.0;
  QcEngine qc;
  run(qc, 400, {s});
  const QcSatellite& q = qc.satellite(5);
  EXPECT_EQ(q.slips, 0);
  // The wild epoch is left out of the multipath.
  EXPECT_NEAR(q.mp_rms(0), 0.3, 1e-3);
}

// Of 300 epochs, three are listed without values and one is not fed, so 296 have values. The two
// kinds of loss give one gap each, and the pass falls into three spans: 0 to 99, 103 to 199 and
// 201 to 299.
TEST(QcEngine, MissingValuesInsideAPassAreExpectedAndCountAsGaps) {
  SatModel s;
  s.el0 = 40.0;
  s.no_values = {100.0, 101.0, 102.0};  // listed without values
  QcEngine qc;
  run(qc, 300, {s}, 1.0, {200.0});  // and one epoch missing altogether
  const QcSatellite& q = qc.satellite(5);
  EXPECT_EQ(q.expected, 300);
  EXPECT_EQ(q.have[0], 296);
  EXPECT_EQ(q.gaps, 2);
  ASSERT_EQ(q.gap_events.size(), 2u);
  // The ends of a gap are the epochs with values on either side of it, 99 and 103 here.
  EXPECT_DOUBLE_EQ(q.gap_events[0].start, kWeekStart + kT0 + 99.0);
  EXPECT_DOUBLE_EQ(q.gap_events[0].end, kWeekStart + kT0 + 103.0);
  // Counts the lost epochs and not the distance between the ends, which would be 4 and 2 seconds.
  EXPECT_DOUBLE_EQ(q.gap_seconds, 3.0 + 1.0);
  // Only the epoch at 200 is missing for the station; those at 100 to 102 were there, though
  // without this satellite's values.
  EXPECT_EQ(qc.missing_epochs(), 1);
  ASSERT_EQ(qc.epoch_gaps().size(), 1u);
  EXPECT_EQ(q.spans.size(), 3u);
  // The ambiguities are the same after the gaps, so a gap by itself must not be taken for a slip.
  EXPECT_EQ(q.slips, 0);
}

// The satellite is away from 99 to 7300, over two hours. That is a new pass and not a gap, so only
// the 100 epochs at each end are expected.
TEST(QcEngine, ASatelliteAwayForLongerThanAPassGapIsNotExpectedMeanwhile) {
  SatModel s;
  s.el0 = 40.0;
  QcEngine qc;
  for (int k = 0; k < 100; ++k) feed(qc, k, {s});
  // Other satellites keep the epochs going; this one is back two hours later.
  SatModel other;
  other.number = 7;
  for (int k = 100; k < 7300; k += 30) feed(qc, k, {other});
  for (int k = 7300; k < 7400; ++k) feed(qc, k, {s, other});
  qc.finish();
  EXPECT_EQ(qc.satellite(5).expected, 200);
  EXPECT_EQ(qc.satellite(5).gaps, 0);
  EXPECT_EQ(qc.satellite(5).spans.size(), 2u);
}

TEST(QcEngine, BelowTheMaskNothingIsExpectedAndTheMaskIsASetting) {
  SatModel s;
  s.el0 = 8.0;
  // At 8 degrees a mask of 5 expects all 50 epochs and a mask of 10 none. Completeness is then
  // nothing out of nothing and has to be NaN, not zero or a hundred percent.
  for (const double mask : {5.0, 10.0}) {
    QcSettings settings;
    settings.elevation_mask = mask;
    QcEngine qc(settings);
    run(qc, 50, {s});
    EXPECT_EQ(qc.satellite(5).expected, mask <= 8.0 ? 50 : 0) << mask;
    EXPECT_TRUE(std::isnan(qc.satellite(5).completeness(0)) == (mask > 8.0)) << mask;
  }
}

TEST(QcEngine, GlonassWavelengthsComeFromTheEphemerisOrFromTheData) {
  SatModel s;
  s.number = 37 + 9;
  s.channel = -3;
  s.mp_ca = 0.4;
  s.range_rate = -450.0;
  // A new engine each time, so the second run cannot use the channel given in the first and has to
  // work it out from the observations.
  for (const bool from_ephemeris : {true, false}) {
    QcEngine qc;
    // Takes the GLONASS slot, 9, and not the satellite number, 46, under which the results are
    // read back.
    if (from_ephemeris) qc.glonass_channel(9, -3);
    run(qc, 900, {s});
    const QcSatellite& q = qc.satellite(s.number);
    EXPECT_TRUE(q.channel_known);
    EXPECT_EQ(q.glonass_channel, -3);
    // The range changes by 450 m each second, so the wavelength of a neighbouring channel would
    // make the phase drift from the code by about 0.16 m a second and spoil this figure.
    EXPECT_NEAR(q.mp_rms(0), 0.4, 1e-3) << from_ephemeris;
    EXPECT_EQ(q.slips, 0);
  }
}

TEST(QcEngine, ClockStepsAreFoundInTheRangesAndTheDecodersReportIsTaken) {
  SatModel a, b, c;
  b.number = 12;
  c.number = 40;
  // Two GPS satellites and GLONASS slot 3: a clock step is common to both systems.
  const std::vector<SatModel> sats = {a, b, c};
  const std::vector<ClockStep> steps = {{50.0, 1}, {120.0, -2}};
  QcEngine qc;
  qc.glonass_channel(3, 0);
  ReportRecord report{};
  std::strcpy(report.file, "DECODE\\JAVAD_Base");
  report.line = 1661;
  report.status = ST_WARNING;
  report.has_code = true;
  report.code = 62;
  report.message = -1;
  std::strcpy(report.text, "-2 ms jump on 2 of 3 sats detected at 01:02:00.000.");
  for (int k = 0; k < 200; ++k) {
    // The report goes in just before the epoch it speaks of. Its time, 01:02:00, is 3720 s of the
    // week, the epoch at t = 120.
    if (k == 120) qc.report(report);
    feed(qc, k, sats, steps);
  }
  qc.finish();
  const auto& j = qc.clock_jumps();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_DOUBLE_EQ(j[0].t, kWeekStart + kT0 + 50.0);
  EXPECT_EQ(j[0].ms, 1);
  EXPECT_TRUE(j[0].in_data);
  // The first step has no report, so it was found from the ranges alone; the second is in the
  // ranges and reported, and must come out as one entry and not two.
  EXPECT_FALSE(j[0].reported);
  EXPECT_EQ(j[1].ms, -2);
  EXPECT_TRUE(j[1].reported);
  EXPECT_EQ(qc.clock_jumps_reported(), 1);
  // Code and phase step together: no slip.
  EXPECT_EQ(qc.totals(-1).slips, 0);
}

TEST(QcEngine, DecoderReportsAreToldApartBySourceAndLine) {
  struct Row {
    const char* file;
    int line, message, code;
    const char* text;
    DecoderReport kind;
    int ms;
  } rows[] = {
      {"DECODE\\JAVAD_Base", 1247, 2008, 47, "Incomplete epoch", DecoderReport::kIncompleteEpoch, 0},
      {"DECODE\\JAVAD_Base", 1247, 2009, 47, "other message there", DecoderReport::kOther, 0},
      {"DECODE\\JAVAD_Base", 999, -1, -1, "Receiving \"rc\"-Record twice", DecoderReport::kRecordTwice, 0},
      {"DECODE\\JAVAD_Base", 1661, -1, 62, "3 ms jump on 5 of 8 sats detected at x.", DecoderReport::kClockJump, 3},
      {"DECODE\\JAVAD_Base", 1661, -1, 62, "garbled", DecoderReport::kClockJump, 0},
      {"DECODE\\DECODER", 999, -1, -1, "same line elsewhere", DecoderReport::kOther, 0},
  };
  QcEngine qc;
  for (const Row& r : rows) {
    ReportRecord rec{};
    std::strcpy(rec.file, r.file);
    rec.line = r.line;
    rec.message = r.message;
    // In the table a negative code stands for a record without one.
    rec.has_code = r.code >= 0;
    rec.code = r.code >= 0 ? r.code : 0;
    std::strcpy(rec.text, r.text);
    EXPECT_EQ(classify_report(rec), r.kind) << r.text;
    EXPECT_EQ(clock_jump_ms(rec), r.ms) << r.text;
    qc.report(rec);
  }
  EXPECT_EQ(qc.discarded_incomplete(), 1);
  EXPECT_EQ(qc.discarded_twice(), 1);
}

TEST(QcEngine, EpochsOutOfOrderAreCountedAndSkipped) {
  SatModel s;
  QcEngine qc;
  // The second 2.0 and the 1.5 do not move time forward and are skipped. 3.0 follows on from 2.0,
  // so four epochs count and two are out of order.
  for (double t : {0.0, 1.0, 2.0, 2.0, 1.5, 3.0}) feed(qc, t, {s});
  qc.finish();
  EXPECT_EQ(qc.epochs(), 4);
  EXPECT_EQ(qc.out_of_order(), 2);
  EXPECT_EQ(qc.satellite(5).expected, 4);
}

TEST(QcEngine, SatellitesOutsideTheNumberingAndEmptyBlocksAreIgnored) {
  SatModel bad;
  bad.number = 99;
  QcEngine qc;
  run(qc, 10, {bad});
  EXPECT_EQ(qc.totals(-1).satellites, 0);
  // The epochs themselves still count although none of their satellites can be used.
  EXPECT_EQ(qc.epochs(), 10);
  std::string text, json;
  // Both writers have to cope with an engine that has no satellite at all, where a mean or a
  // percentage has nothing to divide by.
  qc_text(qc, QcHeading{"x", ""}, text);
  qc_json(qc, QcHeading{"x", ""}, json);
  EXPECT_NE(text.find("station"), std::string::npos);
  EXPECT_TRUE(json_lite::parse(json).valid());
}

// Blocks and engine are built before the counter is read, so only epoch() runs in between. Keep
// anything else that might allocate out of that loop.
TEST(QcEngine, FeedingEpochsAllocatesNothing) {
  std::vector<SatModel> sats(12);
  for (std::size_t i = 0; i < sats.size(); ++i) {
    // Eight GPS satellites, 1 to 8, and four GLONASS ones, 45 to 48, which get channels 0 to 3 on
    // the next line.
    sats[i].number = static_cast<int>(i < 8 ? 1 + i : 37 + i);
    sats[i].channel = static_cast<int>(i) - 8;
    sats[i].mp_ca = 0.3;
    sats[i].el_rate = 0.001;
    // One satellite slips each second from 500 to 511, all of them marked, so that storing events
    // is part of what is measured.
    sats[i].slip = Slip{500.0 + static_cast<double>(i), 3, 1, true};
  }
  std::vector<RawObsBlock*> blocks;
  for (int k = 0; k < 3000; ++k) blocks.push_back(make_epoch(k, sats));
  auto qc = std::make_unique<QcEngine>();
  // Enough epochs that every series has thinned once.
  const long long before = g_allocations.load();
  for (RawObsBlock* b : blocks) qc->epoch(*b);
  EXPECT_EQ(g_allocations.load() - before, 0);
  for (RawObsBlock* b : blocks) b->Release();
  // Shows that the slips were really met; otherwise the zero above would say nothing about
  // recording them.
  EXPECT_GT(qc->totals(-1).slips, 0);
}

// Each value is its own index, so the values kept show which points survived the thinning and the
// difference between neighbours is the stride.
TEST(QcSeries, StaysWithinItsCapacityKeepingTheFirstPointAndTheOrder) {
  QcSeries<int, 8> series;
  for (int i = 0; i < 1000; ++i) series.add(i);
  // Fatal, because the stride below is read from the first two points.
  ASSERT_GT(series.size(), 3u);
  ASSERT_LE(series.size(), 8u);
  EXPECT_EQ(series[0], 0);
  for (std::size_t i = 1; i < series.size(); ++i) EXPECT_GT(series[i], series[i - 1]);
  // Evenly thinned: the points are one stride apart.
  const int stride = series[1] - series[0];
  for (std::size_t i = 1; i < series.size(); ++i) EXPECT_EQ(series[i] - series[i - 1], stride);
}

// A small engine with one of everything, for the writers.
QcEngine& sample_engine() {
  // Built at the first call and shared by the tests that follow, whatever their order, so they may
  // only read it; feeding it more epochs would change the figures of the others.
  static QcEngine qc = [] {
    QcEngine e;
    SatModel a, b;
    a.mp_ca = 0.5;
    a.el0 = 20.0;
    a.el_rate = 0.01;
    // The slip at 200, the lost epoch at 300 and the clock step at 400 lie well apart, so each
    // gives one event of its own.
    a.slip = Slip{200.0, 1, 1, true};
    a.no_values = {300.0};
    b.number = 37 + 4;
    b.channel = 2;
    b.el0 = 60.0;
    b.mp_ca = 0.2;
    e.glonass_channel(4, 2);
    for (int k = 0; k < 600; ++k) feed(e, k, {a, b}, {{400.0, 1}});
    e.finish();
    return e;
  }();
  return qc;
}

TEST(QcReport, JsonHoldsTheFiguresOfTheEngine) {
  std::string json;
  // The quotes in the name check the escaping: the parsed value has to be the name as given.
  qc_json(sample_engine(), QcHeading{"in \"put\".jps", "ST01"}, json);
  ASSERT_EQ(json.back(), '\n');
  EXPECT_EQ(json.find('\n'), json.size() - 1);  // one line
  const json_lite::Value v = json_lite::parse(json);
  ASSERT_TRUE(v.valid()) << json;
  EXPECT_EQ(v["kind"].str(), "qc");
  EXPECT_EQ(v["input"].str(), "in \"put\".jps");
  EXPECT_EQ(v["epochs"].integer(), 600);
  ASSERT_EQ(v["satellites"].size(), 2u);
  const json_lite::Value& g = v["satellites"][0];
  EXPECT_EQ(g["sat"].str(), "G05");
  EXPECT_EQ(g["expected"].integer(), 600);
  EXPECT_EQ(g["have"][0].integer(), 599);
  EXPECT_EQ(g["slips"].integer(), 1);
  EXPECT_NEAR(g["mp1"].num(), 0.5, 1e-3);
  EXPECT_EQ(g["slip_events"].size(), 1u);
  EXPECT_EQ(g["gap_events"].size(), 1u);
  EXPECT_TRUE(g["glonass_channel"].is_null());
  EXPECT_EQ(v["satellites"][1]["glonass_channel"].integer(), 2);
  EXPECT_EQ(v["systems"].size(), 2u);
  // Two satellites with 600 epochs each; the lost epoch lowers have, not expected.
  EXPECT_EQ(v["station"]["expected"].integer(), 1200);
  ASSERT_EQ(v["clock_jumps"].size(), 1u);
  EXPECT_EQ(v["clock_jumps"][0]["ms"].integer(), 1);
  EXPECT_EQ(v["snr"][0]["by_elevation"].size(), 9u);
}

TEST(QcReport, TextLinesComeInTheirFixedOrder) {
  std::string text;
  qc_text(sample_engine(), QcHeading{"a.jps", ""}, text);
  const char* order[] = {"qc ",     "span ",         "epochs ",       "mask ",         "clock ",
                         "snr ",    "sat       G05", "sat       R04", "system    GPS", "system    GLONASS",
                         "station "};
  // The start of the line matched last. Searching from the character before it takes in that
  // line's own line break, so lines in between are allowed but a line that comes too early is not
  // found again.
  std::size_t at = 0;
  for (const char* prefix : order) {
    const std::size_t p = text.find(std::string("\n") + prefix, at == 0 ? 0 : at - 1);
    const bool first = at == 0 && text.rfind(prefix, 0) == 0;
    ASSERT_TRUE(first || p != std::string::npos) << prefix << "\n" << text;
    at = first ? 1 : p + 1;
  }
  // One cycle on both bands leaves the wide lane unchanged, so only the geometry-free test counts
  // it.
  EXPECT_NE(text.find("slips   1 (gf 1, mw 0)"), std::string::npos) << text;
  EXPECT_NE(text.find("slips, gaps"), std::string::npos) << text;  // G05's verdict
}

TEST(QcHtml, EveryPlotHasDataPointsAndThePageNeedsNothingFromElsewhere) {
  std::string page;
  qc_html(sample_engine(), QcHeading{"<b>&.jps", ""}, page);
  for (const char* plot : {"sky", "timeline", "snr", "mp1", "mp2", "clock"}) {
    // Looks only at the part from the plot's own attribute to the end of its drawing, so that the
    // points of a later plot cannot stand in for an empty one.
    const std::size_t start = page.find(std::string("data-plot=\"") + plot + "\"");
    ASSERT_NE(start, std::string::npos) << plot;
    const std::size_t end = page.find("</svg>", start);
    EXPECT_NE(page.substr(start, end - start).find("class=\"pt"), std::string::npos) << plot;
  }
  // Strict on purpose: any address fails, even one that a browser would never load.
  EXPECT_EQ(page.find("http"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<b>&"), std::string::npos);  // the name is escaped
  EXPECT_NE(page.find("&lt;b&gt;&amp;.jps"), std::string::npos);
  EXPECT_NE(page.find("@media print"), std::string::npos);
  EXPECT_NE(page.find("name=\"viewport\""), std::string::npos);
}

TEST(WholeFile, ReplacesTheFileWholeOrLeavesItAndSaysWhy) {
  greis_tools_test::ScratchDir dir;
  const std::string path = dir.file("page.html");
  std::string error;
  ASSERT_TRUE(write_whole_file(path, "first", error)) << error;
  // The same path again: an existing file has to be replaced, not refused or appended to.
  ASSERT_TRUE(write_whole_file(path, "second", error)) << error;
  EXPECT_EQ(greis_tools_test::read_file(path), "second");
  EXPECT_FALSE(write_whole_file(dir.file("missing/page.html"), "x", error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
  EXPECT_NE(error.find("missing/page.html"), std::string::npos);
  // No temporary file is left behind.
  const auto r = greis_tools_test::run("/bin/ls", {"-A", dir.file("")}, dir);
  EXPECT_EQ(r.out.find(".tmp"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace greis_host

namespace greis_host {
namespace {

// The output of the host loop, fed as the loop feeds it: a live check
// publishes a summary every minute of data, and the last one at the end.
TEST(QcOutput, PublishesEveryMinuteOfDataAndAtTheEnd) {
  greis_tools_test::ScratchDir dir;
  std::FILE* out = std::fopen(dir.file("out.txt").c_str(), "w+");
  ASSERT_NE(out, nullptr);
  QcOutputSettings settings;
  // In seconds of data, not of the clock on the wall, which lets the test run through minutes of
  // data at once.
  settings.update_every = 60.0;
  settings.html = dir.file("page.html");
  {
    // The inner block ends the output object's life before the file it writes to is closed.
    QcOutput qc(out, settings);
    RunInfo info;
    info.stations.push_back("live");
    info.inputs.push_back("tcp://x:1");
    qc.begin(info);
    SatModel s;
    for (int k = 0; k < 200; ++k) {
      RawObsBlock* b = make_epoch(k, {s});
      qc.block(0, BlockKind::Obs, *b);
      b->Release();
      // The first update falls due at 60 s of data, so by epoch 100 the page must have been
      // written.
      if (k == 100) {
        EXPECT_TRUE(greis_tools_test::exists(settings.html));  // already there before the end
      }
    }
    qc.end(RunSummary());
    EXPECT_TRUE(qc.ok()) << qc.error();
  }
  // Closed before it is read back, so that everything still buffered has reached the file.
  std::fclose(out);
  const std::string text = greis_tools_test::read_file(dir.file("out.txt"));
  // Updates at the minutes of data the epochs cross (3600 + 60, 120, 180 s of
  // the week), then the end.
  std::size_t summaries = 0;
  // Each summary has one station line. Searching on from p + 1 moves past the line just counted.
  for (std::size_t p = text.find("\nstation "); p != std::string::npos; p = text.find("\nstation ", p + 1)) ++summaries;
  EXPECT_EQ(summaries, 4u) << text;
  EXPECT_NE(text.find("expected 200 "), std::string::npos) << text;  // the last one holds every epoch
  // The check goes on unchanged by the updates: one arc all along.
  EXPECT_EQ(text.find("slips   1"), std::string::npos);
}

}  // namespace
}  // namespace greis_host

// The summary's and the page's lines come out whole at any length: a long
// input name is not cut to a buffer (a cut JSON line is no JSON at all).
TEST(QcAppend, WritesWhatPrintfWritesWholeAtAnyLength) {
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{10}, std::size_t{1022}, std::size_t{1023}, std::size_t{1024}, std::size_t{5000}}) {
    const std::string name(length, 'x');
    std::string out = "head:";
    // The text already in out has to stay, as "head:" shows. The lengths run from an empty name to
    // several kilobytes, with three neighbouring ones where an error by a single character would
    // show.
    greis_host::qc_append(out, "{\"input\":\"%s\",\"n\":%d}", name.c_str(), 42);
    EXPECT_EQ(out, "head:{\"input\":\"" + name + "\",\"n\":42}") << "length " << length;
  }
}
