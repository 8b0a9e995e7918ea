// Millisecond clock-jump vote over the C/A ranges of consecutive epochs, its
// report, and the allowance the integer phase makes for a jump.
#include "tests/decode/obs_stream_fixture.h"
#include "tests/support/case_names.h"

namespace {

using namespace obs_fixture;

constexpr int kJumpLine = 1661;
constexpr int kJumpCode = 62;
constexpr std::int32_t kMissing = 0x7FFFFFFF;
constexpr std::int32_t kMsUnits = 100000000;  // 1 ms in units of 1e-11 s

// 2015-07-23, 19:23:00 and 19:23:30 (receiver time of day in ms).
const std::string kDate = rd(2015, 7, 23);
constexpr std::uint32_t kFirstMs = 69780000;
constexpr std::uint32_t kSecondMs = 69810000;

const std::vector<unsigned> kEightGps = {3, 11, 4, 1, 14, 22, 19, 24};

std::vector<std::int32_t> base_ranges(std::size_t n) {
  std::vector<std::int32_t> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(rc_raw(0.068 + 0.0005 * static_cast<double>(i)));
  return v;
}

// Steps in units of 1e-11 s added to the base ranges; kMissing marks a
// missing range in the epoch concerned.
struct JumpCase {
  const char* name;
  std::vector<std::int32_t> before;  // per satellite: 0 = base, kMissing = missing
  std::vector<std::int32_t> step;    // per satellite: added in the second epoch, or kMissing
  int expected_jump;
  bool report;
  unsigned report_count;  // c of the report
};
void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }

class ClockJumpVote : public ::testing::TestWithParam<JumpCase> {};

TEST_P(ClockJumpVote, VotesAndReports) {
  const JumpCase& c = GetParam();
  StreamHarness h;
  const std::vector<std::int32_t> base = base_ranges(kEightGps.size());
  std::vector<std::int32_t> first = base, second = base;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (c.before[i] == kMissing) first[i] = kMissing;
    second[i] = c.step[i] == kMissing ? kMissing : base[i] + c.step[i];
  }
  h.feed(kDate + si(kEightGps) + rt(kFirstMs) + i4s("rc", first) + rt(kSecondMs) + i4s("rc", second));
  EXPECT_EQ(h.decoder.msJump, c.expected_jump);
  EXPECT_EQ(h.log.count_line(kJumpLine), c.report ? 1 : 0) << h.log.dump();
  if (c.report) {
    const Report* r = h.log.first_line(kJumpLine);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->file, "DECODE\\JAVAD_Base");
    EXPECT_EQ(r->status, ST_WARNING);
    EXPECT_TRUE(r->has_code);
    EXPECT_EQ(r->code, kJumpCode);
    const std::string expected = std::to_string(c.expected_jump) + " ms jump on " + std::to_string(c.report_count) +
                                 " of 8 sats detected at 2015-07-23 19:23:30.000.";
    EXPECT_EQ(r->text, expected);
  }
}

const std::int32_t M = kMsUnits;
const std::int32_t X = kMissing;

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockJumpVote,
    ::testing::Values(JumpCase{"AllPlusOne", {0, 0, 0, 0, 0, 0, 0, 0}, {M, M, M, M, M, M, M, M}, 1, false, 0},
                      JumpCase{"FiveOfEight", {0, 0, 0, 0, 0, 0, 0, 0}, {M, 0, M, 0, M, M, 0, M}, 1, true, 5},
                      JumpCase{"Tie", {0, 0, 0, 0, 0, 0, 0, 0}, {M, M, M, M, 0, 0, 0, 0}, 0, false, 0},
                      JumpCase{
                          "NoPreviousOnOne", {X, 0, 0, 0, 0, 0, 0, 0}, {-M, -M, -M, -M, -M, -M, -M, -M}, -1, true, 7},
                      JumpCase{"MissingNowOnOne",
                               {0, 0, 0, 0, 0, 0, 0, 0},
                               {X, 2 * M, 2 * M, 2 * M, 2 * M, 2 * M, 2 * M, 2 * M},
                               2,
                               true,
                               7},
                      JumpCase{"SixTenthsIsOne",
                               {0, 0, 0, 0, 0, 0, 0, 0},
                               {60000000, 60000000, 60000000, 60000000, 60000000, 60000000, 60000000, 60000000},
                               1,
                               false,
                               0},
                      JumpCase{"FourTenthsIsNone",
                               {0, 0, 0, 0, 0, 0, 0, 0},
                               {40000000, 40000000, 40000000, 40000000, 40000000, 40000000, 40000000, 40000000},
                               0,
                               false,
                               0},
                      JumpCase{"MinusSixTenthsIsMinusOne",
                               {0, 0, 0, 0, 0, 0, 0, 0},
                               {-60000000, -60000000, -60000000, -60000000, -60000000, -60000000, -60000000, -60000000},
                               -1,
                               false,
                               0},
                      JumpCase{"SatelliteMotionIsNoJump",
                               {0, 0, 0, 0, 0, 0, 0, 0},
                               {8000, -8000, 120000, 0, -3000, 50, 7000, -99000},
                               0,
                               false,
                               0}),
    greis_test::CaseName());

TEST(ClockJump, FirstEpochComparesNothing) {
  StreamHarness h;
  h.feed(kDate + si(kEightGps) + rt(kFirstMs) + i4s("rc", base_ranges(8)));
  EXPECT_EQ(h.decoder.msJump, 0);
  EXPECT_EQ(h.log.count_line(kJumpLine), 0);
}

// A satellite that is missing from one epoch has no previous range in the
// next: its ranges of two epochs before are not compared with.
TEST(ClockJump, OnlyTheLastEpochCounts) {
  StreamHarness h;
  std::vector<std::int32_t> r = base_ranges(8);
  std::vector<std::int32_t> gap = r;
  gap[0] = kMissing;
  std::vector<std::int32_t> third = r;
  for (auto& v : third) v += kMsUnits;  // all jump by +1 ms ...
  third[0] = r[0] + 5 * kMsUnits;       // ... satellite 0 would show +5 against epoch 1
  h.feed(kDate + si(kEightGps) + rt(kFirstMs) + i4s("rc", r) + rt(kFirstMs + 1000) + i4s("rc", gap) +
         rt(kFirstMs + 2000) + i4s("rc", third));
  EXPECT_EQ(h.decoder.msJump, 1);
  // Seven compared, all +1 ms, of eight in the record: the report says 7 of 8.
  ASSERT_EQ(h.log.count_line(kJumpLine), 1) << h.log.dump();
  EXPECT_NE(h.log.first_line(kJumpLine)->text.find("1 ms jump on 7 of 8 sats"), std::string::npos);
  EXPECT_EQ(h.decoder.lastCaRange[3], third[0] * 1e-11 + 0.075);
}

// The same for a satellite left out of the list of one epoch: its range of
// two epochs before is forgotten when the list changes. Four of the seven
// compared jump by +1 ms, a strict majority; a vote of satellite 3 against
// its old range would make it four of eight, none.
TEST(ClockJump, ASatelliteLeftOutOfTheListIsNotComparedWith) {
  StreamHarness h;
  const std::vector<std::int32_t> r = base_ranges(8);
  const std::vector<unsigned> seven(kEightGps.begin() + 1, kEightGps.end());
  const std::vector<std::int32_t> r7(r.begin() + 1, r.end());
  std::vector<std::int32_t> third = r;
  for (int k = 1; k <= 4; ++k) third[k] += kMsUnits;
  third[0] = r[0] + 5 * kMsUnits;
  h.feed(kDate + si(kEightGps) + rt(kFirstMs) + i4s("rc", r) + si(seven) + rt(kFirstMs + 1000) + i4s("rc", r7) +
         si(kEightGps) + rt(kFirstMs + 2000) + i4s("rc", third));
  EXPECT_EQ(h.decoder.msJump, 1);
  ASSERT_EQ(h.log.count_line(kJumpLine), 1) << h.log.dump();
  EXPECT_NE(h.log.first_line(kJumpLine)->text.find("1 ms jump on 4 of 8 sats"), std::string::npos);
  EXPECT_EQ(h.decoder.lastCaRange[3], third[0] * 1e-11 + 0.075);
}

// A new epoch starts without a jump until its own C/A code record says so.
TEST(ClockJump, ClearedWhenAnEpochOpens) {
  StreamHarness h;
  std::vector<std::int32_t> r = base_ranges(8), j = r;
  for (auto& v : j) v += kMsUnits;
  h.feed(kDate + si(kEightGps) + rt(kFirstMs) + i4s("rc", r) + rt(kSecondMs) + i4s("rc", j));
  ASSERT_EQ(h.decoder.msJump, 1);
  h.feed(rt(kSecondMs + 30000));
  EXPECT_EQ(h.decoder.msJump, 0);
}

// The plain C/A code record takes part in the vote as the integer one does.
TEST(ClockJump, PlainCodeRecordVotesToo) {
  StreamHarness h;
  std::vector<double> r, j;
  for (int i = 0; i < 8; ++i) {
    r.push_back(0.068 + 0.0005 * i);
    j.push_back(r.back() - 0.001);
  }
  h.feed(kDate + si(kEightGps) + rt(kFirstMs) + f8s("RC", r) + rt(kSecondMs) + f8s("RC", j));
  EXPECT_EQ(h.decoder.msJump, -1);
  EXPECT_EQ(h.log.count_line(kJumpLine), 0);
}

// A clock step moves every carrier phase by f x step. A 2 ms step on GPS L1
// moves the raw integer phase by three quarters of its 2^22-cycle range, which
// alone would be read as a wrap-around; the jump term keeps it continuous.
// The stored phase itself is not corrected.
TEST(ClockJump, IntegerPhaseIsNotTakenForAWrap) {
  StreamHarness h;
  const std::vector<unsigned> sats = {5, 45};  // GPS PRN 5, GLONASS channel 0
  std::vector<std::int32_t> r = {rc_raw(0.07), rc_raw(0.071)}, j = r;
  for (auto& v : j) v += 2 * kMsUnits;
  const std::uint32_t p1 = 1000U * 1024U;
  const std::uint32_t gps_step = static_cast<std::uint32_t>(2ULL * 1575420ULL * 1024ULL);
  const std::uint32_t glo_step = static_cast<std::uint32_t>(2ULL * 1602000ULL * 1024ULL);
  const std::uint32_t l2_step = static_cast<std::uint32_t>(2ULL * 1227600ULL * 1024ULL);
  const std::uint32_t glo_l2_step = static_cast<std::uint32_t>(2ULL * 1246000ULL * 1024ULL);
  h.feed(kDate + si(sats) + nn({7}) + rt(kFirstMs) + i4s("rc", r) + u4s("pc", {p1, p1}) + u4s("p2", {p1, p1}) +
         rt(kSecondMs) + i4s("rc", j) + u4s("pc", {p1 + gps_step, p1 + glo_step}) +
         u4s("p2", {p1 + l2_step, p1 + glo_l2_step}));
  ASSERT_EQ(h.decoder.msJump, 2);
  ASSERT_NE(h.decoder.currentEpoch, nullptr);
  // Slot 0 is GPS 5, slot 1 the GLONASS satellite.
  EXPECT_EQ(h.decoder.currentEpoch->ReadDoubleObs(OBS_PHASE_CA, 0), (p1 + gps_step) / 1024.0);
  EXPECT_EQ(h.decoder.currentEpoch->ReadDoubleObs(OBS_PHASE_CA, 1), (p1 + glo_step) / 1024.0);
  EXPECT_EQ(h.decoder.currentEpoch->ReadDoubleObs(OBS_PHASE_P2, 0), (p1 + l2_step) / 1024.0);
  EXPECT_EQ(h.decoder.phaseWraps[5][0], 0);
  EXPECT_EQ(h.decoder.phaseWraps[45][0], 0);
  EXPECT_EQ(h.decoder.phaseWraps[5][2], 0);
  EXPECT_EQ(h.decoder.phaseWraps[45][2], 0);
  EXPECT_EQ(h.decoder.currentEpoch->ReadDoubleObs(OBS_PHASE_P2, 1), (p1 + glo_l2_step) / 1024.0);
}

// Without a jump the same step of the raw phase is a wrap-around.
TEST(ClockJump, WithoutJumpTheSameStepIsAWrap) {
  StreamHarness h;
  const std::vector<unsigned> sats = {5};
  const std::uint32_t p1 = 1000U * 1024U;
  const std::uint32_t gps_step = static_cast<std::uint32_t>(2ULL * 1575420ULL * 1024ULL);
  h.feed(kDate + si(sats) + rt(kFirstMs) + i4s("rc", {rc_raw(0.07)}) + u4s("pc", {p1}) + rt(kSecondMs) +
         i4s("rc", {rc_raw(0.07)}) + u4s("pc", {p1 + gps_step}));
  ASSERT_EQ(h.decoder.msJump, 0);
  EXPECT_EQ(h.decoder.phaseWraps[5][0], -1);
  EXPECT_EQ(h.decoder.currentEpoch->ReadDoubleObs(OBS_PHASE_CA, 0), (p1 + gps_step - 4294967296.0) / 1024.0);
}

// The vote against a plain reading of its rule, over lists of every length
// (pairs of satellites and a last one alone), ranges of whole and fractional
// milliseconds apart, steps at their rounding edges and at the limit of the
// steps compared, and ranges that are none (0, -0, NaN, infinite): the same
// jump, the same report.
TEST(ClockJump, VoteAgreesWithItsRuleOnAnyRanges) {
  const double kNaN = std::nan("");
  const double kInf = HUGE_VAL;
  const double specials[] = {0.0, -0.0, kNaN, kInf, -kInf, 1e-310, 2e6, -2e6};
  std::uint32_t seed = 12345;
  const auto next = [&seed]() {
    seed = seed * 1103515245U + 12345U;
    return seed >> 8;
  };
  StreamHarness h;
  for (int round = 0; round < 3000; ++round) {
    const unsigned n = 1 + next() % JAVAD_Base::MAX_SATS;
    const int planted = static_cast<int>(next() % 7) - 3;  // the step most satellites share
    std::vector<double> cur(n), prev(n);
    for (unsigned i = 0; i < n; ++i) {
      prev[i] = 0.06 + 1e-4 * (next() % 300);
      double step_ms = planted;
      switch (next() % 8) {
        case 0:
          step_ms += static_cast<double>(next() % 1000) / 1000.0 - 0.5;
          break;  // any fraction
        case 1:
          step_ms = planted + 0.5 - 1e-9 * (next() % 3);
          break;  // at the rounding edge
        case 2:
          step_ms = (next() % 2 == 0 ? 1.0 : -1.0) * (1e9 - 0.5 + (next() % 3));
          break;  // at the limit
        default:
          break;
      }
      cur[i] = prev[i] + step_ms / 1000.0;
      if (next() % 10 == 0) cur[i] = specials[next() % 8];
      if (next() % 10 == 0) prev[i] = specials[next() % 8];
    }
    // The rule: the steps floor(1000 (cur - prev) + 0.5) of the satellites
    // with both ranges, within 1e9 ms; a value more than half of them share.
    std::vector<long long> steps;
    for (unsigned i = 0; i < n; ++i) {
      if (!(std::fabs(cur[i]) > 0.0) || !(std::fabs(prev[i]) > 0.0)) continue;
      const double x = 1000.0 * (cur[i] - prev[i]) + 0.5;
      if (!(x >= -1e9 && x < 1e9 + 1.0)) continue;
      steps.push_back(static_cast<long long>(std::floor(x)));
    }
    long long want = 0;
    std::size_t votes = 0;
    for (const long long s : steps) {
      std::size_t c = 0;
      for (const long long t : steps) c += t == s ? 1 : 0;
      if (2 * c > steps.size()) {
        want = s;
        votes = c;
        break;
      }
    }
    h.log.clear();
    for (unsigned i = 0; i < n; ++i) {
      h.decoder.satelliteList[i] = static_cast<std::uint8_t>(10 + i);
      h.decoder.caRange[i] = cur[i];
      h.decoder.lastCaRange[10 + i] = prev[i];
    }
    h.decoder.dataSetCount = n;
    h.decoder.CheckForMsJumps();
    ASSERT_EQ(h.decoder.msJump, want) << "round " << round << ", " << n << " satellites";
    ASSERT_EQ(h.log.count_line(kJumpLine), want != 0 && votes < n ? 1 : 0) << "round " << round;
  }
}

}  // namespace
