// Observation records: slot assignment from "SI" and "NN", every measurement
// family with its missing-value code and band status, integer phase
// unwrapping, and loss of lock from the tracking time.
#include <limits>

#include "tests/decode/obs_stream_fixture.h"
#include "tests/support/case_names.h"

namespace {

using namespace obs_fixture;

constexpr int kGlonassNumbersLine = 1357;
constexpr int kSatListLimitLine = 1290;
constexpr std::uint32_t kDay = 36000000;  // 10:00:00

const std::string kDate = rd(2018, 11, 20);

// ---------------------------------------------------------------- slots

struct SlotCase {
  const char* name;
  std::vector<unsigned> list;
  bool with_nn;
  std::vector<unsigned> nn_slots;
  std::vector<int> slot_of_entry;     // expected per list entry
  std::vector<unsigned> sat_of_slot;  // expected satellite number per slot
  unsigned gps, glonass;
  bool glonass_failure;  // message 2009 and the failed-record report
};
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class SlotAssignment : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotAssignment, AssignsSlotsAndNumbers) {
  const SlotCase& c = GetParam();
  StreamHarness h;
  h.feed(kDate + rt(kDay) + si(c.list) + (c.with_nn ? nn(c.nn_slots) : std::string()));
  EXPECT_EQ(h.decoder.satelliteCount, c.list.size());
  EXPECT_EQ(h.decoder.gpsCount, c.gps);
  EXPECT_EQ(h.decoder.glonassCount, c.glonass);
  for (std::size_t i = 0; i < c.list.size(); ++i)
    EXPECT_EQ(h.decoder.slotOfEntry[i], c.slot_of_entry[i]) << "entry " << i;
  ASSERT_NE(h.decoder.currentEpoch, nullptr);
  for (std::size_t k = 0; k < c.sat_of_slot.size(); ++k) {
    EXPECT_EQ(h.decoder.satNumberOfSlot[k], c.sat_of_slot[k]) << "slot " << k;
    // The open epoch was given the slot's identity.
    EXPECT_EQ(h.decoder.currentEpoch->ReadUint8Obs(OBS_SAT_NUMBER, static_cast<int>(k)), c.sat_of_slot[k]);
    EXPECT_EQ(h.decoder.currentEpoch->ReadUint8Obs(OBS_SIGNAL_SET, static_cast<int>(k)), 7);
    EXPECT_EQ(h.decoder.currentEpoch->ReadUint8Obs(OBS_SAT_STATE, static_cast<int>(k)), 0);
  }
  EXPECT_EQ(h.log.count_message(2009), c.glonass_failure ? 1 : 0) << h.log.dump();
  if (c.glonass_failure) {
    const Report* r = h.log.first_message(2009);
    EXPECT_EQ(r->line, kGlonassNumbersLine);
    EXPECT_EQ(r->status, ST_ERROR);
    EXPECT_EQ(r->code, 39);
    EXPECT_NE(r->text.find("GLONASS Satellites Numbers"), std::string::npos);
    // The framing reports the failed record and does not count it.
    EXPECT_EQ(h.log.count_message(2007), 1);
    EXPECT_EQ(h.decoder.receivedMask & 8U, 0U);
  } else if (c.with_nn) {
    EXPECT_EQ(h.decoder.receivedMask & 8U, 8U);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotAssignment,
    ::testing::Values(
        // 10 GPS and 5 GLONASS satellites, interleaved; GLONASS numbers are slot + 37.
        SlotCase{"TenGpsFiveGlonass",
                 {1, 45, 2, 3, 50, 4, 5, 38, 6, 7, 8, 70, 9, 10, 46},
                 true,
                 {1, 2, 3, 4, 24},
                 {0, 10, 1, 2, 11, 3, 4, 12, 5, 6, 7, 13, 8, 9, 14},
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 38, 39, 40, 41, 61},
                 10,
                 5,
                 false},
        // An unknown orbit slot leaves a GLONASS entry without a slot.
        SlotCase{"UnknownOrbitSlot", {1, 45, 2, 46}, true, {255, 3}, {0, -1, 1, -1}, {1, 2}, 2, 0, true},
        // An entry above 70 never gets a slot, so "NN" cannot give every entry one.
        SlotCase{"EntryAbove70WithNN", {1, 45, 71}, true, {3}, {0, -1, -1}, {1}, 1, 0, true},
        SlotCase{"EntryAbove70WithoutNN", {1, 45, 71}, false, {}, {0, -1, -1}, {1}, 1, 0, false},
        // Orbit slot 28 would be satellite 65, beyond the loss-of-lock table;
        // 240 would not even fit 8 bits. Both fail the record: GPS only.
        SlotCase{"OrbitSlotBeyondTable", {1, 45, 2, 46}, true, {3, 28}, {0, -1, 1, -1}, {1, 2}, 2, 0, true},
        SlotCase{"OrbitSlotBeyondEightBits", {1, 45, 2}, true, {240}, {0, -1, 1}, {1, 2}, 2, 0, true},
        // Orbit slot 27 (satellite 64) is the last one the table holds.
        SlotCase{"OrbitSlotAtTableEnd", {1, 45}, true, {27}, {0, 1}, {1, 64}, 1, 1, false},
        // More "NN" entries than GLONASS satellites: the extra ones are unused.
        SlotCase{"ExtraOrbitSlots", {45, 1}, true, {5, 6, 7}, {1, 0}, {1, 42}, 1, 1, false}),
    greis_test::CaseName());

// An "SI" of more than 24 entries would overrun the satellite list: it is
// refused with the data-set limit message, and the previous list is dropped
// so that no epoch is pre-filled with satellites no longer listed.
TEST(SatelliteList, MoreThan24EntriesAreRefused) {
  StreamHarness h;
  std::vector<unsigned> list;
  for (unsigned i = 1; i <= 25; ++i) list.push_back(i);
  h.feed(kDate + si({1, 2, 3}) + rt(kDay) + si(list));
  const Report* r = h.log.first_line(kSatListLimitLine);
  ASSERT_NE(r, nullptr) << h.log.dump();
  EXPECT_EQ(r->text, "No. of data sets 25 over limit 24 Sat's in \"Satellites Index\"");
  EXPECT_EQ(r->status, ST_ERROR);
  EXPECT_EQ(r->code, 48);
  EXPECT_EQ(h.log.count_message(2007), 1);
  EXPECT_EQ(h.decoder.satelliteCount, 0U);
  EXPECT_EQ(h.decoder.gpsCount, 0U);
  // Exactly 24 entries are the capacity and are taken.
  h.log.reports.clear();
  list.pop_back();
  h.feed(si(list));
  EXPECT_TRUE(h.log.reports.empty()) << h.log.dump();
  EXPECT_EQ(h.decoder.satelliteCount, 24U);
  EXPECT_EQ(h.decoder.gpsCount, 24U);
}

// Measurement records before any satellite list touch no slot.
TEST(SatelliteList, MeasurementsWithoutListStoreNothing) {
  StreamHarness h;
  h.feed(kDate + rt(kDay) + i4s("rc", {rc_raw(0.07), rc_raw(0.07)}) + u1s("EC", {40, 41}) + u2s("TC", {0, 0}));
  ASSERT_NE(h.decoder.currentEpoch, nullptr);
  for (int k = 0; k < 24; ++k) {
    EXPECT_FALSE(h.decoder.currentEpoch->IsStoredObs(OBS_CODE_CA, k));
    EXPECT_FALSE(h.decoder.currentEpoch->IsStoredObs(OBS_SNR_CA, k));
  }
  for (unsigned m = 0; m < 65; ++m)
    for (int b = 0; b < 3; ++b) EXPECT_EQ(h.decoder.lockLossBySatNumber[m][b], 0);
}

// -------------------------------------------------------- value families

// Satellites: list entry 0 GPS PRN 5 (slot 0), entry 1 GLONASS channel +1 in
// orbit slot 3 (satellite 40; GLONASS follows GPS: slot 2), entry 2 GPS PRN 7
// (slot 1). Expectations are given per list entry.
const std::vector<unsigned> kSats = {5, 46, 7};
const std::string kSetup = kDate + si(kSats) + nn({3}) + rt(kDay);

constexpr double kL1 = 1575419999.9999998;
constexpr double kL2 = 1227599999.9999998;
constexpr double kGloL1 = 1602.0e6 + 0.5625e6;
constexpr double kGloL2 = 1246.0e6 + 0.4375e6;
constexpr std::uint64_t kNaN8 = 0x7FF8000000000000ULL;
constexpr std::uint32_t kNaN4 = 0x7FC00000U;
constexpr int S = 255;  // band status "missing"

struct ValueCase {
  const char* name;
  std::string records;  // after the setup
  int type;             // item checked
  double expected[3];   // per list entry (slots 0, 1, 2)
  int status[3][3];     // expected bandStatus per entry and band
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ValueFamilies : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueFamilies, StoresValuesAndBandStatus) {
  const ValueCase& c = GetParam();
  StreamHarness h;
  h.feed(kSetup + c.records);
  ASSERT_NE(h.decoder.currentEpoch, nullptr) << h.log.dump();
  const int slots[3] = {0, 2, 1};
  for (int i = 0; i < 3; ++i) {
    const double got = (c.type >= OBS_DOPPLER_CA && c.type <= OBS_SNR_P2)
                           ? h.decoder.currentEpoch->ReadFloatObs(c.type, slots[i])
                           : h.decoder.currentEpoch->ReadDoubleObs(c.type, slots[i]);
    EXPECT_DOUBLE_EQ(got, c.expected[i]) << "entry " << i;
    for (int b = 0; b < 3; ++b) EXPECT_EQ(h.decoder.bandStatus[i][b], c.status[i][b]) << "entry " << i << " band " << b;
  }
  EXPECT_EQ(h.log.count_message(2007), 0) << h.log.dump();
}

const double kR = 0.07;
const std::int32_t kRaw = rc_raw(kR);

INSTANTIATE_TEST_SUITE_P(
    Codes, ValueFamilies,
    ::testing::Values(
        ValueCase{"PlainCode",
                  f8bits("RC", {0x3FB1EB851EB851ECULL, kNaN8, 0}),
                  OBS_CODE_CA,
                  {0.07 * kC, 0.0, 0.0},
                  {{0, 0, 0}, {S, 0, 0}, {0, 0, 0}}},
        ValueCase{"PlainL2Code",
                  f8s("R2", {0.07, 0.08, 0.09}),
                  OBS_CODE_P2,
                  {0.07 * kC, 0.08 * kC, 0.09 * kC},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        ValueCase{"IntegerCodeZeroIsOffset",
                  i4s("rc", {0, 0x7FFFFFFF, -100000}),
                  OBS_CODE_CA,
                  {22484434.35, 0.0, (0.075 - 1e-6) * kC},
                  {{0, 0, 0}, {S, S, S}, {0, 0, 0}}},
        ValueCase{"IntegerL1CodeMarksOwnBand",
                  i4s("r1", {kRaw, 0x7FFFFFFF, kRaw}),
                  OBS_CODE_P1,
                  {(kRaw * 1e-11 + 0.075) * kC, 0.0, (kRaw * 1e-11 + 0.075) * kC},
                  {{0, 0, 0}, {0, S, 0}, {0, 0, 0}}},
        ValueCase{"CodeDelta",
                  i4s("rc", {kRaw, kRaw, kRaw}) + f4bits("1R", {0x358637BDU /* 1e-6f */, kNaN4, 0}),
                  OBS_CODE_P1,
                  {(static_cast<double>(1e-6F) + (kRaw * 1e-11 + 0.075)) * kC, 0.0, (kRaw * 1e-11 + 0.075) * kC},
                  {{0, 0, 0}, {0, S, 0}, {0, 0, 0}}},
        ValueCase{"IntegerCodeDeltaZero",
                  i4s("rc", {kRaw, kRaw, kRaw}) + i2s("2r", {0, 0x7FFF, -100}),
                  OBS_CODE_P2,
                  {(2e-7 + (kRaw * 1e-11 + 0.075)) * kC, 0.0, (-100 * 1e-11 + 2e-7 + (kRaw * 1e-11 + 0.075)) * kC},
                  {{0, 0, 0}, {0, 0, S}, {0, 0, 0}}},
        // Integer smoothing: 0x7FFF leaves the satellite unchanged.
        ValueCase{"IntegerSmoothing",
                  i4s("rc", {kRaw, kRaw, kRaw}) + i2s("cc", {100, 0x7FFF, -3}),
                  OBS_CODE_CA,
                  {(kRaw * 1e-11 + 0.075) * kC + 100 * 0.00299792458, (kRaw * 1e-11 + 0.075) * kC,
                   (kRaw * 1e-11 + 0.075) * kC - 3 * 0.00299792458},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        // Without a code the correction is added to what a read of the absent
        // code answers (-1); a missing correction leaves the slot without one.
        ValueCase{"IntegerSmoothingWithoutCode",
                  i2s("c2", {100, 0x7FFF, -3}),
                  OBS_CODE_P2,
                  {-1.0 + 100 * 0.00299792458, -1.0, -1.0 - 3 * 0.00299792458},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        // A NaN correction marks a missing correction: the code stays as it was.
        ValueCase{"SmoothingNaNLeavesCode",
                  f8s("R1", {0.07, 0.07, 0.07}) + smooth_bits("C1", {0x3A83126FU /* 0.001f */, kNaN4, 0xFFC00000U}),
                  OBS_CODE_P1,
                  {(0.07 + static_cast<double>(0.001F)) * kC, 0.07 * kC, 0.07 * kC},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}),
    greis_test::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Phases, ValueFamilies,
    ::testing::Values(
        ValueCase{"PlainPhase",
                  f8bits("P2", {0x408F400000000000ULL /* 1000.0 */, kNaN8, 0}),
                  OBS_PHASE_P2,
                  {1000.0, 0.0, 0.0},
                  {{0, 0, 0}, {0, 0, S}, {0, 0, 0}}},
        // Delta phases use the carrier of the satellite and band: GPS L1 for
        // C/A, GLONASS L1 of channel +1 for the GLONASS satellite.
        ValueCase{"PhaseDeltaCa",
                  i4s("rc", {kRaw, kRaw, 0x7FFFFFFF}) + f4s("CP", {1e-6F, 1e-6F, 1e-6F}),
                  OBS_PHASE_CA,
                  {(static_cast<double>(1e-6F) + (kRaw * 1e-11 + 0.075)) * kL1,
                   (static_cast<double>(1e-6F) + (kRaw * 1e-11 + 0.075)) * kGloL1, static_cast<double>(1e-6F) * kL1},
                  {{0, 0, 0}, {0, 0, 0}, {S, S, S}}},
        ValueCase{"PhaseDeltaL2Missing",
                  i4s("rc", {kRaw, kRaw, kRaw}) + f4bits("2P", {0, kNaN4, 0}),
                  OBS_PHASE_P2,
                  {(kRaw * 1e-11 + 0.075) * kL2, 0.0, (kRaw * 1e-11 + 0.075) * kL2},
                  {{0, 0, 0}, {0, 0, S}, {0, 0, 0}}},
        ValueCase{"IntegerPhaseDelta",
                  i4s("rc", {kRaw, kRaw, kRaw}) + i4s("2p", {1 << 20, -(1 << 20), 0x7FFFFFFF}),
                  OBS_PHASE_P2,
                  {(std::ldexp(1.0, -20) + (kRaw * 1e-11 + 0.075)) * kL2,
                   (-std::ldexp(1.0, -20) + (kRaw * 1e-11 + 0.075)) * kGloL2, 0.0},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, S}}},
        // Without a C/A code record in the epoch the ranges of the last one are used.
        ValueCase{"DeltaWithoutCodeUsesOldRanges",
                  i4s("rc", {kRaw, kRaw, kRaw}) + rt(kDay + 1000) + f4s("1P", {0.0F, 0.0F, 0.0F}),
                  OBS_PHASE_P1,
                  {(kRaw * 1e-11 + 0.075) * kL1, (kRaw * 1e-11 + 0.075) * kGloL1, (kRaw * 1e-11 + 0.075) * kL1},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}),
    greis_test::CaseName());

INSTANTIATE_TEST_SUITE_P(
    Others, ValueFamilies,
    ::testing::Values(
        ValueCase{"Doppler",
                  i4s("DC", {12345, 0x7FFFFFFF, -20000}),
                  OBS_DOPPLER_CA,
                  {static_cast<double>(-1.2345F), 0.0, static_cast<double>(2.0F)},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        ValueCase{"SnrCaFillsAllBands",
                  u1s("EC", {45, 255, 30}),
                  OBS_SNR_P1,
                  {45.0, 0.0, 30.0},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        ValueCase{"SnrL2OverwritesOnlyL2",
                  u1s("EC", {45, 44, 43}) + u1s("E2", {30, 31, 255}),
                  OBS_SNR_P2,
                  {30.0, 31.0, 0.0},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        ValueCase{"SnrL2LeavesCa",
                  u1s("EC", {45, 44, 43}) + u1s("E2", {30, 31, 255}),
                  OBS_SNR_CA,
                  {45.0, 44.0, 43.0},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        ValueCase{"SnrL1RecordIsIgnored",
                  u1s("EC", {45, 44, 43}) + u1s("E1", {10, 10, 10}),
                  OBS_SNR_P1,
                  {45.0, 44.0, 43.0},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        // The fine form: quarters of a dB-Hz, filling the bands as its twin does.
        ValueCase{"FineSnrCaFillsAllBands",
                  u1s("CE", {181, 255, 120}),
                  OBS_SNR_P1,
                  {45.25, 0.0, 30.0},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        ValueCase{"FineSnrCaStoresCa",
                  u1s("CE", {181, 255, 0}),
                  OBS_SNR_CA,
                  {45.25, 0.0, 0.0},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        ValueCase{"FineSnrL2OverwritesOnlyL2",
                  u1s("CE", {180, 176, 172}) + u1s("2E", {121, 254, 255}),
                  OBS_SNR_P2,
                  {30.25, 63.5, 0.0},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        ValueCase{"FineSnrL1RecordIsIgnored",
                  u1s("CE", {180, 176, 172}) + u1s("1E", {40, 40, 40}),
                  OBS_SNR_P1,
                  {45.0, 44.0, 43.0},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        // Both forms of one band in one epoch: the later values stand.
        ValueCase{"WholeAfterFineSnrStands",
                  u1s("CE", {181, 177, 173}) + u1s("EC", {40, 41, 42}),
                  OBS_SNR_CA,
                  {40.0, 41.0, 42.0},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        ValueCase{"FineAfterWholeSnrStands",
                  u1s("EC", {40, 41, 42}) + u1s("E2", {30, 30, 30}) + u1s("2E", {1, 2, 3}),
                  OBS_SNR_P2,
                  {0.25, 0.5, 0.75},
                  {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        ValueCase{
            "Elevation", i1s("EL", {127, -5, 88}), OBS_ELEVATION, {0.0, -5.0, 88.0}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        ValueCase{
            "Azimuth", u1s("AZ", {180, 255, 1}), OBS_AZIMUTH, {360.0, 0.0, 2.0}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}),
    greis_test::CaseName());

// ------------------------------------------------- integer phase unwrapping

struct UnwrapCase {
  const char* name;
  std::vector<std::uint32_t> raws;  // one per epoch, GPS PRN 5
  std::vector<double> expected;     // stored phase per epoch, cycles
};
void PrintTo(const UnwrapCase& c, std::ostream* os) { *os << c.name; }

class IntegerPhase : public ::testing::TestWithParam<UnwrapCase> {};

// The epochs here are never completed (no loss-of-lock state is involved):
// only the unwrapping itself is seen.
TEST_P(IntegerPhase, UnwrapsAcrossEpochs) {
  const UnwrapCase& c = GetParam();
  StreamHarness h;
  h.feed(kDate + si({5}));
  for (std::size_t e = 0; e < c.raws.size(); ++e) {
    h.feed(rt(kDay + 1000 * static_cast<std::uint32_t>(e)) + u4s("pc", {c.raws[e]}));
    ASSERT_NE(h.decoder.currentEpoch, nullptr);
    EXPECT_EQ(h.decoder.currentEpoch->ReadDoubleObs(OBS_PHASE_CA, 0), c.expected[e]) << "epoch " << e;
  }
}

constexpr double k32 = 4294967296.0;

INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerPhase,
    ::testing::Values(
        // The first value after start-up is taken unchanged.
        UnwrapCase{"FirstValueUnchanged", {0xF0000000U}, {0xF0000000U / 1024.0}},
        UnwrapCase{"WrapForward", {0xFFFFF000U, 0x00001000U}, {0xFFFFF000U / 1024.0, (k32 + 4096) / 1024.0}},
        UnwrapCase{"WrapBackward", {0x00001000U, 0xFFFFF000U}, {4.0, (0xFFFFF000U - k32) / 1024.0}},
        UnwrapCase{"TwoWraps",
                   {0xC0000000U, 0x00000000U, 0x40000000U, 0x80000000U, 0xC0000000U, 0x00000000U},
                   {0xC0000000U / 1024.0, k32 / 1024.0, (k32 + 0x40000000U) / 1024.0, (k32 + 0x80000000U) / 1024.0,
                    (k32 + 0xC0000000U) / 1024.0, 2 * k32 / 1024.0}},
        // A missing value restarts the state at 0: a first value of 2^31 or
        // more after it is taken as negative.
        UnwrapCase{"MissingRestarts",
                   {0xFFFFF000U, 0x00001000U, 0xFFFFFFFFU, 0x90000000U, 0x90001000U},
                   {0xFFFFF000U / 1024.0, (k32 + 4096) / 1024.0, 0.0, (0x90000000U - k32) / 1024.0,
                    (0x90001000U - k32) / 1024.0}}),
    greis_test::CaseName());

TEST(IntegerPhase, MissingValueMarksOnlyItsBand) {
  StreamHarness h;
  h.feed(kSetup + u4s("p1", {0xFFFFFFFFU, 1024U, 2048U}));
  EXPECT_EQ(h.decoder.bandStatus[0][1], 255);
  EXPECT_EQ(h.decoder.bandStatus[0][0], 0);
  EXPECT_EQ(h.decoder.currentEpoch->ReadDoubleObs(OBS_PHASE_P1, 0), 0.0);
  EXPECT_EQ(h.decoder.currentEpoch->ReadDoubleObs(OBS_PHASE_P1, 2), 1.0);  // GLONASS, entry 1
  EXPECT_EQ(h.decoder.currentEpoch->ReadDoubleObs(OBS_PHASE_P1, 1), 2.0);  // PRN 7, entry 2
}

// A band's integer phase is continuous from its first delivered epoch to
// the next, whatever its first raw value: the restart of the phase state
// that marks the first epoch of a satellite must not undo the value already
// unwrapped in that epoch.
class PhaseContinuity : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(PhaseContinuity, FirstEpochToSecond) {
  const std::uint32_t first = GetParam();
  const std::uint32_t step = 5000U * 1024U;  // 5000 cycles between the epochs
  StreamHarness h;
  const std::vector<unsigned> sats = {5, 7};
  std::vector<std::int32_t> code(2, rc_raw(0.07));
  auto epoch = [&](std::uint32_t ms, std::uint32_t raw) {
    return rt(ms) + i4s("rc", code) + i4s("r1", code) + i4s("r2", code) + u4s("pc", {raw, raw}) +
           u4s("p1", {raw, raw}) + u4s("p2", {raw, raw}) + u1s("EC", {45, 45}) + u2s("TC", {100, 101}) + epoch_end();
  };
  h.feed(kDate + si(sats) + epoch(kDay, first) + epoch(kDay + 1000, first + step) +
         epoch(kDay + 2000, first + 2 * step));
  ASSERT_EQ(h.epochs.size(), 3U) << h.log.dump();
  for (int b = 0; b < 3; ++b) {
    const double p0 = h.epochs[0].sats[0].phase[b];
    const double p1 = h.epochs[1].sats[0].phase[b];
    const double p2 = h.epochs[2].sats[0].phase[b];
    EXPECT_EQ(p1 - p0, 5000.0) << "band " << b << " first raw " << first;
    EXPECT_EQ(p2 - p1, 5000.0) << "band " << b;
    // Loss of lock is marked on the first epoch only.
    EXPECT_EQ(h.epochs[0].sats[0].lli[b] & 1, 1);
    EXPECT_EQ(h.epochs[1].sats[0].lli[b], 0);
    EXPECT_EQ(h.epochs[2].sats[0].lli[b], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(RawValues, PhaseContinuity,
                         ::testing::Values(0x00000000U, 0x10000000U, 0x7FFF0000U, 0x80000000U, 0x80001000U, 0xC0000000U,
                                           0xFFFF0000U),
                         greis_test::CaseName());

// ---------------------------------------------------------- loss of lock

struct TrackingCase {
  const char* name;
  std::vector<unsigned> first, second;  // tracking times of PRN 5, 7 in two epochs
  bool lost[2];                         // lock lost in the second epoch
};
void PrintTo(const TrackingCase& c, std::ostream* os) { *os << c.name; }

class TrackingTime : public ::testing::TestWithParam<TrackingCase> {};

TEST_P(TrackingTime, MarksAllBandsOnLossOfLock) {
  const TrackingCase& c = GetParam();
  StreamHarness h;
  h.feed(kDate + si({5, 7}) + rt(kDay) + u2s("TC", c.first) + rt(kDay + 1000) + u2s("TC", c.second));
  for (int i = 0; i < 2; ++i) {
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(h.decoder.bandStatus[i][b], c.lost[i] ? 1 : 0) << "entry " << i << " band " << b;
      EXPECT_EQ(h.decoder.lockLossBySatNumber[i == 0 ? 5 : 7][b], c.lost[i] ? 1 : 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackingTime,
                         ::testing::Values(TrackingCase{"Growing", {100, 200}, {101, 201}, {false, false}},
                                           TrackingCase{"Smaller", {100, 200}, {99, 201}, {true, false}},
                                           TrackingCase{"Zero", {100, 200}, {101, 0}, {false, true}},
                                           TrackingCase{"UnknownNever", {100, 200}, {65535, 65535}, {false, false}},
                                           TrackingCase{"AfterUnknownSmaller", {65535, 200}, {3, 201}, {true, false}}),
                         greis_test::CaseName());

// Decoder number 82: "TC" completes the epoch once every required record is
// there. The required records of JAVAD include "TC" itself, whose bit the
// framing adds only after the handler, so the rule needs a configuration
// that does not require it.
TEST(TrackingTime, DecoderNumber82EndsTheEpoch) {
  for (const bool is82 : {false, true}) {
    StreamHarness h;
    h.decoder.number = static_cast<Decoder::Decoder_Number>(is82 ? 82 : 80);
    h.decoder.requiredMask = 0x11C73;  // the JAVAD records without "TC"
    h.feed(kDate + si({5}) + rt(kDay) + required_measurements(1));
    EXPECT_EQ(h.epochs.size(), is82 ? 1U : 0U) << "number " << (is82 ? 82 : 80);
    EXPECT_EQ(h.decoder.currentEpoch == nullptr, is82);
  }
}

TEST(TrackingTime, JavadRequiredRecordsNeverEndAtTC) {
  StreamHarness h;
  h.decoder.number = static_cast<Decoder::Decoder_Number>(82);
  h.feed(kDate + si({5}) + rt(kDay) + required_measurements(1));
  EXPECT_TRUE(h.epochs.empty());
  h.feed(epoch_end());
  EXPECT_EQ(h.epochs.size(), 1U);
}

}  // namespace

namespace {

using namespace obs_fixture;

// The reduction to 15 GPS satellites belongs to the epoch it completes: the
// next epoch of the same list (no new "SI"), and a repeated "NN", still see
// all 17 GPS slots, and the GLONASS satellite keeps its slot behind them.
TEST(SlotCounts, ReductionDoesNotShrinkTheList) {
  StreamHarness h;
  std::vector<unsigned> list;
  for (unsigned prn = 1; prn <= 17; ++prn) list.push_back(prn);
  list.push_back(52);  // GLONASS channel +7
  std::vector<unsigned> snr(18, 45);
  snr[3] = 20;   // PRN 4
  snr[10] = 21;  // PRN 11
  const std::vector<std::int32_t> code(18, rc_raw(0.07));
  const std::vector<std::uint32_t> phase(18, 1000U * 1024U);
  auto epoch = [&](std::uint32_t ms) {
    return rt(ms) + i4s("rc", code) + i4s("r1", code) + i4s("r2", code) + u4s("pc", phase) + u4s("p1", phase) +
           u4s("p2", phase) + u1s("EC", snr) + u2s("TC", std::vector<unsigned>(18, 100)) + epoch_end();
  };
  h.feed(rd(2018, 11, 20) + si(list) + nn({13}) + epoch(1000) + nn({13}) + epoch(2000) + epoch(3000));
  ASSERT_EQ(h.epochs.size(), 3U) << h.log.dump();
  for (const EpochCopy& e : h.epochs) {
    EXPECT_EQ(e.num_sats, 16);
    EXPECT_EQ(e.by_sat(4), nullptr);
    EXPECT_EQ(e.by_sat(11), nullptr);
    ASSERT_NE(e.by_sat(50), nullptr);
    EXPECT_EQ(e.by_sat(50)->channel, 17);
    EXPECT_NE(e.by_sat(17), nullptr);
  }
  EXPECT_EQ(h.decoder.slotOfEntry[17], 17);
  EXPECT_EQ(h.log.count_message(2009), 0);
}

}  // namespace

namespace {

using namespace obs_fixture;

// Well-framed records with arbitrary bodies (the checksum is right, the
// contents are not): whatever they hold, the decoder stays within its tables
// and the epoch's slots, under the sanitizers too.
TEST(HostileBodies, StayWithinTheTables) {
  struct Kind {
    const char* id;
    unsigned set_size;
    unsigned base;
  };
  static const Kind kKinds[] = {
      {"SI", 1, 0}, {"NN", 1, 0}, {"EL", 1, 0}, {"AZ", 1, 0}, {"TC", 2, 0}, {"RC", 8, 0}, {"R1", 8, 0}, {"R2", 8, 0},
      {"rc", 4, 0}, {"r1", 4, 0}, {"r2", 4, 0}, {"1R", 4, 0}, {"2R", 4, 0}, {"1r", 2, 0}, {"2r", 2, 0}, {"CC", 6, 0},
      {"C1", 6, 0}, {"C2", 6, 0}, {"cc", 2, 0}, {"c1", 2, 0}, {"c2", 2, 0}, {"PC", 8, 0}, {"P1", 8, 0}, {"P2", 8, 0},
      {"pc", 4, 0}, {"p1", 4, 0}, {"p2", 4, 0}, {"CP", 4, 0}, {"1P", 4, 0}, {"2P", 4, 0}, {"cp", 4, 0}, {"1p", 4, 0},
      {"2p", 4, 0}, {"DC", 4, 0}, {"D1", 4, 0}, {"D2", 4, 0}, {"EC", 1, 0}, {"E1", 1, 0}, {"E2", 1, 0}, {"~~", 0, 4},
      {"RD", 0, 7}, {"GT", 0, 6}, {"==", 1, 0}, {"||", 0, 0}};
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  StreamHarness h;
  h.decoder.requiredMask = 0;  // deliver whatever epochs arise
  std::string stream = rd(2018, 11, 20);
  for (int n = 0; n < 6000; ++n) {
    const Kind& k = kKinds[next() % (sizeof kKinds / sizeof kKinds[0])];
    std::size_t size = k.base;
    if (k.set_size > 0) {
      // Mostly the current list's length, sometimes anything up to 30 sets.
      const std::size_t sets = (next() % 4 == 0) ? next() % 31 : h.decoder.satelliteCount;
      size = sets * k.set_size;
    } else if (next() % 8 == 0) {
      size = next() % (k.base + 1);  // shorter bodies are allowed by the framing
    }
    Body b;
    for (std::size_t i = 0; i < size; ++i) {
      // Satellite lists and orbit slots drawn from the values that matter.
      const std::uint64_t r = next();
      b.u8(static_cast<unsigned>(r % 3 == 0 ? (r >> 8) % 80 : (r >> 8) & 0xFF));
    }
    stream = record(k.id, b);
    h.feed(stream);
    ASSERT_LE(h.decoder.satelliteCount, 24U);
    ASSERT_LE(h.decoder.gpsCount + h.decoder.glonassCount, 24U);
    for (unsigned i = 0; i < 24; ++i) {
      ASSERT_GE(h.decoder.slotOfEntry[i], -1);
      ASSERT_LT(h.decoder.slotOfEntry[i], 24);
    }
    for (unsigned k2 = 0; k2 < h.decoder.gpsCount + h.decoder.glonassCount; ++k2)
      ASSERT_LE(h.decoder.satNumberOfSlot[k2], 64);
  }
  h.end();
  for (const EpochCopy& e : h.epochs) ASSERT_LE(e.num_sats, 24);
}

}  // namespace

// ------------------------------------------- the two forms of signal-to-noise

namespace {

// Everything an epoch needs except its signal-to-noise records.
std::string measurements_without_snr(std::size_t n) {
  std::vector<std::int32_t> code(n, rc_raw(0.07));
  std::vector<std::uint32_t> phase(n, 1000U * 1024U);
  return i4s("rc", code) + i4s("r1", code) + i4s("r2", code) + u4s("pc", phase) + u4s("p1", phase) + u4s("p2", phase) +
         u2s("TC", std::vector<unsigned>(n, 100));
}

struct SnrFormCase {
  const char* name;
  std::vector<std::string> records;  // "EC", "CE", "E2", "2E", "1E" in order
  bool delivered;
  float ca, p2;  // of the delivered epoch
};

class SnrForms : public ::testing::TestWithParam<SnrFormCase> {};

// Each record carries its own value for both satellites, so the one that
// stands is seen in the delivered epoch.
TEST_P(SnrForms, CompleteTheEpochAndTheLaterFormStands) {
  const SnrFormCase& c = GetParam();
  std::string snr;
  for (const std::string& id : c.records) {
    const bool fine = id[1] == 'E';
    const unsigned whole = id == "EC" ? 40 : id == "CE" ? 41 : id == "E2" ? 32 : id == "2E" ? 33 : 20;
    snr += u1s(id.c_str(), std::vector<unsigned>(2, fine ? whole * 4 : whole));
  }
  StreamHarness h;
  h.feed(kDate + si({5, 7}) + rt(kDay) + measurements_without_snr(2) + snr + epoch_end());
  const int twice = h.log.count_line(999);
  if (!c.delivered) {
    EXPECT_TRUE(h.epochs.empty());
    EXPECT_EQ(twice, 1) << h.log.dump();
    return;
  }
  ASSERT_EQ(h.epochs.size(), 1U) << h.log.dump();
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(h.log.count_message(2008), 0);
  for (const SatCopy& s : h.epochs[0].sats) {
    EXPECT_EQ(s.snr[0], c.ca);
    EXPECT_EQ(s.snr[1], c.ca);  // L1 P always from the C/A record
    EXPECT_EQ(s.snr[2], c.p2);
  }
}

INSTANTIATE_TEST_SUITE_P(Snr, SnrForms,
                         ::testing::Values(SnrFormCase{"fine_only", {"CE"}, true, 41.0F, 41.0F},
                                           SnrFormCase{"fine_with_fine_l1_l2", {"CE", "1E", "2E"}, true, 41.0F, 33.0F},
                                           SnrFormCase{"whole_then_fine", {"EC", "CE"}, true, 41.0F, 41.0F},
                                           SnrFormCase{"fine_then_whole", {"CE", "EC"}, true, 40.0F, 40.0F},
                                           SnrFormCase{"l2_whole_then_fine", {"EC", "E2", "2E"}, true, 40.0F, 33.0F},
                                           SnrFormCase{"l2_fine_then_whole", {"CE", "2E", "E2"}, true, 41.0F, 32.0F},
                                           // One form twice is still a record received twice.
                                           SnrFormCase{"fine_twice", {"CE", "CE"}, false, 0, 0},
                                           SnrFormCase{"whole_twice", {"EC", "EC"}, false, 0, 0},
                                           SnrFormCase{"whole_fine_whole", {"EC", "CE", "EC"}, false, 0, 0}),
                         [](const ::testing::TestParamInfo<SnrFormCase>& i) { return std::string(i.param.name); });

// An epoch without any signal-to-noise record still names the band by the
// record the receiver has always been asked for.
TEST(SnrForms, MissingBandIsNamedAsBefore) {
  StreamHarness h;
  h.feed(kDate + si({5, 7}) + rt(kDay) + measurements_without_snr(2) + epoch_end());
  EXPECT_TRUE(h.epochs.empty());
  const Report* r = h.log.first_message(2008);
  ASSERT_NE(r, nullptr) << h.log.dump();
  EXPECT_EQ(r->text.substr(r->text.find("missing: ")), "missing: CA -SNR");
}

}  // namespace
