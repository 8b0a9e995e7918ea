// greis-host live end to end, over a pseudo-terminal pair and loopback TCP,
// against a receiver that answers as the receiver does and sends the epochs
// of a greis-sim recording at its own pace.
#include "tests/live/far_end.h"
#include "tests/live/fake_receiver.h"
#include "tests/live/host_process.h"
#include "tests/live/live_util.h"
#include "tests/support/output_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

using namespace greis_live_test;
using greis_test::lines_of;
using greis_test::number_after;
using greis_test::read_file;

namespace {

// A scratch folder with one recording and its truth, made once.
struct Station {
  // Construction never raises a failure. It leaves a text in error, which SetUp turns into a
  // failure of each test, so no test works on a missing or half-made recording.
  std::string dir;
  Recording recording;
  std::vector<double> truth_sec;  // seconds of week of each epoch, by index
  std::string error;

  Station() {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/greis-live-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) {
      error = "no scratch folder";
      return;
    }
    // Set before the generator runs, so the destructor removes the folder even when a later step
    // returns early.
    dir = made;
    // The interval of 1 second here has to match the 1.0 given to split_recording below.
    const std::string cmd = bin("greis-sim") + " --duration 300 --interval 1 --seed 5 -o " + dir + "/rec.jps --truth " +
                            dir + "/truth.jsonl";
    if (std::system(cmd.c_str()) != 0) {
      error = "greis-sim failed";
      return;
    }
    // This does not return on failure, so a count mismatch further down may replace the text.
    // Either way error is left non-empty.
    if (!split_recording(read_file(dir + "/rec.jps"), 1.0, recording)) error = "the recording does not parse";
    std::istringstream truth(read_file(dir + "/truth.jsonl"));
    for (std::string line; std::getline(truth, line);)
      if (line.find("\"kind\":\"epoch\"") != std::string::npos) truth_sec.push_back(number_after(line, "sec"));
    // Equal counts are what allow expect_epochs_sent to use an epoch index of the recording as an
    // index into truth_sec.
    if (truth_sec.size() != recording.epochs.size()) error = "truth and recording disagree";
  }
  ~Station() {
    // An empty dir means that no folder was made, so there is nothing to remove.
    if (!dir.empty()) std::system(("rm -r -- '" + dir + "'").c_str());
  }
};

// Built on the first call and destroyed at program exit, so the tests share one recording and
// their stderr files stay readable until then.
Station& station() {
  static Station s;
  return s;
}

// The far end, with the recording of this suite.
class Far : public greis_live_test::Far {
 public:
  using greis_live_test::Far::Far;
  // Hides the base class's start, so a test gives only the receiver's setup and the index of the
  // first epoch to send.
  bool start(FakeReceiver::Setup setup = {}, int first_epoch = 0) {
    return greis_live_test::Far::start(station().recording, std::move(setup), first_epoch);
  }
};

class LiveHost : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the bodies can use station()
  // without checking it.
  void SetUp() override {
    if (!station().error.empty()) FAIL() << station().error;
  }
  // gtest makes a new fixture object for each test, so the number is unique within one test and
  // starts again at 1 in the next.
  std::string err_path() const { return station().dir + "/stderr." + std::to_string(++serial_); }
  mutable int serial_ = 0;
};

// The observation epochs the host printed agree with what the receiver sent:
// each is one of the sent epochs, in the order sent, none twice.
void expect_epochs_sent(const std::vector<std::string>& obs, FakeReceiver& receiver) {
  std::vector<double> sent;
  for (int i : receiver.sent_indices()) sent.push_back(station().truth_sec[static_cast<std::size_t>(i)]);
  // The cursor only moves forward, which checks order and repeats in one pass. With 10, 11, 12, 13
  // sent and 11, 13 printed, it stops at index 1, steps to 2, stops at 3 and steps to 4. A second
  // 13 would then find the list used up and fail. Sent epochs that were not printed are passed
  // over.
  std::size_t at = 0;
  for (const std::string& line : obs) {
    const double sec = number_after(line, "sec");
    while (at < sent.size() && sent[at] != sec) ++at;
    // ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_LT(at, sent.size()) << "not sent, or out of order: " << line;
    ++at;
  }
}

enum class Stop { Quit, Sigint, Sigterm, Duration };
struct StopCase {
  const char* name;
  // Chooses the link that Far opens: loopback TCP if true, a pseudo-terminal if false.
  bool tcp;
  Stop stop;
};

class LiveHostStops : public LiveHost, public ::testing::WithParamInterface<StopCase> {};

TEST_P(LiveHostStops, StartsUpAsAHostDecodesAndSwitchesTheOutputOffAtTheStop) {
  const StopCase& c = GetParam();
  // The far end is made before the host because its address goes on the host's command line.
  Far far(c.tcp);
  ASSERT_TRUE(far.ok());
  std::vector<std::string> args{"live", far.address(), "--format", "jsonl"};
  // In this case nothing is typed or signalled later; the run has to end by itself and still exit
  // with 0.
  if (c.stop == Stop::Duration) args.insert(args.end(), {"--duration", "1.5"});
  HostProcess host(args, err_path());
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(far.start());
  // Three epochs show that the output was switched on before the stop is requested.
  ASSERT_TRUE(host.wait_for_lines("{\"kind\":\"obs\"", 3)) << host.errors();
  if (c.stop == Stop::Quit) host.type("quit");
  if (c.stop == Stop::Sigint) host.signal(SIGINT);
  if (c.stop == Stop::Sigterm) host.signal(SIGTERM);
  EXPECT_EQ(host.finish(), 0) << host.errors();

  // The dialogue, byte for byte at its start: the print of two newlines, all
  // output off, the four identification requests.
  const std::string got = far.receiver().received();
  // The newline in front is not part of the checksummed text, hence substr(1) below: the sum runs
  // from the first percent sign up to and including the @.
  const std::string two_newlines = "\n%\n\n%print,\n\n@";
  ASSERT_EQ(got.compare(0, two_newlines.size(), two_newlines), 0) << got.substr(0, 40);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", greis_test::checksum(two_newlines.substr(1)));
  // Three characters: the two hex digits and the newline that ends the command.
  EXPECT_EQ(got.substr(two_newlines.size(), 3), std::string(hex) + "\n");
  // With a newline on both sides only the bare command matches, not the "dm,,/msg/jps" sent at the
  // stop. It is looked for in the raw bytes because the list of commands is expected to begin with
  // the identification requests.
  const std::size_t output_off = got.find("\ndm\n");
  EXPECT_NE(output_off, std::string::npos);
  const std::vector<ReceivedCommand> commands = far.receiver().commands();
  // Four identification requests, at least one command that switches output on and the final one
  // that switches it off. It also guards the indexing below.
  ASSERT_GE(commands.size(), 6u);
  const char* identification[] = {"print,/par/rcvid", "print,/par/rcv/model", "print,/par/rcv/ver/board",
                                  "print,/par/rcv/ver/main"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(commands[static_cast<std::size_t>(i)].text, identification[i]);
  EXPECT_LT(output_off, got.find("print,/par/rcvid"));
  for (const ReceivedCommand& rc : commands) EXPECT_TRUE(rc.checksum_ok) << rc.text;
  // The output switched on at the default interval of one second.
  bool output_on = false;
  // rfind with position 0 tests for a prefix. The number after the closing brace is the period of
  // the whole message list.
  for (const ReceivedCommand& rc : commands)
    output_on = output_on || (rc.text.rfind("em,,/msg/jps/{", 0) == 0 && rc.text.find("}:1.0") != std::string::npos);
  EXPECT_TRUE(output_on);
  EXPECT_EQ(commands.back().text, "dm,,/msg/jps");

  // Every report of the dialogue is in the output, before the first epoch.
  const std::vector<std::string> lines = host.lines();
  // lines.size() stands for "not found". If the identification report never came, identified keeps
  // that value and cannot be less than first_obs, so the check fails.
  std::size_t first_obs = lines.size(), identified = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (first_obs == lines.size() && lines[i].find("{\"kind\":\"obs\"") == 0) first_obs = i;
    if (identified == lines.size() && lines[i].find("\"msg\":2027") != std::string::npos) identified = i;
  }
  EXPECT_LT(identified, first_obs);
  expect_epochs_sent(host.lines_with("{\"kind\":\"obs\""), far.receiver());
}

// The name of each case becomes part of the test's name, where gtest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Links, LiveHostStops,
    ::testing::Values(StopCase{"pty_quit", false, Stop::Quit}, StopCase{"pty_sigint", false, Stop::Sigint},
                      StopCase{"pty_duration", false, Stop::Duration}, StopCase{"tcp_quit", true, Stop::Quit},
                      StopCase{"tcp_sigterm", true, Stop::Sigterm}, StopCase{"tcp_duration", true, Stop::Duration}),
    [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

TEST_F(LiveHost, IntervalMidRunChangesTheEpochRate) {
  Far far(false);
  ASSERT_TRUE(far.ok());
  HostProcess host({"live", far.address(), "--format", "jsonl"}, err_path());
  ASSERT_TRUE(far.start());
  ASSERT_TRUE(host.wait_for_lines("{\"kind\":\"obs\"", 3)) << host.errors();
  host.type("interval 5");
  // Epochs 5 s apart, three in a row.
  ASSERT_TRUE(host.read_until([](const std::vector<std::string>& lines) {
    std::vector<double> secs;
    for (const std::string& l : lines)
      if (l.find("{\"kind\":\"obs\"") == 0) secs.push_back(number_after(l, "sec"));
    // Only the last three epochs count, so the change-over may fall anywhere. After 102, 105, 110
    // the gaps are 3 and 5 and the wait goes on; 115 makes them 5 and 5.
    const std::size_t n = secs.size();
    return n >= 3 && secs[n - 1] - secs[n - 2] == 5.0 && secs[n - 2] - secs[n - 3] == 5.0;
  })) << host.errors();
  host.type("quit");
  EXPECT_EQ(host.finish(), 0) << host.errors();
  int lists_at_five = 0;
  for (const ReceivedCommand& rc : far.receiver().commands())
    lists_at_five += rc.text.rfind("em,,/msg/jps/{RT,RD:10.0,", 0) == 0 && rc.text.find("}:5.0") != std::string::npos;
  // One typed line has to give exactly one new message list, not a repeated one.
  EXPECT_EQ(lists_at_five, 1);
  expect_epochs_sent(host.lines_with("{\"kind\":\"obs\""), far.receiver());
}

TEST_F(LiveHost, LinesOnStandardInputGoThroughTheDecoder) {
  Far far(true);
  ASSERT_TRUE(far.ok());
  HostProcess host({"live", far.address(), "--format", "jsonl"}, err_path());
  ASSERT_TRUE(far.start());
  ASSERT_TRUE(host.wait_for_lines("{\"kind\":\"obs\"", 1)) << host.errors();
  // Taken after the first epoch, when the start-up dialogue is over, so that only commands caused
  // by the typed lines and the quit are compared.
  const std::size_t before = far.receiver().commands().size();
  // The last three but "info 2" are not the only odd ones out: "bogus", "interval x" and "info 2"
  // are all refused, and each gives one help line, the three counted at the end.
  for (const char* line : {"elevation 15", "ephemeris", "almanac", "utc", "info", "bogus", "interval x", "info 2"})
    host.type(line);
  ASSERT_TRUE(host.wait_for_lines("{\"kind\":\"receiver\"", 1));
  host.type("quit");
  EXPECT_EQ(host.finish(), 0) << host.errors();
  EXPECT_EQ(host.lines_with("{\"kind\":\"receiver\"")[0],
            "{\"kind\":\"receiver\",\"type\":\"Regency GGD\",\"serial\":\"FAKE0001\",\"firmware\":\"BRD-2 / 3.7\"}");
  std::vector<std::string> sent;
  const auto commands = far.receiver().commands();
  for (std::size_t i = before; i < commands.size(); ++i) sent.push_back(commands[i].text);
  // "ephemeris" sends nothing: the raw decoder asked at the start-up and
  // drops a second request within 35 s.
  const std::vector<std::string> expected{
      "set,/par/out/elm/cur/term,15", "set,/par/pos/elm,15",         "set,/par/raw/elm,15",
      "set,/par/out/elm/cur/log,15",  "dm,,/msg/jps/GA,/msg/jps/NA", "em,,/msg/jps/GA,/msg/jps/NA",
      "dm,,/msg/jps/IO,/msg/jps/UO",  "em,,/msg/jps/IO,/msg/jps/UO", "dm,,/msg/jps"};
  // The order counts too: four commands from the elevation line, an off and on pair each for the
  // almanac and utc lines, and the one that quit sends. "info" is answered from what the host
  // already knows and sends nothing.
  EXPECT_EQ(sent, expected);
  int help_lines = 0;
  for (const std::string& l : lines_of(host.errors())) help_lines += l.find("greis-host: commands:") == 0;
  EXPECT_EQ(help_lines, 3) << host.errors();
}

class LiveHostLost : public LiveHost, public ::testing::WithParamInterface<bool> {};

TEST_P(LiveHostLost, ALostLinkEndsTheRunWithOneLineAndTheSummary) {
  Far far(GetParam());
  ASSERT_TRUE(far.ok());
  // Without --format the host writes its text output, so the lines looked for here begin with "obs
  // ", "summary" and "  link ".
  HostProcess host({"live", far.address()}, err_path());
  ASSERT_TRUE(far.start());
  ASSERT_TRUE(host.wait_for_lines("obs ", 3)) << host.errors();
  far.drop();
  // A lost link has its own exit code, 7, apart from 0 for a requested stop, and the summary is
  // still written.
  EXPECT_EQ(host.finish(), 7) << host.errors();
  const std::vector<std::string> errors = lines_of(host.errors());
  int lost = 0;
  for (const std::string& l : errors) lost += l.find("greis-host: link to " + far.address() + " lost: ") == 0;
  EXPECT_EQ(lost, 1) << host.errors();
  EXPECT_EQ(host.lines_with("summary").size(), 1u);
  const auto link = host.lines_with("  link ");
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].find("  link       0 reconnects; lost: "), 0u) << link[0];
}

INSTANTIATE_TEST_SUITE_P(Links, LiveHostLost, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return std::string(p.param ? "tcp" : "pty"); });

TEST_F(LiveHost, ReconnectsRunsTheDialogueAgainAndGoesOn) {
  // A bare listener instead of Far, because the test has to accept two connections on the same
  // address.
  Listener listener;
  ASSERT_TRUE(listener.ok());
  HostProcess host({"live", listener.address(), "--reconnect", "--elevation-mask", "10"}, err_path());
  int first = listener.accept_one();
  ASSERT_GE(first, 0);
  auto receiver = std::make_unique<FakeReceiver>(first, station().recording, FakeReceiver::Setup{}, 0);
  ASSERT_TRUE(host.wait_for_lines("obs ", 3)) << host.errors();
  // The receiver is stopped before its count is read and its descriptor closed, so the count is
  // final and nothing is sent on a closed link.
  receiver->stop();
  const int sent_before = receiver->epochs_sent();
  ::close(first);
  const int second = listener.accept_one();
  ASSERT_GE(second, 0) << host.errors();
  // The receiver's time went on while the link was down.
  FakeReceiver again(second, station().recording, FakeReceiver::Setup{}, sent_before + 2);
  // Counts what has already been read, so that the wait below needs three further epochs and
  // cannot be met by those of the first link.
  const std::size_t seen = host.lines_with("obs ").size();
  ASSERT_TRUE(host.wait_for_lines("obs ", seen + 3)) << host.errors();
  host.type("quit");
  EXPECT_EQ(host.finish(), 0) << host.errors();
  const auto commands = again.commands();
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(commands[0].text, "print,/par/rcvid");
  // The mask came from the command line, so the host has to set it again on the new link.
  bool mask_again = false;
  for (const ReceivedCommand& rc : commands) mask_again = mask_again || rc.text == "set,/par/raw/elm,10";
  EXPECT_TRUE(mask_again);
  EXPECT_EQ(commands.back().text, "dm,,/msg/jps");
  int lost = 0;
  for (const std::string& l : lines_of(host.errors())) lost += l.find("lost: ") != std::string::npos;
  EXPECT_EQ(lost, 1) << host.errors();
  const auto link = host.lines_with("  link ");
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0], "  link       1 reconnect; stopped on request (quit)");
  // Epoch times only go forward across the reconnection.
  double last = -1.0;
  for (const std::string& l : host.lines_with("obs ")) {
    // Steps over "GPS " and the five characters after it to reach the seconds, where atof reads up
    // to the first character that is not part of a number. A change in the width of that field
    // would break this.
    const double sec = std::atof(l.c_str() + l.find("GPS ") + 9);
    // Strictly greater, so an epoch printed twice fails as well as one out of order.
    EXPECT_GT(sec, last) << l;
    last = sec;
  }
}

TEST_F(LiveHost, AReceiverThatDoesNotIdentifyItselfIsSaidSoAndStillDecoded) {
  Far far(true);
  ASSERT_TRUE(far.ok());
  HostProcess host({"live", far.address(), "--format", "jsonl", "--sample-interval", "2"}, err_path());
  FakeReceiver::Setup silent;
  silent.silent = true;
  ASSERT_TRUE(far.start(silent));
  ASSERT_TRUE(host.wait_for_lines("{\"kind\":\"obs\"", 2)) << host.errors();
  host.type("quit");
  EXPECT_EQ(host.finish(), 0) << host.errors();
  EXPECT_EQ(host.lines_with("{\"kind\":\"report\"").size() > 0, true);
  // The decoder's own report in the output and the host's line on standard error are checked
  // separately; both have to appear.
  bool module_said = false;
  for (const std::string& l : host.lines()) module_said = module_said || l.find("\"msg\":2028") != std::string::npos;
  EXPECT_TRUE(module_said);
  int host_said = 0;
  for (const std::string& l : lines_of(host.errors()))
    host_said +=
        l.find("greis-host: the receiver at " + far.address() + " did not answer the identification requests") == 0;
  EXPECT_EQ(host_said, 1) << host.errors();
  const auto obs = host.lines_with("{\"kind\":\"obs\"");
  // The requested interval holds even without identification: after an epoch at 100 the next has
  // to be at 102. The wait for two epochs makes both indices valid.
  EXPECT_EQ(number_after(obs[1], "sec") - number_after(obs[0], "sec"), 2.0);
}

// Exit code 6 goes with a link that cannot be opened, 2 with a command line that is refused.
struct BadLinkCase {
  const char* name;
  std::vector<std::string> args;
  int exit_code;
  const char* text;
};

class LiveHostBadLinks : public LiveHost, public ::testing::WithParamInterface<BadLinkCase> {};

// No far end is started, so the host has to give up by itself; finish is called without any quit
// or signal.
TEST_P(LiveHostBadLinks, OneLineAndTheirExitCode) {
  const BadLinkCase& c = GetParam();
  std::vector<std::string> args{"live"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  HostProcess host(args, err_path());
  EXPECT_EQ(host.finish(), c.exit_code);
  const std::vector<std::string> errors = lines_of(host.errors());
  ASSERT_EQ(errors.size(), 1u) << host.errors();
  EXPECT_EQ(errors[0].find("greis-host: "), 0u);
  EXPECT_NE(errors[0].find(c.text), std::string::npos) << errors[0];
  // Nothing may reach standard output, not even a summary, when no link was opened.
  EXPECT_TRUE(host.lines().empty());
}

// The .invalid domain is reserved and never resolves. /dev/null appears twice on purpose: alone it
// fails as a link with 6, with a bad baud rate it gives 2, so the option is judged first. Port
// 99999 is above the limit of 65535.
INSTANTIATE_TEST_SUITE_P(
    Open, LiveHostBadLinks,
    ::testing::Values(
        BadLinkCase{"refused", {"tcp://127.0.0.1:" + std::to_string(unused_port())}, 6, "Connection refused"},
        BadLinkCase{"unknown_host", {"tcp://no-such-host.invalid:4001"}, 6, "unknown host"},
        BadLinkCase{"missing_device", {"/dev/greis-no-such-device"}, 6, "No such file"},
        BadLinkCase{"not_a_terminal", {"/dev/null"}, 6, "not a serial line"},
        BadLinkCase{"bad_baud", {"/dev/null", "--baud", "14400"}, 2, "bad --baud"},
        BadLinkCase{"address_without_port", {"tcp://127.0.0.1"}, 2, "tcp://HOST:PORT"},
        BadLinkCase{"port_out_of_range", {"tcp://127.0.0.1:99999"}, 2, "tcp://HOST:PORT"},
        BadLinkCase{"no_source", {}, 2, "missing source"}),
    [](const ::testing::TestParamInfo<BadLinkCase>& p) { return std::string(p.param.name); });

}  // namespace
