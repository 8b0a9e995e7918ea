// Real receiver recordings, decoded by a JAVAD decoder to their end. Each
// test states what the bytes of its file and the decoding rules imply: which
// records are refused with which report, how many epochs are delivered or
// discarded, and with which list of missing records. The counts were worked
// out from a listing of each file's records, not from the decoder.
//
// Requirements that shape every result: a record is recognised only after a
// line end; a JAVAD epoch needs date, time, C/A, L1 P and L2 P code and
// phase, C/A signal-to-noise ("EC", or "CE" in quarters of a dB-Hz as
// current firmware sends it) and tracking time ("TC"); a time of day before
// any date is refused (message 2010) and opens no epoch. The GLONASS
// ephemeris and almanac ("NE" of 88 bytes, "NA" of 47) and the dilutions of
// precision ("DP" of 18) come longer than the table allows: they are taken
// with the appended fields skipped, and each id is noticed once.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/decode/nav_fixture.h"

namespace {

using namespace obs_fixture;

std::string read_recording(const char* name) {
  const std::string path = std::string(GREIS_SHARED_DATA_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#define LOAD_RECORDING(var, name)               \
  const std::string var = read_recording(name); \
  if (var.empty()) GTEST_SKIP() << "recording " << name << " not available in " << GREIS_SHARED_DATA_DIR

int count_text(const ReportLog& log, int message, const char* fragment) {
  int n = 0;
  for (const Report& r : log.reports)
    if (r.message == message && r.text.find(fragment) != std::string::npos) ++n;
  return n;
}
int count_starting(const ReportLog& log, const char* prefix) {
  int n = 0;
  for (const Report& r : log.reports) n += r.text.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}
// Epoch completion reports an incomplete epoch (2008) at line 1247 and the
// time of day refuses a time before any date (2010) at line 2214; the
// position records use the same messages at lines of their own.
constexpr int kIncompleteLine = 1247;
constexpr int kNoDateLine = 2214;

std::vector<const Report*> incomplete_epochs(const ReportLog& log) {
  std::vector<const Report*> v;
  for (const Report& r : log.reports)
    if (r.message == 2008 && r.line == kIncompleteLine) v.push_back(&r);
  return v;
}
int times_before_date(const ReportLog& log) {
  int n = 0;
  for (const Report& r : log.reports) n += (r.message == 2010 && r.line == kNoDateLine) ? 1 : 0;
  return n;
}

constexpr const char* kGloEph = "GLO Ephemeris";
constexpr const char* kGloAlm = "GLO Almanac";
constexpr const char* kJumpText = " ms jump on ";
constexpr int kLengthenedLine = 815;

// The notices of records longer than the table allows, by the record's name.
std::vector<std::string> lengthened_notices(const ReportLog& log) {
  std::vector<std::string> names;
  for (const Report& r : log.reports)
    if (r.line == kLengthenedLine && r.status == ST_INFO) names.push_back(r.text.substr(1, r.text.find('"', 1) - 1));
  return names;
}

// A decoder fed a recording, with keepers of every epoch and event and of
// the GLONASS ephemerides and all almanacs.
struct RecordingHarness : StreamHarness {
  explicit RecordingHarness(unsigned long present_week = kPresentWeek2018) : StreamHarness(present_week) {
    decoder.Connect(static_cast<Object_Client*>(&glonass));
    decoder.Connect(static_cast<Object_Client*>(&almanacs));
  }
  std::vector<almanac> glonass_almanacs() const {
    std::vector<almanac> out;
    for (const almanac& a : almanacs.records)
      if (a.sat_number >= 38) out.push_back(a);
    return out;
  }
  nav_fixture::GloEphKeeper glonass;
  nav_fixture::AlmanacKeeper almanacs;
};

constexpr double kEarthRotation = 7.292115e-5;  // rad/s

// A GLONASS ephemeris makes physical sense: an orbit radius near 25 500 km
// and, seen from space (the velocity is given in the rotating earth frame),
// a speed near 3.95 km/s.
void expect_glonass_orbit(const GlonassEph& g) {
  const double r = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
  EXPECT_NEAR(r, 25.5e6, 0.15e6) << "slot " << int(g.slot);
  const double vx = g.vx - kEarthRotation * g.y;
  const double vy = g.vy + kEarthRotation * g.x;
  const double v = std::sqrt(vx * vx + vy * vy + g.vz * g.vz);
  EXPECT_NEAR(v, 3950.0, 60.0) << "slot " << int(g.slot);
  EXPECT_GE(g.slot, 1);
  EXPECT_LE(g.slot, 24);
}
// A GLONASS almanac in Keplerian form: about 25 500 km, 64.8 degrees.
void expect_glonass_almanac(const almanac& a, unsigned week) {
  EXPECT_EQ(a.week, week);
  EXPECT_GE(a.sat_number, 38);
  EXPECT_LE(a.sat_number, 61);
  EXPECT_NEAR(a.sqrt_a, 5050.0, 10.0);
  EXPECT_NEAR(a.inclination, 64.8 * 3.14159265358979 / 180.0, 0.03);
  EXPECT_LT(a.eccentricity, 0.01);
}

// Reports of the framing and the measurement and time records that none of
// these recordings gives.
void expect_none_of_these(const ReportLog& log) {
  for (int m : {2012, 2016, 2017, 2018, 2019, 2020, 2021, 2188})
    EXPECT_EQ(log.count_message(m), 0) << "message " << m << "\n" << log.dump();
  EXPECT_EQ(count_starting(log, "Receiving \""), 0);  // no duplicate measurement
}

// One 1 Hz epoch. The file starts with "~~" at its first byte, with no line
// end before it, so that record is never recognised: no epoch opens and every
// measurement record after it is dropped without a report. The GLONASS
// ephemeris and almanac are taken whole but come before any time: the
// ephemeris is dropped with a warning, the almanac with message 2010.
TEST(Recordings, IfzDataEpoch) {
  LOAD_RECORDING(bytes, "ifz-data-epoch.jps");
  RecordingHarness h;
  h.feed(bytes, 512);
  h.end();
  EXPECT_TRUE(h.epochs.empty());
  EXPECT_TRUE(incomplete_epochs(h.log).empty()) << h.log.dump();
  EXPECT_EQ(times_before_date(h.log), 0);
  EXPECT_EQ(lengthened_notices(h.log), (std::vector<std::string>{kGloEph, kGloAlm})) << h.log.dump();
  EXPECT_TRUE(h.glonass.records.empty());
  EXPECT_TRUE(h.glonass_almanacs().empty());
  EXPECT_EQ(h.log.count_message(239), 1);
  EXPECT_EQ(count_text(h.log, 2010, kGloAlm), 1);
  for (int m : {2003, 2004, 2006, 2009}) EXPECT_EQ(h.log.count_message(m), 0) << m;
  EXPECT_TRUE(h.event_collector.events.empty());
  expect_none_of_these(h.log);
}

// 2011-01-15, 130 "~~" at 1 Hz. The first comes before the first "RD"
// (message 2010). The satellite list holds four entries above 70 (129, 137,
// 193, 71), so every "NN" fails to give every entry a slot (message 2009 and
// the failed-record report, 14 times): the epochs carry GPS only. The epochs
// carry code and phase (as "rc", "1r", "2r", "cp", "1p", "2p"), "TC" and the
// fine "CE": the 128 epochs completed by the next "~~" are delivered, the
// last one is still open when the file ends in the middle of a "1p" record
// of 85 bytes. Of the 12 "NE" the first precedes any time; of the 22 "NA"
// likewise. Four events give the site, antenna height, dynamics and antenna
// name.
TEST(Recordings, Javad20110115) {
  LOAD_RECORDING(bytes, "javad_20110115.jps");
  RecordingHarness h(2450);  // replayed in December 2026: the "RD" dates the weeks
  h.feed(bytes, 512);
  h.end();
  ASSERT_EQ(h.epochs.size(), 128U) << h.log.dump();
  EXPECT_TRUE(incomplete_epochs(h.log).empty());
  // 15.01.2011 02:26:44 GPS is week 1618, 540404 s.
  EXPECT_EQ(h.epochs.front().gps.week, 1618);
  EXPECT_DOUBLE_EQ(h.epochs.front().gps.seconds, 6 * 86400.0 + 2 * 3600.0 + 26 * 60.0 + 44.0);
  EXPECT_DOUBLE_EQ(h.epochs.back().time - h.epochs.front().time, 127.0);
  for (const EpochCopy& e : h.epochs) {
    ASSERT_GT(e.num_sats, 0);
    for (const SatCopy& s : e.sats) {
      EXPECT_LE(s.sat, 37) << "GLONASS has no slots in this file";
      EXPECT_NEAR(s.code[0], 2.2e7, 4e6) << "satellite " << s.sat;
      // "CE" in quarters of a dB-Hz: plausible C/N0 values, not four times them.
      EXPECT_GE(s.snr[0], 20.0F);
      EXPECT_LE(s.snr[0], 60.0F);
      EXPECT_EQ(s.snr[1], s.snr[0]);
    }
  }
  EXPECT_EQ(times_before_date(h.log), 1) << h.log.dump();
  EXPECT_EQ(h.log.count_message(2009), 14);
  EXPECT_EQ(count_text(h.log, 2007, "GLONASS Satellites Numbers"), 14);
  EXPECT_EQ(lengthened_notices(h.log), (std::vector<std::string>{kGloEph, kGloAlm})) << h.log.dump();
  EXPECT_EQ(h.log.count_message(2004), 0);
  ASSERT_EQ(h.glonass.records.size(), 11U);
  for (const GlonassEph& g : h.glonass.records) {
    expect_glonass_orbit(g);
    EXPECT_EQ(g.week, 1618);
  }
  const std::vector<almanac> alm = h.glonass_almanacs();
  ASSERT_EQ(alm.size(), 21U);
  for (const almanac& a : alm) expect_glonass_almanac(a, 1618);
  EXPECT_EQ(count_starting(h.log, "Could not get 85-Bytes from Server"), 1);
  EXPECT_EQ(count_starting(h.log, "MessageFormat => 'JP'"), 3);
  EXPECT_EQ(h.log.count_message(2006), 0);
  EXPECT_EQ(h.log.count_message(2003), 0);
  EXPECT_EQ(count_text(h.log, -1, kJumpText), 0);
  expect_none_of_these(h.log);

  const std::string nul2 = "\x0fO\x86\x01\x01";  // the two NUL bytes read as byte 1
  ASSERT_EQ(h.event_collector.events.size(), 4U);
  EXPECT_EQ(h.event_collector.events[0].kind, 4);
  EXPECT_EQ(h.event_collector.events[0].text, "Site");
  EXPECT_EQ(h.event_collector.events[1].kind, 1);
  EXPECT_EQ(h.event_collector.events[1].text, "0");
  EXPECT_EQ(h.event_collector.events[2].kind, 2);
  EXPECT_EQ(h.event_collector.events[2].text, nul2 + "_DYM=STATIC");
  EXPECT_EQ(h.event_collector.events[3].kind, 0);
  EXPECT_EQ(h.event_collector.events[3].text, "UNKNOWN");
}

// 2015-07-23, 267 "~~" 30 s apart, each epoch with "RD", "SI", "NN" (every
// listed GLONASS satellite gets its slot), code, phase, "CE" and "TC". The
// first "~~" precedes the first "RD"; 265 epochs are delivered; the last is
// open at the end. The receiver clock steps by -1 ms at 19:23:30: all 16
// satellites of that epoch show it, so it is taken without a report, and
// across the step every C/A range drops by one light-millisecond (give or
// take the satellites' own motion over 30 s). All 77 "NE" and 107 of the 108
// "NA" (the first precedes any time) give GLONASS records.
TEST(Recordings, RawDataV1) {
  LOAD_RECORDING(bytes, "rawData_v1.jps");
  RecordingHarness h(2450);
  // Up to the end of the C/A code record of the epoch after the step.
  const std::size_t jump_record_end = 56028;
  h.feed(bytes.substr(0, jump_record_end), 512);
  EXPECT_EQ(h.decoder.msJump, -1);
  EXPECT_EQ(h.decoder.epochTime, h.decoder.dayStart + 69810.0);
  h.feed(bytes.substr(jump_record_end), 512);
  h.end();
  ASSERT_EQ(h.epochs.size(), 265U) << h.log.dump();
  EXPECT_TRUE(incomplete_epochs(h.log).empty());
  // 23.07.2015 19:06:30 GPS: week 1854, 415590 s; then every 30 s.
  EXPECT_EQ(h.epochs.front().gps.week, 1854);
  EXPECT_DOUBLE_EQ(h.epochs.front().gps.seconds, 4 * 86400.0 + 19 * 3600.0 + 6 * 60.0 + 30.0);
  EXPECT_DOUBLE_EQ(h.epochs.back().time - h.epochs.front().time, 264 * 30.0);
  EXPECT_EQ(times_before_date(h.log), 1) << h.log.dump();
  EXPECT_EQ(h.log.count_message(2009), 0);
  EXPECT_EQ(count_text(h.log, -1, kJumpText), 0);
  EXPECT_EQ(lengthened_notices(h.log), (std::vector<std::string>{kGloAlm, kGloEph})) << h.log.dump();
  for (int m : {2003, 2004, 2006}) EXPECT_EQ(h.log.count_message(m), 0) << m;
  EXPECT_EQ(count_starting(h.log, "MessageFormat => 'JP'"), 133);
  expect_none_of_these(h.log);

  std::size_t before = 0;
  while (before + 1 < h.epochs.size() && std::fmod(h.epochs[before + 1].time, 86400.0) != 69810.0) ++before;
  ASSERT_LT(before + 1, h.epochs.size());
  const EpochCopy& a = h.epochs[before];
  const EpochCopy& b = h.epochs[before + 1];
  int compared = 0;
  for (const SatCopy& s : b.sats) {
    const SatCopy* p = a.by_sat(s.sat);
    if (p == nullptr || s.code[0] == 0.0 || p->code[0] == 0.0) continue;
    EXPECT_NEAR(s.code[0] - p->code[0], -299792.458, 30000.0) << "satellite " << s.sat;
    ++compared;
  }
  EXPECT_GE(compared, 15);
  int glonass_sats = 0;
  for (const EpochCopy& e : h.epochs) {
    EXPECT_LE(e.num_sats, 24);
    int gps = 0;
    for (const SatCopy& s : e.sats) {
      gps += s.sat <= 37 ? 1 : 0;
      glonass_sats += s.sat > 37 ? 1 : 0;
      EXPECT_GE(s.sat, 1);
      EXPECT_LE(s.sat, 61);
      EXPECT_GE(s.snr[0], 0.0F);
      EXPECT_LE(s.snr[0], 60.0F);
    }
    EXPECT_LE(gps, 15);
  }
  EXPECT_GT(glonass_sats, 0);

  ASSERT_EQ(h.glonass.records.size(), 77U);
  for (const GlonassEph& g : h.glonass.records) {
    expect_glonass_orbit(g);
    EXPECT_EQ(g.week, 1854);
  }
  // The first "NE", worked out from its bytes: orbit slot 10, channel -7,
  // tb 80100 s Moscow time (19:15 UTC), position in km as f8 at 15, 23, 31.
  const GlonassEph& first = h.glonass.records.front();
  EXPECT_EQ(first.slot, 10);
  EXPECT_EQ(static_cast<std::int8_t>(first.channel), -7);
  EXPECT_DOUBLE_EQ(first.x, -10691.591796875 * 1000.0);
  EXPECT_DOUBLE_EQ(first.y, 1312.578125 * 1000.0);
  EXPECT_DOUBLE_EQ(first.z, 23104.955078125 * 1000.0);
  EXPECT_EQ(first.tod_gps, 80100 + static_cast<int>(first.leap_seconds) - 10800);
  const std::vector<almanac> alm = h.glonass_almanacs();
  ASSERT_EQ(alm.size(), 107U);
  for (const almanac& al : alm) expect_glonass_almanac(al, 1854);
  // The first "NA": orbit slot 14, eccentricity and clock term as sent.
  EXPECT_EQ(alm.front().sat_number, 14 + 37);
  EXPECT_DOUBLE_EQ(alm.front().eccentricity, 0.0018472671508789062);
  EXPECT_DOUBLE_EQ(alm.front().clock_offset, static_cast<double>(-0.000194549560546875F) * 1e9);
}

// 2018-03-30, 12 "~~" and 12 "::". The first two "~~" come before the first
// "RD"; the other ten epochs end at their "::" (same time of day) and carry
// "CE": delivered. "DP" has 18 bytes (14 in the table): taken, noticed once.
// No "NN" and no GLONASS entry (the entries above 70 are other systems).
TEST(Recordings, GreisDef) {
  LOAD_RECORDING(bytes, "greis-def.log");
  RecordingHarness h;
  h.feed(bytes, 512);
  h.end();
  ASSERT_EQ(h.epochs.size(), 10U) << h.log.dump();
  EXPECT_TRUE(incomplete_epochs(h.log).empty());
  // 30.03.2018 20:02:01 GPS: week 1994, 5 days 20:02:01.
  EXPECT_EQ(h.epochs.front().gps.week, 1994);
  EXPECT_DOUBLE_EQ(h.epochs.front().gps.seconds, 5 * 86400.0 + 20 * 3600.0 + 2 * 60.0 + 1.0);
  EXPECT_DOUBLE_EQ(h.epochs.back().time - h.epochs.front().time, 9.0);
  EXPECT_EQ(times_before_date(h.log), 2) << h.log.dump();
  EXPECT_EQ(lengthened_notices(h.log), (std::vector<std::string>{"Dilutions of precision (GDOP)"}));
  for (int m : {2003, 2004, 2006, 2009}) EXPECT_EQ(h.log.count_message(m), 0) << m;
  EXPECT_EQ(count_starting(h.log, "MessageFormat => 'JP'"), 1);
  expect_none_of_these(h.log);
}

// Alternating good and bad 4 Hz cycles opened by "GT" (10-bit week 971, no
// "RD": the week is repaired against the present week, here fixed at 2000,
// to 1995) and ended by "::". Every "~~" precedes any date (46 times message
// 2010). The cycles carry no code, phase or "TC": 48 epochs are discarded,
// one of them (its "EC" is missing) also naming "CA -SNR". Refused: a "~~",
// a "GT", an "EL" and a "DP" by checksum, one "PV" by its length, and two
// records by a bad length character ('Z', ':'). "DP" of 18 bytes is taken.
TEST(Recordings, GreisTest) {
  LOAD_RECORDING(bytes, "greis-test.log");
  for (const long chunk : {512L, 1L}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    RecordingHarness h(kPresentWeek2018);
    h.feed(bytes, chunk);
    h.end();
    EXPECT_TRUE(h.epochs.empty());
    EXPECT_EQ(times_before_date(h.log), 46) << h.log.dump();
    const std::vector<const Report*> incomplete = incomplete_epochs(h.log);
    ASSERT_EQ(incomplete.size(), 48U);
    const std::string usual = "L1P-Phase, L1P-Code, L2P-Phase, L2P-Code, CA -Phase, CA -Code, LLI";
    const std::string no_snr = "L1P-Phase, L1P-Code, L2P-Phase, L2P-Code, CA -Phase, CA -SNR, CA -Code, LLI";
    int n_usual = 0, n_no_snr = 0;
    for (const Report* r : incomplete) {
      const std::string list = r->text.substr(r->text.find("missing: ") + 9);
      n_usual += list == usual ? 1 : 0;
      n_no_snr += list == no_snr ? 1 : 0;
    }
    EXPECT_EQ(n_usual, 47);
    EXPECT_EQ(n_no_snr, 1);
    EXPECT_NE(incomplete.front()->text.find("02.04.2018 22:22:53.750"), std::string::npos) << incomplete.front()->text;
    EXPECT_NE(incomplete.back()->text.find("02.04.2018 22:23:05.750"), std::string::npos);
    EXPECT_EQ(h.log.count_message(2006), 4);
    EXPECT_EQ(count_text(h.log, 2006, "Receiver Time"), 1);
    EXPECT_EQ(count_text(h.log, 2006, "GPS-Time"), 1);
    EXPECT_EQ(count_text(h.log, 2006, "Satellites Elevation"), 1);
    EXPECT_EQ(count_text(h.log, 2006, "Dilutions of precision (GDOP)"), 1);
    EXPECT_EQ(h.log.count_message(2003), 0);
    EXPECT_EQ(lengthened_notices(h.log), (std::vector<std::string>{"Dilutions of precision (GDOP)"}));
    EXPECT_EQ(h.log.count_message(2004), 1);
    EXPECT_EQ(count_text(h.log, 2004, "Cartesian Position and Velocity"), 1);
    EXPECT_EQ(h.log.count_message(2005), 2);
    EXPECT_EQ(h.log.count_message(2009), 0);
    expect_none_of_these(h.log);
  }
}

// Records written back to back without line ends: only the "~~" after the
// comment lines starts a line, and it precedes any date.
TEST(Recordings, GreisBinary) {
  LOAD_RECORDING(bytes, "greis-binary.log");
  RecordingHarness h;
  h.feed(bytes, 512);
  h.end();
  EXPECT_TRUE(h.epochs.empty());
  EXPECT_EQ(times_before_date(h.log), 1) << h.log.dump();
  EXPECT_TRUE(incomplete_epochs(h.log).empty());
  EXPECT_TRUE(lengthened_notices(h.log).empty());
  for (int m : {2003, 2004, 2005, 2006, 2009}) EXPECT_EQ(h.log.count_message(m), 0);
  expect_none_of_these(h.log);
}

// A recording without a date: an "RD" given first (as the host does for a
// date the user names) dates the repair of its 10-bit weeks. greis-test.log
// sends week 971; dated 2018-04-02 it is week 1995, dated 1999-06-01 (week
// 1012, before the first rollover) it stays 971 and, dated 2037-01-01 (week
// 2973), it is 3019.
TEST(Recordings, DateGivenBeforeARecordingWithoutOne) {
  LOAD_RECORDING(bytes, "greis-test.log");
  struct Case {
    unsigned year, month, day;
    unsigned long week;
  } cases[] = {{2018, 4, 2, 1995}, {1999, 6, 1, 971}, {2037, 1, 1, 3019}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    RecordingHarness h(2450);  // the present is far from the recording
    h.feed(greis_test::receiver_date_record(c.year, c.month, c.day) + bytes, 512);
    h.end();
    const std::vector<const Report*> incomplete = incomplete_epochs(h.log);
    ASSERT_FALSE(incomplete.empty()) << h.log.dump();
    EXPECT_EQ(week_repair_reference(), c.week);
    // The "~~" records now find a date: none is refused for the lack of one.
    EXPECT_EQ(times_before_date(h.log), 0);
    EXPECT_EQ(h.log.count_message(2021), 0);
  }
}

}  // namespace
