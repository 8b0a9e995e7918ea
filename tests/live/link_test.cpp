// Links to live receivers: opening from one text, serial lines over a
// pseudo-terminal, TCP over loopback, the link server's reader thread and its
// command port, the reconnection back-off.
#include "tests/live/live_util.h"
#include "tools/greis-host/links/link.h"
#include "tools/greis-host/links/link_server.h"
#include "tools/greis-host/sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <thread>
#include <vector>

using namespace greis_host;
using namespace greis_live_test;

namespace {

// One address that open_link must refuse, with the fault and the wording expected. name also
// becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
// underscores. address is a std::string because one case builds its port at run time.
struct BadLinkCase {
  const char* name;
  std::string address;
  unsigned long baud;
  LinkFault fault;
  const char* text;  // part of the one line
};

class BadLinks : public ::testing::TestWithParam<BadLinkCase> {};

// A refused open gives a null link and fills error. text is matched as a part, so the rest of the
// wording may change, but a newline anywhere in it fails the test.
TEST_P(BadLinks, GiveTheirFaultAndOneLine) {
  const BadLinkCase& c = GetParam();
  LinkError error;
  EXPECT_EQ(open_link(c.address, c.baud, error), nullptr);
  EXPECT_EQ(error.fault, c.fault);
  EXPECT_NE(error.text.find(c.text), std::string::npos) << error.text;
  EXPECT_EQ(error.text.find('\n'), std::string::npos);
}

// unused_port() runs while the cases are built, before any of them runs, so its port must still be
// free when the "refused" case connects. The .invalid domain is reserved and never resolves.
// /dev/null appears twice: at 115200 it gives NotATerminal, at 14400 BadRate, so the rate has to
// be checked before the device is found not to be a terminal.
INSTANTIATE_TEST_SUITE_P(
    Open, BadLinks,
    ::testing::Values(
        BadLinkCase{"refused", "tcp://127.0.0.1:" + std::to_string(unused_port()), 115200, LinkFault::Refused,
                    "refused"},
        BadLinkCase{"unknown_host", "tcp://no-such-host.invalid:4001", 115200, LinkFault::UnknownHost,
                    "unknown host no-such-host.invalid"},
        BadLinkCase{"no_port", "tcp://127.0.0.1", 115200, LinkFault::BadAddress, "tcp://HOST:PORT"},
        BadLinkCase{"port_zero", "tcp://127.0.0.1:0", 115200, LinkFault::BadAddress, "tcp://HOST:PORT"},
        BadLinkCase{"port_text", "tcp://127.0.0.1:40x1", 115200, LinkFault::BadAddress, "tcp://HOST:PORT"},
        BadLinkCase{"other_scheme", "udp://127.0.0.1:4001", 115200, LinkFault::BadAddress, "no link kind"},
        BadLinkCase{"empty", "", 115200, LinkFault::BadAddress, "no link kind"},
        BadLinkCase{"missing_device", "/dev/greis-no-such-device", 115200, LinkFault::Missing,
                    "cannot open /dev/greis-no-such-device"},
        BadLinkCase{"not_a_terminal", "/dev/null", 115200, LinkFault::NotATerminal, "not a serial line"},
        BadLinkCase{"rate_outside_table", "/dev/null", 14400, LinkFault::BadRate, "14400"}),
    [](const ::testing::TestParamInfo<BadLinkCase>& p) { return std::string(p.param.name); });

TEST(SerialLink, DeviceWithoutPermissionIsRefused) {
  // Root passes over the permission bits, so the chmod to 0 below would not keep the open from
  // succeeding.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: every device may be opened";
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0), 0);
  LinkError error;
  EXPECT_EQ(open_link(pty.slave_path(), 115200, error), nullptr);
  EXPECT_EQ(error.fault, LinkFault::Permission) << error.text;
}

// The settings are read back through the link's own descriptor. 57600 differs from the 115200 used
// by the other tests, so a rate that was fixed instead of taken from the argument would show.
TEST(SerialLink, RawEightNoneOneWithoutFlowControlAtTheRate) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LinkError error;
  auto link = open_link(pty.slave_path(), 57600, error);
  ASSERT_NE(link, nullptr) << error.text;
  termios t{};
  ASSERT_EQ(::tcgetattr(link->fd(), &t), 0);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  // Each of these flags would alter or swallow bytes of a binary stream: IXON acts on the XON and
  // XOFF bytes, ICRNL turns a carriage return into a newline, ISTRIP clears the eighth bit.
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B57600));
  EXPECT_EQ(link->speed(), 57600u);
}

TEST(SerialLink, SetSpeedChangesTheLineAndRefusesOtherRates) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LinkError error;
  auto link = open_link(pty.slave_path(), 115200, error);
  ASSERT_NE(link, nullptr) << error.text;
  for (unsigned long rate : kLinkRates) {
    EXPECT_TRUE(link->set_speed(rate)) << rate;
    termios t{};
    ASSERT_EQ(::tcgetattr(link->fd(), &t), 0);
    EXPECT_EQ(::cfgetispeed(&t), ::cfgetospeed(&t));
    EXPECT_EQ(link->speed(), rate);
  }
  EXPECT_FALSE(link->set_speed(14400));
  // A refused rate leaves the last accepted one in place. After the loop that is the last entry of
  // kLinkRates, so this value must follow when a rate is appended to the table.
  EXPECT_EQ(link->speed(), 460800u);
}

// The rate is only remembered here, yet 14400 is refused as on a serial line. No accept is needed:
// the kernel completes the connection from the listen queue.
TEST(TcpLink, AcceptsEveryTableRateWithoutEffect) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  LinkError error;
  auto link = open_link(listener.address(), 115200, error);
  ASSERT_NE(link, nullptr) << error.text;
  EXPECT_EQ(link->speed(), 115200u);
  EXPECT_TRUE(link->set_speed(9600));
  EXPECT_EQ(link->speed(), 9600u);
  EXPECT_FALSE(link->set_speed(14400));
  EXPECT_EQ(link->speed(), 9600u);
}

// The far end of each kind of link, seen from the test.
class FarEnd {
 public:
  virtual ~FarEnd() = default;
  virtual std::string address() const = 0;
  // A pseudo-terminal has nothing to accept and only reports whether it is usable; TCP takes the
  // waiting connection here, and until then fd() is -1.
  virtual bool connect() = 0;  // after the link was opened
  virtual int fd() const = 0;
  virtual void drop() = 0;  // the receiver goes away
};

class PtyEnd : public FarEnd {
 public:
  std::string address() const override { return pty_.slave_path(); }
  bool connect() override { return pty_.ok(); }
  int fd() const override { return pty_.master(); }
  void drop() override { pty_.close_master(); }

 private:
  PtyPair pty_;
};

class TcpEnd : public FarEnd {
 public:
  ~TcpEnd() override { drop(); }
  std::string address() const override { return listener_.address(); }
  bool connect() override { return (fd_ = listener_.accept_one()) >= 0; }
  int fd() const override { return fd_; }
  // Resetting fd_ makes a second call harmless, which is needed because the destructor calls
  // drop() again after a test has already done so.
  void drop() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  Listener listener_;
  int fd_ = -1;
};

class LinkServerOver : public ::testing::TestWithParam<const char*> {
 protected:
  // The order matters: open_link has to come before connect(), since the TCP end accepts a
  // connection that must already be under way, and the client is connected before Work() so that
  // it misses no bytes. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    if (std::string(GetParam()) == "pty")
      end_.reset(new PtyEnd);
    else
      end_.reset(new TcpEnd);
    LinkError error;
    auto link = open_link(end_->address(), 115200, error);
    ASSERT_NE(link, nullptr) << error.text;
    ASSERT_TRUE(end_->connect());
    server_.attach(std::move(link));
    server_.Connect(&client_);
    ASSERT_TRUE(server_.Work());
  }

  std::unique_ptr<FarEnd> end_;
  LinkServer server_;
  CollectingClient client_;
};

TEST_P(LinkServerOver, DeliversWhatArrivesInOrderOnItsReader) {
  std::string sent;
  for (int i = 0; i < 200; ++i) sent += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(write_all(end_->fd(), sent.substr(0, 700)));
  ASSERT_TRUE(client_.wait_for("line 50\n"));
  ASSERT_TRUE(write_all(end_->fd(), sent.substr(700)));
  ASSERT_TRUE(client_.wait_for("line 199\n"));
  EXPECT_EQ(client_.text(), sent);
  EXPECT_EQ(server_.bytes_read(), static_cast<long long>(sent.size()));
  EXPECT_FALSE(server_.lost());
}

// Both channels feed one sink, so lines of a and b may alternate in any way, but no line may be
// split by the other and each channel must keep its own order.
TEST_P(LinkServerOver, CommandsReachTheFarEndWholeAndInOrderFromTwoThreads) {
  CommandSink sink(nullptr, &server_);
  String_Byte_Server channel_a("a"), channel_b("b");
  channel_a.Connect(&sink);
  channel_b.Connect(&sink);
  constexpr int kLines = 100;
  auto send = [](String_Byte_Server& channel, char tag) {
    for (int i = 0; i < kLines; ++i) {
      channel.Put("%c%03d %s\n", tag, i, std::string(60, tag).c_str());
      channel.Work();
    }
  };
  std::thread a(send, std::ref(channel_a), 'a');
  std::thread b(send, std::ref(channel_b), 'b');
  a.join();
  b.join();
  const std::string got = read_until(end_->fd(), [](const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n')) >= 2 * kLines;
  });
  int next[2] = {0, 0};
  std::size_t at = 0;
  while (at < got.size()) {
    const std::size_t end = got.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = got.substr(at, end - at);
    at = end + 1;
    // One tag letter, three digits, a space and 60 repeats of the tag make 65 characters; a line
    // mixed from both threads would fail this or the check of the repeats below.
    ASSERT_EQ(line.size(), 65u) << line;
    const int which = line[0] == 'a' ? 0 : 1;
    // next holds the number expected from each channel, so a lost, doubled or swapped line shows
    // at once.
    EXPECT_EQ(std::stoi(line.substr(1, 3)), next[which]++) << line;
    EXPECT_EQ(line.substr(5), std::string(60, line[0])) << line;
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

TEST_P(LinkServerOver, ALinkThatGoesAwayIsLostWithAReason) {
  ASSERT_TRUE(write_all(end_->fd(), "last words\n"));
  // Waiting for the text first proves that the link worked, so the loss seen afterwards comes from
  // drop().
  ASSERT_TRUE(client_.wait_for("last words\n"));
  end_->drop();
  ASSERT_TRUE(eventually([&] { return server_.lost(); }));
  EXPECT_FALSE(server_.lost_reason().empty());
  std::string none = "after";
  EXPECT_FALSE(server_.write(none.data(), none.size()));
  server_.close_link();
  server_.close_link();  // twice changes nothing
  EXPECT_FALSE(server_.has_link());
}

TEST_P(LinkServerOver, BytesHeldBackAreDeliveredOnRelease) {
  server_.set_held(true);
  ASSERT_TRUE(write_all(end_->fd(), "kept back\n"));
  // The count includes held bytes, and "kept back\n" is 10 long. Without this wait the empty
  // client below would prove nothing, as the bytes might not have arrived yet.
  ASSERT_TRUE(eventually([&] { return server_.bytes_read() == 10; }));
  EXPECT_EQ(client_.text(), "");
  server_.set_held(false);
  ASSERT_TRUE(client_.wait_for("kept back\n"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkServerOver, ::testing::Values("pty", "tcp"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

TEST(TcpLink, TheLastCommandArrivesAlsoWhileTheReceiverStillSends) {
  Listener listener;
  ASSERT_TRUE(listener.ok());
  LinkError error;
  auto link = open_link(listener.address(), 115200, error);
  ASSERT_NE(link, nullptr) << error.text;
  const int far = listener.accept_one();
  ASSERT_GE(far, 0);
  // Unread bytes at the host when it closes: a plain close would reset the
  // connection and could lose what was written just before.
  ASSERT_TRUE(write_all(far, std::string(50000, 'x')));
  LinkServer server;
  server.attach(std::move(link));
  const std::string last = "\n%0007 dm,,/msg/jps%dm,,/msg/jps@fd\n";
  ASSERT_TRUE(server.write(last.data(), last.size()));
  // Closing runs on its own thread so that this one can read the far end until it ends in the
  // meantime.
  std::thread closer([&] { server.close_link(); });
  const std::string got = read_to_end(far);
  closer.join();
  EXPECT_EQ(got, last);
  ::close(far);
}

// A rate set through the sink must show at both the sink and the server, and a refused one must
// change neither.
TEST(CommandSink, PassesTheDecodersRateChangesToThePort) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LinkError error;
  auto link = open_link(pty.slave_path(), 115200, error);
  ASSERT_NE(link, nullptr) << error.text;
  LinkServer server;
  server.attach(std::move(link));
  CommandSink sink(nullptr, &server);
  EXPECT_EQ(sink.Get_Speed(), 115200u);
  EXPECT_TRUE(sink.Set_Speed(38400));
  EXPECT_EQ(sink.Get_Speed(), 38400u);
  EXPECT_EQ(server.Get_Speed(), 38400u);
  EXPECT_FALSE(sink.Set_Speed(1234));
  EXPECT_EQ(sink.Get_Speed(), 38400u);
}

TEST(Backoff, DoublesFromTheFirstWaitUpToTheLimitAndStartsOverAfterReset) {
  struct Case {
    long first, max;
    std::vector<long> waits;
  };
  // With 10 and 50 the waits are 10, 20 and 40, then 80 is cut to 50 and stays there. With 7 and 7
  // the first wait is already the limit.
  const Case cases[] = {
      {1000, 30000, {1000, 2000, 4000, 8000, 16000, 30000, 30000}},
      {10, 50, {10, 20, 40, 50, 50}},
      {7, 7, {7, 7}},
  };
  for (const Case& c : cases) {
    Backoff b(c.first, c.max);
    // The second round expects the same waits again, which holds only if reset() returns to the
    // first wait after the limit was reached.
    for (int round = 0; round < 2; ++round) {
      for (long want : c.waits) EXPECT_EQ(b.next().count(), want) << c.first << " " << c.max;
      b.reset();
    }
  }
  Backoff defaults;
  EXPECT_EQ(defaults.next().count(), 1000);
}

}  // namespace
