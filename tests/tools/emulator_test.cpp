// greis-sim serve, the receiver emulator, over loopback TCP and a
// pseudo-terminal, spoken to with the command bytes the module itself sends
// (captured from a replay with --commands): it identifies itself, answers
// each command with its identifier, obeys the output lists at their periods,
// and serves one client after the other.
#include "support/greis_writer.h"
#include "support/serve_process.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

#include "support/case_names.h"

#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using greis_serve_test::Link;
using greis_serve_test::ServeProcess;
using greis_tools_test::bin;
using greis_tools_test::read_file;
using greis_tools_test::run;
using greis_tools_test::ScratchDir;

struct Record {
  std::string id;
  std::string body;  // without the checksum
};

// The whole records at the start of a stream of records that each start on
// a new line (replies carry no checksum, "MF" two hexadecimal digits).
std::vector<Record> records_of(const std::string& bytes) {
  std::vector<Record> out;
  std::size_t p = 0;
  while (p + 6 <= bytes.size() && bytes[p] == '\n') {
    int length = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const int d = greis_test::hex_value(static_cast<unsigned char>(bytes[p + 3 + k]));
      if (d < 0) return out;
      length = length * 16 + d;
    }
    if (p + 6 + static_cast<std::size_t>(length) > bytes.size()) break;
    Record r{bytes.substr(p + 1, 2), bytes.substr(p + 6, static_cast<std::size_t>(length))};
    if (r.id != "RE" && r.id != "ER") r.body.resize(r.body.size() - (r.id == "MF" ? 2 : 1));
    out.push_back(r);
    p += 6 + static_cast<std::size_t>(length);
  }
  return out;
}

std::string reply_body(const std::string& id, const std::string& value = "") { return "%" + id + "%" + value; }

bool has_record(const std::string& bytes, const std::string& id, const std::string& body) {
  for (const Record& r : records_of(bytes))
    if (r.id == id && r.body == body) return true;
  return false;
}

int count_of(const std::string& bytes, const std::string& id) {
  const std::vector<Record> recs = records_of(bytes);
  return static_cast<int>(std::count_if(recs.begin(), recs.end(), [&](const Record& r) { return r.id == id; }));
}

// The receiver's time of day (ms) of every "~~" record.
std::vector<long> epoch_times(const std::string& bytes) {
  std::vector<long> out;
  for (const Record& r : records_of(bytes))
    if (r.id == "~~" && r.body.size() == 4) {
      unsigned long v = 0;
      for (int k = 3; k >= 0; --k) v = v * 256 + static_cast<unsigned char>(r.body[static_cast<std::size_t>(k)]);
      out.push_back(static_cast<long>(v));
    }
  return out;
}

// The module's own command bytes, as a replay hands them to the receiver:
// identification requests, navigation requests, the output list of the
// compact decoder at 0.1 s, the elevation mask and output off.
struct ModuleCommands {
  std::vector<std::string> lines;              // each with its leading and final newline
  std::vector<std::string> prints;             // the identification requests
  std::map<std::string, std::string> by_text;  // command text (as in the tag) -> line
};

const ModuleCommands& module_commands() {
  static const ModuleCommands commands = [] {
    ModuleCommands c;
    ScratchDir dir;
    const std::string rec = dir.file("tiny.jps"), sent = dir.file("sent.txt");
    EXPECT_EQ(run(bin("greis-sim"), {"--duration", "3", "-o", rec}, dir).exit_code, 0);
    const auto r = run(
        bin("greis-host"),
        {"replay", rec, "--model", "legacy", "--sample-interval", "0.1", "--elevation-mask", "10", "--commands", sent},
        dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string bytes = read_file(sent);
    std::size_t p = 0;
    while ((p = bytes.find("\n%", p)) != std::string::npos) {
      const std::size_t end = bytes.find('\n', p + 1);
      if (end == std::string::npos) break;
      const std::string line = bytes.substr(p, end + 1 - p);
      c.lines.push_back(line);
      if (line.find("%print,") != std::string::npos && c.prints.size() < 4) c.prints.push_back(line);
      const std::size_t close = line.find('%', 2);
      const std::size_t blank = line.find(' ');
      if (blank != std::string::npos && blank < close) c.by_text[line.substr(blank + 1, close - blank - 1)] = line;
      p = end;
    }
    return c;
  }();
  return commands;
}

// The identifier of a command line ("0006 em,,/msg/jps/{RT,...,p1"), or the
// parameter name of a print request.
std::string identifier_of(const std::string& line) {
  const std::size_t close = line.find('%', 2);
  return line.substr(2, close - 2);
}

class Emulator : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), "serve");
    if (std::find(args.begin(), args.end(), "--pty") == args.end()) args.insert(args.begin() + 1, {"--tcp", "0"});
    serve_ = std::make_unique<ServeProcess>(bin("greis-sim"), args);
  }
  void connect() {
    port_ = serve_->tcp_port();
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(link_.connect_tcp(port_));
  }
  // Sends the lines and waits for the reply naming each of them.
  void command(const std::vector<std::string>& lines, const char* kind = "RE") {
    for (const std::string& l : lines) {
      ASSERT_TRUE(link_.send(l));
      const std::string want = reply_body(identifier_of(l));
      ASSERT_TRUE(link_.wait_for([&](const std::string& got) {
        for (const Record& r : records_of(got))
          if (r.id == kind && r.body.rfind(want, 0) == 0) return true;
        return false;
      })) << "no "
          << kind << " to " << l;
    }
  }
  const ModuleCommands& module() {
    const ModuleCommands& m = module_commands();
    EXPECT_EQ(m.prints.size(), 4u);
    return m;
  }

  std::unique_ptr<ServeProcess> serve_;
  Link link_;
  int port_ = 0;
};

TEST_F(Emulator, IdentifiesItselfWithTheModelItIsGiven) {
  start({"--model", "Odyssey-Z simulated", "--serial", "SN42"});
  connect();
  command(module().prints);
  const std::string& got = link_.received();
  EXPECT_TRUE(has_record(got, "RE", reply_body("/par/rcv/model", "Odyssey-Z simulated")));
  EXPECT_TRUE(has_record(got, "RE", reply_body("/par/rcvid", "SN42")));
  EXPECT_TRUE(has_record(got, "RE", reply_body("/par/rcv/ver/board", "SIMB-1")));
  EXPECT_TRUE(has_record(got, "RE", reply_body("/par/rcv/ver/main", "1.0 sim")));
}

TEST_F(Emulator, SilentReceiverNeverAnswersIdentificationButObeysCommands) {
  start({"--silent"});
  connect();
  for (const std::string& p : module().prints) ASSERT_TRUE(link_.send(p));
  command({module().by_text.at("dm,,/msg/jps")});
  EXPECT_EQ(count_of(link_.received(), "RE"), 1) << "only the command is answered";
}

TEST_F(Emulator, AnswersEveryModuleCommandWithItsIdentifier) {
  start({});
  connect();
  std::vector<std::string> commands;
  for (const std::string& l : module().lines)
    if (l.find("%print,") == std::string::npos) commands.push_back(l);
  ASSERT_GE(commands.size(), 8u);
  command(commands);
  EXPECT_EQ(count_of(link_.received(), "ER"), 0);
}

TEST_F(Emulator, RefusesUnknownCommandsAndWrongChecksums) {
  start({});
  connect();
  std::string bad = module().by_text.at("dm,,/msg/jps");
  bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';  // one checksum digit changed
  command(
      {bad, greis_test::command_line(0x42, "frobnicate,1"), greis_test::command_line(0x43, "em,,/msg/jps/XX:1"),
       greis_test::command_line(0x44, "em,,/msg/jps/rc:0.01"), greis_test::command_line(0x45, "set,/par/raw/elm,95")},
      "ER");
  EXPECT_EQ(count_of(link_.received(), "RE"), 0);
  EXPECT_EQ(epoch_times(link_.received()).size(), 0u);
}

// The compact decoder's list at 0.1 s: epochs 100 ms apart with exactly the
// listed records, the date at its own 0.5 s, navigation data at once; after
// "dm" nothing more.
TEST_F(Emulator, SendsTheListedMessagesAtTheirPeriodsUntilOutputOff) {
  start({});
  connect();
  const ModuleCommands& m = module();
  std::string list_line;
  for (const auto& entry : m.by_text)
    if (entry.first.rfind("em,,/msg/jps/{", 0) == 0) list_line = entry.second;
  ASSERT_FALSE(list_line.empty());
  command({list_line});
  ASSERT_TRUE(link_.wait_for([](const std::string& got) { return epoch_times(got).size() >= 12; }));
  const std::string got = link_.received();
  const std::vector<long> times = epoch_times(got);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 100) << "epoch " << i;
  EXPECT_EQ(times.front() % 100, 0);
  std::set<std::string> ids;
  for (const Record& r : records_of(got)) ids.insert(r.id);
  for (const char* id : {"~~", "::", "SI", "NN", "rc", "r1", "r2", "pc", "p1", "p2", "EC", "E2",
                         "TC", "RD", "UO", "IO", "GE", "NE", "GA", "NA", "JP", "MF", "PM"})
    EXPECT_EQ(ids.count(id), 1u) << id << " missing";
  for (const char* id : {"DC", "D1", "D2", "EL", "AZ", "PO", "||"}) EXPECT_EQ(ids.count(id), 0u) << id << " not listed";
  // The list asks for the date every 0.5 s; it also goes out just before the
  // first epoch, so that a decoder can use that epoch at once.
  ASSERT_NE(list_line.find(",RD:0.5,"), std::string::npos);
  std::size_t epoch_index = 0;
  int dates = 0;
  bool dated_before_first = false;
  for (const Record& r : records_of(got)) {
    if (r.id == "~~") ++epoch_index;
    if (r.id != "RD") continue;
    ++dates;
    if (epoch_index == 0) {
      dated_before_first = true;
      continue;
    }
    const long at = times[epoch_index - 1];
    EXPECT_EQ(at % 500, 0) << "a date at " << at << " ms";
  }
  EXPECT_GE(dates, 2);
  EXPECT_TRUE(dated_before_first);

  // Output off: between the reply to "dm" and the reply to a later request
  // no epoch goes out.
  link_.clear();
  command({m.by_text.at("dm,,/msg/jps"), m.prints[0]});
  const std::string after = link_.received();
  const std::size_t off = after.find(reply_body(identifier_of(m.by_text.at("dm,,/msg/jps"))));
  ASSERT_NE(off, std::string::npos);
  EXPECT_EQ(after.find("\n~~", off), std::string::npos) << "an epoch after output off";
}

TEST_F(Emulator, ServesTwentyEpochsASecond) {
  start({});
  connect();
  command({greis_test::command_line(1, "em,,/msg/jps/{RT,SI,rc,pc,EC,TC,ET}:0.05")});
  ASSERT_TRUE(link_.wait_for([](const std::string& got) { return epoch_times(got).size() >= 40; }));
  const std::vector<long> times = epoch_times(link_.received());
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 50) << "epoch " << i;
}

// The module asks for 0.1 s at best (it writes its interval with one
// decimal); --epoch-interval 0.05 serves 20 Hz all the same, and --autostart
// sends without being asked (a plain TCP monitor).
TEST_F(Emulator, EpochIntervalOverridesTheModuleListAndAutostartNeedsNoList) {
  start({"--epoch-interval", "0.05", "--autostart"});
  connect();
  ASSERT_TRUE(link_.wait_for([](const std::string& got) { return epoch_times(got).size() >= 3; }));
  std::string list_line;
  for (const auto& entry : module().by_text)
    if (entry.first.rfind("em,,/msg/jps/{", 0) == 0) list_line = entry.second;
  link_.clear();
  command({module().by_text.at("dm,,/msg/jps"), list_line});
  // The epochs from the reply to the list on (its record starts at the
  // newline before its body).
  const std::string reply = reply_body(identifier_of(list_line));
  const auto since_reply = [&](const std::string& got) {
    const std::size_t body = got.find(reply);
    return body == std::string::npos ? std::vector<long>{} : epoch_times(got.substr(got.rfind('\n', body)));
  };
  ASSERT_TRUE(link_.wait_for([&](const std::string& got) { return since_reply(got).size() >= 20; }));
  const std::vector<long> times = since_reply(link_.received());
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 50) << "epoch " << i;
}

TEST_F(Emulator, ServesOneClientAtATimeAndTheNextAfterADrop) {
  start({"--close-after", "1"});
  connect();
  command({module().prints[0]});
  Link second;
  ASSERT_TRUE(second.connect_tcp(port_));  // waits in the queue while the first is served
  ASSERT_TRUE(second.send(module().prints[1]));
  ASSERT_TRUE(link_.wait_closed()) << "the first link is closed after 1 s";
  // The second client is served once the first has gone.
  ASSERT_TRUE(second.wait_for([&](const std::string& got) {
    return has_record(got, "RE", reply_body("/par/rcv/model", "Legacy E (simulated)"));
  }));
  ASSERT_TRUE(second.wait_closed());
  // And a new connection after that.
  Link third;
  ASSERT_TRUE(third.connect_tcp(port_));
  ASSERT_TRUE(third.send(module().prints[0]));
  EXPECT_TRUE(third.wait_for(
      [](const std::string& got) { return has_record(got, "RE", reply_body("/par/rcvid", "SIM00001")); }));
}

TEST_F(Emulator, CorruptsRecordsAtTheRateAsked) {
  start({"--corrupt", "1"});
  connect();
  command({greis_test::command_line(1, "em,,/msg/jps/{RT,SI,rc,ET}:0.05")});
  ASSERT_TRUE(link_.wait_for([](const std::string& got) { return records_of(got).size() >= 40; }));
  // Every record after the reply has one byte changed: each fails its checksum
  // or carries a changed value, so none of the epoch records reads as sent.
  int checked = 0, bad = 0;
  const std::string& got = link_.received();
  std::size_t p = 0;
  while (p + 6 <= got.size() && got[p] == '\n') {
    const int length = std::stoi(got.substr(p + 3, 3), nullptr, 16);
    if (p + 6 + static_cast<std::size_t>(length) > got.size()) break;
    const std::string id = got.substr(p + 1, 2);
    if (id == "rc" || id == "SI") {
      ++checked;
      const std::string head = got.substr(p + 1, 5 + static_cast<std::size_t>(length) - 1);
      if (static_cast<unsigned char>(got[p + 5 + static_cast<std::size_t>(length)]) != greis_test::checksum(head))
        ++bad;
    }
    p += 6 + static_cast<std::size_t>(length);
  }
  EXPECT_GT(checked, 10);
  // A change of the checksum byte itself also fails; only the header is spared.
  EXPECT_EQ(bad, checked);
}

TEST_F(Emulator, PseudoTerminalNamesItsSlaveAndFollowsTheLineRate) {
  ScratchDir dir;
  const std::string link_file = dir.file("receiver.link");
  start({"--pty", link_file});
  const std::string status = serve_->line();
  ASSERT_EQ(status.rfind("serving pty /dev/", 0), 0u) << status;
  std::string path = read_file(link_file);
  ASSERT_FALSE(path.empty());
  path.pop_back();  // the newline
  EXPECT_EQ(status, "serving pty " + path);
  ASSERT_TRUE(link_.open_tty(path));
  command({module().prints[1]});
  EXPECT_TRUE(has_record(link_.received(), "RE", reply_body("/par/rcv/model", "Legacy E (simulated)")));
  // The module's rate command, then any request: by its reply the rate is set.
  command({greis_test::command_line(7, "set,cur/term/rate,9600"), module().prints[0]});
  termios tio{};
  ASSERT_EQ(tcgetattr(link_.fd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
}

struct BadServe {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const BadServe& c, std::ostream* os) { *os << c.name; }

class EmulatorOptions : public ::testing::TestWithParam<BadServe> {};

TEST_P(EmulatorOptions, AreRefusedWithOneLine) {
  ScratchDir dir;
  std::vector<std::string> args = GetParam().args;
  args.insert(args.begin(), "serve");
  const auto r = run(bin("greis-sim"), args, dir);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err.rfind("greis-sim: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, EmulatorOptions,
                         ::testing::Values(BadServe{"no_link", {}}, BadServe{"two_links", {"--tcp", "0", "--pty", "x"}},
                                           BadServe{"bad_port", {"--tcp", "70000"}},
                                           BadServe{"bad_rate", {"--tcp", "0", "--corrupt", "2"}},
                                           BadServe{"bad_bind", {"--tcp", "0", "--bind", "nowhere"}},
                                           BadServe{"unknown", {"--tcp", "0", "--frobnicate"}}),
                         greis_test::CaseName());

}  // namespace
