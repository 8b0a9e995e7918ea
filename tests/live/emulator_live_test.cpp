// greis-host live against the receiver emulator (greis-sim serve) over
// loopback TCP and a pseudo-terminal: the emulator's truth file says what it
// was told and what it sent; the host's output must agree.
#include "tests/live/host_process.h"
#include "tests/live/live_util.h"
#include "tests/support/output_lines.h"
#include "tests/support/serve_process.h"
#include "tests/tools/rinex_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

using namespace greis_live_test;
using greis_test::lines_of;
using greis_test::number_after;
using greis_test::read_file;

namespace {

std::string text_after(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":\"";
  const std::size_t at = line.find(tag);
  if (at == std::string::npos) return {};
  const std::size_t end = line.find('"', at + tag.size());
  return line.substr(at + tag.size(), end - at - tag.size());
}

// greis-sim serve as a child: its status line says where it serves.
class Emulator {
 public:
  Emulator(const std::string& dir, const std::vector<std::string>& args)
      : truth_(dir + "/emulator-truth.jsonl"), process_(bin("greis-sim"), serve_args(args, truth_)) {
    const std::string first = process_.line();
    if (first.rfind("listening on ", 0) == 0) address_ = first.substr(13);
    if (first.rfind("serving pty ", 0) == 0) address_ = first.substr(12);
  }
  const std::string& address() const { return address_; }
  // Ends the emulator (its truth file is complete then).
  void stop() { process_.stop(); }
  std::vector<std::string> truth(const std::string& kind) const {
    std::vector<std::string> out;
    for (const std::string& l : lines_of(read_file(truth_)))
      if (l.find("{\"kind\":\"" + kind + "\"") == 0) out.push_back(l);
    return out;
  }

 private:
  static std::vector<std::string> serve_args(std::vector<std::string> args, const std::string& truth) {
    args.insert(args.begin(), "serve");
    args.insert(args.end(), {"--truth", truth});
    return args;
  }

  std::string truth_;
  greis_serve_test::ServeProcess process_;
  std::string address_;
};

class EmulatorLive : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/greis-emulator-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir_ = made;
  }
  void TearDown() override { std::system(("rm -r -- '" + dir_ + "'").c_str()); }
  std::string dir_;
};

// Each epoch the host printed is one the emulator sent (by its time).
void expect_epochs_from(const std::vector<std::string>& obs, const Emulator& emulator) {
  std::set<std::pair<int, double>> sent;
  for (const std::string& e : emulator.truth("epoch"))
    sent.insert({static_cast<int>(number_after(e, "week")), number_after(e, "sec")});
  for (const std::string& o : obs)
    EXPECT_EQ(sent.count({static_cast<int>(number_after(o, "week")), number_after(o, "sec")}), 1u) << o;
}

class EmulatorLinks : public EmulatorLive, public ::testing::WithParamInterface<bool> {};

TEST_P(EmulatorLinks, DialogueEpochsAndTheLastCommandAgreeWithTheEmulator) {
  const bool tcp = GetParam();
  Emulator emulator(dir_,
                    tcp ? std::vector<std::string>{"--tcp", "0"} : std::vector<std::string>{"--pty", dir_ + "/link"});
  ASSERT_FALSE(emulator.address().empty());
  HostProcess host({"live", emulator.address(), "--format", "jsonl"}, dir_ + "/host.err");
  ASSERT_TRUE(host.wait_for_lines("{\"kind\":\"obs\"", 3)) << host.errors();
  host.type("interval 5");
  ASSERT_TRUE(host.read_until([](const std::vector<std::string>& lines) {
    std::vector<double> secs;
    for (const std::string& l : lines)
      if (l.find("{\"kind\":\"obs\"") == 0) secs.push_back(number_after(l, "sec"));
    const std::size_t n = secs.size();
    return n >= 2 && secs[n - 1] - secs[n - 2] == 5.0;
  })) << host.errors();
  host.type("quit");
  EXPECT_EQ(host.finish(), 0) << host.errors();
  emulator.stop();

  const std::vector<std::string> commands = emulator.truth("command");
  ASSERT_GE(commands.size(), 4u);
  const char* identification[] = {"print,/par/rcvid", "print,/par/rcv/model", "print,/par/rcv/ver/board",
                                  "print,/par/rcv/ver/main"};
  std::size_t at = 0;
  for (const char* wanted : identification) {
    while (at < commands.size() && text_after(commands[at], "text") != wanted) ++at;
    EXPECT_LT(at, commands.size()) << wanted << " not received in order";
  }
  // Every command line was understood, checksum and all.
  for (const std::string& c : commands) {
    const std::string text = text_after(c, "text");
    if (text.rfind("set,", 0) == 0 || text.rfind("dm,", 0) == 0 || text.rfind("em,", 0) == 0 ||
        text.rfind("print,/par/", 0) == 0) {
      EXPECT_EQ(text_after(c, "reply"), "RE") << c;
    }
  }
  EXPECT_EQ(text_after(commands.back(), "text"), "dm,,/msg/jps");
  // The model was taken from the reply: the module's identification report,
  // no unanswered selection.
  bool identified = false;
  for (const std::string& l : host.lines()) identified = identified || l.find("\"msg\":2027") != std::string::npos;
  EXPECT_TRUE(identified);
  expect_epochs_from(host.lines_with("{\"kind\":\"obs\""), emulator);
}

INSTANTIATE_TEST_SUITE_P(Links, EmulatorLinks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return std::string(p.param ? "tcp" : "pty"); });

TEST_F(EmulatorLive, ALinkTheEmulatorDropsEndsTheRunWithoutReconnectAndIsOpenedAgainWithIt) {
  // Each link lives longer than the receiver's date period (5 s), so that
  // every link brings epochs.
  Emulator emulator(dir_, {"--tcp", "0", "--close-after", "6"});
  ASSERT_FALSE(emulator.address().empty());
  {
    HostProcess host({"live", emulator.address()}, dir_ + "/lost.err");
    EXPECT_EQ(host.finish(), 7) << host.errors();
    EXPECT_EQ(host.lines_with("  link       0 reconnects; lost: ").size(), 1u);
  }
  HostProcess host({"live", emulator.address(), "--reconnect", "--format", "jsonl"}, dir_ + "/again.err");
  // The start-up dialogue twice, and epochs after the second.
  ASSERT_TRUE(host.read_until([](const std::vector<std::string>& lines) {
    int dialogues = 0;
    bool epoch_after = false;
    for (const std::string& l : lines) {
      if (l.find("\"msg\":2027") != std::string::npos) ++dialogues;
      if (dialogues >= 2 && l.find("{\"kind\":\"obs\"") == 0) epoch_after = true;
    }
    return epoch_after;
  })) << host.errors();
  host.type("quit");
  EXPECT_EQ(host.finish(), 0) << host.errors();
  // One line per lost link, each counted as a reconnection.
  int lost_lines = 0;
  for (const std::string& l : lines_of(host.errors())) lost_lines += l.find(" lost: ") != std::string::npos;
  EXPECT_GE(lost_lines, 1) << host.errors();
  const std::string summary = host.lines().back();
  EXPECT_NE(summary.find("\"link\":{\"reconnects\":" + std::to_string(lost_lines) +
                         ",\"end\":\"stopped on request (quit)\"}"),
            std::string::npos)
      << summary;
  // Epoch times go on forward across the new link.
  double last = -1.0;
  for (const std::string& o : host.lines_with("{\"kind\":\"obs\"")) {
    const double t = number_after(o, "week") * 604800.0 + number_after(o, "sec");
    EXPECT_GT(t, last) << o;
    last = t;
  }
}

// Two emulated receivers at once, one over TCP and one over a
// pseudo-terminal: each station's epochs are those its own emulator sent, each
// emulator had the whole dialogue, each station names its own receiver.
TEST_F(EmulatorLive, TwoReceiversAtOnceEachWithItsOwnEpochsAndIdentity) {
  Emulator tcp(dir_, {"--tcp", "0", "--serial", "TCP00001", "--seed", "3"});
  const std::string pty_dir = dir_ + "/pty";
  ASSERT_EQ(::mkdir(pty_dir.c_str(), 0755), 0);
  Emulator pty(pty_dir, {"--pty", pty_dir + "/link", "--serial", "PTY00001", "--seed", "4", "--gps", "1-8"});
  ASSERT_FALSE(tcp.address().empty());
  ASSERT_FALSE(pty.address().empty());
  HostProcess host({"live", tcp.address(), pty.address(), "--marker", "TCPA,PTYB", "--format", "jsonl"},
                   dir_ + "/host.err");
  const auto epochs_of = [](const std::vector<std::string>& lines, const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.find("{\"kind\":\"obs\",\"station\":\"" + name + "\"") == 0) out.push_back(l);
    return out;
  };
  ASSERT_TRUE(host.read_until([&](const std::vector<std::string>& lines) {
    return epochs_of(lines, "TCPA").size() >= 3 && epochs_of(lines, "PTYB").size() >= 3;
  })) << host.errors();
  host.type("quit");
  EXPECT_EQ(host.finish(), 0) << host.errors();
  tcp.stop();
  pty.stop();
  expect_epochs_from(epochs_of(host.lines(), "TCPA"), tcp);
  expect_epochs_from(epochs_of(host.lines(), "PTYB"), pty);
  // The pseudo-terminal's receiver tracks GPS 1 to 8 only.
  for (const std::string& o : epochs_of(host.lines(), "PTYB"))
    for (int prn = 9; prn <= 32; ++prn) {
      char sv[16];
      std::snprintf(sv, sizeof sv, "\"sv\":\"G%02d\"", prn);
      EXPECT_EQ(o.find(sv), std::string::npos) << sv;
    }
  for (const Emulator* e : {&tcp, &pty}) {
    const std::vector<std::string> commands = e->truth("command");
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(text_after(commands.back(), "text"), "dm,,/msg/jps");
  }
  int tcp_receiver = 0, pty_receiver = 0;
  for (const std::string& l : host.lines()) {
    tcp_receiver += l.find("{\"kind\":\"receiver\",\"station\":\"TCPA\"") == 0 &&
                    l.find("\"serial\":\"TCP00001\"") != std::string::npos;
    pty_receiver += l.find("{\"kind\":\"receiver\",\"station\":\"PTYB\"") == 0 &&
                    l.find("\"serial\":\"PTY00001\"") != std::string::npos;
  }
  EXPECT_EQ(tcp_receiver, 1);
  EXPECT_EQ(pty_receiver, 1);
}

// The RINEX files of a live run, one pair per minute: each appears whole
// (renamed into the folder when complete) while the run goes on, and a stop
// completes the pair in progress.
TEST_F(EmulatorLive, RinexPeriodsCloseWholeFilesAtTheBoundariesAndAtTheStop) {
  Emulator emulator(dir_, {"--tcp", "0"});
  ASSERT_FALSE(emulator.address().empty());
  const std::string out = dir_ + "/rinex";
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, out.c_str(), IN_MOVED_TO), 0);
  HostProcess host({"live", emulator.address(), "--format", "none", "--rinex", out, "--rinex-period", "1m"},
                   dir_ + "/host.err");
  ASSERT_TRUE(host.started());
  // The first minute boundary completes the observation and the navigation
  // file (a minute and the start-up away at most).
  constexpr int kBoundaryWaitMs = 100000;
  int completed = 0;
  while (completed < 2) {
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, kBoundaryWaitMs) <= 0) break;
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      if (e->len > 0 && std::strstr(e->name, ".rnx") != nullptr) ++completed;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(watch);
  ASSERT_EQ(completed, 2) << host.errors();
  const auto observation_files = [&out]() {
    std::vector<std::string> names;
    for (const std::string& n : greis_test::files_in(out))
      if (n.size() > 7 && n.compare(n.size() - 7, 7, "_MO.rnx") == 0) names.push_back(n);
    return names;
  };
  const std::vector<std::string> first = observation_files();
  ASSERT_EQ(first.size(), 1u);
  const rinex_test::ObsFile early = rinex_test::read_obs(read_file(out + "/" + first[0]));
  EXPECT_TRUE(early.problems.empty()) << early.problems.front();
  EXPECT_FALSE(early.epochs.empty());
  // The receiver said who it is in the start-up dialogue: the first file,
  // completed long before the end of the run, says so too.
  EXPECT_EQ(early.header.first("REC # / TYPE / VERS").substr(0, 8), "SIM00001");

  host.signal(SIGINT);
  EXPECT_EQ(host.finish(), 0) << host.errors();
  // The file in progress is complete now too, nothing temporary is left, and
  // the epochs run on from one file to the next, each within its minute.
  for (const std::string& n : greis_test::files_in(out)) EXPECT_NE(n[0], '.') << "left behind: " << n;
  const std::vector<std::string> all = observation_files();
  ASSERT_GE(all.size(), 2u);
  double last = -1.0;
  for (const std::string& name : all) {
    const rinex_test::ObsFile f = rinex_test::read_obs(read_file(out + "/" + name));
    EXPECT_TRUE(f.problems.empty()) << name << ": " << f.problems.front();
    ASSERT_FALSE(f.epochs.empty()) << name;
    const double start = std::floor(f.epochs.front().t / 60.0) * 60.0;
    EXPECT_LT(f.epochs.back().t, start + 60.0) << name;
    if (last >= 0.0) {
      EXPECT_NEAR(f.epochs.front().t, last + 1.0, 1e-6) << name;
    }
    last = f.epochs.back().t;
  }
}

}  // namespace
