// Robustness of the whole GREIS decoder against the byte stream it is given:
//
// - Split invariance: how the bytes are cut into deliveries must not matter.
//   The stream is fed whole, one byte at a time and in odd pieces (3, 7,
//   4095, 4097 bytes and a mixed sequence); every delivered epoch (every
//   item of every slot), navigation, position and event record and every
//   report must come out the same.
// - Damage: a deterministic set of mutations (each byte of a window flipped,
//   the stream cut at every offset of a window, garbage inserted, a record
//   repeated, lengths set to 000 and FFF, ids swapped, and hostile field
//   values behind a valid checksum) each decodes to its end without a crash
//   or a sanitizer report; the framing starts again at the next line end, so
//   complete epochs beyond the reach of the damage are still delivered.
// - No stale state: a decoder that has decoded a stream (cut off in the
//   middle of a record and an epoch, or damaged) decodes a stream, after
//   Init_Data, exactly as a new decoder does.
// - The configuration in which "TC" ends the epoch, and the defined outcome
//   of field values at the ends of their ranges.
//
// The real recordings are read from the shared data folder; each test skips
// the recordings that are absent.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/decode/robustness_util.h"
#include "tests/support/case_names.h"

namespace robust {

namespace {

using obs_fixture::f4s;
using obs_fixture::f8bits;
using obs_fixture::f8s;
using obs_fixture::i1s;
using obs_fixture::i2s;
using obs_fixture::i4s;
using obs_fixture::nn;
using obs_fixture::rc_raw;
using obs_fixture::rd;
using obs_fixture::rt;
using obs_fixture::si;
using obs_fixture::smooth;
using obs_fixture::smooth_bits;
using obs_fixture::u1s;
using obs_fixture::u2s;
using obs_fixture::u4s;

// 23 July 2015 (a Thursday, day 4 of GPS week 1854) at 0 h, GPS seconds.
constexpr double kDayStart = 12982.0 * 86400.0;
constexpr std::uint32_t kNoonMs = 43200000;
constexpr std::uint32_t kThursdayMs = 4U * 86400000U;

constexpr std::uint32_t kMissingI4 = 0x7FFFFFFF;
constexpr std::uint32_t kMissingF4 = 0x7FC00000;
constexpr std::uint64_t kMissingF8 = 0x7FF8000000000000ULL;
constexpr std::uint32_t kMissingPhase = 0xFFFFFFFF;

// The satellite lists: GPS PRNs and GLONASS entries (45 + channel) mixed,
// with the orbit slots of the GLONASS entries in list order. The wide list
// has 17 GPS satellites, so that the reduction to 15 runs.
struct SatList {
  std::vector<unsigned> entries;
  std::vector<unsigned> orbit_slots;
};
SatList sat_list(bool wide) {
  SatList l;
  const unsigned glonass[] = {38, 45, 46, 50, 57};
  const unsigned slots[] = {1, 9, 17, 4, 24};
  const unsigned gps = wide ? 17 : 10;
  const unsigned glo = wide ? 5 : 4;
  unsigned g = 0;
  for (unsigned prn = 1; prn <= gps; ++prn) {
    l.entries.push_back(prn);
    if (prn % 3 == 1 && g < glo) {
      l.entries.push_back(glonass[g]);
      l.orbit_slots.push_back(slots[g]);
      ++g;
    }
  }
  for (; g < glo; ++g) {
    l.entries.push_back(glonass[g]);
    l.orbit_slots.push_back(slots[g]);
  }
  return l;
}

std::string nav_and_other_records() {
  std::string s;
  // GPS-UTC first: the GLONASS ephemeris needs the leap seconds.
  s += record("UO", Body().f64(-9.3132257e-10).f32(8.8817842e-16f).u32(405504).u16(830).i8(17).u8(3).u16(827).i8(17));
  s += record("IO", Body()
                        .zeros(6)
                        .f32(1.1e-8f)
                        .f32(1.5e-8f)
                        .f32(-6e-8f)
                        .f32(-1.2e-7f)
                        .f32(90112.0f)
                        .f32(98304.0f)
                        .f32(-65536.0f)
                        .f32(-393216.0f));
  s += record("GA", Body()
                        .u8(5)
                        .i16(830)
                        .i32(503808)
                        .u8(0x3F)
                        .u8(0)
                        .u8(0)
                        .f32(-3.637979e-12f)
                        .f32(1e-5f)
                        .f32(5153.6f)
                        .f32(0.0123f)
                        .f32(0.75f)
                        .f32(-0.5f)
                        .f32(0.25f)
                        .f32(0.0125f)
                        .f32(-2.6e-9f));
  s += record("GE", Body()
                        .u8(17)
                        .u32(0xF0000000u)
                        .u8(0)
                        .i16(-2)
                        .i32(496800)
                        .i8(-1)
                        .u8(0x21)
                        .i16(830)
                        .f32(-1.1641532e-8f)
                        .f32(1e-19f)
                        .f32(-1.1e-12f)
                        .f32(3.4e-4f)
                        .i32(496800)
                        .i16(-100)
                        .f64(5153.7)
                        .f64(0.0098)
                        .f64(0.125)
                        .f64(-0.75)
                        .f64(0.3)
                        .f64(0.6)
                        .f32(1.5e-9f)
                        .f32(-2.5e-9f)
                        .f32(3e-11f)
                        .f32(250.5f)
                        .f32(-12.25f)
                        .f32(-6.1e-7f)
                        .f32(8.2e-6f)
                        .f32(1.1e-7f)
                        .f32(-2.2e-8f));
  s += record("NA", Body()
                        .u8(7)
                        .i8(-3)
                        .i16(1300)
                        .f32(33000.25f)
                        .u8(1)
                        .f32(-2.5e-5f)
                        .f64(12345.0)
                        .f32(0.0012f)
                        .f32(-0.3125f)
                        .f32(0.421875f)
                        .f32(-2655.5f)
                        .f32(99.0f)
                        .f32(0.00390625f));
  s += record("NE", Body()
                        .u8(11)
                        .i8(-2)
                        .i16(1300)
                        .i32(-77)
                        .i32(45900)
                        .u8(0x01)
                        .u8(0x5A)
                        .u8(0)
                        .f64(-14000.5)
                        .f64(12000.25)
                        .f64(18000.125)
                        .f32(1.5f)
                        .f32(-2.25f)
                        .f32(0.125f)
                        .f32(1.862645e-9f)
                        .f32(-9.3132e-10f)
                        .f32(0.0f)
                        .f64(1.2e-5)
                        .f32(9.1e-13f)
                        .f32(-3.0e-9f));
  s += record("PO", Body().f64(4000000.0).f64(500000.0).f64(4900000.0).f32(1.5f).u8(1));
  s += record(
      "PV",
      Body().f64(4000001.0).f64(500001.0).f64(4900001.0).f32(1.5f).f32(0.1f).f32(-0.2f).f32(0.3f).f32(0.05f).u8(2));
  s += record("SS", Body().u8(1).u8(2).u8(3).u8(4));
  s += record("DP", Body().f32(1.5f).f32(1.1f).f32(0.9f).i8(0));
  s += record("TO", Body().f64(1.25e-7));
  s += record("DO", Body().f32(-2.5e-9f));
  return s;
}

std::string replies_and_events() {
  std::string s;
  s += record("MF", Body().text("JP01010"), Checksum::Hex);
  s += record("RE", Body().text("%/par/rcvid%00ABC12345\r\n"), Checksum::None);
  s += record("RE", Body().text("%/par/rcv/model%TRE_G3T\r\n"), Checksum::None);
  s += record("ER", Body().text("%7 set,/par/elm,5%error\r\n"), Checksum::None);
  s += record(">>", Body().text("dm\r\n"), Checksum::None);
  s += record("==", Body().text("xx_ANT=ANTENNA1"));
  s += record("==", Body().text("ab_DYM=STATIC"));
  return s;
}

}  // namespace

SyntheticStream synthetic_stream(int epoch_count) {
  SyntheticStream out;
  std::string& s = out.bytes;
  s += "stream of a receiver\r\n";
  s += replies_and_events();
  for (int e = 0; e < epoch_count; ++e) {
    SyntheticStream::Epoch ep;
    ep.begin = s.size();
    const SatList list = sat_list(e % 6 == 3);
    const std::size_t n = list.entries.size();
    const std::uint32_t t_ms = kNoonMs + 1000U * static_cast<std::uint32_t>(e);
    ep.time = kDayStart + t_ms * 0.001;

    // Values per list entry i: C/A range r (seconds), growing by 1 us per epoch.
    std::vector<double> range(n), l1(n), l2(n);
    std::vector<std::int32_t> rc(n), doppler(n);
    std::vector<std::uint32_t> phase_ca(n), phase_p1(n), phase_p2(n);
    std::vector<unsigned> snr_ca(n), snr_p2(n), tracking(n), azimuth(n);
    std::vector<int> elevation(n);
    for (std::size_t i = 0; i < n; ++i) {
      range[i] = 0.066 + 0.00037 * static_cast<double>(i) + 1e-6 * e;
      l1[i] = range[i] * 1575.42e6;
      l2[i] = range[i] * 1227.60e6;
      rc[i] = rc_raw(range[i]);
      doppler[i] = -1000000 * static_cast<std::int32_t>(i + 1) + e;
      // Integer phases spread over the whole raw range, so that some wrap.
      const std::uint32_t base = 0x0B000000U * static_cast<std::uint32_t>(i + 1);
      const std::uint32_t step = 0x01900000U + 0x1000U * static_cast<std::uint32_t>(i);
      phase_ca[i] = base + step * static_cast<std::uint32_t>(e);
      phase_p1[i] = phase_ca[i] + 0x100U;
      phase_p2[i] = base / 2 + (step / 2) * static_cast<std::uint32_t>(e);
      snr_ca[i] = 40 + static_cast<unsigned>(i);
      snr_p2[i] = 20 + static_cast<unsigned>(i);
      tracking[i] = 100 + static_cast<unsigned>(e);
      elevation[i] = 10 + 3 * static_cast<int>(i);
      azimuth[i] = 7 * static_cast<unsigned>(i);
    }
    if (e == 7) tracking[0] = 0;      // loss of lock
    if (e == 8) tracking[5] = 65535;  // unknown tracking time

    s += rd(2015, 7, 23);
    if (e % 9 == 4) {
      s += record("GT", Body().u32(kThursdayMs + t_ms).u16(1854));
    } else {
      s += rt(t_ms);
    }
    s += si(list.entries);
    s += nn(list.orbit_slots);
    s += i1s("EL", elevation);
    s += u1s("AZ", azimuth);
    switch (e % 4) {
      case 0: {  // plain values
        std::vector<std::uint64_t> ca_bits(n), pc_bits(n);
        for (std::size_t i = 0; i < n; ++i) {
          double r = range[i], p = l1[i];
          std::uint64_t rb, pb;
          std::memcpy(&rb, &r, 8);
          std::memcpy(&pb, &p, 8);
          ca_bits[i] = rb;
          pc_bits[i] = pb;
        }
        if (e == 8) ca_bits[4] = pc_bits[4] = kMissingF8;
        std::vector<double> p1(n), p2(n), l2p(n);
        for (std::size_t i = 0; i < n; ++i) {
          p1[i] = range[i] + 2e-9;
          p2[i] = range[i] + 5e-9;
          l2p[i] = l2[i] + 0.5;
        }
        std::vector<std::uint32_t> corrections(n);
        for (std::size_t i = 0; i < n; ++i) {
          const float c = 1e-10f * static_cast<float>(i);
          std::memcpy(&corrections[i], &c, 4);
        }
        if (e == 8) corrections[3] = kMissingF4;
        s += f8bits("RC", ca_bits) + f8s("R1", p1) + f8s("R2", p2);
        s += smooth_bits("CC", corrections) + smooth("C1", std::vector<float>(n, 2e-10f)) +
             smooth("C2", std::vector<float>(n, -3e-10f));
        s += f8bits("PC", pc_bits) + f8s("P1", l1) + f8s("P2", l2p);
        s += i4s("DC", doppler) + i4s("D1", doppler) + i4s("D2", doppler);
        s += u1s("EC", snr_ca) + u1s("E1", snr_ca) + u1s("E2", snr_p2);
        break;
      }
      case 1: {  // integer values
        std::vector<std::int32_t> code = rc;
        if (e == 5) code[1] = static_cast<std::int32_t>(kMissingI4);
        std::vector<std::int32_t> r1(n), r2(n);
        for (std::size_t i = 0; i < n; ++i) {
          r1[i] = rc[i] + 200;
          r2[i] = rc[i] + 500;
        }
        std::vector<std::uint32_t> pc = phase_ca;
        if (e == 5) pc[2] = kMissingPhase;
        std::vector<int> cc(n);
        for (std::size_t i = 0; i < n; ++i) cc[i] = 10 * static_cast<int>(i) - 30;
        if (e == 9) cc[2] = 0x7FFF;
        s += i4s("rc", code) + i4s("r1", r1) + i4s("r2", r2);
        s += i2s("cc", cc) + i2s("c1", cc) + i2s("c2", cc);
        s += u4s("pc", pc) + u4s("p1", phase_p1) + u4s("p2", phase_p2);
        // signal-to-noise in the fine form (quarters of a dB-Hz)
        s += i4s("DC", doppler) + u1s("CE", snr_ca) + u1s("1E", snr_ca) + u1s("2E", snr_p2);
        break;
      }
      case 2: {  // deltas to the C/A range
        std::vector<std::uint32_t> d1(n);
        for (std::size_t i = 0; i < n; ++i) {
          const float d = 1e-9f * static_cast<float>(i + 1);
          std::memcpy(&d1[i], &d, 4);
        }
        if (e == 6) d1[0] = kMissingF4;
        s += i4s("rc", rc) + obs_fixture::f4bits("1R", d1) + f4s("2R", std::vector<float>(n, 3e-9f));
        s += f4s("CP", std::vector<float>(n, 2e-9f)) + f4s("1P", std::vector<float>(n, 2.5e-9f)) +
             f4s("2P", std::vector<float>(n, -1e-9f));
        s += i4s("DC", doppler) + i4s("D1", doppler) + u1s("EC", snr_ca);
        if (e == 14) s += f4s("1R", std::vector<float>(n, 1e-9f));  // a second L1 P code: epoch invalid
        break;
      }
      default: {  // integer deltas
        std::vector<int> d(n);
        std::vector<std::int32_t> dp(n);
        for (std::size_t i = 0; i < n; ++i) {
          d[i] = 100 * static_cast<int>(i) - 700;
          dp[i] = 1000 * static_cast<std::int32_t>(i) - 5000;
        }
        std::vector<double> ca(n);
        for (std::size_t i = 0; i < n; ++i) ca[i] = range[i];
        s += f8s("RC", ca) + i2s("1r", d) + i2s("2r", d);
        s += i4s("cp", dp) + i4s("1p", dp) + i4s("2p", dp);
        s += u1s("EC", snr_ca) + u1s("E1", snr_ca) + u1s("E2", snr_p2);
        break;
      }
    }
    if (e != 11) s += u2s("TC", tracking);  // epoch 11 lacks its tracking time
    if (e % 2 == 0) {
      s += record("||", Body());
    } else {
      s += record("::", Body().u32(t_ms));
    }
    ep.end = s.size();
    ep.complete = e != 11 && e != 14;
    ep.lacks_tracking_time = e == 11;
    out.epochs.push_back(ep);
    if (e == 0) s += nav_and_other_records();
    if (e == 2) s += replies_and_events();
  }
  return out;
}

namespace {

// ------------------------------------------------------------ test tools

struct Split {
  const char* name;
  std::vector<long> pieces;  // empty: the whole stream at once
};
const Split kSplits[] = {
    {"whole", {}},
    {"bytes", {1}},
    {"3", {3}},
    {"7", {7}},
    {"4095", {4095}},
    {"4097", {4097}},
    {"mixed", {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597, 2584, 4181}},
};

Transcript decode(const std::string& bytes, const std::vector<long>& pieces, RunOptions options = RunOptions{}) {
  DecodeRun run(options);
  run.decode(bytes, pieces);
  EXPECT_EQ(run.source.Buffered(), 0) << "the decoder left bytes unread at the end";
  return run.transcript;
}

}  // namespace

// The synthetic stream itself: every row of the message table occurs in it
// as an accepted record, and a whole decode delivers exactly its complete
// epochs and a record of every navigation kind. Without this the other
// tests could pass on a stream that exercises nothing.
TEST(RobustnessStream, CoversEveryRecordAndDeliversItsCompleteEpochs) {
  const SyntheticStream stream = synthetic_stream();
  std::vector<std::string> seen;
  for (const RecordSpan& r : list_records(stream.bytes)) seen.push_back(r.id);
  for (int row = 0; row < JAVAD_Base::command_tabelle_size; ++row) {
    const std::string id(JAVAD_Base::command_tabelle[row].id, 2);
    EXPECT_NE(std::find(seen.begin(), seen.end(), id), seen.end()) << "no \"" << id << "\" record";
  }

  const Transcript t = decode(stream.bytes, {});
  std::vector<double> expected;
  for (const SyntheticStream::Epoch& e : stream.epochs)
    if (e.complete) expected.push_back(e.time);
  std::vector<double> delivered;
  for (const EpochDigest& d : t.epochs) delivered.push_back(d.time);
  EXPECT_EQ(delivered, expected);

  auto count_lines = [&t](const char* prefix) {
    return std::count_if(t.lines.begin(), t.lines.end(),
                         [prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  // The GPS almanac and the converted GLONASS almanac.
  EXPECT_EQ(count_lines("almanac "), 2);
  EXPECT_EQ(count_lines("ephemeris "), 1);
  EXPECT_EQ(count_lines("glonass "), 1);
  EXPECT_EQ(count_lines("utc "), 1);
  EXPECT_EQ(count_lines("iono "), 1);
  EXPECT_EQ(count_lines("position "), 2);
  EXPECT_EQ(count_lines("event "), 4);
  // The epoch without "TC" is reported missing "LLI"; the epoch with two
  // L1 P code records is refused at the second.
  EXPECT_EQ(std::count_if(t.lines.begin(), t.lines.end(),
                          [](const std::string& l) { return l.find("msg2008 ") != std::string::npos; }),
            1);
  EXPECT_EQ(std::count_if(t.lines.begin(), t.lines.end(),
                          [](const std::string& l) {
                            return l.find("Receiving \"L1P-Code\"-Record twice") != std::string::npos;
                          }),
            1);
  // No record of the stream is refused by the framing or its handler.
  for (const std::string& l : t.lines) {
    for (const char* refusal : {"msg2003 ", "msg2004 ", "msg2005 ", "msg2006 ", "msg2007 ", "msg2016 ", "msg2188 "})
      EXPECT_EQ(l.find(refusal), std::string::npos) << l;
  }
}

// ------------------------------------------------------- split invariance

TEST(RobustnessSplit, SyntheticStreamDecodesAlikeHoweverItIsCut) {
  const SyntheticStream stream = synthetic_stream();
  const Transcript whole = decode(stream.bytes, {});
  ASSERT_FALSE(whole.epochs.empty());
  for (const Split& split : kSplits) {
    SCOPED_TRACE(split.name);
    EXPECT_TRUE(same_transcript(whole, decode(stream.bytes, split.pieces)));
  }
}

// Each real recording, with the lenient completeness rule so that its epochs
// are delivered (and compared item by item) as well as its reports.
TEST(RobustnessSplit, RecordingsDecodeAlikeHoweverTheyAreCut) {
  int present = 0;
  for (const char* name : kRecordings) {
    const std::string bytes = read_recording(name);
    if (bytes.empty()) continue;
    ++present;
    SCOPED_TRACE(name);
    RunOptions options;
    options.required_mask = kLenientMask;
    const Transcript whole = decode(bytes, {}, options);
    ASSERT_GT(whole.lines.size(), 0U);
    for (const Split& split : kSplits) {
      SCOPED_TRACE(split.name);
      EXPECT_TRUE(same_transcript(whole, decode(bytes, split.pieces, options)));
    }
  }
  if (present == 0) GTEST_SKIP() << "no recording in " << GREIS_SHARED_DATA_DIR;
}

// ------------------------------------------------------------- damage

namespace {

// How far damage can reach: a damaged or invented header may announce up to
// FFF body bytes, which the framing reads before it looks for the next line
// end. Records beyond that are read as if nothing had happened.
constexpr std::size_t kReach = 1 + 5 + 4095;

// A stream excerpt with its undamaged decode. Per delivered epoch: where its
// time record starts, the earliest record it depends on and how many GPS
// entries its satellite list has.
struct Context {
  std::string name;
  std::string bytes;
  std::uint32_t mask = 0;
  std::vector<RecordSpan> records;
  Transcript clean;
  std::vector<std::size_t> begin;
  std::vector<std::size_t> depends;  // the earliest record the epoch depends on
  std::vector<unsigned> list_gps;
};

bool is_time_record(const RecordSpan& r) { return r.id == "~~" || r.id == "GT"; }

Context make_context(const std::string& name, std::string bytes, std::uint32_t mask) {
  Context c;
  c.name = name;
  c.bytes = std::move(bytes);
  c.mask = mask;
  c.records = list_records(c.bytes);
  RunOptions options;
  options.full = false;
  options.required_mask = mask;
  DecodeRun run(options);
  run.decode(c.bytes);
  c.clean = run.transcript;
  for (const EpochDigest& d : c.clean.epochs) {
    const auto closing = static_cast<std::size_t>(d.closing);
    std::size_t begin = 0, date = 0, last_date = 0, list = 0, slots = 0;
    unsigned gps = 0;
    for (const RecordSpan& r : c.records) {
      if (r.end() > closing) break;
      if (is_time_record(r) && r.end() < closing) {
        begin = r.start - 1;
        date = last_date;
      }
      if (r.id == "RD") last_date = r.start - 1;
      if (r.id == "NN") slots = r.start - 1;
      if (r.id == "SI") {
        list = r.start - 1;
        gps = 0;
        for (std::size_t k = 0; k + r.checksum < r.length; ++k)
          gps += static_cast<unsigned char>(c.bytes[r.body() + k]) < 38 ? 1 : 0;
      }
    }
    c.begin.push_back(begin);
    // The records of earlier epochs this one still relies on: the date its
    // time was placed in, and the last satellite list and GLONASS slots.
    std::size_t earliest = begin;
    for (std::size_t at : {date, list, slots})
      if (at != 0 && at < earliest) earliest = at;
    c.depends.push_back(earliest);
    c.list_gps.push_back(gps);
  }
  return c;
}

struct Mutation {
  std::string name;
  std::string bytes;
  std::size_t d0 = 0;     // first damaged byte (a cut: the end of the input)
  std::size_t d1 = 0;     // one past the last damaged byte, in the undamaged stream
  bool survivors = true;  // epochs beyond the reach of the damage must come out unchanged
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_epoch(const EpochDigest& a, const EpochDigest& b) {
  if (!same_bits(a.time, b.time) || a.num_sats != b.num_sats || a.sats != b.sats) return false;
  for (int band = 0; band < 3; ++band)
    for (std::size_t k = 0; k < a.sats.size(); ++k)
      if (!same_bits(a.code[band][k], b.code[band][k])) return false;
  return true;
}

// What must hold after a mutation: the decode ran to the end of its input;
// every epoch completed before the first damaged byte was delivered exactly
// as without the damage; and, unless the mutation made valid records of
// another meaning, every epoch beyond the reach of the damage is delivered
// with its satellites and their code values.
::testing::AssertionResult holds(const Context& c, const Mutation& m, const DecodeRun& run) {
  if (run.source.Buffered() != 0) return ::testing::AssertionFailure() << "bytes left unread";
  const std::vector<EpochDigest>& got = run.transcript.epochs;
  const std::vector<EpochDigest>& clean = c.clean.epochs;
  std::size_t before = 0;
  while (before < clean.size() && static_cast<std::size_t>(clean[before].closing) <= m.d0) ++before;
  if (got.size() < before) {
    return ::testing::AssertionFailure() << got.size() << " epochs, " << before << " completed before the damage";
  }
  for (std::size_t j = 0; j < before; ++j)
    if (!same_epoch(got[j], clean[j]))
      return ::testing::AssertionFailure() << "epoch " << j << " before the damage differs";
  if (!m.survivors) return ::testing::AssertionSuccess();
  for (std::size_t j = before; j < clean.size(); ++j) {
    if (c.depends[j] < m.d1 + kReach) continue;
    const EpochDigest& want = clean[j];
    const auto it =
        std::find_if(got.begin(), got.end(), [&](const EpochDigest& d) { return same_bits(d.time, want.time); });
    if (it == got.end()) return ::testing::AssertionFailure() << "epoch " << j << " beyond the damage is lost";
    std::vector<int> want_glonass, got_glonass;
    for (int s : want.sats)
      if (s > 37) want_glonass.push_back(s);
    for (int s : it->sats)
      if (s > 37) got_glonass.push_back(s);
    if (want_glonass != got_glonass)
      return ::testing::AssertionFailure() << "epoch " << j << ": GLONASS satellites differ";
    // With at most 15 GPS satellites listed none is left out.
    if (c.list_gps[j] <= 15 && it->sats != want.sats)
      return ::testing::AssertionFailure() << "epoch " << j << ": satellites " << ::testing::PrintToString(it->sats)
                                           << " instead of " << ::testing::PrintToString(want.sats);
    for (std::size_t k = 0; k < want.sats.size(); ++k)
      for (int band = 0; band < 3; ++band)
        if (!std::isnan(it->code_of(want.sats[k], band)) &&
            !same_bits(it->code_of(want.sats[k], band), want.code[band][k]))
          return ::testing::AssertionFailure() << "epoch " << j << ": code of satellite " << want.sats[k] << " differs";
  }
  return ::testing::AssertionSuccess();
}

// Bytes inserted into a stream: line ends, ids with and without lengths,
// huge lengths, binary noise.
const std::string kGarbage[] = {
    "\n",
    "\n\n\n",
    "\nrc",
    "\n~~",
    "\n~~FFF",
    "\nRC0F0",
    "\n||001",
    std::string("\0\xFF\n\x7E\x7E\x30\x30\x35", 8),
    "\nRE00A%x%y\r\n",
    "\nSI018",
    "\nGT0G7",
    std::string("\n\n\x80\x80\n", 5),
};

std::vector<Mutation> mutations_of(const Context& c, std::size_t w0, std::size_t w1) {
  const std::string& s = c.bytes;
  w1 = std::min(w1, s.size());
  std::vector<Mutation> out;
  auto add = [&out](std::string name, std::string bytes, std::size_t d0, std::size_t d1, bool survivors = true) {
    out.push_back(Mutation{std::move(name), std::move(bytes), d0, d1, survivors});
  };
  for (std::size_t o = w0; o < w1; ++o) {
    std::string b = s;
    b[o] = static_cast<char>(b[o] ^ 0xFF);
    add("flip " + std::to_string(o), std::move(b), o, o + 1);
    if (o % 3 == 0 && s[o] != '\n') {
      std::string n = s;
      n[o] = '\n';
      add("newline " + std::to_string(o), std::move(n), o, o + 1);
    }
  }
  for (std::size_t o = w0; o <= w1; ++o) add("cut " + std::to_string(o), s.substr(0, o), o, o, false);
  for (std::size_t o = w0, k = 0; o < w1; o += 16, ++k) {
    const std::string& g = kGarbage[k % (sizeof kGarbage / sizeof kGarbage[0])];
    add("insert " + std::to_string(k) + " at " + std::to_string(o), s.substr(0, o) + g + s.substr(o), o, o);
  }
  const int rows = JAVAD_Base::command_tabelle_size;
  for (const RecordSpan& r : c.records) {
    if (r.start < w0 || r.start >= w1) continue;
    const std::string at = " of \"" + r.id + "\" at " + std::to_string(r.start);
    add("repeat" + at, s.substr(0, r.end()) + s.substr(r.start - 1, r.end() - r.start + 1) + s.substr(r.end()), r.end(),
        r.end());
    for (const char* digits : {"000", "FFF"}) {
      std::string b = s;
      b.replace(r.start + 2, 3, digits);
      add(std::string("length ") + digits + at, std::move(b), r.start + 2, r.start + 5);
    }
    int row = 0;
    while (row < rows && std::string(JAVAD_Base::command_tabelle[row].id, 2) != r.id) ++row;
    for (int j = 1; j <= 2; ++j) {
      const JAVAD_Base::command_entry& other = JAVAD_Base::command_tabelle[(row + 1 + 29 * (j - 1)) % rows];
      std::string b = s;
      b[r.start] = other.id[0];
      b[r.start + 1] = other.id[1];
      add("id \"" + std::string(other.id, 2) + "\" in place" + at, b, r.start, r.start + 2);
      // The same with a valid checksum: a record of another kind, which may
      // rightly change what follows.
      RecordSpan moved = r;
      moved.checksum = JAVAD_Base::size_of_checksum[other.checksumKind];
      if (moved.checksum == r.checksum) {
        fix_checksum(b, moved);
        add("valid id \"" + std::string(other.id, 2) + "\" in place" + at, std::move(b), r.start, r.start + 2, false);
      }
    }
  }
  return out;
}

// Clean epochs completed before offset d0, and those that do not depend on
// anything before d1 + kReach.
std::size_t completed_before(const Context& c, std::size_t d0) {
  std::size_t n = 0;
  for (const EpochDigest& d : c.clean.epochs) n += static_cast<std::size_t>(d.closing) <= d0 ? 1 : 0;
  return n;
}
std::size_t beyond_reach(const Context& c, std::size_t d1) {
  std::size_t n = 0;
  for (std::size_t at : c.depends) n += at >= d1 + kReach ? 1 : 0;
  return n;
}

// Decodes every mutation; returns the number that failed (the first few are
// reported in full).
int run_mutations(const Context& c, const std::vector<Mutation>& ms) {
  int failed = 0;
  for (const Mutation& m : ms) {
    RunOptions options;
    options.full = false;
    options.required_mask = c.mask;
    DecodeRun run(options);
    run.decode(m.bytes);
    const ::testing::AssertionResult r = holds(c, m, run);
    if (!r && ++failed <= 10) ADD_FAILURE() << c.name << ", " << m.name << ": " << r.message();
  }
  return failed;
}

// The window around the time record of epoch k of a listing, and an excerpt
// from three epochs before it to three epochs beyond the reach of the damage.
struct Excerpt {
  std::size_t begin = 0, end = 0, w0 = 0, w1 = 0;
};
// from_start: the excerpt starts at the beginning of the stream (whose only
// date is there). beyond: it reaches three epochs beyond the reach of the
// damage; else two epochs beyond the window.
Excerpt excerpt_around(const std::string& bytes, std::size_t k, std::size_t before, std::size_t width,
                       bool from_start = false, bool beyond = true) {
  std::vector<std::size_t> times;
  for (const RecordSpan& r : list_records(bytes))
    if (is_time_record(r)) times.push_back(r.start - 1);
  Excerpt e;
  e.end = bytes.size();
  if (times.size() <= k) {
    e.w0 = bytes.size() / 2 > width / 2 ? bytes.size() / 2 - width / 2 : 0;
  } else {
    e.begin = k >= 3 && !from_start ? times[k - 3] : 0;
    e.w0 = times[k] > before ? times[k] - before : 0;
    const std::size_t reach = e.w0 + width + (beyond ? kReach : 0);
    std::size_t j = k;
    while (j < times.size() && times[j] < reach) ++j;
    const std::size_t more = beyond ? 3 : 2;
    if (j + more < times.size()) e.end = times[j + more];
  }
  e.w1 = std::min(e.w0 + width, bytes.size());
  return e;
}

}  // namespace

TEST(RobustnessDamage, SyntheticStreamSurvivesEveryMutation) {
  const SyntheticStream stream = synthetic_stream();
  // Around the boundary between epochs 5 and 6 (end record, date, time,
  // satellite list of the next epoch).
  const Excerpt x = excerpt_around(stream.bytes, 6, 200, 320);
  const Context c = make_context("synthetic", stream.bytes.substr(x.begin, x.end - x.begin), 0);
  const std::size_t w0 = x.w0 - x.begin, w1 = x.w1 - x.begin;
  // The checks have something to check on both sides of the window.
  ASSERT_GE(completed_before(c, w0), 1U);
  ASSERT_GE(beyond_reach(c, w1), 2U);
  const std::vector<Mutation> ms = mutations_of(c, w0, w1);
  EXPECT_EQ(run_mutations(c, ms), 0) << ms.size() << " mutations";
}

// Per recording: the epoch at whose time record the window lies, and whether
// its epochs give the checks something to compare before the window and
// beyond the reach of the damage. Some recordings deliver no epoch at all
// (no date, or no record starts a line); in others every later epoch relies
// on a date or satellite list given long before.
struct RecordingCase {
  const char* name;
  std::size_t epoch;
  bool from_start;
  bool before;
  bool beyond;
};
void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }
const RecordingCase kRecordingCases[] = {
    {"ifz-data-epoch.jps", 3, true, false, false}, {"rawData_v1.jps", 4, false, true, true},
    {"javad_20110115.jps", 3, true, true, false},  {"greis-def.log", 4, true, true, false},
    {"greis-test.log", 4, false, true, true},      {"greis-binary.log", 3, true, false, false},
};

class RobustnessRecording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(RobustnessRecording, SurvivesEveryMutation) {
  const RecordingCase& rc = GetParam();
  const std::string bytes = read_recording(rc.name);
  if (bytes.empty()) GTEST_SKIP() << "recording " << rc.name << " not available in " << GREIS_SHARED_DATA_DIR;
  const Excerpt x = excerpt_around(bytes, rc.epoch, 64, 200, rc.from_start, rc.beyond);
  const Context c = make_context(rc.name, bytes.substr(x.begin, x.end - x.begin), kLenientMask);
  const std::size_t w0 = x.w0 - x.begin, w1 = x.w1 - x.begin;
  if (rc.before) {
    EXPECT_GE(completed_before(c, w0), 1U);
  }
  if (rc.beyond) {
    EXPECT_GE(beyond_reach(c, w1), 1U);
  }
  const std::vector<Mutation> ms = mutations_of(c, w0, w1);
  EXPECT_EQ(run_mutations(c, ms), 0) << ms.size() << " mutations";
}

INSTANTIATE_TEST_SUITE_P(Recordings, RobustnessRecording, ::testing::ValuesIn(kRecordingCases), greis_test::CaseName());

// ------------------------------------------- hostile values, short bodies

namespace {

// The excerpt of the synthetic stream that holds record r: from the epoch
// it belongs to (or that precedes it) to the end of the next epoch.
std::pair<std::size_t, std::size_t> excerpt_of(const SyntheticStream& stream, const RecordSpan& r) {
  std::size_t k = 0;
  bool found = false;
  for (std::size_t e = 0; e < stream.epochs.size(); ++e) {
    if (stream.epochs[e].begin <= r.start) {
      k = e;
      found = true;
    }
  }
  const std::size_t begin = found ? stream.epochs[k].begin : 0;
  const std::size_t next = found ? k + 1 : 0;
  const std::size_t end = next < stream.epochs.size() ? stream.epochs[next].end : stream.bytes.size();
  return {begin, std::max(end, r.end())};
}

// The first record of every id of the synthetic stream.
std::vector<RecordSpan> one_of_each(const std::vector<RecordSpan>& records) {
  std::vector<RecordSpan> out;
  for (const RecordSpan& r : records) {
    if (std::none_of(out.begin(), out.end(), [&r](const RecordSpan& o) { return o.id == r.id; })) out.push_back(r);
  }
  return out;
}

const JAVAD_Base::command_entry& row_of(const std::string& id) { return *JAVAD_Base::Find_Command(id.c_str()); }

// Body offsets worth damaging: all of a record without data sets; of one
// with data sets its base part, the first two data sets and the last one
// (the handlers treat every data set alike).
std::vector<std::size_t> offsets_of(const RecordSpan& r) {
  const JAVAD_Base::command_entry& row = row_of(r.id);
  const std::size_t n = r.length - r.checksum;
  std::vector<std::size_t> out;
  for (std::size_t o = 0; o < n; ++o) {
    const bool head = o < row.baseSize + 2 * row.setSize;
    const bool last = row.setSize > 0 && o + row.setSize >= n;
    if (row.setSize == 0 || head || last) out.push_back(o);
  }
  return out;
}

// Values that hostile or broken input puts into fields of every width:
// all ones (NaN, -1, 255, the missing-value codes of some families), the
// most negative and the largest 32-bit integers, an infinite double, a lone
// high bit.
const std::string kHostile[] = {
    std::string(8, '\xFF'),
    std::string("\x00\x00\x00\x80", 4),
    std::string("\xFF\xFF\xFF\x7F", 4),
    std::string("\x00\x00\x00\x00\x00\x00\xF0\x7F", 8),
    std::string("\x80", 1),
};

}  // namespace

// Every field of every kind of record is given hostile values behind a valid
// checksum, so that the handlers themselves meet them: satellite lists and
// orbit slots of 255 or 128, huge or negative times, weeks and lengths of
// text, NaN and infinite measurements; navigation and position records
// follow each damaged time record. Each decodes to its end; what was
// completed before the record is delivered unchanged.
TEST(RobustnessDamage, HostileFieldValuesBehindValidChecksums) {
  const SyntheticStream stream = synthetic_stream(6);
  std::size_t total = 0;
  for (const RecordSpan& r : one_of_each(list_records(stream.bytes))) {
    const auto range = excerpt_of(stream, r);
    const Context c = make_context("\"" + r.id + "\"", stream.bytes.substr(range.first, range.second - range.first), 0);
    RecordSpan local = r;
    local.start -= range.first;
    std::vector<Mutation> ms;
    const std::size_t n = r.length - r.checksum;
    for (std::size_t o : offsets_of(local)) {
      for (std::size_t p = 0; p < sizeof kHostile / sizeof kHostile[0]; ++p) {
        std::string b = c.bytes;
        const std::size_t at = local.body() + o;
        b.replace(at, std::min(kHostile[p].size(), n - o), kHostile[p].substr(0, n - o));
        fix_checksum(b, local);
        // What a time or date record sets, the navigation and position
        // records use next: let them follow at once.
        if ((row_of(r.id).mask & 3) != 0) b.insert(local.end(), nav_and_other_records());
        ms.push_back(Mutation{"value " + std::to_string(p) + " at body offset " + std::to_string(o), std::move(b), at,
                              at, false});
      }
    }
    total += ms.size();
    EXPECT_EQ(run_mutations(c, ms), 0) << "\"" << r.id << "\"";
  }
  EXPECT_GT(total, 1000U);
}

// A record may be shorter than the fields its handler reads (the framing
// accepts a record without data sets below its base size). Whatever the
// handler makes of it, it must not be made of the bytes an earlier record
// left in the receive buffer: the same short record after two long records
// of different bytes decodes alike.
TEST(RobustnessDamage, ShortBodiesDoNotReadWhatEarlierRecordsLeft) {
  const SyntheticStream stream = synthetic_stream(6);
  const char fills[] = {'\x11', '\xEE'};
  std::size_t compared = 0;
  for (const RecordSpan& r : one_of_each(list_records(stream.bytes))) {
    const JAVAD_Base::command_entry& row = row_of(r.id);
    const auto range = excerpt_of(stream, r);
    const std::string& s = stream.bytes;
    const std::string body = s.substr(r.body(), r.length - r.checksum);
    const Checksum kind = r.checksum == 0 ? Checksum::None : r.checksum == 1 ? Checksum::Byte : Checksum::Hex;
    const std::size_t longest = std::min(body.size(), static_cast<std::size_t>(row.baseSize + 2 * row.setSize + 2));
    for (std::size_t length = 0; length <= longest; ++length) {
      SCOPED_TRACE("\"" + r.id + "\" of " + std::to_string(length) + " bytes");
      Transcript t[2];
      for (int f = 0; f < 2; ++f) {
        // An echo record fills the receive buffer with one byte value.
        const std::string filler = record(">>", std::string(400, fills[f]), Checksum::None);
        const std::string bytes = s.substr(range.first, r.start - 1 - range.first) + filler +
                                  record(r.id.c_str(), body.substr(0, length), kind) +
                                  s.substr(r.end(), range.second - r.end());
        DecodeRun run;
        run.decode(bytes);
        for (const std::string& line : run.transcript.lines)
          if (line.find(std::string(16, fills[f])) == std::string::npos) t[f].lines.push_back(line);
      }
      EXPECT_TRUE(same_transcript(t[0], t[1]));
      ++compared;
    }
  }
  EXPECT_GT(compared, 500U);
}

// ------------------------------------------------------------ stale state

// A decoder that was cut off in the middle of a stream (inside a record,
// with an epoch open and a satellite list of another length), or that was
// fed damaged input, decodes a new stream, after Init_Data, exactly as a new
// decoder does: no parse state, epoch, satellite list, phase, tracking or
// time state survives.
TEST(RobustnessState, AResetDecoderDecodesAsANewOne) {
  const SyntheticStream stream = synthetic_stream();
  const std::string& s = stream.bytes;
  const Transcript fresh = decode(s, {});
  const std::vector<RecordSpan> records = list_records(s);
  auto nth = [&records](const char* id, std::size_t n) {
    std::size_t seen = 0;
    for (const RecordSpan& r : records)
      if (r.id == id && seen++ == n) return r;
    return RecordSpan{};
  };
  // A stream whose last record announces FFF bytes and ends early, after a
  // list of 24 GPS satellites and an epoch of week 65535.
  std::vector<unsigned> many(24);
  for (unsigned i = 0; i < 24; ++i) many[i] = i + 1;
  const std::string damaged = rd(2015, 7, 23) + si(many) + record("GT", Body().u32(1000).u16(65535)) +
                              u4s("pc", std::vector<std::uint32_t>(24, 0xF0000000U)) +
                              greis_test::raw_record("rc", "FFF", std::string(100, '\x55'));
  struct Before {
    const char* what;
    std::string bytes;
  };
  const Before befores[] = {
      {"the whole stream", s},
      {"a stream cut inside the integer phases of a wide epoch", s.substr(0, nth("pc", 2).start + 20)},
      {"a stream cut after the length of a satellite list", s.substr(0, nth("SI", 9).start + 5)},
      {"a stream cut between the id and the length of a record", s.substr(0, nth("rc", 4).start + 2)},
      {"a stream cut inside a GPS ephemeris", s.substr(0, nth("GE", 0).start + 60)},
      {"a stream cut after the time of an epoch", s.substr(0, nth("~~", 8).end())},
      {"a damaged stream", damaged},
  };
  DecodeRun run;
  for (const Before& before : befores) {
    SCOPED_TRACE(before.what);
    run.restart();
    run.decode(before.bytes);
    run.restart();
    run.decode(s);
    EXPECT_TRUE(same_transcript(fresh, run.transcript));
  }
}

// ------------------------------------------------- configurations, variants

// The synthetic stream through the configuration in which "TC" ends the
// epoch (decoder number 82, with "TC" itself not required): every epoch the
// stream completes is still delivered once, and the split does not matter.
TEST(RobustnessVariants, TrackingTimeEndsEveryEpoch) {
  const SyntheticStream stream = synthetic_stream();
  RunOptions options;
  options.required_mask = 0x11C73;  // the JAVAD records without "TC"
  options.number = 82;
  DecodeRun run(options);
  run.decode(stream.bytes);
  std::vector<double> expected;
  for (const SyntheticStream::Epoch& e : stream.epochs)
    if (e.complete || e.lacks_tracking_time) expected.push_back(e.time);
  std::vector<double> delivered;
  for (const EpochDigest& d : run.transcript.epochs) delivered.push_back(d.time);
  EXPECT_EQ(delivered, expected);
  for (const Split& split : kSplits) {
    SCOPED_TRACE(split.name);
    EXPECT_TRUE(same_transcript(run.transcript, decode(stream.bytes, split.pieces, options)));
  }
}

// ---------------------------------------------- hostile values, outcomes

namespace {

std::size_t count_containing(const Transcript& t, const std::string& text) {
  return static_cast<std::size_t>(std::count_if(
      t.lines.begin(), t.lines.end(), [&text](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace

// A receiver date must give a day start that the decoder's 32-bit count of
// GPS seconds can hold (it runs out in February 2116): a later year is out
// of range like one before 1998, and the time of day that follows finds no
// date.
TEST(RobustnessValues, ReceiverDateBeyondTheTimeBaseIsOutOfRange) {
  struct Case {
    unsigned year;
    bool accepted;
  };
  const Case cases[] = {{1998, true}, {2115, true}, {2116, false}, {32768, false}, {65535, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    DecodeRun run;
    run.decode(rd(c.year, 12, 31) + rt(kNoonMs));
    EXPECT_EQ(count_containing(run.transcript,
                               "msg2018 Year " + std::to_string(c.year) + " out of range in \"Receiver Date\""),
              c.accepted ? 0U : 1U);
    EXPECT_EQ(count_containing(run.transcript, ":2339 st3 code50 msg2018 "), c.accepted ? 0U : 1U);
    EXPECT_EQ(count_containing(run.transcript, "msg2010 "), c.accepted ? 0U : 1U);
    EXPECT_EQ(run.decoder.currentEpoch != nullptr, c.accepted);
  }
}

// A "GT" week far beyond any real one puts the epoch time beyond 32 bits of
// seconds; the reception time of the records that follow is then held in
// 32 bits (modulo 2^32) instead of being converted out of range.
TEST(RobustnessValues, ReceptionTimeOfAnEpochBeyond32BitsIsHeldIn32Bits) {
  DecodeRun run;
  run.decode(record("GT", Body().u32(5000).u16(65535)) + record("IO", Body().zeros(38)));
  const std::uint64_t seconds = 65535ULL * 604800ULL + 5ULL;
  ASSERT_EQ(run.transcript.records, 1U);
  EXPECT_EQ(count_containing(run.transcript, " rx=" + std::to_string(seconds % (1ULL << 32))), 1U)
      << run.transcript.lines.back();
}

// The reference time of day of a GLONASS ephemeris comes from the stream;
// one at the end of the 32-bit range is still decoded (in 64-bit
// arithmetic, no overflow) and delivered.
TEST(RobustnessValues, GlonassEphemerisTimeAtTheEndsOfItsRange) {
  for (const std::uint32_t tb : {0x80000000U, 0x7FFFFFFFU, 0xFFFFFFFFU}) {
    SCOPED_TRACE(tb);
    DecodeRun run;
    std::string ne = nav_and_other_records();
    const std::vector<RecordSpan> records = list_records("\n" + ne);
    std::string bytes = "\n" + ne;
    for (const RecordSpan& r : records) {
      if (r.id != "NE") continue;
      for (std::size_t k = 0; k < 4; ++k) bytes[r.body() + 8 + k] = static_cast<char>((tb >> (8 * k)) & 0xFF);
      fix_checksum(bytes, r);
    }
    run.decode(rd(2015, 7, 23) + rt(kNoonMs) + bytes);
    EXPECT_EQ(count_containing(run.transcript, "glonass "), 1U);
  }
}

}  // namespace robust
