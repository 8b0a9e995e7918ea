// Command_Server: the "not supported" defaults, the escape notation of
// SendString, Get_OrgFileData and the port speed.
#include "decode/Command_Server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The port: collects what every Work() releases, one entry per release.
class PortSink : public MemoryByteSink {
 public:
  // The length taken before the base class runs marks where the new bytes start, so each
  // CL_DATA_READY adds what that one release delivered. With "one$two" the text grows from "" to
  // "one" to "onetwo", and the entries are "one" and "two". A release that delivers nothing still
  // adds an empty entry.
  bool Send(Byte_Server& from, CL_Mesg msg) override {
    const std::size_t before = Text().size();
    const bool result = MemoryByteSink::Send(from, msg);
    if (msg == CL_DATA_READY) releases.push_back(Text().substr(before));
    return result;
  }
  std::vector<std::string> releases;
};

// A command interface as complete object; Sleep is recorded instead of
// waited, with what had been released by then.
class Commands : public Command_Server {
 public:
  // Object, Client_Server, Server and String_Byte_Server are virtual bases, so the most derived
  // class has to initialise them itself. For a plain Commands the size of the channel comes from
  // here. The same initialisers have no effect when Commands is only the base of another class.
  explicit Commands(long size = 4096)
      : Object("Commands"),
        Client_Server("Commands"),
        Server("Commands"),
        String_Byte_Server("Commands", size, nullptr),
        Command_Server("Commands", size) {}
  bool Init(Byte_Server&, unsigned) override { return true; }
  // Returns at once, so the tests check the requested waits without spending the time. The text is
  // copied from the port at this moment, which shows whether a part was released before or after
  // the wait. Without a port the entry is an empty string.
  void Sleep(unsigned long ms, int) const override {
    sleeps.push_back(ms);
    released_at_sleep.push_back(port_ ? port_->Text() : std::string());
  }
  // The pointer is kept besides being connected because Sleep reads the port's text through it. A
  // port connected by String_Byte_Server::Connect alone would leave released_at_sleep with empty
  // strings.
  void attach(PortSink* port) {
    port_ = port;
    String_Byte_Server::Connect(port);
  }
  using Command_Server::SendString;

  // Mutable because Sleep is const and still has to record.
  mutable std::vector<unsigned long> sleeps;
  // Runs parallel to sleeps: entry i is the port's whole text when wait i was asked for.
  mutable std::vector<std::string> released_at_sleep;

 private:
  PortSink* port_ = nullptr;
};

struct EscapeCase {
  const char* name;
  // Going in through "%s" shows that the escapes are resolved after formatting, so those in an
  // argument count as much as those in the format.
  const char* text;                   // given to SendString as the value of "%s"
  // A std::string rather than a C string, because one case contains a zero byte and needs an
  // explicit length.
  std::string bytes;                  // everything the port receives
  // Holds only the non-empty releases, so it can have fewer entries than there were calls of
  // Work(): "a&&b" waits twice but lists just "a" and "b".
  std::vector<std::string> releases;  // per Work()
  int waits;                          // 1000 ms waits
};

// The backslashes are doubled for the compiler: "\\x1b[" reaches SendString as a backslash, x1b
// and a bracket. In the case of \x123g the digits 1, 2 and 3 are all consumed and the last two
// give 0x23. That is the character #, and it goes out as such: a byte made by a hex escape is not
// read again as the sign for LF.
TEST(CommandServer, SendStringEscapes) {
  const EscapeCase cases[] = {
      {"plain text", "abc", "abc", {"abc"}, 0},
      {"# and ~ are LF and CR", "a#b~", std::string("a\nb\r"), {"a\nb\r"}, 0},
      {"backslash n and r", "a\\nb\\r", "a\nb\r", {"a\nb\r"}, 0},
      {"escaped specials", "\\\\\\#\\$\\&\\~", "\\#$&~", {"\\#$&~"}, 0},
      {"hex byte", "x\\x1b[", std::string("x\x1b["), {std::string("x\x1b[")}, 0},
      {"upper X, upper digits", "\\XFF", std::string("\xff"), {std::string("\xff")}, 0},
      {"all hex digits consumed, last two count", "\\x123g", std::string("\x23g"), {std::string("\x23g")}, 0},
      {"x without a hex digit is sent as written", "\\xg", "\\xg", {"\\xg"}, 0},
      {"unknown escape keeps the backslash", "\\q", "\\q", {"\\q"}, 0},
      {"backslash then #: # itself", "\\#", "#", {"#"}, 0},
      {"backslash before an escape char of its own", "\\~~", "~\r", {"~\r"}, 0},
      {"trailing backslash", "ab\\", "ab\\", {"ab\\"}, 0},
      {"$ releases and waits", "one$two", "onetwo", {"one", "two"}, 1},
      {"& releases and waits", "a&&b", "ab", {"a", "b"}, 2},
      {"hex zero byte", "a\\x00z", std::string("a\0z", 3), {std::string("a\0z", 3)}, 0},
  };
  // A new command object and port for each case keep queued text, releases and waits from leaking
  // into the next one.
  for (const auto& c : cases) {
    Commands cmd;
    PortSink port;
    cmd.attach(&port);
    EXPECT_TRUE(cmd.SendString("%s", c.text)) << c.name;
    EXPECT_EQ(port.Text(), c.bytes) << c.name;
    // Work() with nothing queued releases nothing: compare the non-empty ones.
    std::vector<std::string> releases;
    for (const auto& r : port.releases)
      if (!r.empty()) releases.push_back(r);
    EXPECT_EQ(releases, c.releases) << c.name;
    EXPECT_EQ(cmd.sleeps.size(), static_cast<std::size_t>(c.waits)) << c.name;
    for (unsigned long ms : cmd.sleeps) EXPECT_EQ(ms, 1000u) << c.name;
  }
}

// If the wait came before the release, the text recorded by Sleep would be empty instead of "one".
// The final text alone could not tell the two orders apart.
TEST(CommandServer, DollarWaitsAfterTheFirstPartWasReleased) {
  Commands cmd;
  PortSink port;
  cmd.attach(&port);
  ASSERT_TRUE(cmd.SendString("one$two"));
  ASSERT_EQ(cmd.released_at_sleep.size(), 1u);
  EXPECT_EQ(cmd.released_at_sleep[0], "one");
  EXPECT_EQ(port.Text(), "onetwo");
}

// The # at the end of the format becomes the LF that closes the command, after %lu has been filled
// in.
TEST(CommandServer, FormatsPrintfStyle) {
  Commands cmd;
  PortSink port;
  cmd.attach(&port);
  ASSERT_TRUE(cmd.SendString("set,cur/term/rate,%lu#", 115200ul));
  EXPECT_EQ(port.Text(), "set,cur/term/rate,115200\n");
}

TEST(CommandServer, SendStringFailures) {
  {
    Commands cmd;
    PortSink port;
    cmd.attach(&port);
    // A null format is refused before anything reaches the port.
    EXPECT_FALSE(cmd.SendString(nullptr));
    EXPECT_TRUE(port.Text().empty());
  }
  {
    // Without a port the final Work() fails; the text stays queued.
    Commands cmd;
    EXPECT_FALSE(cmd.SendString("abc"));
    EXPECT_EQ(cmd.Buffered(), 3);
  }
  {
    // A "$" without a port fails at once: nothing after it is queued, no wait.
    Commands cmd;
    EXPECT_FALSE(cmd.SendString("ab$cd"));
    EXPECT_EQ(cmd.Buffered(), 2);
    EXPECT_TRUE(cmd.sleeps.empty());
  }
  {
    // A channel too small for the text: Put fails, what fit stays queued.
    Commands cmd(16);
    const std::string text(40, 'a');
    EXPECT_FALSE(cmd.SendString("%s", text.c_str()));
    // Compared with Capacity() and not with 16, so the test asks only that the channel is full,
    // whatever capacity it makes of the requested size.
    EXPECT_EQ(cmd.Buffered(), cmd.Capacity());
  }
}

TEST(CommandServer, LongTextIsCutAt2048Characters) {
  // The channel holds more than the 5000 characters, so the limit seen here comes from SendString
  // and not from a full queue.
  Commands cmd(8192);
  PortSink port;
  cmd.attach(&port);
  const std::string text(5000, 'z');
  EXPECT_TRUE(cmd.SendString("%s", text.c_str()));
  EXPECT_EQ(port.Text(), std::string(2048, 'z'));
  // An escape at the cut does not read past it.
  const std::string cut = std::string(2047, 'y') + "\\x41";
  port.Clear();
  // The text has 2051 characters. The cut after 2048 leaves the backslash as the last one and
  // drops x41, so it is treated like any trailing backslash and sent as written.
  EXPECT_TRUE(cmd.SendString("%s", cut.c_str()));
  EXPECT_EQ(port.Text(), std::string(2047, 'y') + "\\");
}

// Overrides only Receiver_Sat and Get_Almanac; counts the requests.
class PartialReceiver : public Commands {
 public:
  // This class is now the most derived one, so it must name the virtual bases again. The channel
  // size is the 4096 given here, not the default argument of Commands.
  PartialReceiver()
      : Object("partial"), Client_Server("partial"), Server("partial"), String_Byte_Server("partial", 4096, nullptr) {}
  bool Receiver_Sat(unsigned short sat, bool enable, bool flag) override {
    calls.push_back({sat, enable, flag});
    return true;
  }
  bool Get_Almanac() override {
    order.push_back("almanac");
    return true;
  }
  // Notes the request, then returns the inherited default, which is false. Get_UTC_IONO does the
  // same, so two of the three requests fail.
  bool Get_Ephemeris() override {
    order.push_back("ephemeris");
    return Commands::Get_Ephemeris();
  }
  bool Get_UTC_IONO() override {
    order.push_back("utc");
    return Commands::Get_UTC_IONO();
  }
  struct Call {
    unsigned short sat;
    bool enable, flag;
  };
  std::vector<Call> calls;
  std::vector<std::string> order;
};

// Neither call has an implementation of its own in this class: both arrive in Receiver_Sat, with
// enable as true or false and the third argument false each time.
TEST(CommandServer, EnableAndDisableGoThroughReceiverSat) {
  PartialReceiver r;
  EXPECT_TRUE(r.Receiver_Enable_Sat(5));
  EXPECT_TRUE(r.Receiver_Disable_Sat(12));
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].sat, 5);
  EXPECT_TRUE(r.calls[0].enable);
  EXPECT_FALSE(r.calls[0].flag);
  EXPECT_EQ(r.calls[1].sat, 12);
  EXPECT_FALSE(r.calls[1].enable);
  EXPECT_FALSE(r.calls[1].flag);
}

// The first two requests fail and the third is still made, so a failure does not end the sequence.
// The result is false although the last request succeeded. Three requests have two gaps, hence two
// waits of 100 ms.
TEST(CommandServer, GetOrgFileDataMakesAllThreeRequests) {
  PartialReceiver r;
  EXPECT_FALSE(r.Get_OrgFileData());  // only the almanac is supported
  const std::vector<std::string> expected = {"utc", "ephemeris", "almanac"};
  EXPECT_EQ(r.order, expected);
  const std::vector<unsigned long> waits = {100, 100};
  EXPECT_EQ(r.sleeps, waits);
}

// The counterpart of PartialReceiver: with all three requests answered by true, nothing is left
// that could make the combined result false.
class AllRequests : public Commands {
 public:
  AllRequests() : Object("all"), Client_Server("all"), Server("all"), String_Byte_Server("all", 4096, nullptr) {}
  bool Get_Almanac() override { return true; }
  bool Get_Ephemeris() override { return true; }
  bool Get_UTC_IONO() override { return true; }
};

TEST(CommandServer, GetOrgFileDataTrueWhenAllSucceed) {
  AllRequests r;
  EXPECT_TRUE(r.Get_OrgFileData());
}

// Commands overrides none of the functions called here, so the results are those of Command_Server
// itself: false for a request, 0 for a value that is read. A new default with another result would
// have to be added here knowingly.
TEST(CommandServer, DefaultsSayNotSupported) {
  Commands c;
  char text[] = "x";
  EXPECT_FALSE(c.Receiver_Ready());
  EXPECT_FALSE(c.Receiver_Set_Elevation(10));
  EXPECT_FALSE(c.Receiver_Enable_Sat(1));
  EXPECT_FALSE(c.Receiver_Disable_Sat(1));
  EXPECT_FALSE(c.Receiver_Sat(1, true, true));
  EXPECT_FALSE(c.Set_SampleRate(1000));
  EXPECT_EQ(c.Get_SampleRate(), 0u);
  EXPECT_FALSE(c.Set_Speed_2(9600));
  EXPECT_EQ(c.Get_Port(), 0u);
  EXPECT_FALSE(c.Stop());
  EXPECT_FALSE(c.Get_Ephemeris());
  EXPECT_FALSE(c.Get_Almanac());
  EXPECT_FALSE(c.Get_UTC_IONO());
  EXPECT_FALSE(c.Get_Info());
  EXPECT_FALSE(c.Get_Data());
  EXPECT_FALSE(c.Set_Pos(1, 2, 3, text, text));
  EXPECT_FALSE(c.RTCM_Start(1));
  EXPECT_FALSE(c.RTCM_Stop());
  EXPECT_FALSE(c.RTCM_Set_Port(1));
  EXPECT_EQ(c.RTCM_Get_Port(), 0u);
  EXPECT_FALSE(c.RTCM_UseCA());
  EXPECT_FALSE(c.RTCM_UseL1P());
  EXPECT_FALSE(c.RTCM_Set_trans_speed(1));
  EXPECT_EQ(c.RTCM_Get_trans_speed(), 0u);
  EXPECT_FALSE(c.RTCM_Set_serial_speed(1));
  EXPECT_EQ(c.RTCM_Get_serial_speed(), 0u);
  EXPECT_FALSE(c.RTCM_Aktiv());
  EXPECT_FALSE(c.RTCM_Set_Health(1));
  EXPECT_FALSE(c.RTCM_Set_ID(1));
  EXPECT_FALSE(c.RTCM_Set_Quality(1));
  EXPECT_FALSE(c.RTCM_Set_MaxAge(1));
  EXPECT_FALSE(c.RTCM_EnableMesg(1, 1));
  EXPECT_FALSE(c.RTCM_DisableMesg(1));
  EXPECT_FALSE(c.RTCM_SetMesg16(text));
  EXPECT_FALSE(c.RTCM_EnableAuto());
  EXPECT_FALSE(c.RTCM_DisableAuto());
}

TEST(CommandServer, SpeedGoesToThePort) {
  Commands c;
  // Without a port there is nothing to set, so the call fails and the speed reads as 0.
  EXPECT_FALSE(c.Set_Speed(9600));
  EXPECT_EQ(c.Get_Speed(), 0u);
  PortSink port;
  c.attach(&port);
  EXPECT_TRUE(c.Set_Speed(115200));
  EXPECT_EQ(port.speed, 115200u);
  EXPECT_EQ(c.Get_Speed(), 115200u);
  port.set_speed_result = false;
  EXPECT_FALSE(c.Set_Speed(9600));
  // The refused call is counted too: one call for 115200 and one for 9600. The call made before
  // the port was attached never reached it. After the refusal the old 115200 still stands.
  EXPECT_EQ(port.speed_calls, 2);
  // Through the Client_Server base as well.
  Client_Server& base = c;
  EXPECT_EQ(base.Get_Speed(), 115200u);
}

// The hierarchy is queried by class name strings, not by C++ type, so changing the text of a name
// breaks these lookups. A name outside the hierarchy and a null pointer both give false.
TEST(CommandServer, ClassNameAndInheritance) {
  Commands c;
  EXPECT_STREQ(Command_Server::ClassName(), "Command-Server for Receiver");
  EXPECT_TRUE(c.IsInheritedFrom("Command-Server for Receiver"));
  EXPECT_TRUE(c.IsInheritedFrom("String_Byte_Server"));
  EXPECT_TRUE(c.IsInheritedFrom("Byte_Server"));
  EXPECT_FALSE(c.IsInheritedFrom("Decoder Basisklasse"));
  EXPECT_FALSE(c.IsInheritedFrom(nullptr));
}

}  // namespace
