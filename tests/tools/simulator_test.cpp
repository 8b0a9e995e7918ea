// greis-sim on its own: the recording is well framed and deterministic, and
// the faults it injects are exactly where its truth file says.
#include "tests/support/greis_writer.h"
#include "tests/support/case_names.h"
#include "tests/tools/json_lite.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using greis_tools_test::bin;
using greis_tools_test::read_file;
using greis_tools_test::run;
using greis_tools_test::ScratchDir;
using json_lite::Value;

// Runs the simulator as a command and judges it by its exit code, its messages and the files it
// writes. simulate() makes a recording in a scratch directory and hands back its bytes, with the
// truth lines when asked; split() cuts such bytes into Record entries. The fault tests record
// twice from one seed, with and without faults, and use the truth lines to account for the
// difference. The others check refused options, a terminal as output, the version text and the
// almanac weeks that greis-host decodes from a recording.
struct Record {
  std::size_t offset;  // of the leading newline
  std::string id;
  std::size_t size;  // newline, header and body
  bool checksum_ok;
};

// Gives -1 for anything but an upper-case hexadecimal digit; lower-case letters count as bad
// framing too.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a recording into records; false at the first byte that does not
// start a record (a newline, two id characters, three upper-case hex digits).
bool split(const std::string& bytes, std::vector<Record>& out) {
  // p stands on the newline that opens the next record. On failure, out keeps the records found so
  // far, so a caller can tell how far the framing held.
  std::size_t p = 0;
  while (p < bytes.size()) {
    if (bytes[p] != '\n' || p + 6 > bytes.size()) return false;
    int length = 0;
    for (int k = 0; k < 3; ++k) {
      const int d = hex_digit(bytes[p + 3 + static_cast<std::size_t>(k)]);
      if (d < 0) return false;
      // The three digits after the id give the body's length, checksum included: "01F" is 31,
      // which makes a record of 6 + 31 = 37 bytes.
      length = length * 16 + d;
    }
    if (p + 6 + static_cast<std::size_t>(length) > bytes.size()) return false;
    // A wrong checksum does not stop the split; it is only noted in the record, since the next
    // record's place depends on the length alone.
    Record r{p, bytes.substr(p + 1, 2), 6 + static_cast<std::size_t>(length), false};
    // The checksum runs over the id, the length digits and the body up to the checksum itself. The
    // leading newline is left out.
    const std::string head = bytes.substr(p + 1, 5);
    if (r.id == "MF") {  // two hexadecimal checksum characters
      const std::string body = bytes.substr(p + 6, static_cast<std::size_t>(length - 2));
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", greis_test::checksum(head + body));
      r.checksum_ok = bytes.compare(p + 6 + body.size(), 2, hex) == 0;
    } else {
      const std::string body = bytes.substr(p + 6, static_cast<std::size_t>(length - 1));
      r.checksum_ok = static_cast<unsigned char>(bytes[p + 6 + body.size()]) == greis_test::checksum(head + body);
    }
    out.push_back(r);
    p += r.size;
  }
  return true;
}

// Takes args by value because it appends its own output paths. The name keeps several recordings
// apart in one directory. A failed run is reported with EXPECT, as ASSERT cannot be used in a
// function that returns a value.
std::string simulate(const ScratchDir& dir, const std::string& name, std::vector<std::string> args,
                     std::vector<Value>* truth = nullptr) {
  const std::string path = dir.file(name + ".jps");
  const std::string truth_path = dir.file(name + ".truth");
  args.insert(args.end(), {"-o", path, "--truth", truth_path});
  const auto r = run(bin("greis-sim"), args, dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (truth != nullptr) *truth = json_lite::read_lines(truth_path);
  return read_file(path);
}

// The start lies five seconds before 23:00:00 and the run ends before 23:10, so exactly one full
// hour falls inside it. That is why the hourly records are expected twice: 2 * 31 = 62 GA and 2 *
// 24 = 48 NA.
TEST(Simulator, RecordingIsWellFramedWithEveryRecordOfTheOutputList) {
  ScratchDir dir;
  // Ten minutes at 1 Hz starting on the hour (hourly header records once).
  const std::string bytes = simulate(dir, "framed", {"--start", "2020-06-13 22:59:55", "--duration", "600"});
  std::vector<Record> records;
  ASSERT_TRUE(split(bytes, records)) << "after " << records.size() << " records";
  std::map<std::string, int> count;
  for (const Record& r : records) {
    ++count[r.id];
    EXPECT_TRUE(r.checksum_ok) << r.id << " at " << r.offset;
  }
  EXPECT_EQ(count["~~"], 600);
  EXPECT_EQ(count["::"], 600);
  for (const char* id :
       {"SI", "NN", "rc", "r1", "r2", "pc", "p1", "p2", "DC", "D1", "D2", "EC", "E2", "EL", "AZ", "PO", "TC"})
    EXPECT_EQ(count[id], 600) << id;
  // The date five times as slowly as the epochs (and once before the first).
  EXPECT_EQ(count["RD"], 1 + 600 / 5);
  // Header records at the start and again at the full hour.
  EXPECT_EQ(count["MF"], 2);
  EXPECT_EQ(count["JP"], 2);
  for (const char* id : {"GE", "NE", "GA", "NA", "UO", "IO"}) EXPECT_GT(count[id], 0) << id;
  EXPECT_EQ(count["GA"], 2 * 31) << "GPS almanacs at the start and at the full hour";
  EXPECT_EQ(count["NA"], 2 * 24);
}

TEST(Simulator, SameOptionsGiveTheSameBytes) {
  ScratchDir dir;
  const std::vector<std::string> args = {"--duration", "120", "--seed", "42", "--slip-rate", "20"};
  const std::string a = simulate(dir, "a", args);
  const std::string b = simulate(dir, "b", args);
  // Two empty recordings would also be equal, so the comparison needs this first.
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  std::vector<std::string> other = args;
  // Index 3 is the value after --seed; a change in the order of args must be followed here.
  other[3] = "43";
  EXPECT_NE(simulate(dir, "c", other), a);
}

TEST(Simulator, CorruptedBytesAreWhereTheTruthSays) {
  ScratchDir dir;
  const std::vector<std::string> base = {"--duration", "300", "--seed", "9"};
  const std::string clean = simulate(dir, "clean", base);
  std::vector<std::string> args = base;
  args.insert(args.end(), {"--corrupt", "12", "--fault-seed", "4"});
  std::vector<Value> truth;
  const std::string bad = simulate(dir, "bad", args, &truth);
  // Corruption replaces bytes in place. Equal sizes are needed before the two recordings can be
  // compared index by index.
  ASSERT_EQ(bad.size(), clean.size());
  std::set<long long> listed;
  for (const Value& v : truth) {
    if (v["kind"].str() != "fault") continue;
    EXPECT_EQ(v["type"].str(), "corrupt");
    const auto at = static_cast<std::size_t>(v["offset"].num());
    ASSERT_LT(at, clean.size());
    EXPECT_EQ(static_cast<unsigned char>(clean[at]), v["old"].integer());
    EXPECT_EQ(static_cast<unsigned char>(bad[at]), v["new"].integer());
    listed.insert(static_cast<long long>(at));
  }
  // A set drops repeated offsets, so 12 entries mean 12 different bytes were hit.
  EXPECT_EQ(listed.size(), 12u);
  // The loop above shows that the listed bytes hold the stated values; this one shows the
  // converse, that no other byte differs.
  for (std::size_t i = 0; i < clean.size(); ++i)
    if (clean[i] != bad[i]) {
      EXPECT_TRUE(listed.count(static_cast<long long>(i))) << "unlisted change at " << i;
    }
}

TEST(Simulator, DroppedRecordsAreTheOnesTheTruthNames) {
  ScratchDir dir;
  const std::vector<std::string> base = {"--duration", "300", "--seed", "9"};
  const std::string clean = simulate(dir, "clean", base);
  std::vector<std::string> args = base;
  args.insert(args.end(), {"--drop", "8", "--fault-seed", "4"});
  std::vector<Value> truth;
  const std::string dropped = simulate(dir, "dropped", args, &truth);
  std::vector<Record> records;
  ASSERT_TRUE(split(clean, records));
  // Points into records, which must not grow or move from here on.
  std::map<std::size_t, const Record*> by_offset;
  for (const Record& r : records) by_offset[r.offset] = &r;
  // Taking the named records out of the clean recording gives the faulty one.
  std::string rebuilt;
  std::size_t from = 0, removed = 0;
  int faults = 0;
  for (const Value& v : truth) {
    if (v["kind"].str() != "fault") continue;
    ++faults;
    // The truth gives offsets in the faulty recording, so the bytes already removed are added to
    // reach the faultless one. If a 40-byte record at 1000 is dropped first, a later fault stated
    // at 2000 is found at 2040. This needs the faults in ascending order of offset.
    const std::size_t at = static_cast<std::size_t>(v["offset"].num()) + removed;
    auto it = by_offset.find(at);
    ASSERT_NE(it, by_offset.end()) << "no record starts at " << at;
    EXPECT_EQ(it->second->id, v["record"].str());
    rebuilt += clean.substr(from, at - from);
    from = at + it->second->size;
    removed += it->second->size;
  }
  rebuilt += clean.substr(from);
  EXPECT_EQ(faults, 8);
  EXPECT_EQ(rebuilt, dropped);
}

struct BadOption {
  const char* name;
  std::vector<std::string> args;
};
// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const BadOption& c, std::ostream* os) { *os << c.name; }

class SimulatorOptions : public ::testing::TestWithParam<BadOption> {};

TEST_P(SimulatorOptions, AreRefusedWithOneLine) {
  ScratchDir dir;
  const auto r = run(bin("greis-sim"), GetParam().args, dir);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(r.out.empty());
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.err.rfind("greis-sim: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Without --interval the epochs are one second apart: --duration 5 has five, too few for six
// corruptions, and --duration 10 ends with the epoch at 9 s, so 9.5 and 10 come too late.
INSTANTIATE_TEST_SUITE_P(
    Table, SimulatorOptions,
    ::testing::Values(
        BadOption{"unknown", {"--frobnicate"}}, BadOption{"interval_not_ms", {"--interval", "0.0005"}},
        BadOption{"bad_start", {"--start", "2020-13-01 00:00:00"}},
        BadOption{"bad_satellite_event", {"--slip", "E05@10"}}, BadOption{"missing_value", {"--duration"}},
        BadOption{"bad_list", {"--gps", "3-1"}}, BadOption{"unwritable_output", {"-o", "/nonexistent-dir/x.jps"}},
        // Faults that the recording has no place for.
        BadOption{"more_corruptions_than_epochs", {"--duration", "5", "--corrupt", "6", "-o", "/dev/null"}},
        BadOption{"more_drops_than_epochs", {"--duration", "5", "--drop", "6", "-o", "/dev/null"}},
        BadOption{"slip_after_the_end", {"--duration", "10", "--slip", "G05@9.5", "-o", "/dev/null"}},
        BadOption{"dropout_after_the_end", {"--duration", "10", "--dropout", "R07@20", "-o", "/dev/null"}},
        BadOption{"clock_jump_after_the_end", {"--duration", "10", "--clock-jump", "10", "-o", "/dev/null"}},
        // G12 is below the horizon of the default station then; there is no G11.
        BadOption{"slip_below_the_horizon", {"--duration", "600", "--slip", "G12@200", "-o", "/dev/null"}},
        BadOption{"gap_of_no_satellite", {"--duration", "600", "--dropout", "G11@20:30", "-o", "/dev/null"}},
        BadOption{"gap_of_no_length", {"--dropout", "G05@20:0", "-o", "/dev/null"}},
        BadOption{"negative_multipath", {"--multipath", "-1", "-o", "/dev/null"}}),
    greis_test::CaseName());

// The accepted side of the limits refused above: ten corruptions in ten epochs, and a slip and a
// clock jump at 9 s, the last epoch. The slip and the jump are not listed as "fault", so that
// count stays at ten.
TEST(Simulator, PlacesFaultsUpToTheLastEpoch) {
  ScratchDir dir;
  std::vector<Value> truth;
  simulate(dir, "edge", {"--duration", "10", "--corrupt", "10", "--slip", "G05@9", "--clock-jump", "9"}, &truth);
  int faults = 0, jumps = 0;
  for (const Value& v : truth) {
    if (v["kind"].str() == "fault") ++faults;
    if (v["kind"].str() == "epoch" && v["ms_jump"].integer() != 0) ++jumps;
  }
  EXPECT_EQ(faults, 10);
  EXPECT_EQ(jumps, 1);
}

// A binary recording on a terminal is refused; -o FILE or a pipe is the way.
TEST(Simulator, RefusesToWriteTheRecordingToATerminal) {
  // O_NOCTTY keeps the new terminal from becoming the test's controlling one. The master stays
  // open until the run is over, as the slave side depends on it.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // The slave can be opened only after grantpt and unlockpt. ptsname returns a static buffer,
  // hence the copy.
  const std::string slave = ptsname(master);
  ScratchDir dir;
  const auto r = run(bin("greis-sim"), {"--duration", "2"}, dir, slave);
  ::close(master);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// GLONASS day numbers count the days of the four-year period from a leap
// year: the almanacs decode into the recording's week in every year of it.
TEST(Simulator, GlonassAlmanacsDateRightInEveryYearOfTheFourYearPeriod) {
  // Counted from the leap year 2020, 2023-12-31 is day 366 + 3 * 365 = 1461, the last of its
  // period; 2026 is the third year of the next.
  for (const char* start : {"2020-06-14 10:00:00", "2023-12-31 12:00:00", "2026-12-24 10:00:00"}) {
    SCOPED_TRACE(start);
    ScratchDir dir;
    const std::string rec = dir.file("year.jps"), out = dir.file("year.jsonl");
    ASSERT_EQ(run(bin("greis-sim"), {"--start", start, "--duration", "10", "-o", rec}, dir).exit_code, 0);
    const auto r = run(bin("greis-host"), {"replay", rec, "--model", "legacy", "--format", "jsonl"}, dir, out);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // obs_week stays -1 until the first observation. The weeks are collected and compared after
    // the loop, so almanacs may come before it.
    int glonass = 0, obs_week = -1;
    std::set<int> weeks;
    for (const Value& v : json_lite::read_lines(out)) {
      if (v["kind"].str() == "obs" && obs_week < 0) obs_week = v["week"].integer();
      if (v["kind"].str() == "alm" && v["satellite"].integer() >= 38) {
        ++glonass;
        weeks.insert(v["week"].integer());
      }
    }
    // Also guards the loop below, which would check nothing if no almanac had been decoded.
    EXPECT_EQ(glonass, 24);
    // One week of difference is allowed, since an almanac's day can fall just across a week's
    // boundary: 2023-12-31 is a Sunday, the first day of a GPS week.
    for (int w : weeks) EXPECT_LE(std::abs(w - obs_week), 1) << "almanac week " << w << ", recording " << obs_week;
  }
}

TEST(Simulator, TellsItsVersion) {
  ScratchDir dir;
  // The option must work both alone and after the serve subcommand.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"serve", "--version"}}) {
    const auto r = run(bin("greis-sim"), args, dir);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("greis-sim ", 0), 0u) << r.out;
  }
}

}  // namespace
