// What greis-host tells its user: the closing summary (readable and as the
// last JSON line), the one-sentence diagnosis of a run that yields nothing,
// the time window, a pipe replayed as a monitor, and an interrupted run.
#include "tests/support/case_names.h"
#include "tests/support/greis_writer.h"
#include "tests/tools/json_lite.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using greis_tools_test::bin;
using greis_tools_test::read_file;
using greis_tools_test::run;
using greis_tools_test::ScratchDir;
using greis_tools_test::write_file;
using json_lite::Value;

// Expected for the empty and the random input; the JSON field no_records must be true for exactly
// this exit code.
constexpr int kExitNoRecords = 5;
constexpr int kRecordHeader = 5;  // id and three length digits

// A recording of the simulated station (1 Hz from 2020-06-13 23:30:00).
std::string simulated(const ScratchDir& dir, const std::string& name, int seconds) {
  // Returns the bytes and leaves the file in dir. Callers change the bytes and write them where
  // they need them, some over the same name.
  const std::string path = dir.file(name);
  const auto r = run(bin("greis-sim"), {"--duration", std::to_string(seconds), "-o", path}, dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return read_file(path);
}

// The bytes without every record of the id (records start a line).
std::string without_records(const std::string& bytes, const std::string& id) {
  std::string out;
  std::size_t pos = 0;
  // The newline in front ties the match to the start of a line, so the two letters elsewhere
  // inside a record do not count.
  const std::string mark = "\n" + id;
  for (std::size_t at; (at = bytes.find(mark, pos)) != std::string::npos;) {
    // at is the newline, so the id is at at + 1 and the three hexadecimal length digits at at + 3:
    // "\nEC01F" has a body of 31 bytes.
    const std::size_t length = std::strtoul(bytes.substr(at + 3, 3).c_str(), nullptr, 16);
    out += bytes.substr(pos, at - pos);
    // Skips the newline, the header and the body, here 1 + 5 + 31 bytes. The next record keeps its
    // own newline, so a second record of the id right behind is found as well, and bytes inside a
    // removed body are never searched.
    pos = at + 1 + kRecordHeader + length;
  }
  return out + bytes.substr(pos);
}

// Bytes of a fixed pseudo-random sequence (no GREIS record by chance).
std::string noise(std::size_t n) {
  std::string out(n, '\0');
  // The start value must not be 0: shifts and exclusive-ors of 0 stay 0, and the output would be
  // all zero bytes. A fixed value gives the same input in each run.
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

// Parses one value per line. Empty lines are skipped, and a last line without '\n' is parsed too.
std::vector<Value> json_lines(const std::string& text) {
  std::vector<Value> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty()) lines.push_back(json_lite::parse(line));
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// One input and what greis-host must say about it. input is a plain function pointer, so the
// lambdas in the table cannot capture; they get the scratch directory to run the simulator in.
struct Diagnosis {
  const char* name;
  std::string (*input)(const ScratchDir&);
  int exit_code;
  const char* sentence;  // the diagnosis, as the summary ends with it
};

// GoogleTest finds this by argument type and prints the case name in its messages instead of the
// bytes of the struct.
void PrintTo(const Diagnosis& c, std::ostream* os) { *os << c.name; }

class HostDiagnosis : public ::testing::TestWithParam<Diagnosis> {};

// Replays the same input as text and as JSON lines. The same sentence must appear in the readable
// summary, on standard error and in the diagnosis field.
TEST_P(HostDiagnosis, OneSentenceInEveryFormatAndTheDocumentedExit) {
  ScratchDir dir;
  const Diagnosis& d = GetParam();
  const std::string path = dir.file("input.jps");
  write_file(path, d.input(dir));
  // Without log messages the sentence is all that may stand on standard error, which lets the test
  // compare the whole text.
  const auto text = run(bin("greis-host"), {"replay", path, "--model", "legacy", "--log-level", "none"}, dir);
  EXPECT_EQ(text.exit_code, d.exit_code) << text.err;
  // The newlines at both ends make this a match of the whole line, so a sentence with more text
  // behind it fails.
  EXPECT_NE(text.out.find("\n  diagnosis  " + std::string(d.sentence) + "\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.err, "greis-host: " + std::string(d.sentence) + "\n") << "said once on standard error too";

  const auto json = run(bin("greis-host"), {"replay", path, "--format", "jsonl", "--model", "legacy"}, dir);
  EXPECT_EQ(json.exit_code, d.exit_code);
  const std::vector<Value> lines = json_lines(json.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["kind"].str(), "summary");
  EXPECT_EQ(lines.back()["diagnosis"].str(), d.sentence);
  // Tells "no records" from "no epochs": the recording without EC records does hold records, so it
  // exits with 0 and the field is false.
  EXPECT_EQ(lines.back()["no_records"].b, d.exit_code == kExitNoRecords);
}

// The size in the second sentence follows from 200 * 1024 bytes, the 30 epochs in the third from
// 30 seconds at 1 Hz. A change to an input needs the same change in its sentence.
INSTANTIATE_TEST_SUITE_P(
    Inputs, HostDiagnosis,
    ::testing::Values(Diagnosis{"empty_file", [](const ScratchDir&) { return std::string(); }, kExitNoRecords,
                                "the input is empty: no GREIS records"},
                      Diagnosis{"random_bytes", [](const ScratchDir&) { return noise(200 * 1024); }, kExitNoRecords,
                                "no GREIS records found in 200 KB: is this a GREIS recording?"},
                      Diagnosis{
                          "recording_without_snr",
                          [](const ScratchDir& dir) { return without_records(simulated(dir, "sim.jps", 30), "EC"); }, 0,
                          "all 30 epochs were discarded: each lacked \"CA -SNR\""}),
    greis_test::CaseName());

// Counts blocks, reports and satellites again from the lines before the summary and compares them
// with what the summary claims.
TEST(HostSummary, JsonSummaryIsTheLastLineAndAgreesWithTheLinesBeforeIt) {
  ScratchDir dir;
  const std::string path = dir.file("sim.jps");
  write_file(path, simulated(dir, "sim.jps", 60));
  const auto r = run(bin("greis-host"), {"replay", path, "--format", "jsonl", "--model", "legacy", "--verbose"}, dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<Value> lines = json_lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  const Value& s = lines.back();
  ASSERT_EQ(s["kind"].str(), "summary");
  std::map<std::string, int> kinds;
  std::map<int, int> reports;
  // Used as a set: a satellite seen in many epochs is entered once.
  std::map<std::string, bool> satellites;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const Value& l = lines[i];
    EXPECT_NE(l["kind"].str(), "summary") << "only the last line";
    if (l["kind"].str() == "report") {
      // A report without a message number is counted under -1. The loop over the summary's reports
      // uses the same key, so the two counts meet.
      ++reports[l["msg"].is_null() ? -1 : l["msg"].integer()];
      EXPECT_TRUE(l.has("time"));
      // Reports are not blocks. Counted in kinds, they would make the comparison with the
      // summary's blocks fail.
      continue;
    }
    ++kinds[l["kind"].str()];
    if (l["kind"].str() == "obs")
      for (const Value& sat : l["sats"].items) satellites[sat["sv"].str()] = true;
  }
  EXPECT_EQ(s["epochs"].integer(), 60);
  EXPECT_EQ(s["discarded"].integer(), 0);
  EXPECT_EQ(s["first_epoch"].str(), "2020-06-13T23:30:00.000");
  EXPECT_EQ(s["last_epoch"].str(), "2020-06-13T23:30:59.000");
  // Sixty epochs from 23:30:00 end at 23:30:59, so the span is 59 s: one interval less than the
  // number of epochs.
  EXPECT_EQ(s["span"].num(), 59.0);
  EXPECT_EQ(s["interval"].num(), 1.0);
  ASSERT_EQ(s["blocks"].kind, Value::Object);
  // Equal sizes together with the loop below mean that the summary lists no kind that did not
  // occur.
  EXPECT_EQ(s["blocks"].members.size(), kinds.size());
  for (const auto& kv : kinds) EXPECT_EQ(s["blocks"][kv.first].integer(), kv.second) << kv.first;
  int gps = 0, glonass = 0;
  // Every name that does not begin with G counts as GLONASS, so a recording with a third system
  // would need another branch here.
  for (const auto& kv : satellites) (kv.first[0] == 'G' ? gps : glonass) += 1;
  EXPECT_EQ(s["satellites"]["GPS"].integer(), gps);
  EXPECT_EQ(s["satellites"]["GLONASS"].integer(), glonass);
  ASSERT_EQ(s["reports"].kind, Value::Array);
  int report_total = 0;
  for (const Value& rep : s["reports"].items) {
    const int msg = rep["msg"].is_null() ? -1 : rep["msg"].integer();
    EXPECT_EQ(rep["count"].integer(), reports[msg]) << msg;
    EXPECT_FALSE(rep["label"].str().empty()) << msg;
    report_total += rep["count"].integer();
  }
  EXPECT_EQ(s["report_total"].integer(), report_total);
  ASSERT_EQ(s["position"]["mean"].size(), 3u);
  EXPECT_EQ(s["position"]["count"].integer(), kinds["position"]);
  EXPECT_TRUE(s["diagnosis"].is_null());
  for (const char* field : {"bytes", "loss_of_lock", "clock_jumps", "outside_window", "duplicates"})
    EXPECT_EQ(s[field].kind, Value::Number) << field;
  for (const char* field : {"type", "serial", "firmware"}) EXPECT_EQ(s["receiver"][field].kind, Value::String) << field;
  // --verbose adds the host's own counts.
  ASSERT_EQ(s["instances"].kind, Value::Array);
  EXPECT_GT(s["command_bytes"].integer(), 0);
}

// The bytes with the n-th record of the id (counted from 0, records start a
// line) replaced by another record.
std::string with_record_replaced(const std::string& bytes, const std::string& id, int n,
                                 const std::string& replacement) {
  // n counts from 0, so 2 replaces the third record. With too few records of the id the bytes come
  // back unchanged.
  const std::string mark = "\n" + id;
  std::size_t at = bytes.find(mark);
  // Searching from at + 1 leaves the current match behind; from at it would find the same one
  // again.
  for (int i = 0; i < n && at != std::string::npos; ++i) at = bytes.find(mark, at + 1);
  if (at == std::string::npos) return bytes;
  const std::size_t length = std::strtoul(bytes.substr(at + 3, 3).c_str(), nullptr, 16);
  // The newline in front is cut with the old record, so the replacement follows directly on the
  // last byte of the record before.
  return bytes.substr(0, at) + replacement + bytes.substr(at + 1 + kRecordHeader + length);
}

// A position record as the simulator writes it (X, Y, Z, sigma, solution type).
std::string position_record(double x, double y, double z) {
  return greis_test::record("PO", greis_test::Body().f64(x).f64(y).f64(z).f32(1.5f).u8(1));
}

// Puts a NaN into the X of one solution and an infinity into the Y of another. One bad coordinate
// must keep the whole solution out of the mean, though its other two are finite.
TEST(HostSummary, MeanPositionTakesOnlyFiniteSolutions) {
  ScratchDir dir;
  constexpr int kEpochs = 10;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::string bytes = simulated(dir, "sim.jps", kEpochs);
  bytes = with_record_replaced(bytes, "PO", 2, position_record(nan, 881965.0, 5028879.0));
  bytes = with_record_replaced(bytes, "PO", 5, position_record(3800597.0, -inf, 5028879.0));
  const std::string path = dir.file("corrupt.jps");
  write_file(path, bytes);
  const auto r = run(bin("greis-host"), {"replay", path, "--format", "jsonl", "--model", "legacy"}, dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<Value> lines = json_lines(r.out);
  ASSERT_FALSE(lines.empty());
  std::array<double, 3> sum{};
  int finite = 0, positions = 0;
  for (const Value& l : lines) {
    if (l["kind"].str() != "position") continue;
    ++positions;
    const Value& pos = l["pos"];
    // JSON has no NaN or infinity; such a coordinate is expected as null. The solution is left out
    // on any null, and the rest gives the mean to compare with.
    if (pos[0].is_null() || pos[1].is_null() || pos[2].is_null()) continue;
    ++finite;
    for (std::size_t i = 0; i < 3; ++i) sum[i] += pos[i].num();
  }
  ASSERT_EQ(positions, kEpochs) << "the corrupted solutions still reach the outputs";
  // Also guards the division by finite below.
  ASSERT_EQ(finite, kEpochs - 2);
  const Value& mean = lines.back()["position"]["mean"];
  EXPECT_EQ(lines.back()["position"]["count"].integer(), finite);
  ASSERT_EQ(mean.size(), 3u);
  // The tolerance covers the decimal printing of the positions and rounding in the sum.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(mean[i].num(), sum[i] / finite, 1e-6) << i;

  const auto text = run(bin("greis-host"), {"replay", path, "--model", "legacy", "--log-level", "none"}, dir);
  const std::size_t summary = text.out.find("\nsummary\n");
  ASSERT_NE(summary, std::string::npos) << text.out;
  // Only the text from the summary on is searched, since the position lines above it may well show
  // the bad values.
  const std::string tail = text.out.substr(summary);
  // Ten epochs less the two damaged solutions.
  EXPECT_NE(tail.find("m of 8 solutions\n"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("nan"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("inf"), std::string::npos) << tail;
}

// Clock jumps: the decoder reports only a jump that some satellites did not
// show; one seen on every satellite it takes silently, and the summary still
// counts it.
struct ClockJumps {
  const char* name;
  std::vector<std::string> sim_args;  // beside --duration, -o and --truth
};

void PrintTo(const ClockJumps& c, std::ostream* os) { *os << c.name; }

class HostClockJumps : public ::testing::TestWithParam<ClockJumps> {};

// The expected number is not in the table: it is counted from the truth file that the simulator
// writes beside the recording.
TEST_P(HostClockJumps, CountsEveryJumpTheTruthHolds) {
  ScratchDir dir;
  const std::string path = dir.file("sim.jps");
  const std::string truth_path = dir.file("truth.jsonl");
  std::vector<std::string> args = {"--duration", "40", "-o", path, "--truth", truth_path};
  // The options of the case come after the common ones; every_five_seconds gives --duration a
  // second time.
  args.insert(args.end(), GetParam().sim_args.begin(), GetParam().sim_args.end());
  const auto sim = run(bin("greis-sim"), args, dir);
  ASSERT_EQ(sim.exit_code, 0) << sim.err;
  int jumps = 0;
  for (const Value& v : json_lines(read_file(truth_path)))
    if (v["kind"].str() == "epoch" && v["ms_jump"].integer() != 0) ++jumps;
  const auto r = run(bin("greis-host"), {"replay", path, "--format", "jsonl", "--model", "legacy"}, dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<Value> lines = json_lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["clock_jumps"].integer(), jumps);
}

INSTANTIATE_TEST_SUITE_P(Recordings, HostClockJumps,
                         ::testing::Values(ClockJumps{"none", {}},
                                           ClockJumps{"steps_both_ways",
                                                      {"--clock-jump", "10", "--clock-jump", "25:-2"}},
                                           // A satellite without its previous epoch: the decoder reports this one.
                                           ClockJumps{"one_reported", {"--clock-jump", "20:2", "--dropout", "G30@19"}},
                                           ClockJumps{"without_doppler", {"--list", "compact", "--clock-jump", "10:3"}},
                                           ClockJumps{"every_five_seconds",
                                                      {"--interval", "5", "--duration", "200", "--clock-jump", "100"}}),
                         greis_test::CaseName());

// The parameterized tests run as Recordings/HostClockJumps, so this plain test can carry the same
// suite name without their fixture.
TEST(HostClockJumps, ARealRecordingsSilentJumpIsCounted) {
  const std::string path = std::string(GREIS_SHARED_DATA_DIR) + "/rawData_v1.jps";
  if (!greis_tools_test::exists(path)) GTEST_SKIP() << "no shared recordings at " << GREIS_SHARED_DATA_DIR;
  ScratchDir dir;
  const auto r = run(bin("greis-host"), {"replay", path, "--format", "jsonl", "--model", "legacy"}, dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<Value> lines = json_lines(r.out);
  ASSERT_FALSE(lines.empty());
  // One step of the C/A codes of all 16 satellites by -1 ms, 2015-07-23 19:23:30.
  EXPECT_EQ(lines.back()["clock_jumps"].integer(), 1);
}

// A window given by options, with the number of epochs it keeps and the time of the first of them.
struct Window {
  const char* name;
  std::vector<std::string> args;
  int epochs;  // of the minute from 23:30:00
  const char* first;
};

void PrintTo(const Window& c, std::ostream* os) { *os << c.name; }

class HostWindow : public ::testing::TestWithParam<Window> {};

TEST_P(HostWindow, KeepsTheEpochsInsideAndCountsTheOthers) {
  ScratchDir dir;
  const std::string path = dir.file("sim.jps");
  write_file(path, simulated(dir, "sim.jps", 60));
  const Window& w = GetParam();
  // "jsonl" shows which epochs are kept; "none" must leave the summary as the only output.
  for (const char* format : {"jsonl", "none"}) {
    std::vector<std::string> args = {"replay", path, "--format", format, "--model", "legacy", "--log-level", "none"};
    args.insert(args.end(), w.args.begin(), w.args.end());
    const auto r = run(bin("greis-host"), args, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (std::string(format) == "none") {
      EXPECT_EQ(r.out.rfind("summary\n", 0), 0u) << "the summary only:\n" << r.out;
      continue;
    }
    const std::vector<Value> lines = json_lines(r.out);
    // Pointers into lines, which must not change while they are in use.
    std::vector<const Value*> obs;
    for (const Value& l : lines)
      if (l["kind"].str() == "obs") obs.push_back(&l);
    EXPECT_EQ(static_cast<int>(obs.size()), w.epochs);
    EXPECT_EQ(lines.back()["epochs"].integer(), w.epochs);
    // Epochs dropped by --interval count as outside too: with 15 s, 4 are kept and 56 counted
    // here.
    EXPECT_EQ(lines.back()["outside_window"].integer(), 60 - w.epochs);
    EXPECT_EQ(lines.back()["first_epoch"].str(), w.first);
    for (const Value& l : lines) {
      if (l["kind"].str() == "position") {
        // Positions from before the first kept epoch must not show either. Seconds alone will do,
        // as the recording lies within one week.
        EXPECT_GE(l["sec"].num(), (*obs.front())["sec"].num());
      }
    }
  }
}

// Both ends belong to the window: --to 23:30:09 keeps seconds 0 to 9, and 10.5 to 20 keeps 11 to
// 20, ten each. --interval goes by clock time and not from the first epoch kept: from second 1
// with 30 s only 23:30:30 remains, where counting from second 1 would give two, 1 and 31.
INSTANTIATE_TEST_SUITE_P(
    Table, HostWindow,
    ::testing::Values(Window{"from", {"--from", "2020-06-13T23:30:50"}, 10, "2020-06-13T23:30:50.000"},
                      Window{"to", {"--to", "2020-06-13 23:30:09Z"}, 10, "2020-06-13T23:30:00.000"},
                      Window{"from_to",
                             {"--from", "2020-06-13T23:30:10.5", "--to", "2020-06-13T23:30:20"},
                             10,
                             "2020-06-13T23:30:11.000"},
                      Window{"interval", {"--interval", "15"}, 4, "2020-06-13T23:30:00.000"},
                      Window{"from_and_interval",
                             {"--from", "2020-06-13T23:30:01", "--interval", "30"},
                             1,
                             "2020-06-13T23:30:30.000"}),
    greis_test::CaseName());

// A window that holds no epoch is no error: the exit code stays 0 and only the diagnosis tells.
TEST(HostWindow, AWindowThatMissesEveryEpochSaysSo) {
  ScratchDir dir;
  const std::string path = dir.file("sim.jps");
  write_file(path, simulated(dir, "sim.jps", 20));
  const auto r =
      run(bin("greis-host"), {"replay", path, "--model", "legacy", "--log-level", "none", "--from", "2021-01-01"}, dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("diagnosis  all 20 epochs lie outside the time window"), std::string::npos) << r.out;
}

// greis-host reading a pipe this test writes, its standard output another
// pipe this test reads with deadlines.
class PipedHost {
 public:
  // Starts the host at once. If a pipe or the fork fails, pid_ is not positive and started()
  // returns false, so tests must ask before they use the object.
  explicit PipedHost(const std::vector<std::string>& extra) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // Messages on standard error are dropped; the tests read standard output only.
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      // The child must not keep the writing end of its own input: with that copy open it would
      // never see the end of input after close_input().
      close(in[1]);
      close(out[0]);
      std::vector<std::string> args = {bin("greis-host"), "replay", "-", "--model", "legacy", "--log-level", "none"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      // The pointers lead into the strings of args, so args must be complete before this loop; a
      // later insert could move them.
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit ends the child without running exit handlers or
      // flushing buffers it copied from the test process.
      _exit(127);
    }
    close(in[0]);
    // With this copy of the writing end open, read_to_end() would never see the end of the output.
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // From here on the whole test process ignores SIGPIPE. Writing to a host that has ended then
    // returns an error, which write_bytes() handles, instead of killing the tests.
    signal(SIGPIPE, SIG_IGN);
  }
  ~PipedHost() {
    // The input is closed before the wait: a host still waiting for input would otherwise never
    // end, and neither would this destructor. After an earlier wait_exit() pid_ is -1 and nothing
    // is left to wait for.
    close_input();
    if (from_ >= 0) close(from_);
    if (pid_ > 0) wait_exit();
  }
  bool started() const { return pid_ > 0; }
  // A pipe may take fewer bytes than offered, so the loop goes on with the rest. An error ends it
  // silently; a test notices by the output that does not come.
  void write_bytes(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(to_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void close_input() {
    if (to_ >= 0) close(to_);
    // The -1 makes a second call harmless; the destructor calls this after tests that have already
    // closed the input.
    to_ = -1;
  }
  // Reads until text holds count occurrences of what, or the deadline passes.
  bool wait_for(const std::string& what, int count, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (occurrences(what) < count) {
      // The time left is worked out anew for each read, so many small pieces of output cannot
      // stretch the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // The end of the output gives false too, not only a passed deadline.
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  // Waits without a limit, so the host must have a reason to end first: a closed input or a
  // signal.
  void read_to_end() {
    while (read_some(-1)) {
    }
  }
  void signal_host(int sig) {
    if (pid_ > 0) kill(pid_, sig);  // never a group or every process
  }
  // Gives the exit code, or -1 if the wait fails or a signal killed the host. Clearing pid_ keeps
  // the destructor from waiting again and signal_host() from signalling a process that is gone.
  int wait_exit() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& text() const { return text_; }
  // Searches all the text read so far, so a match split between two reads is still found.
  int occurrences(const std::string& what) const {
    int n = 0;
    for (std::size_t at = text_.find(what); at != std::string::npos; at = text_.find(what, at + 1)) ++n;
    return n;
  }

 private:
  // Makes at most one read. A timeout, an error and the end of the output all give false, and
  // callers cannot tell them apart.
  bool read_some(int timeout_ms) {
    pollfd p{from_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[65536];
    const ssize_t n = read(from_, buf, sizeof buf);
    if (n <= 0) return false;
    text_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string text_;
};

// The recording cut into its epochs (each starts with its time record; the
// first one carries the records before it).
std::vector<std::string> epochs_of(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The first time record is no cut, which leaves the records before it in the first part. Six
  // epochs have five later time records, so five cuts and six parts, and the parts joined give the
  // input again. Without a time record the whole input is one part.
  const std::size_t first = bytes.find("\n~~");
  for (std::size_t at = bytes.find("\n~~", first + 1); at != std::string::npos; at = bytes.find("\n~~", at + 1)) {
    parts.push_back(bytes.substr(start, at - start));
    start = at;
  }
  parts.push_back(bytes.substr(start));
  return parts;
}

// Long enough for a loaded machine: loading the module, an epoch. These are
// deadlines that fail a test instead of hanging it, not timings.
constexpr auto kDeadline = std::chrono::seconds(20);

// The next epoch is fed only once this one shows: an epoch held back until
// more input comes never shows, and the wait fails at its deadline.
TEST(HostPipe, EachEpochFedShowsBeforeTheNextIsFed) {
  ScratchDir dir;
  const std::vector<std::string> epochs = epochs_of(simulated(dir, "sim.jps", 6));
  // Makes sure that a part is one epoch; the counts awaited below rest on it.
  ASSERT_EQ(epochs.size(), 6u);
  PipedHost host({});
  ASSERT_TRUE(host.started());
  // An epoch is complete with its end record: it shows without the next one.
  host.write_bytes(epochs[0]);
  ASSERT_TRUE(host.wait_for("\nobs ", 1, kDeadline)) << host.text();
  for (int i = 1; i < static_cast<int>(epochs.size()); ++i) {
    host.write_bytes(epochs[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(host.wait_for("\nobs ", i + 1, kDeadline)) << "epoch " << i << ":\n" << host.text();
  }
  host.close_input();
  // The output is read to its end before the wait: a host blocked on a full pipe could not exit.
  host.read_to_end();
  EXPECT_EQ(host.wait_exit(), 0);
  EXPECT_NE(host.text().find("  epochs     6 delivered"), std::string::npos) << host.text();
}

// The exit code is 128 plus the signal number, as shells report it: SIGINT 2 gives 130, SIGTERM 15
// gives 143. The host must return it itself, as wait_exit() gives -1 for a process killed by a
// signal.
struct Interrupt {
  const char* name;
  int signal_number;
  int exit_code;
};

void PrintTo(const Interrupt& c, std::ostream* os) { *os << c.name; }

class HostInterrupt : public ::testing::TestWithParam<Interrupt> {};

TEST_P(HostInterrupt, KeepsTheOutputSoFarAndEndsWithTheSummary) {
  ScratchDir dir;
  const std::vector<std::string> epochs = epochs_of(simulated(dir, "sim.jps", 10));
  PipedHost host({"--format", "jsonl"});
  ASSERT_TRUE(host.started());
  for (std::size_t i = 0; i < 4; ++i) host.write_bytes(epochs[i]);
  // All four epochs must be out before the signal is sent, or the count below would depend on
  // timing.
  ASSERT_TRUE(host.wait_for("\"kind\":\"obs\"", 4, kDeadline)) << host.text();
  // The input stays open: the host waits for more when the signal comes.
  host.signal_host(GetParam().signal_number);
  // Ends although the input is still open, because the host closes its output when it exits.
  host.read_to_end();
  EXPECT_EQ(host.wait_exit(), GetParam().exit_code);
  const std::vector<Value> lines = json_lines(host.text());
  ASSERT_FALSE(lines.empty());
  int obs = 0;
  for (const Value& l : lines) obs += l["kind"].str() == "obs";
  EXPECT_EQ(obs, 4);
  EXPECT_EQ(lines.back()["kind"].str(), "summary");
  EXPECT_TRUE(lines.back()["interrupted"].b);
  EXPECT_EQ(lines.back()["epochs"].integer(), 4);
}

INSTANTIATE_TEST_SUITE_P(Signals, HostInterrupt,
                         ::testing::Values(Interrupt{"sigint", SIGINT, 130}, Interrupt{"sigterm", SIGTERM, 143}),
                         greis_test::CaseName());

}  // namespace

namespace {

// The observation lines of a JSON-lines output, as text.
std::vector<std::string> obs_lines(const std::string& text) {
  // Keeps the text unparsed, so that two runs can be compared character by character.
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line.rfind("{\"kind\":\"obs\"", 0) == 0) out.push_back(line);
    pos = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// Three replays of the same data: with its RD records, without them, and without them but with
// --date. The second must yield no epoch and name the option; the third must match the first.
TEST(HostDate, StandsInForTheDateRecordsARecordingLacks) {
  ScratchDir dir;
  const std::string with_dates = simulated(dir, "sim.jps", 30);
  const std::string dated = dir.file("dated.jps");
  const std::string undated = dir.file("undated.jps");
  write_file(dated, with_dates);
  write_file(undated, without_records(with_dates, "RD"));
  const std::vector<std::string> args = {"--format", "jsonl", "--model", "legacy", "--log-level", "none"};
  const auto replay = [&](const std::string& path, std::vector<std::string> extra) {
    std::vector<std::string> all = {"replay", path};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), extra.begin(), extra.end());
    return run(bin("greis-host"), all, dir);
  };
  const auto reference = replay(dated, {});
  const auto without = replay(undated, {});
  const auto given = replay(undated, {"--date", "2020-06-13"});
  // Without this check the comparison at the end would also pass if both lists were empty.
  ASSERT_EQ(obs_lines(reference.out).size(), 30u);
  EXPECT_TRUE(obs_lines(without.out).empty());
  const std::vector<Value> lines = json_lines(without.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back()["diagnosis"].str().find("--date YYYY-MM-DD"), std::string::npos)
      << lines.back()["diagnosis"].str();
  EXPECT_EQ(obs_lines(given.out), obs_lines(reference.out))
      << "the same epochs as with the receiver's own date records";
}

// A shared recording, the speed to replay it at and the span its summary must give.
struct Paced {
  const char* name;
  const char* file;  // in the shared recordings
  double speed;
  double span;  // s from the first to the last epoch
};

void PrintTo(const Paced& c, std::ostream* os) { *os << c.name; }

class HostSpeed : public ::testing::TestWithParam<Paced> {};

// Pacing holds the replay back: it cannot end before the recording's span
// divided by the speed has passed (a lower bound only, whatever the load).
TEST_P(HostSpeed, PacesARealRecordingByItsEpochTimes) {
  const Paced& p = GetParam();
  const std::string path = std::string(GREIS_SHARED_DATA_DIR) + "/" + p.file;
  if (!greis_tools_test::exists(path)) GTEST_SKIP() << "no shared recordings at " << GREIS_SHARED_DATA_DIR;
  ScratchDir dir;
  const auto started = std::chrono::steady_clock::now();
  const auto r = run(bin("greis-host"),
                     {"replay", path, "--format", "jsonl", "--model", "legacy", "--log-level", "none", "--speed",
                      std::to_string(p.speed)},
                     dir);
  // Includes the start of the process, which can only lengthen the time and so does not disturb a
  // lower bound.
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<Value> lines = json_lines(r.out);
  ASSERT_FALSE(lines.empty());
  ASSERT_GT(lines.back()["epochs"].integer(), 0) << "the recording yields epochs";
  EXPECT_EQ(lines.back()["span"].num(), p.span);
  EXPECT_GE(took, p.span / p.speed);
}

INSTANTIATE_TEST_SUITE_P(Recordings, HostSpeed,
                         ::testing::Values(Paced{"javad_20110115", "javad_20110115.jps", 200.0, 127.0},
                                           Paced{"rawData_v1", "rawData_v1.jps", 8000.0, 7920.0}),
                         greis_test::CaseName());

}  // namespace
