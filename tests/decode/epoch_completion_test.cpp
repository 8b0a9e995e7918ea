// Epoch completion: delivery when every required record arrived, else the
// report naming the missing records; loss-of-lock merging, the gap rule, the
// P2 signal-to-noise rule, the reduction to 15 GPS satellites; "||" and "::".
//
// Most cases set the decoder's satellite state directly (the records that
// normally fill it are tested with their handlers); the gap-rule case runs
// whole epochs through the stream, since it concerns the phase records too.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <string>
#include <vector>

#include "tests/decode/framing_fixture.h"
#include "tests/decode/obs_stream_fixture.h"
#include "tests/support/case_names.h"

namespace core_test {
namespace {

constexpr std::uint32_t kRequired = 0x91C73;
// GPS week 2000, 100000.5 s: 7 May 2018, 03:46:40.5.
constexpr double kT0 = 2000 * 604800.0 + 100000.5;

using obs_fixture::EpochCollector;
using obs_fixture::EpochCopy;
using obs_fixture::SatCopy;

// One satellite of a prepared epoch: its list entry (receiver satellite
// number), its epoch satellite number and its signal-to-noise values.
struct Sat {
  unsigned entry;
  unsigned number;
  float snr_p1 = 45.0f;
  float snr_p2 = 45.0f;
};

Sat gps(unsigned prn, float p1 = 45.0f) { return Sat{prn, prn, p1, 45.0f}; }
Sat glonass(unsigned channel_entry, unsigned slot) { return Sat{channel_entry, slot + 37, 45.0f, 45.0f}; }

template <class D = CoreJavad>
class Completion {
 public:
  Completion() { h.decoder.Connect(static_cast<Object_Client*>(&collector)); }

  // Opens an epoch at time t holding sats (GPS first, in the order given) and
  // marks every required record as received.
  void prepare(double t, const std::vector<Sat>& sats, std::uint32_t received = kRequired) {
    D& d = h.decoder;
    d.currentEpoch = d.Malloc_Obs(24);
    ASSERT_NE(d.currentEpoch, nullptr);
    d.currentEpoch->StoreGPSTime(Gps_Time(t));
    d.epochTime = t;
    d.satelliteCount = static_cast<std::uint32_t>(sats.size());
    d.gpsCount = 0;
    d.glonassCount = 0;
    for (std::size_t i = 0; i < sats.size(); ++i) {
      const int k = static_cast<int>(i);
      d.satelliteList[i] = static_cast<std::uint8_t>(sats[i].entry);
      d.slotOfEntry[i] = k;
      d.satNumberOfSlot[k] = static_cast<std::uint8_t>(sats[i].number);
      (sats[i].number <= 37 ? d.gpsCount : d.glonassCount) += 1;
      d.currentEpoch->StoreUint8Obs(OBS_SAT_NUMBER, static_cast<std::uint8_t>(sats[i].number), k);
      d.currentEpoch->StoreUint8Obs(OBS_CHANNEL, static_cast<std::uint8_t>(i), k);
      d.currentEpoch->StoreFloatObs(OBS_SNR_P1, sats[i].snr_p1, k);
      d.currentEpoch->StoreFloatObs(OBS_SNR_P2, sats[i].snr_p2, k);
      for (int b = 0; b < 3; ++b) d.bandStatus[i][b] = 0;
    }
    d.receivedMask = received;
  }

  Harness<D> h;
  EpochCollector collector;
};

class EpochCompletionTest : public ::testing::Test, public Completion<> {};

TEST_F(EpochCompletionTest, CompleteEpochIsDeliveredAtTheEpochEnd) {
  prepare(kT0, {gps(3), gps(7), glonass(44, 5)});
  h.feed(record("||", Body()));
  ASSERT_EQ(collector.epochs.size(), 1u) << h.log.dump();
  const EpochCopy& e = collector.epochs[0];
  EXPECT_DOUBLE_EQ(e.time, kT0);
  EXPECT_EQ(e.num_sats, 3);
  EXPECT_EQ(e.flag6, 0);
  EXPECT_EQ(e.flag8, 0);
  EXPECT_EQ(e.sat_numbers(), (std::vector<int>{3, 7, 42}));
  EXPECT_EQ(h.decoder.currentEpoch, nullptr);
  EXPECT_DOUBLE_EQ(h.decoder.lastSentTime, kT0);
  // The epoch's own bits go, date, time, list and GLONASS numbers stay.
  EXPECT_EQ(h.decoder.receivedMask, kRequired & 0xFu);
  EXPECT_TRUE(reports_are(h.log, {}));
}

TEST_F(EpochCompletionTest, IncompleteEpochIsReportedWithItsMissingRecords) {
  struct Case {
    std::uint32_t received;
    const char* list;
  };
  const Case cases[] = {
      {kRequired & ~0x80000u, "LLI"},
      {kRequired & ~0x3u, "End Time, Week/Sec"},
      {kRequired & ~(0x10u | 0x10000u), "CA -SNR, CA -Code"},
      {0x0u, "L1P-Phase, L1P-Code, L2P-Phase, L2P-Code, End Time, CA -Phase, CA -SNR, Week/Sec, CA -Code, LLI"},
  };
  for (const Case& c : cases) {
    h.log.clear();
    prepare(kT0, {gps(3)}, c.received);
    h.decoder.EpochEnd();
    EXPECT_TRUE(reports_are(h.log, {{1247, ST_ERROR, 47, 2008, cst(2008, 7, 5, 2018, 3, 46, 40.5, c.list)}}));
    EXPECT_EQ(h.decoder.currentEpoch, nullptr);
    EXPECT_EQ(h.decoder.receivedMask & 0x3FFFF0u, 0u);
  }
  EXPECT_TRUE(collector.epochs.empty());
}

TEST_F(EpochCompletionTest, IncompleteRepeatOfTheLastEpochIsFreedSilently) {
  struct Case {
    double offset;
    bool reported;
  };
  prepare(kT0, {gps(3)});
  h.decoder.EpochEnd();
  ASSERT_EQ(collector.epochs.size(), 1u);
  for (const Case& c :
       {Case{0.0, false}, Case{0.009, false}, Case{-0.009, false}, Case{0.02, true}, Case{-1.0, true}}) {
    h.log.clear();
    prepare(kT0 + c.offset, {gps(3)}, kRequired & ~0x80000u);
    h.decoder.EpochEnd();
    EXPECT_EQ(h.log.count_message(2008), c.reported ? 1 : 0) << c.offset;
  }
  // The pool has every epoch back.
  std::vector<EPO_DATA*> taken;
  while (EPO_DATA* e = h.decoder.Malloc_Obs(24)) taken.push_back(e);
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(Obs_Server::kCapacity));
  for (EPO_DATA*& e : taken) h.decoder.Free_Obs(e);
}

TEST_F(EpochCompletionTest, NoOpenEpochNothingHappens) {
  h.decoder.receivedMask = kRequired;
  h.decoder.EpochEnd();
  EXPECT_TRUE(collector.epochs.empty());
  EXPECT_EQ(h.decoder.receivedMask, kRequired);
  EXPECT_TRUE(reports_are(h.log, {}));
}

// ------------------------------------------------------- loss of lock

TEST_F(EpochCompletionTest, FirstEpochOfASatelliteMarksEveryBand) {
  prepare(kT0, {gps(3)});
  h.decoder.EpochEnd();
  prepare(kT0 + 1.0, {gps(3)});
  h.decoder.EpochEnd();
  // Back after exactly 1800 s: still the same arc. After more: a new one.
  prepare(kT0 + 1801.0, {gps(3)});
  h.decoder.EpochEnd();
  prepare(kT0 + 3601.5, {gps(3)});
  h.decoder.EpochEnd();
  ASSERT_EQ(collector.epochs.size(), 4u);
  const int want[4] = {1, 0, 0, 1};
  for (std::size_t i = 0; i < 4; ++i) {
    for (int b = 0; b < 3; ++b) EXPECT_EQ(collector.epochs[i].sats[0].lli[b], want[i]) << i << " " << b;
  }
}

TEST_F(EpochCompletionTest, GapRestartsThePhaseStateOfBandsNotUnwrappedInTheEpoch) {
  h.decoder.prevRawPhase[3][0] = 0x12345678u;
  h.decoder.phaseWraps[3][0] = 5;
  h.decoder.prevRawPhase[3][1] = 0x9ABCDEF0u;
  h.decoder.phaseWraps[3][1] = -2;
  h.decoder.phaseStateTime[3][1] = kT0;  // L1 P was unwrapped in this very epoch
  prepare(kT0, {gps(3)});
  h.decoder.EpochEnd();
  EXPECT_EQ(h.decoder.prevRawPhase[3][0], 0u);
  EXPECT_EQ(h.decoder.phaseWraps[3][0], 0);
  EXPECT_EQ(h.decoder.prevRawPhase[3][1], 0x9ABCDEF0u);
  EXPECT_EQ(h.decoder.phaseWraps[3][1], -2);
  EXPECT_EQ(h.decoder.prevRawPhase[3][2], 0u);
  // Within the gap limit nothing is restarted.
  h.decoder.prevRawPhase[3][0] = 77;
  h.decoder.phaseWraps[3][0] = 3;
  prepare(kT0 + 10.0, {gps(3)});
  h.decoder.EpochEnd();
  EXPECT_EQ(h.decoder.prevRawPhase[3][0], 77u);
  EXPECT_EQ(h.decoder.phaseWraps[3][0], 3);
}

TEST_F(EpochCompletionTest, MarksWaitForABandWithAValue) {
  prepare(kT0, {gps(3)});
  h.decoder.EpochEnd();
  // A lock loss seen on L2 P while its value is missing in this epoch.
  prepare(kT0 + 1.0, {gps(3)});
  h.decoder.lockLossBySatNumber[3][2] = 1;
  h.decoder.bandStatus[0][2] = 255;
  h.decoder.EpochEnd();
  prepare(kT0 + 2.0, {gps(3)});
  h.decoder.EpochEnd();
  prepare(kT0 + 3.0, {gps(3)});
  h.decoder.EpochEnd();
  ASSERT_EQ(collector.epochs.size(), 4u);
  EXPECT_EQ(collector.epochs[1].sats[0].lli[2], 255);
  EXPECT_EQ(collector.epochs[2].sats[0].lli[2], 1);
  EXPECT_EQ(collector.epochs[3].sats[0].lli[2], 0);
  EXPECT_EQ(collector.epochs[1].sats[0].lli[1], 0);
}

TEST_F(EpochCompletionTest, EpochSatelliteNumbersBeyondTheMarkTableGetNoMarks) {
  // An orbit slot above 27 gives an epoch number above 64.
  prepare(kT0, {gps(3), glonass(50, 100)});
  h.decoder.EpochEnd();
  ASSERT_EQ(collector.epochs.size(), 1u);
  EXPECT_EQ(collector.epochs[0].sats[1].sat, 137);
  EXPECT_EQ(collector.epochs[0].sats[1].lli[0], 1);  // the gap rule's own mark, in the epoch only
}

// The gap rule must not undo the unwrapping of a satellite's first epoch: its
// phase goes on continuously into the next epoch, for raw values below and
// above 2^31 and across the 2^32 wrap.
struct ContinuityCase {
  std::uint32_t first;
  std::uint32_t second;
};
void PrintTo(const ContinuityCase& c, std::ostream* os) {
  *os << std::hex << std::uppercase << std::setfill('0') << "0x" << std::setw(8) << c.first << " then 0x"
      << std::setw(8) << c.second;
}

class GapRulePhaseContinuity : public ::testing::TestWithParam<ContinuityCase> {};

std::string full_epoch(std::uint32_t ms, std::uint32_t raw_phase) {
  Body code;
  code.i32(-500000000);  // 0.07 s
  Body phase;
  phase.u32(raw_phase);
  return record("~~", Body().u32(ms)) + record("SI", Body().u8(5)) + record("rc", code) + record("r1", code) +
         record("r2", code) + record("pc", phase) + record("p1", phase) + record("p2", phase) +
         record("EC", Body().u8(45)) + record("TC", Body().u16(100)) + record("||", Body());
}

TEST_P(GapRulePhaseContinuity, FromTheFirstEpochToTheNext) {
  Completion<> c;
  const ContinuityCase& p = GetParam();
  c.h.feed(record("RD", Body().u16(2018).u8(11).u8(20).u8(0).u16(0)));
  c.h.feed(full_epoch(1000, p.first) + full_epoch(2000, p.second));
  ASSERT_EQ(c.collector.epochs.size(), 2u) << c.h.log.dump();
  const SatCopy& a = c.collector.epochs[0].sats[0];
  const SatCopy& b = c.collector.epochs[1].sats[0];
  const double step = static_cast<std::int32_t>(p.second - p.first) / 1024.0;
  for (int band = 0; band < 3; ++band) {
    EXPECT_DOUBLE_EQ(a.phase[band], p.first / 1024.0) << band;
    EXPECT_DOUBLE_EQ(b.phase[band] - a.phase[band], step) << band;
    EXPECT_EQ(a.lli[band], 1) << band;  // the arc starts with loss of lock
    EXPECT_EQ(b.lli[band], 0) << band;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RawValues, GapRulePhaseContinuity,
    ::testing::Values(ContinuityCase{0x10000000u, 0x10001000u}, ContinuityCase{0x7FFFF000u, 0x80001000u},
                      ContinuityCase{0x80000000u, 0x80000400u}, ContinuityCase{0x90000000u, 0x90001000u},
                      ContinuityCase{0xC0000000u, 0xBFFFF000u}, ContinuityCase{0xFFFFF000u, 0x00001000u}),
    greis_test::CaseName());

// ------------------------------------------------- P2 signal-to-noise rule

TEST_F(EpochCompletionTest, WeakP2ValuesAreRaised) {
  struct Case {
    float p2;
    float delivered;
  };
  // The bounds are those of the value read as a whole number: 14.9 reads
  // as 14, 29.9 as 29; negative values and NaN read as 255.
  const Case cases[] = {{14.0f, 14.0f}, {14.9f, 14.9f}, {15.0f, 31.0f}, {22.0f, 31.0f}, {29.0f, 31.0f},  {29.7f, 31.0f},
                        {29.9f, 31.0f}, {30.0f, 30.0f}, {45.0f, 45.0f}, {0.0f, 0.0f},   {-20.0f, -20.0f}};
  std::vector<Sat> sats;
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) sats.push_back(Sat{i + 1, i + 1, 45.0f, cases[i].p2});
  prepare(kT0, sats);
  h.decoder.EpochEnd();
  ASSERT_EQ(collector.epochs.size(), 1u);
  for (unsigned i = 0; i < sats.size(); ++i) {
    EXPECT_FLOAT_EQ(collector.epochs[0].sats[i].snr[2], cases[i].delivered) << cases[i].p2;
  }
}

// ------------------------------------------------- reduction to 15 GPS

std::vector<Sat> gps_sats(const std::vector<float>& p1) {
  std::vector<Sat> sats;
  for (unsigned i = 0; i < p1.size(); ++i) sats.push_back(gps(i + 1, p1[i]));
  return sats;
}

TEST_F(EpochCompletionTest, WeakGpsSatellitesGoUntilFifteenAreLeft) {
  // 18 GPS satellites, all in the last delivered epoch (the start value);
  // PRN 4 and 9 below 30, PRN 12 and 15 share the lowest value of the rest.
  const std::vector<float> p1 = {50, 48, 47, 20, 46, 45, 44, 43, 25, 42, 41, 35, 40, 39, 35, 38, 37, 36};
  prepare(kT0, gps_sats(p1));
  h.decoder.EpochEnd();
  ASSERT_EQ(collector.epochs.size(), 1u);
  // Pass 1 takes PRN 4 and 9; pass 3 takes the first 35 and stops at 15.
  EXPECT_EQ(collector.epochs[0].sat_numbers(), (std::vector<int>{1, 2, 3, 5, 6, 7, 8, 10, 11, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(collector.epochs[0].num_sats, 15);
  EXPECT_EQ(h.decoder.gpsCount, 15u);
}

TEST_F(EpochCompletionTest, ReductionRemovesTheWeakestOneByOne) {
  const std::vector<float> p1 = {50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33};
  prepare(kT0, gps_sats(p1));
  h.decoder.EpochEnd();
  ASSERT_EQ(collector.epochs.size(), 1u);
  EXPECT_EQ(collector.epochs[0].sat_numbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST_F(EpochCompletionTest, SatelliteNewToTheEpochGoesBeforeStrongerOnes) {
  const std::vector<float> p1 = {50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36};
  prepare(kT0 - 1.0, gps_sats(p1));
  h.decoder.EpochEnd();
  // PRN 1 to 15 were delivered; PRN 20 is new, and stronger than all of them.
  std::vector<Sat> sats = gps_sats(p1);
  sats.push_back(gps(20, 55.0f));
  prepare(kT0, sats);
  h.decoder.EpochEnd();
  ASSERT_EQ(collector.epochs.size(), 2u);
  EXPECT_EQ(collector.epochs[1].sat_numbers(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST_F(EpochCompletionTest, GlonassSatellitesAreNeverRemoved) {
  std::vector<Sat> sats = gps_sats({50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34});
  sats.push_back(Sat{45, 38, 10.0f, 10.0f});
  sats.push_back(Sat{46, 39, 10.0f, 10.0f});
  prepare(kT0, sats);
  h.decoder.EpochEnd();
  ASSERT_EQ(collector.epochs.size(), 1u);
  const std::vector<int> n = collector.epochs[0].sat_numbers();
  ASSERT_EQ(n.size(), 17u);
  EXPECT_EQ(n[15], 38);
  EXPECT_EQ(n[16], 39);
}

// When no satellite can be told weaker than the others (values above 55, or
// values that are not whole numbers) the reduction ends and the epoch goes
// out with the satellites it has.
TEST_F(EpochCompletionTest, ReductionEndsWhenNoMinimumCanBeFound) {
  struct Case {
    float p1;
    std::size_t left;
  };
  for (const Case& c : {Case{56.0f, 17}, Case{40.5f, 17}, Case{30.25f, 17}}) {
    collector.epochs.clear();
    std::vector<Sat> sats = gps_sats(std::vector<float>(17, c.p1));
    prepare(kT0 - 1.0, sats);
    h.decoder.EpochEnd();
    prepare(kT0, sats);
    h.decoder.EpochEnd();
    ASSERT_EQ(collector.epochs.size(), 2u) << c.p1;
    EXPECT_EQ(collector.epochs[1].sats.size(), c.left) << c.p1;
  }
}

TEST_F(EpochCompletionTest, LastEpochFlagsFollowDeliveryAndDiscard) {
  prepare(kT0, {gps(3), gps(30), glonass(47, 2)});
  h.decoder.EpochEnd();
  for (unsigned n = 0; n < 38; ++n) {
    EXPECT_EQ(h.decoder.presentLastEpoch[n], (n == 3 || n == 30) ? 1 : 0) << n;
  }
  prepare(kT0 + 1.0, {gps(3)}, 0);
  h.decoder.EpochEnd();
  for (unsigned n = 0; n < 38; ++n) EXPECT_EQ(h.decoder.presentLastEpoch[n], 1) << n;
}

// ------------------------------------------------------ "::" end with time

Body end_time(std::uint32_t ms) { return Body().u32(ms); }

TEST_F(EpochCompletionTest, EndWithTheEpochsTimeOfDayDelivers) {
  // kT0 is 03:46:40.5 of its day.
  prepare(kT0, {gps(3)});
  h.feed(record("::", end_time(13600500)));
  EXPECT_EQ(collector.epochs.size(), 1u);
  EXPECT_TRUE(reports_are(h.log, {}));
}

TEST_F(EpochCompletionTest, EndWithAnotherTimeOfDayDropsTheEpochSilently) {
  prepare(kT0, {gps(3)});
  h.feed(record("::", end_time(13601500)));
  EXPECT_TRUE(collector.epochs.empty());
  EXPECT_EQ(h.decoder.currentEpoch, nullptr);
  EXPECT_EQ(h.decoder.receivedMask & 0x3FFFF0u, 0u);
  EXPECT_TRUE(reports_are(h.log, {}));
}

TEST_F(EpochCompletionTest, EndTimeBeyondADayIsRejectedAndTheEpochStaysOpen) {
  prepare(kT0, {gps(3)});
  h.feed(record("::", end_time(86400001)));
  EXPECT_TRUE(reports_are(h.log, {{2422, ST_ERROR, 50, 2012, cst(2012, 86400.001, "End of Epoch Time")},
                                  {1031, ST_ERROR, 48, 2007, cst(2007, "End of Epoch Time")}}));
  EXPECT_NE(h.decoder.currentEpoch, nullptr);
  h.feed(record("||", Body()));
  EXPECT_EQ(collector.epochs.size(), 1u);
}

TEST_F(EpochCompletionTest, EndTimeWithoutOpenEpochIsAccepted) {
  h.decoder.receivedMask = 0;
  h.feed(record("::", end_time(1000)));
  EXPECT_TRUE(reports_are(h.log, {}));
  EXPECT_EQ(h.decoder.receivedMask, 0x2u);
}

// At intervals below one second the epoch time (seconds since the GPS origin)
// and the time of day differ in their last bits for equal times.
TEST_F(EpochCompletionTest, EndTimeMatchesSubSecondEpochs) {
  const double day_start = 2000 * 604800.0;
  int differ_exactly = 0;
  for (int tenth = 0; tenth < 10; ++tenth) {
    const std::uint32_t ms = 3600000u + 100u * static_cast<std::uint32_t>(tenth);
    const double t = day_start + ms * 0.001;
    differ_exactly += std::fmod(t, 86400.0) != ms * 0.001 ? 1 : 0;
    prepare(t, {gps(3)});
    h.feed(record("::", end_time(ms)));
  }
  ASSERT_GT(differ_exactly, 0);  // the case the tolerance is there for
  EXPECT_EQ(collector.epochs.size(), 10u);
  // A millisecond apart is another epoch.
  prepare(day_start + 3600.0, {gps(3)});
  h.feed(record("::", end_time(3600001)));
  EXPECT_EQ(collector.epochs.size(), 10u);
}

// -------------------------------------------------------------- variants

TEST(EpochCompletionVariants, SlowVariantEpochWithoutOptionalRecordsIsDelivered) {
  Completion<CoreJavad9600> c;
  c.prepare(kT0, {gps(3), gps(4)});
  c.h.feed(record("||", Body()));
  EXPECT_EQ(c.collector.epochs.size(), 1u);
}

TEST_F(EpochCompletionTest, StreamResetKeepsTheEpochBeingFilled) {
  prepare(kT0, {gps(3)});
  h.decoder.Send(h.source, CL_STREAM_RESET);
  h.decoder.EpochEnd();
  EXPECT_EQ(collector.epochs.size(), 1u);
}

}  // namespace
}  // namespace core_test
