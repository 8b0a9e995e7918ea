// Real receiver recordings, decoded by a JAVAD decoder to their end. Each
// test states what the bytes of its file and the decoding rules imply: which
// records are refused with which report, how many epochs are delivered or
// discarded, and with which list of missing records. The counts were worked
// out from a listing of each file's records, not from the decoder.
//
// Requirements that shape every result: a record is recognised only after a
// line end; a JAVAD epoch needs date, time, C/A, L1 P and L2 P code and
// phase, C/A signal-to-noise ("EC") and tracking time ("TC"); a time of day
// before any date is refused (message 2010) and opens no epoch.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "tests/decode/obs_stream_fixture.h"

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
  if (var.empty())                              \
  GTEST_SKIP() << "recording " << name << " not available in " << GREIS_SHARED_DATA_DIR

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
// ephemeris and almanac of this firmware are longer than the table allows
// (88 and 47 bytes for 80 and 46).
TEST(Recordings, IfzDataEpoch) {
  LOAD_RECORDING(bytes, "ifz-data-epoch.jps");
  StreamHarness h;
  h.feed(bytes, 512);
  h.end();
  EXPECT_TRUE(h.epochs.empty());
  EXPECT_TRUE(incomplete_epochs(h.log).empty()) << h.log.dump();
  EXPECT_EQ(times_before_date(h.log), 0);
  EXPECT_EQ(h.log.count_message(2004), 2) << h.log.dump();
  EXPECT_EQ(count_text(h.log, 2004, kGloEph), 1);
  EXPECT_EQ(count_text(h.log, 2004, kGloAlm), 1);
  EXPECT_EQ(h.log.count_message(2003), 0);
  EXPECT_EQ(h.log.count_message(2006), 0);
  EXPECT_EQ(h.log.count_message(2009), 0);
  EXPECT_TRUE(h.event_collector.events.empty());
  expect_none_of_these(h.log);
}

// 2011-01-15, 130 "~~" at 1 Hz. The first comes before the first "RD"
// (message 2010). The satellite list holds four entries above 70 (129, 137,
// 193, 71), so every "NN" fails to give every entry a slot (message 2009 and
// the failed-record report, 14 times). The epochs carry code and phase (as
// "rc", "1r", "2r", "cp", "1p", "2p") and "TC" but no "EC": the 128 epochs
// completed by the next "~~" are discarded with the list "CA -SNR", and the
// last one is still open when the file ends in the middle of a "1p" record
// of 85 bytes. Four events give the site, antenna height, dynamics and
// antenna name.
TEST(Recordings, Javad20110115) {
  LOAD_RECORDING(bytes, "javad_20110115.jps");
  StreamHarness h;
  h.feed(bytes, 512);
  h.end();
  EXPECT_TRUE(h.epochs.empty());
  EXPECT_EQ(times_before_date(h.log), 1) << h.log.dump();
  EXPECT_EQ(h.log.count_message(2009), 14);
  EXPECT_EQ(count_text(h.log, 2007, "GLONASS Satellites Numbers"), 14);
  const std::vector<const Report*> incomplete = incomplete_epochs(h.log);
  ASSERT_EQ(incomplete.size(), 128U);
  for (const Report* r : incomplete) {
    EXPECT_EQ(r->line, 1247);
    EXPECT_EQ(r->code, 47);
    EXPECT_EQ(r->text.substr(r->text.size() - 9), ": CA -SNR") << r->text;
  }
  EXPECT_NE(incomplete.front()->text.find("15.01.2011 02:26:44.000"), std::string::npos)
      << incomplete.front()->text;
  EXPECT_NE(incomplete.back()->text.find("15.01.2011 02:28:51.000"), std::string::npos)
      << incomplete.back()->text;
  EXPECT_EQ(count_text(h.log, 2004, kGloEph), 12);
  EXPECT_EQ(count_text(h.log, 2004, kGloAlm), 22);
  EXPECT_EQ(h.log.count_message(2004), 34);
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
// listed GLONASS satellite gets its slot), code, phase and "TC", but no "EC".
// The first "~~" precedes the first "RD"; 265 epochs are discarded with
// "CA -SNR"; the last is open at the end. The receiver clock steps by -1 ms
// at 19:23:30: all 16 satellites of that epoch show it, so it is taken
// without a report. The newer GLONASS ephemeris and almanac records are too
// long (77 and 108 of them).
TEST(Recordings, RawDataV1) {
  LOAD_RECORDING(bytes, "rawData_v1.jps");
  StreamHarness h;
  // Up to the end of the C/A code record of the epoch after the step.
  const std::size_t jump_record_end = 56028;
  h.feed(bytes.substr(0, jump_record_end), 512);
  EXPECT_EQ(h.decoder.msJump, -1);
  EXPECT_EQ(h.decoder.epochTime, h.decoder.dayStart + 69810.0);
  h.feed(bytes.substr(jump_record_end), 512);
  h.end();
  EXPECT_TRUE(h.epochs.empty());
  EXPECT_EQ(times_before_date(h.log), 1) << h.log.dump();
  const std::vector<const Report*> incomplete = incomplete_epochs(h.log);
  ASSERT_EQ(incomplete.size(), 265U);
  for (const Report* r : incomplete)
    EXPECT_EQ(r->text.substr(r->text.size() - 9), ": CA -SNR") << r->text;
  EXPECT_NE(incomplete.front()->text.find("23.07.2015 19:06:30.000"), std::string::npos);
  EXPECT_NE(incomplete.back()->text.find("23.07.2015 21:18:30.000"), std::string::npos);
  EXPECT_EQ(h.log.count_message(2009), 0);
  EXPECT_EQ(count_text(h.log, -1, kJumpText), 0);
  EXPECT_EQ(count_text(h.log, 2004, kGloEph), 77);
  EXPECT_EQ(count_text(h.log, 2004, kGloAlm), 108);
  EXPECT_EQ(h.log.count_message(2004), 185);
  EXPECT_EQ(h.log.count_message(2006), 0);
  EXPECT_EQ(count_starting(h.log, "MessageFormat => 'JP'"), 133);
  expect_none_of_these(h.log);
}

// The same recording with "EC" not required: its 265 epochs are delivered,
// and across the clock step every C/A range drops by one light-millisecond
// (give or take the satellites' own motion over 30 s).
TEST(Recordings, RawDataV1WithoutSignalToNoise) {
  LOAD_RECORDING(bytes, "rawData_v1.jps");
  StreamHarness h;
  h.decoder.requiredMask = 0x91C73 & ~0x10000U;
  h.feed(bytes, 4096);
  h.end();
  ASSERT_EQ(h.epochs.size(), 265U) << h.log.dump();
  EXPECT_TRUE(incomplete_epochs(h.log).empty());
  std::size_t before = 0;
  while (before + 1 < h.epochs.size() && std::fmod(h.epochs[before + 1].time, 86400.0) != 69810.0)
    ++before;
  ASSERT_LT(before + 1, h.epochs.size());
  const EpochCopy& a = h.epochs[before];
  const EpochCopy& b = h.epochs[before + 1];
  int compared = 0;
  for (const SatCopy& s : b.sats) {
    const SatCopy* p = a.by_sat(s.sat);
    if (p == nullptr || s.code[0] == 0.0 || p->code[0] == 0.0) continue;
    const double d = s.code[0] - p->code[0];
    EXPECT_NEAR(d, -299792.458, 30000.0) << "satellite " << s.sat;
    ++compared;
  }
  EXPECT_GE(compared, 15);
  for (const EpochCopy& e : h.epochs) {
    EXPECT_LE(e.num_sats, 24);
    int gps = 0;
    for (const SatCopy& s : e.sats) gps += s.sat <= 37 ? 1 : 0;
    EXPECT_LE(gps, 15);
    for (const SatCopy& s : e.sats) {
      EXPECT_GE(s.sat, 1);
      EXPECT_LE(s.sat, 64);
    }
  }
}

// 2018-03-30, 12 "~~" and 12 "::". The first two "~~" come before the first
// "RD"; the other ten epochs end at their "::" (same time of day) and lack
// "EC": discarded with "CA -SNR". "DP" has 18 bytes where its data sets of 13
// bytes allow 14 or 27 (message 2003, 12 times). No "NN" and no GLONASS entry
// (the entries above 70 are other systems).
TEST(Recordings, GreisDef) {
  LOAD_RECORDING(bytes, "greis-def.log");
  StreamHarness h;
  h.feed(bytes, 512);
  h.end();
  EXPECT_TRUE(h.epochs.empty());
  EXPECT_EQ(times_before_date(h.log), 2) << h.log.dump();
  const std::vector<const Report*> incomplete = incomplete_epochs(h.log);
  ASSERT_EQ(incomplete.size(), 10U);
  for (const Report* r : incomplete)
    EXPECT_EQ(r->text.substr(r->text.size() - 9), ": CA -SNR") << r->text;
  EXPECT_NE(incomplete.front()->text.find("30.03.2018 20:02:01.000"), std::string::npos);
  EXPECT_NE(incomplete.back()->text.find("30.03.2018 20:02:10.000"), std::string::npos);
  EXPECT_EQ(h.log.count_message(2003), 12);
  EXPECT_EQ(count_text(h.log, 2003, "Dilutions of precision (GDOP)"), 12);
  EXPECT_EQ(h.log.count_message(2004), 0);
  EXPECT_EQ(h.log.count_message(2006), 0);
  EXPECT_EQ(h.log.count_message(2009), 0);
  EXPECT_EQ(count_starting(h.log, "MessageFormat => 'JP'"), 1);
  expect_none_of_these(h.log);
}

// Alternating good and bad 4 Hz cycles opened by "GT" (10-bit week 971, no
// "RD": the week is repaired against the present week, here fixed at 2000,
// to 1995) and ended by "::". Every "~~" precedes any date (46 times message
// 2010). The cycles carry no code, phase or "TC": 48 epochs are discarded,
// one of them (its "EC" is missing) also naming "CA -SNR". Refused: a "~~",
// a "GT" and an "EL" by checksum, "DP" by its length (47 times), one "PV" by
// its length, and two records by a bad length character ('Z', ':').
TEST(Recordings, GreisTest) {
  LOAD_RECORDING(bytes, "greis-test.log");
  for (const long chunk : {512L, 1L}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    StreamHarness h(kPresentWeek2018);
    h.feed(bytes, chunk);
    h.end();
    EXPECT_TRUE(h.epochs.empty());
    EXPECT_EQ(times_before_date(h.log), 46) << h.log.dump();
    const std::vector<const Report*> incomplete = incomplete_epochs(h.log);
    ASSERT_EQ(incomplete.size(), 48U);
    const std::string usual = "L1P-Phase, L1P-Code, L2P-Phase, L2P-Code, CA -Phase, CA -Code, LLI";
    const std::string no_snr =
        "L1P-Phase, L1P-Code, L2P-Phase, L2P-Code, CA -Phase, CA -SNR, CA -Code, LLI";
    int n_usual = 0, n_no_snr = 0;
    for (const Report* r : incomplete) {
      const std::string list = r->text.substr(r->text.find("missing: ") + 9);
      n_usual += list == usual ? 1 : 0;
      n_no_snr += list == no_snr ? 1 : 0;
    }
    EXPECT_EQ(n_usual, 47);
    EXPECT_EQ(n_no_snr, 1);
    EXPECT_NE(incomplete.front()->text.find("02.04.2018 22:22:53.750"), std::string::npos)
        << incomplete.front()->text;
    EXPECT_NE(incomplete.back()->text.find("02.04.2018 22:23:05.750"), std::string::npos);
    EXPECT_EQ(h.log.count_message(2006), 3);
    EXPECT_EQ(count_text(h.log, 2006, "Receiver Time"), 1);
    EXPECT_EQ(count_text(h.log, 2006, "GPS-Time"), 1);
    EXPECT_EQ(count_text(h.log, 2006, "Satellites Elevation"), 1);
    EXPECT_EQ(h.log.count_message(2003), 47);
    EXPECT_EQ(count_text(h.log, 2003, "Dilutions of precision (GDOP)"), 47);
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
  StreamHarness h;
  h.feed(bytes, 512);
  h.end();
  EXPECT_TRUE(h.epochs.empty());
  EXPECT_EQ(times_before_date(h.log), 1) << h.log.dump();
  EXPECT_TRUE(incomplete_epochs(h.log).empty());
  for (int m : {2003, 2004, 2005, 2006, 2009}) EXPECT_EQ(h.log.count_message(m), 0);
  expect_none_of_these(h.log);
}

}  // namespace
