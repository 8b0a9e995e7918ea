// greis-host live with several receivers at once, over loopback TCP and
// pseudo-terminals: each station's objects are those it gives alone, a lost
// link is that station's affair, command lines address one station or all.
#include "tests/live/far_end.h"
#include "tests/live/host_process.h"
#include "tests/live/live_util.h"
#include "tests/support/output_lines.h"
#include "tests/tools/rinex_reader.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace greis_live_test;
using greis_test::count_containing;
using greis_test::lines_of;
using greis_test::number_after;
using greis_test::read_file;

namespace {

constexpr int kStations = 3;

// Recordings of three different stations (seeds), made once in a scratch
// folder.
struct Recordings {
  std::string dir;
  std::array<Recording, kStations> recording;
  std::array<std::string, kStations> path;
  std::string error;

  Recordings() {
    char tmpl[] = "/tmp/greis-live-stations-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) {
      error = "no scratch folder";
      return;
    }
    dir = made;
    for (int i = 0; i < kStations; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      path[k] = dir + "/rec" + std::to_string(i) + ".jps";
      const std::string cmd =
          bin("greis-sim") + " --duration 600 --interval 1 --seed " + std::to_string(11 + i) + " -o " + path[k];
      if (std::system(cmd.c_str()) != 0) {
        error = "greis-sim failed";
        return;
      }
      if (!split_recording(read_file(path[k]), 1.0, recording[k])) error = "a recording does not parse";
    }
  }
  ~Recordings() {
    if (!dir.empty()) std::system(("rm -r -- '" + dir + "'").c_str());
  }
};

Recordings& recordings() {
  static Recordings r;
  return r;
}

class LiveStations : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!recordings().error.empty()) FAIL() << recordings().error;
  }
  // A new name in the scratch folder for every call of the whole program.
  static std::string scratch(const std::string& name) {
    static int serial = 0;
    return recordings().dir + "/" + name + std::to_string(++serial);
  }
};

// The lines of one station, its "station" field taken out: what a run of that
// station alone writes.
std::vector<std::string> station_lines(const std::vector<std::string>& lines, const std::string& name) {
  const std::string field = ",\"station\":\"" + name + "\"";
  std::vector<std::string> out;
  for (std::string l : lines) {
    const std::size_t at = l.find(field);
    if (at == std::string::npos) continue;
    out.push_back(l.erase(at, field.size()));
  }
  return out;
}

// The blocks up to and including the n-th epoch (reports, receiver lines and
// summaries left out: their times and texts are the run's).
std::vector<std::string> blocks_to_epoch(const std::vector<std::string>& lines, int n) {
  std::vector<std::string> out;
  int epochs = 0;
  for (const std::string& l : lines) {
    if (epochs == n) break;
    if (l.find("{\"kind\":\"report\"") == 0 || l.find("{\"kind\":\"receiver\"") == 0 ||
        l.find("{\"kind\":\"summary\"") == 0)
      continue;
    out.push_back(l);
    epochs += l.find("{\"kind\":\"obs\"") == 0 ? 1 : 0;
  }
  return out;
}

// Waits until every named station has delivered at least n epochs.
bool wait_for_epochs(HostProcess& host, const std::vector<std::string>& names, int n) {
  return host.read_until([&](const std::vector<std::string>& lines) {
    for (const std::string& name : names)
      if (count_containing(lines, "{\"kind\":\"obs\",\"station\":\"" + name + "\"") < n) return false;
    return true;
  });
}

// The epoch times (seconds of week) a station delivered, in order.
std::vector<double> epoch_secs(const std::vector<std::string>& lines, const std::string& name) {
  std::vector<double> out;
  for (const std::string& l : lines)
    if (l.find("{\"kind\":\"obs\",\"station\":\"" + name + "\"") == 0) out.push_back(number_after(l, "sec"));
  return out;
}

// The summary object of a station (null: of all).
std::string summary_of(const std::vector<std::string>& lines, const char* name) {
  const std::string head = std::string("{\"kind\":\"summary\",\"station\":") +
                           (name != nullptr ? "\"" + std::string(name) + "\"" : std::string("null"));
  for (const std::string& l : lines)
    if (l.compare(0, head.size(), head) == 0) return l;
  return {};
}

std::vector<std::string> files_ending(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  for (const std::string& n : greis_test::files_in(dir))
    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) names.push_back(n);
  return names;
}

TEST_F(LiveStations, EachStationGivesWhatItGivesAloneWithItsNameItsSummaryAndItsFiles) {
  constexpr int kEpochs = 5;
  const bool tcp[kStations] = {true, true, false};
  const char* const names[kStations] = {"NORT", "EAST", "SOUT"};
  // Each station alone.
  std::array<std::vector<std::string>, kStations> alone;
  for (int i = 0; i < kStations; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    Far far(tcp[k]);
    ASSERT_TRUE(far.ok());
    HostProcess host({"live", far.address(), "--format", "jsonl"}, scratch("alone.err"));
    ASSERT_TRUE(far.start(recordings().recording[k]));
    ASSERT_TRUE(host.wait_for_lines("{\"kind\":\"obs\"", kEpochs)) << host.errors();
    host.type("quit");
    ASSERT_EQ(host.finish(), 0) << host.errors();
    alone[k] = blocks_to_epoch(host.lines(), kEpochs);
    ASSERT_EQ(count_containing(alone[k], "{\"kind\":\"obs\""), kEpochs);
  }

  // All three at once, each receiver with its own serial number.
  std::vector<std::unique_ptr<Far>> fars;
  std::vector<std::string> args{"live"};
  for (int i = 0; i < kStations; ++i) {
    fars.push_back(std::make_unique<Far>(tcp[i]));
    ASSERT_TRUE(fars.back()->ok());
    args.push_back(fars.back()->address());
  }
  const std::string rinex = scratch("rinex");
  ASSERT_EQ(::mkdir(rinex.c_str(), 0755), 0);
  args.insert(args.end(), {"--format", "jsonl", "--marker", "NORT,EAST,SOUT", "--rinex", rinex});
  HostProcess host(args, scratch("all.err"));
  for (int i = 0; i < kStations; ++i) {
    FakeReceiver::Setup setup;
    setup.serial = std::string("SER-") + names[i];
    ASSERT_TRUE(fars[static_cast<std::size_t>(i)]->start(recordings().recording[static_cast<std::size_t>(i)], setup))
        << host.errors();
  }
  ASSERT_TRUE(wait_for_epochs(host, {"NORT", "EAST", "SOUT"}, kEpochs)) << host.errors();
  host.type("quit");
  EXPECT_EQ(host.finish(), 0) << host.errors();

  const std::vector<std::string>& lines = host.lines();
  for (int i = 0; i < kStations; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(blocks_to_epoch(station_lines(lines, names[i]), kEpochs), alone[k]);
    // Its receiver, its summary with its own link.
    EXPECT_EQ(count_containing(lines, std::string("{\"kind\":\"receiver\",\"station\":\"") + names[i] +
                                          "\",\"type\":\"Regency GGD\",\"serial\":\"SER-" + names[i] + "\""),
              1);
    const std::string summary = summary_of(lines, names[i]);
    ASSERT_FALSE(summary.empty());
    EXPECT_NE(summary.find("\"link\":{\"reconnects\":0,\"end\":\"stopped on request (quit)\"}"), std::string::npos)
        << summary;
    // Its observation file, with its receiver in the header and its epochs.
    const std::vector<std::string> obs = files_ending(rinex, "_MO.rnx");
    std::string file;
    for (const std::string& n : obs)
      if (n.compare(0, 4, names[i]) == 0) file = n;
    ASSERT_FALSE(file.empty()) << "no observation file of " << names[i];
    const rinex_test::ObsFile f = rinex_test::read_obs(read_file(rinex + "/" + file));
    EXPECT_TRUE(f.problems.empty()) << f.problems.front();
    EXPECT_EQ(f.header.first("REC # / TYPE / VERS").substr(0, 20), "SER-" + std::string(names[i]) + "            ");
    EXPECT_EQ(static_cast<double>(f.epochs.size()), number_after(summary, "epochs"));
  }
  EXPECT_EQ(files_ending(rinex, "_MO.rnx").size(), 3u);
  EXPECT_EQ(files_ending(rinex, "_MN.rnx").size(), 3u);
  // Every object names its station; the summary of all names none and comes
  // last.
  for (const std::string& l : lines) EXPECT_NE(l.find("\"station\":"), std::string::npos) << l;
  EXPECT_EQ(lines.back().find("{\"kind\":\"summary\",\"station\":null"), 0u);
  EXPECT_NE(lines.back().find("\"link\":{\"reconnects\":0,\"end\":\"stopped on request (quit)\"}"), std::string::npos);
  EXPECT_EQ(number_after(lines.back(), "epochs"), number_after(summary_of(lines, "NORT"), "epochs") +
                                                      number_after(summary_of(lines, "EAST"), "epochs") +
                                                      number_after(summary_of(lines, "SOUT"), "epochs"));
}

// A station's link dropped: with --reconnect it is opened again while the
// other station goes on; without, that station ends and the run goes on
// until every link is gone.
TEST_F(LiveStations, ALostLinkIsThatStationsAffair) {
  for (const bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect ? "--reconnect" : "no --reconnect");
    Listener listener;
    ASSERT_TRUE(listener.ok());
    Far other(false);
    ASSERT_TRUE(other.ok());
    std::vector<std::string> args{"live", listener.address(), other.address(), "--format", "jsonl", "--marker", "A,B"};
    if (reconnect) args.push_back("--reconnect");
    HostProcess host(args, scratch("lost.err"));
    int first = listener.accept_one();
    ASSERT_GE(first, 0);
    auto receiver = std::make_unique<FakeReceiver>(first, recordings().recording[0], FakeReceiver::Setup{}, 0);
    ASSERT_TRUE(other.start(recordings().recording[1]));
    ASSERT_TRUE(wait_for_epochs(host, {"A", "B"}, 3)) << host.errors();
    receiver->stop();
    const int sent_before = receiver->epochs_sent();
    ::close(first);
    // B goes on while A's link is down.
    const int b_before = static_cast<int>(epoch_secs(host.lines(), "B").size());
    ASSERT_TRUE(wait_for_epochs(host, {"B"}, b_before + 3)) << host.errors();
    if (reconnect) {
      // The receiver answers as soon as the host is back (the dialogue waits
      // for it), while the test reads on: B's output must not fill the pipe.
      std::unique_ptr<FakeReceiver> again;
      int second = -1;
      std::thread acceptor([&] {
        second = listener.accept_one();
        if (second >= 0)
          again =
              std::make_unique<FakeReceiver>(second, recordings().recording[0], FakeReceiver::Setup{}, sent_before + 2);
      });
      const int a_before = static_cast<int>(epoch_secs(host.lines(), "A").size());
      const bool more = wait_for_epochs(host, {"A"}, a_before + 3);
      acceptor.join();
      ASSERT_TRUE(again) << host.errors();
      ASSERT_TRUE(more) << host.errors();
      host.type("quit");
      EXPECT_EQ(host.finish(), 0) << host.errors();
      again->stop();
      ::close(second);
      EXPECT_EQ(again->commands().front().text, "print,/par/rcvid");
      EXPECT_EQ(again->commands().back().text, "dm,,/msg/jps");
    } else {
      // Once B's link is gone too the run ends by itself.
      other.drop();
      EXPECT_EQ(host.finish(), 7) << host.errors();
    }
    const std::vector<std::string>& lines = host.lines();
    const std::vector<std::string> errors = lines_of(host.errors());
    EXPECT_EQ(count_containing(errors, "greis-host: link to " + listener.address() + " lost: "), 1) << host.errors();
    // A's dialogue ran once per link, B's once.
    int dialogues_a = 0, dialogues_b = 0;
    for (const std::string& l : lines) {
      if (l.find("{\"kind\":\"report\"") != 0 || l.find("\"msg\":2027") == std::string::npos) continue;
      dialogues_a += l.find("\"station\":\"A\"") != std::string::npos;
      dialogues_b += l.find("\"station\":\"B\"") != std::string::npos;
    }
    EXPECT_EQ(dialogues_a, reconnect ? 2 : 1);
    EXPECT_EQ(dialogues_b, 1);
    // B lost no epoch: every one it was sent, in order, until its end.
    const std::vector<double> b = epoch_secs(lines, "B");
    ASSERT_GE(b.size(), 6u);
    for (std::size_t i = 1; i < b.size(); ++i) EXPECT_EQ(b[i] - b[i - 1], 1.0) << i;
    // A's epoch times go forward across the new link.
    const std::vector<double> a = epoch_secs(lines, "A");
    for (std::size_t i = 1; i < a.size(); ++i) EXPECT_GT(a[i], a[i - 1]) << i;
    const std::string sa = summary_of(lines, "A"), sb = summary_of(lines, "B"), all = summary_of(lines, nullptr);
    if (reconnect) {
      EXPECT_NE(sa.find("\"link\":{\"reconnects\":1,\"end\":\"stopped on request (quit)\"}"), std::string::npos) << sa;
      EXPECT_NE(sb.find("\"link\":{\"reconnects\":0,\"end\":\"stopped on request (quit)\"}"), std::string::npos) << sb;
      EXPECT_NE(all.find("\"link\":{\"reconnects\":1,\"end\":\"stopped on request (quit)\"}"), std::string::npos)
          << all;
    } else {
      EXPECT_NE(sa.find("\"link\":{\"reconnects\":0,\"end\":\"lost: "), std::string::npos) << sa;
      EXPECT_NE(sb.find("\"link\":{\"reconnects\":0,\"end\":\"lost: "), std::string::npos) << sb;
      EXPECT_NE(all.find("\"link\":{\"reconnects\":0,\"end\":\"every link lost\"}"), std::string::npos) << all;
    }
  }
}

TEST_F(LiveStations, ACommandLineGoesToTheStationItNamesOrToEveryOne) {
  Far a(true), b(false);
  ASSERT_TRUE(a.ok() && b.ok());
  HostProcess host({"live", a.address(), b.address(), "--format", "jsonl", "--marker", "A,B"}, scratch("cmd.err"));
  FakeReceiver::Setup sa, sb;
  sa.serial = "SER-A";
  sb.serial = "SER-B";
  ASSERT_TRUE(a.start(recordings().recording[0], sa));
  ASSERT_TRUE(b.start(recordings().recording[1], sb));
  ASSERT_TRUE(wait_for_epochs(host, {"A", "B"}, 2)) << host.errors();
  const std::size_t a_before = a.receiver().commands().size(), b_before = b.receiver().commands().size();
  host.type("A: interval 5");
  // A's epochs come 5 s apart.
  ASSERT_TRUE(host.read_until([](const std::vector<std::string>& lines) {
    const std::vector<double> secs = epoch_secs(lines, "A");
    const std::size_t n = secs.size();
    return n >= 3 && secs[n - 1] - secs[n - 2] == 5.0 && secs[n - 2] - secs[n - 3] == 5.0;
  })) << host.errors();
  for (const char* line : {" B :elevation 15", "C: info", "A: quit", "A: bogus", "info"}) host.type(line);
  ASSERT_TRUE(host.read_until([](const std::vector<std::string>& lines) {
    return count_containing(lines, "{\"kind\":\"receiver\"") >= 2;
  })) << host.errors();
  host.type("quit");
  EXPECT_EQ(host.finish(), 0) << host.errors();

  const auto since = [](const std::vector<ReceivedCommand>& all, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].text);
    return out;
  };
  const std::vector<std::string> to_a = since(a.receiver().commands(), a_before);
  const std::vector<std::string> to_b = since(b.receiver().commands(), b_before);
  EXPECT_EQ(count_containing(to_a, "}:5.0"), 1);
  EXPECT_EQ(count_containing(to_b, "}:5.0"), 0);
  EXPECT_EQ(count_containing(to_b, "set,/par/raw/elm,15"), 1);
  EXPECT_EQ(count_containing(to_a, "set,/par/raw/elm,15"), 0);
  // B kept its one second.
  const std::vector<double> secs = epoch_secs(host.lines(), "B");
  for (std::size_t i = 1; i < secs.size(); ++i) EXPECT_EQ(secs[i] - secs[i - 1], 1.0);
  // "info" without a name: a receiver line of each.
  EXPECT_EQ(count_containing(host.lines(),
                             "{\"kind\":\"receiver\",\"station\":\"A\",\"type\":\"Regency GGD\","
                             "\"serial\":\"SER-A\""),
            2);  // on request and at the end
  EXPECT_EQ(count_containing(host.lines(),
                             "{\"kind\":\"receiver\",\"station\":\"B\",\"type\":\"Regency GGD\","
                             "\"serial\":\"SER-B\""),
            2);
  // One line each for the unknown station, a quit of one station and an
  // unknown command.
  const std::vector<std::string> errors = lines_of(host.errors());
  EXPECT_EQ(count_containing(errors, "greis-host: no station named C (stations: A, B)"), 1) << host.errors();
  EXPECT_EQ(count_containing(errors, "greis-host: quit stops every station"), 1) << host.errors();
  EXPECT_EQ(count_containing(errors, "greis-host: commands: "), 1) << host.errors();
  EXPECT_EQ(count_containing(errors, "STATION: COMMAND"), 1) << host.errors();
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;  // @N: the address of listener N; @R: a RINEX folder; @F: a recording
  const char* text;
};

class LiveStationsRefused : public LiveStations, public ::testing::WithParamInterface<RefusedCase> {};

// Refused before anything is decoded: one line, exit code 2, no output.
TEST_P(LiveStationsRefused, OneLineAndExitCodeTwo) {
  Listener listeners[2];
  const std::string rinex = scratch("refused-rinex");
  ASSERT_EQ(::mkdir(rinex.c_str(), 0755), 0);
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) {
    if (a == "@0" || a == "@1")
      args.push_back(listeners[a[1] - '0'].address());
    else if (a == "@R")
      args.push_back(rinex);
    else if (a == "@F0" || a == "@F1")
      args.push_back(recordings().path[static_cast<std::size_t>(a[2] - '0')]);
    else
      args.push_back(a);
  }
  HostProcess host(args, scratch("refused.err"));
  EXPECT_EQ(host.finish(), 2);
  const std::vector<std::string> errors = lines_of(host.errors());
  ASSERT_EQ(errors.size(), 1u) << host.errors();
  EXPECT_EQ(errors[0].find("greis-host: "), 0u);
  EXPECT_NE(errors[0].find(GetParam().text), std::string::npos) << errors[0];
  EXPECT_TRUE(host.lines().empty());
  EXPECT_TRUE(files_ending(rinex, ".rnx").empty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, LiveStationsRefused,
    ::testing::Values(
        RefusedCase{"one_source_twice", {"live", "@0", "@0"}, "two stations named 127.0.0.1:"},
        RefusedCase{"one_marker_twice", {"live", "@0", "@1", "--marker", "A,A"}, "two stations named A"},
        RefusedCase{"markers_short", {"live", "@0", "@1", "--marker", "A"}, "another number of stations"},
        RefusedCase{"qc", {"live", "@0", "@1", "--qc"}, "live --qc checks one source"},
        RefusedCase{"rinex_names_alike",
                    {"live", "@0", "@1", "--marker", "NORTH1,NORTH2", "--rinex", "@R"},
                    "would write the same RINEX files (NORT)"},
        RefusedCase{"derived_rinex_names_alike", {"live", "@0", "@1", "--rinex", "@R"}, "would write the same RINEX"},
        RefusedCase{"replay_rinex_names_alike",
                    {"replay", "@F0", "@F1", "--marker", "NORTH1,NORTH2", "--rinex", "@R"},
                    "stations NORTH1 and NORTH2 would write the same RINEX files (NORT)"}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

}  // namespace
