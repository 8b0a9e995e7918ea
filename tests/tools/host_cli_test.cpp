// greis-host as a command: its errors, its readable output and summary, and
// the commands it lets the module send.
#include "tests/support/case_names.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace {

using greis_tools_test::bin;
using greis_tools_test::read_file;
using greis_tools_test::run;
using greis_tools_test::ScratchDir;
using greis_tools_test::write_file;

// The recording has one epoch a second, so 30 s give 30 epochs, from 23:30:00 to 23:30:29; the
// tests below count on these numbers. The file lies in dir, which must outlive every use of the
// returned path. The exit code is checked with EXPECT because gtest's ASSERT macros only compile
// in functions returning void, so the path comes back even after a failed run.
std::string small_recording(const ScratchDir& dir) {
  const std::string path = dir.file("small.jps");
  const auto r = run(bin("greis-sim"), {"--duration", "30", "-o", path}, dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return path;
}

struct BadRun {
  const char* name;
  std::vector<std::string> args;  // {file} is replaced by a readable recording
  const char* message;            // part of the one line on standard error
};
// gtest finds this overload through the argument's namespace and prints the row's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const BadRun& c, std::ostream* os) { *os << c.name; }

class HostErrors : public ::testing::TestWithParam<BadRun> {};

// Three checks together pin the error form: nothing on standard output, the program's prefix at
// offset 0 of standard error, and exactly one newline in it. The row's message may then stand
// anywhere in that line.
TEST_P(HostErrors, GiveOneLineAndANonZeroExit) {
  ScratchDir dir;
  const std::string file = small_recording(dir);
  std::vector<std::string> args;
  // Only an argument that is "{file}" as a whole is replaced, not one that merely contains it.
  for (const std::string& a : GetParam().args) args.push_back(a == "{file}" ? file : a);
  const auto r = run(bin("greis-host"), args, dir);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 200);
  EXPECT_EQ(r.err.rfind("greis-host: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

// Rows that test an option name a readable recording, so that the input itself can't be the cause
// of the error. "libm.so.6" is a library that loads but exports no LoadApp, which separates that
// error from a failed load. /dev/full opens normally and fails on writing, so its row reaches the
// write error, while the /nonexistent path already fails on opening.
INSTANTIATE_TEST_SUITE_P(
    Table, HostErrors,
    ::testing::Values(
        BadRun{"missing_input", {"replay", "/nonexistent/rec.jps"}, "cannot read /nonexistent/rec.jps"},
        BadRun{"directory_input", {"replay", "/tmp"}, "is a directory"},
        BadRun{"missing_module", {"replay", "{file}", "--module", "/nonexistent/lib.so"}, "cannot load the module"},
        BadRun{"module_without_loadapp", {"replay", "{file}", "--module", "libm.so.6"}, "LoadApp"},
        BadRun{"unknown_option", {"replay", "{file}", "--frobnicate"}, "unknown option"},
        BadRun{"bad_format", {"replay", "{file}", "--format", "xml"}, "bad --format"},
        BadRun{"bad_model", {"replay", "{file}", "--model", "other"}, "bad --model"},
        BadRun{"bad_speed", {"replay", "{file}", "--speed", "-2"}, "bad --speed"},
        BadRun{"no_command", {}, "missing command"}, BadRun{"unknown_command", {"record", "{file}"}, "unknown command"},
        BadRun{"unwritable_commands",
               {"replay", "{file}", "--commands", "/nonexistent/c.bin"},
               "cannot write /nonexistent/c.bin"},
        BadRun{"commands_to_a_full_disk",
               {"replay", "{file}", "--model", "legacy", "--commands", "/dev/full"},
               "cannot write /dev/full: No space left on device"},
        BadRun{"bad_from", {"replay", "{file}", "--from", "2020-02-30T00:00:00"}, "bad --from"},
        BadRun{"bad_interval", {"replay", "{file}", "--interval", "0"}, "bad --interval"},
        BadRun{"bad_date", {"replay", "{file}", "--date", "2020-06-13T10:00:00"}, "bad --date"},
        BadRun{"window_backwards",
               {"replay", "{file}", "--from", "2020-06-14", "--to", "2020-06-13"},
               "--to before --from"}),
    greis_test::CaseName());

TEST(HostText, ReadableLinesAndASummaryThatBalancesTheBlocks) {
  ScratchDir dir;
  const std::string file = small_recording(dir);
  const auto r = run(bin("greis-host"), {"replay", file, "--model", "legacy", "--verbose"}, dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The fixed date, hour, minute and GPS week hold only because the recording starts at 23:30:00
  // and lasts less than a minute; a recording of over 60 s would need a wider pattern.
  const std::regex epoch_line(
      R"(^obs +2020-06-13 23:30:\d\d\.000  GPS 2109 +\d+\.000  sats +\d+ \(GPS \d+, GLONASS \d+\)  loss of lock \d+$)");
  int epochs = 0;
  std::size_t pos = 0;
  while (pos < r.out.size()) {
    const std::size_t end = r.out.find('\n', pos);
    // Without a final newline end is npos, and substr cuts the oversized length at the end of the
    // text.
    const std::string line = r.out.substr(pos, end - pos);
    if (line.rfind("obs", 0) == 0) {
      EXPECT_TRUE(std::regex_match(line, epoch_line)) << line;
      ++epochs;
    }
    pos = end == std::string::npos ? r.out.size() : end + 1;
  }
  EXPECT_EQ(epochs, 30);
  ASSERT_NE(r.out.find("\nsummary\n"), std::string::npos);
  EXPECT_NE(r.out.find("  epochs     30 delivered, 0 discarded"), std::string::npos) << r.out;
  // The host's instance accounting: as many destroyed as created, per class.
  const std::regex instance(R"(([A-Za-z]+) (\d+) created (\d+) destroyed)");
  const std::size_t at = r.out.find("  instances ");
  ASSERT_NE(at, std::string::npos);
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  int classes = 0;
  for (std::sregex_iterator it(line.begin(), line.end(), instance), end; it != end; ++it) {
    ++classes;
    EXPECT_EQ((*it)[2], (*it)[3]) << (*it)[1];
    if ((*it)[1] == "RawObsBlock") {
      // One observation block is made for each epoch, hence the same 30 as above.
      EXPECT_EQ((*it)[2], "30");
    }
  }
  // Guards the loop above: if the pattern matched nothing, its comparisons would never run and the
  // test would pass unnoticed.
  EXPECT_GE(classes, 2) << line;
}

TEST(HostText, HostInternalsOnlyWithVerbose) {
  ScratchDir dir;
  const std::string file = small_recording(dir);
  const auto r = run(bin("greis-host"), {"replay", file, "--model", "legacy", "--format", "none"}, dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With the format "none" no epoch lines come first, so the summary starts at offset 0 rather
  // than after a newline.
  EXPECT_EQ(r.out.rfind("summary\n", 0), 0u) << r.out;
  // The span is 29 s, not 30: 30 epochs at 1 s have 29 intervals between the first and the last.
  for (const char* line :
       {"  span       2020-06-13 23:30:00.000 to 2020-06-13 23:30:29.000 GPS (29.000 s), interval 1 s\n",
        "  epochs     30 delivered, 0 discarded\n", "  satellites GPS ", "  lock loss  ", "  clock      0 jumps\n",
        "  rejected   none\n", "  receiver   ", "  position   mean X "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_EQ(r.out.find("instances"), std::string::npos);
  EXPECT_EQ(r.out.find("bytes to the receiver"), std::string::npos);
}

// greis-host on a terminal of its own (a pseudo-terminal this test drives),
// asked for the receiver model.
TEST(HostModelPrompt, RefusesAnAnswerOutsideTheListAndAsksAgain) {
  ScratchDir dir;
  const std::string file = small_recording(dir);
  int terminal = -1;
  // The child gets the slave side as its standard input, output and error; the parent reads and
  // writes all three through terminal.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string host = bin("greis-host");
    execl(host.c_str(), host.c_str(), "replay", file.c_str(), "--model", "ask", "--format", "none", "--log-level",
          "none", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running the exit handlers or flushing the
    // buffers copied from the test process, and 127 fails the status check at the end.
    _exit(127);
  }
  std::string seen;
  // Reads until seen holds what after offset from, or the deadline passes.
  const auto wait_for = [&](const std::string& what, std::size_t from = 0) {
    // One deadline covers the whole call, so output that trickles in without the wanted text can't
    // extend the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(what, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{terminal, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = read(terminal, buf, sizeof buf);
      // On Linux, reading the master side after the child has closed the slave gives an error
      // (EIO) rather than 0; both end the wait.
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(wait_for("choice: ")) << seen;
  // The first prompt stays in seen, so the search for the second one must start behind it or it
  // would succeed at once.
  const std::size_t first_prompt = seen.size();
  ASSERT_EQ(write(terminal, "9\n", 2), 2);
  EXPECT_TRUE(wait_for("please answer with a number from 0 to ")) << seen;
  EXPECT_TRUE(wait_for("choice: ", first_prompt)) << "asked again:\n" << seen;
  ASSERT_EQ(write(terminal, "1\n", 2), 2);
  EXPECT_TRUE(wait_for("  epochs     30 delivered")) << seen;
  int status = 0;
  // The terminal stays open until the child has ended: closing the master side earlier would send
  // it a hangup, and it might not exit normally.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
}

TEST(HostErrorsOnOutput, AFullDiskIsOneLineAndExitFour) {
  ScratchDir dir;
  const std::string file = small_recording(dir);
  // Even "none" has something to write, the summary, so the full disk shows in each of the three
  // formats.
  for (const char* format : {"text", "jsonl", "none"}) {
    const auto r = run(bin("greis-host"), {"replay", file, "--model", "legacy", "--format", format}, dir, "/dev/full");
    EXPECT_EQ(r.exit_code, 4) << format;
    EXPECT_EQ(r.err, "greis-host: cannot write the output: No space left on device\n") << format;
  }
}

TEST(HostVersion, PrintsTheVersionAndExitsZero) {
  ScratchDir dir;
  const auto r = run(bin("greis-host"), {"--version"}, dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(std::regex_match(r.out, std::regex("greis-host \\d+\\.\\d+\\.\\d+\n"))) << r.out;
}

TEST(HostCommands, EveryByteForTheReceiverReachesTheFile) {
  ScratchDir dir;
  const std::string file = small_recording(dir);
  const std::string commands = dir.file("commands.bin");
  const auto r = run(bin("greis-host"),
                     {"replay", file, "--format", "jsonl", "--model", "legacy", "--commands", commands,
                      "--sample-interval", "1", "--elevation-mask", "10"},
                     dir);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string sent = read_file(commands);
  EXPECT_NE(sent.find("%/par/rcvid%print,/par/rcvid@c5\n"), std::string::npos);
  // The search starts at the blank before the command and stops at the "@", so neither the start
  // of the identifier nor the checksum digits are fixed here.
  EXPECT_NE(sent.find(" set,/par/pos/elm,10%set,/par/pos/elm,10@"), std::string::npos);
  EXPECT_NE(sent.find("em,,/msg/jps/{RT,RD:5.0,"), std::string::npos) << "the output list after the sample interval";
  // Closing switches the receiver's output off as the last command.
  const std::size_t last = sent.rfind("%dm,,/msg/jps@");
  ASSERT_NE(last, std::string::npos);
  // Each command has a "%" around its identifier, so no "%" after the newline that ends the last
  // dm means that no command follows it.
  EXPECT_EQ(sent.find('%', sent.find('\n', last + 1)), std::string::npos) << "nothing after the final dm";
}

}  // namespace
