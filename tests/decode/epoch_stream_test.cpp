// A stream of many 1 Hz epochs of 17 GPS and 3 GLONASS satellites, built
// record by record, decoded into epochs whose every item is checked: time,
// satellite numbers, channels, slots of GLONASS satellites, loss-of-lock
// indicators, code (integer and delta), phase (integer, with a wrap-around
// and a clock jump), Doppler, signal-to-noise, elevation and azimuth; with
// missing values, a cycle slip, more than 15 GPS satellites, an incomplete
// epoch and a duplicate record.
#include <map>

#include "tests/decode/obs_stream_fixture.h"
#include "tests/support/case_names.h"

namespace {

using namespace obs_fixture;

// Satellite list in record order: GPS PRNs and GLONASS entries 45 + channel.
const std::vector<unsigned> kList = {3, 44, 1, 2, 45, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 47};
// Orbit slots of the GLONASS entries 44, 45, 47 in list order.
const std::vector<unsigned> kOrbitSlots = {4, 11, 20};
const std::map<unsigned, unsigned> kGlonassNumber = {{44, 41}, {45, 48}, {47, 57}};

constexpr std::size_t kCount = 20;
constexpr std::size_t kPrn1 = 2;    // PRN 1: its C/A phase wraps around 2^32
constexpr std::size_t kPrn2 = 3;    // PRN 2: C/A code missing in epoch 2
constexpr std::size_t kGlo48 = 4;   // GLONASS 48: L2 P phase missing in epoch 2
constexpr std::size_t kPrn4 = 5;    // PRN 4: cycle slip in epoch 5
constexpr std::size_t kPrn5 = 6;    // PRN 5: Doppler missing in epoch 2
constexpr std::size_t kPrn6 = 7;    // PRN 6: L2 P signal-to-noise 20 (raised to 31)
constexpr std::size_t kPrn9 = 10;   // weak: dropped to keep 15 GPS satellites
constexpr std::size_t kPrn14 = 15;  // weak

constexpr int kJumpEpoch = 4;
constexpr int kIncompleteEpoch = 6;
constexpr int kDuplicateEpoch = 7;
constexpr int kEpochs = 9;
constexpr std::uint32_t kStartMs = 43200000;  // 12:00:00

bool is_glonass(std::size_t i) { return kList[i] >= 38; }
int channel_k(std::size_t i) { return static_cast<int>(kList[i]) - 45; }
unsigned epoch_sat_number(std::size_t i) { return is_glonass(i) ? kGlonassNumber.at(kList[i]) : kList[i]; }

// Carriers, whole hertz.
std::int64_t carrier(std::size_t i, int band) {
  if (!is_glonass(i)) return band == 2 ? 1227600000LL : 1575420000LL;
  return band == 2 ? 1246000000LL + channel_k(i) * 437500LL : 1602000000LL + channel_k(i) * 562500LL;
}

bool jumped(int e) { return e >= kJumpEpoch; }

// ------------------------------------------------------------- raw values

std::int32_t rc_value(std::size_t i, int e) {
  return -900000000 + 1000000 * static_cast<std::int32_t>(i) + e * 1000 * static_cast<std::int32_t>(i + 1) +
         (jumped(e) ? 100000000 : 0);
}
bool rc_missing(std::size_t i, int e) { return i == kPrn2 && e == 2; }
std::int16_t r1_value(std::size_t i) { return static_cast<std::int16_t>(100 + i); }
std::int16_t r2_value(std::size_t i) { return static_cast<std::int16_t>(-200 - static_cast<int>(i)); }

// The phase as the receiver counts it, in units of 1/1024 cycle (not reduced
// modulo 2^32); the raw value is this modulo 2^32.
std::int64_t true_phase(std::size_t i, int band, int e) {
  std::int64_t base = 1000LL * 1024 + 5000LL * 1024 * static_cast<std::int64_t>(i) + 100LL * 1024 * band;
  std::int64_t step = 1234LL * 1024 * static_cast<std::int64_t>(i + 1);
  if (i == kPrn1 && band == 0) {
    base = 0xF0000000LL;
    step = 0x06000000LL;  // crosses 2^32 between epochs 2 and 3
  }
  if (i == kGlo48 && band == 2) {
    base = 0x90000000LL;
    step = 0x00100000LL;
  }
  std::int64_t v = base + step * e;
  // A clock step of 1 ms moves the phase by f x 1 ms (exact in 1/1024 cycles).
  if (jumped(e)) v += carrier(i, band) * 1024 / 1000;
  return v;
}
std::uint32_t phase_raw(std::size_t i, int band, int e) {
  if (i == kGlo48 && band == 2 && e == 2) return 0xFFFFFFFFU;
  return static_cast<std::uint32_t>(true_phase(i, band, e) & 0xFFFFFFFFLL);
}
// After the missing value the state restarts at 0: the first raw value is
// 2^31 or more and taken as negative, and the band continues from there.
double expected_phase(std::size_t i, int band, int e) {
  if (i == kGlo48 && band == 2) {
    if (e == 2) return 0.0;
    if (e > 2) return (static_cast<double>(true_phase(i, band, e)) - 4294967296.0) / 1024.0;
  }
  return static_cast<double>(true_phase(i, band, e)) / 1024.0;
}

std::int32_t doppler_raw(std::size_t i, int e) {
  if (i == kPrn5 && e == 2) return 0x7FFFFFFF;
  return 1000 * static_cast<std::int32_t>(i + 1) - 7 + e;
}
unsigned snr_ca(std::size_t i) { return (i == kPrn9 || i == kPrn14) ? 25 : 45 - static_cast<unsigned>(i % 5); }
unsigned snr_l2(std::size_t i) { return i == kPrn6 ? 20 : 40; }
unsigned tracking(std::size_t i, int e) { return (i == kPrn4 && e == 5) ? 3 : static_cast<unsigned>(100 + e); }

// ---------------------------------------------------------------- stream

std::string epoch_records(int e) {
  std::vector<std::int32_t> rc, dc;
  std::vector<int> r1, r2, el;
  std::vector<std::uint32_t> pc, p1, p2;
  std::vector<unsigned> ec, e2, az, tc;
  for (std::size_t i = 0; i < kCount; ++i) {
    rc.push_back(rc_missing(i, e) ? 0x7FFFFFFF : rc_value(i, e));
    r1.push_back(r1_value(i));
    r2.push_back(r2_value(i));
    pc.push_back(phase_raw(i, 0, e));
    p1.push_back(phase_raw(i, 1, e));
    p2.push_back(phase_raw(i, 2, e));
    dc.push_back(doppler_raw(i, e));
    ec.push_back(snr_ca(i));
    e2.push_back(snr_l2(i));
    el.push_back(10 + static_cast<int>(i));
    az.push_back(5 * static_cast<unsigned>(i));
    tc.push_back(tracking(i, e));
  }
  std::string s = rt(kStartMs + 1000 * static_cast<std::uint32_t>(e));
  s += i4s("rc", rc);
  if (e == kDuplicateEpoch) s += i4s("rc", rc);
  s += i2s("1r", r1) + i2s("2r", r2) + u4s("pc", pc) + u4s("p1", p1) + u4s("p2", p2) + i4s("DC", dc) + u1s("EC", ec) +
       u1s("E2", e2) + i1s("EL", el) + u1s("AZ", az);
  if (e != kIncompleteEpoch) s += u2s("TC", tc);
  return s + epoch_end();
}

std::string whole_stream() {
  std::string s = rd(2018, 11, 20) + si(kList) + nn(kOrbitSlots);
  for (int e = 0; e < kEpochs; ++e) s += epoch_records(e);
  return s;
}

int expected_lli(std::size_t i, int band, int e) {
  if (e == 0) return 1;                  // first epoch of every satellite
  if (e == 2 && i == kPrn2) return 255;  // no C/A range: every band missing
  if (e == 2 && i == kGlo48 && band == 2) return 255;
  if (e == 5 && i == kPrn4) return 1;  // tracking time went back: slip
  return 0;
}

class EpochStream : public ::testing::TestWithParam<long> {};

TEST_P(EpochStream, EveryItemOfEveryEpoch) {
  StreamHarness h;
  h.feed(whole_stream(), GetParam());

  const std::vector<int> delivered = {0, 1, 2, 3, 4, 5, 8};
  ASSERT_EQ(h.epochs.size(), delivered.size()) << h.log.dump();

  // The epoch without "TC" is discarded, naming it; the one with a second C/A
  // code record is dropped as invalid.
  const Report* missing = h.log.first_message(2008);
  ASSERT_NE(missing, nullptr) << h.log.dump();
  EXPECT_EQ(missing->text.substr(missing->text.find("missing: ")), "missing: LLI");
  EXPECT_NE(missing->text.find("20.11.2018 12:00:06.000"), std::string::npos) << missing->text;
  EXPECT_EQ(h.log.count_message(2008), 1);
  const Report* dup = h.log.first_line(999);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->text, "Receiving \"CA -Code\"-Record twice for this epoch, epoch not valid!");
  EXPECT_FALSE(dup->has_code);
  // The clock jump is seen on every satellite: no report.
  EXPECT_EQ(h.log.count_line(1661), 0);

  for (std::size_t n = 0; n < delivered.size(); ++n) {
    const int e = delivered[n];
    SCOPED_TRACE("epoch " + std::to_string(e));
    const EpochCopy& ep = h.epochs[n];
    EXPECT_EQ(ep.time, h.decoder.dayStart + (kStartMs + 1000.0 * e) / 1000.0);
    // 20 listed, the two weak GPS satellites dropped: 15 GPS and 3 GLONASS.
    EXPECT_EQ(ep.num_sats, 18);
    EXPECT_EQ(ep.flag6, 0);
    EXPECT_EQ(ep.flag8, 0);
    EXPECT_EQ(ep.by_sat(9), nullptr);
    EXPECT_EQ(ep.by_sat(14), nullptr);
    int gps = 0;
    for (const SatCopy& s : ep.sats) gps += s.sat <= 37 ? 1 : 0;
    EXPECT_EQ(gps, 15);

    for (std::size_t i = 0; i < kCount; ++i) {
      if (i == kPrn9 || i == kPrn14) continue;
      SCOPED_TRACE("list entry " + std::to_string(i));
      const SatCopy* s = ep.by_sat(static_cast<int>(epoch_sat_number(i)));
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->channel, static_cast<int>(i));
      EXPECT_EQ(s->signal_set, 7);
      EXPECT_EQ(s->sat_state, 0);
      EXPECT_EQ(s->epoch_mark, 0);
      // GLONASS satellites follow the GPS ones.
      EXPECT_EQ(s->slot >= 15, is_glonass(i));

      const double ca = rc_missing(i, e) ? 0.0 : rc_value(i, e) * 1e-11 + 0.075;
      EXPECT_EQ(s->code[0], rc_missing(i, e) ? 0.0 : ca * kC);
      EXPECT_EQ(s->code[1], (r1_value(i) * 1e-11 + 2e-7 + ca) * kC);
      EXPECT_EQ(s->code[2], (r2_value(i) * 1e-11 + 2e-7 + ca) * kC);
      for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(s->phase[b], expected_phase(i, b, e)) << "band " << b;
        EXPECT_EQ(s->lli[b], expected_lli(i, b, e)) << "band " << b;
      }
      const std::int32_t d = doppler_raw(i, e);
      EXPECT_EQ(s->doppler[0], d == 0x7FFFFFFF ? 0.0F : static_cast<float>(-(d * 1e-4)));
      EXPECT_EQ(s->snr[0], static_cast<float>(snr_ca(i)));
      EXPECT_EQ(s->snr[1], static_cast<float>(snr_ca(i)));
      EXPECT_EQ(s->snr[2], snr_l2(i) == 20 ? 31.0F : static_cast<float>(snr_l2(i)));
      EXPECT_EQ(s->elevation, 10.0 + static_cast<double>(i));
      EXPECT_EQ(s->azimuth, 10.0 * static_cast<double>(i));
    }
  }
}

// The same stream whole, in odd pieces and one byte at a time.
INSTANTIATE_TEST_SUITE_P(Splits, EpochStream, ::testing::Values(0L, 7L, 1L), greis_test::CaseName());

}  // namespace
