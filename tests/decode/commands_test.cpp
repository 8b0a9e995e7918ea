// The command set: every command line as it goes to the receiver, byte for
// byte (reply identifier, tag, text, checksum), and the line rate change.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/decode/framing_fixture.h"
#include "tests/support/case_names.h"

namespace core_test {
namespace {

class CommandsTest : public ::testing::Test {
 protected:
  Harness<> h;
  // Holds everything the port has received since the last Clear(), so a test that looks at a
  // second command on its own has to clear the port first.
  const std::string& sent() const { return h.port.Text(); }
};

// The literals do not use command_line and print_request, on which the other tests rely, so a
// mistake shared by those helpers and the decoder would show here. A command has its number and
// text between percent signs, then the text again, @ and two hex digits. A print request has its
// path there and no number.
TEST_F(CommandsTest, TheTwoLinesWrittenOutByHand) {
  EXPECT_TRUE(h.decoder.Stop());
  EXPECT_EQ(sent(), "\n%0001 dm,,/msg/jps%dm,,/msg/jps@fd\n");
  h.port.Clear();
  // With no bit set, Get_Info asks for everything, so the request for the receiver identifier is
  // the first to go out.
  h.decoder.infoState = 0;
  EXPECT_TRUE(h.decoder.Get_Info());
  // The first request is 33 characters long with both its newlines. The other two characters are
  // the start of the next request, which shows that one follows.
  EXPECT_EQ(sent().substr(0, 35), "\n%/par/rcvid%print,/par/rcvid@c5\n\n%");
}

// One row per command: the call, its return value and the lines it must produce, in order. An
// empty list means that not a single byte may go out, whatever the result.
struct CommandCase {
  const char* name;
  std::function<bool(CoreJavad&)> run;
  bool result;
  std::vector<std::string> lines;  // "P:" marks a print request
};
// Lets GoogleTest show the name of a case in its messages instead of the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandLines : public CommandsTest, public ::testing::WithParamInterface<CommandCase> {};

// Builds the whole expected stream and compares it in one piece, so a missing, extra or reordered
// line fails as surely as a wrong byte.
TEST_P(CommandLines, GoOutByteForByte) {
  const CommandCase& c = GetParam();
  EXPECT_EQ(c.run(h.decoder), c.result);
  std::string want;
  unsigned number = 0;
  for (const std::string& line : c.lines) {
    // Only commands use up a number; a print request leaves it alone. For Set_Pos the lines are
    // command 1, a print request and command 2, so commandCounter must end at 2 and not at 3.
    want += line.rfind("P:", 0) == 0 ? print_request(line.substr(2)) : command_line(++number, line);
  }
  EXPECT_EQ(sent(), want);
  EXPECT_EQ(h.decoder.commandCounter, number);
}

// The result does not say whether something was sent: Receiver_Sat(33) returns true with no
// output, Set_SampleRate(0) returns false with none. Coordinates are 13 characters wide with four
// decimals, so 1.0 gets seven blanks in front. The tag limit is met exactly by 93 characters of
// text: 6 for "%0001 ", 93, and 1 for the closing percent sign make 100. One more character gives
// 101, and the tag is cut.
INSTANTIATE_TEST_SUITE_P(
    Set, CommandLines,
    ::testing::Values(
        CommandCase{"Stop", [](CoreJavad& d) { return d.Stop(); }, true, {"dm,,/msg/jps"}},
        CommandCase{"Get_Ephemeris",
                    [](CoreJavad& d) { return d.Get_Ephemeris(); },
                    true,
                    {"dm,,/msg/jps/GE,/msg/jps/NE", "em,,/msg/jps/GE,/msg/jps/NE"}},
        CommandCase{"Get_Almanac",
                    [](CoreJavad& d) { return d.Get_Almanac(); },
                    true,
                    {"dm,,/msg/jps/GA,/msg/jps/NA", "em,,/msg/jps/GA,/msg/jps/NA"}},
        CommandCase{"Get_UTC_IONO",
                    [](CoreJavad& d) { return d.Get_UTC_IONO(); },
                    true,
                    {"dm,,/msg/jps/IO,/msg/jps/UO", "em,,/msg/jps/IO,/msg/jps/UO"}},
        CommandCase{"Receiver_Set_Elevation",
                    [](CoreJavad& d) { return d.Receiver_Set_Elevation(10); },
                    true,
                    {"set,/par/out/elm/cur/term,10", "set,/par/pos/elm,10", "set,/par/raw/elm,10",
                     "set,/par/out/elm/cur/log,10"}},
        CommandCase{"Set_Pos",
                    [](CoreJavad& d) { return d.Set_Pos(4000000.25, -500000.5, 4900000.0); },
                    true,
                    {"set,/par/ref/pos/xyz,{ 4000000.2500, -500000.5000, 4900000.0000}", "P:/par/ref/pos/xyz",
                     "set,/par/pos/clk/fixpos,on"}},
        CommandCase{"Set_Pos_short_values",
                    [](CoreJavad& d) { return d.Set_Pos(1.0, 2.0, 3.0); },
                    true,
                    {"set,/par/ref/pos/xyz,{       1.0000,       2.0000,       3.0000}", "P:/par/ref/pos/xyz",
                     "set,/par/pos/clk/fixpos,on"}},
        CommandCase{"Receiver_Sat_on",
                    [](CoreJavad& d) { return d.Receiver_Sat(5, true); },
                    true,
                    {"set,/par/lock/gps/sat/5,on"}},
        CommandCase{"Receiver_Sat_off",
                    [](CoreJavad& d) { return d.Receiver_Sat(5, false); },
                    true,
                    {"set,/par/lock/gps/sat/5,off"}},
        CommandCase{"Receiver_Sat_32",
                    [](CoreJavad& d) { return d.Receiver_Sat(32, true); },
                    true,
                    {"set,/par/lock/gps/sat/32,on"}},
        CommandCase{
            "Receiver_Sat_above_32_sends_nothing", [](CoreJavad& d) { return d.Receiver_Sat(33, true); }, true, {}},
        CommandCase{"Get_Info",
                    [](CoreJavad& d) { return d.Get_Info(); },
                    true,
                    {"P:/par/rcvid", "P:/par/rcv/model", "P:/par/rcv/ver/board", "P:/par/rcv/ver/main"}},
        CommandCase{"Get_Info_complete_sends_nothing",
                    [](CoreJavad& d) {
                      // 15 has the four low bits set, as many as the requests Get_Info sends in
                      // the case above. In this state nothing is left to ask, and that counts as
                      // success.
                      d.infoState = 15;
                      return d.Get_Info();
                    },
                    true,
                    {}},
        CommandCase{
            "Get_RID",
            [](CoreJavad& d) { return d.Get_RID(); },
            true,
            {"P:/par/rcvid", "P:/par/rcv/ver/main", "P:/par/rcv/ver/boot", "P:/par/rcv/ver/hw", "P:/par/rcv/ver/board",
             "P:/par/rcv/ver/modem", "P:/par/rcv/model", "P:/par/rcv/uptime", "P:/par/ref/pos/xyz"}},
        CommandCase{
            "Get_OrgFileData",
            [](CoreJavad& d) { return d.Get_OrgFileData(); },
            true,
            {"P:/par/rcvid", "P:/par/rcv/ver/main", "P:/par/rcv/ver/boot", "P:/par/rcv/ver/hw", "P:/par/rcv/ver/board",
             "P:/par/rcv/ver/modem", "P:/par/rcv/model", "P:/par/rcv/uptime", "P:/par/ref/pos/xyz",
             "dm,,/msg/jps/IO,/msg/jps/UO", "em,,/msg/jps/IO,/msg/jps/UO", "dm,,/msg/jps/GE,/msg/jps/NE",
             "em,,/msg/jps/GE,/msg/jps/NE", "dm,,/msg/jps/GA,/msg/jps/NA", "em,,/msg/jps/GA,/msg/jps/NA"}},
        CommandCase{"base_Get_Data_for_a_reference_station",
                    [](CoreJavad& d) { return d.JAVAD_Base::Get_Data(); },
                    true,
                    {"set,/par/raw/clp/loops,off", "set,/par/raw/clp/static,off"}},
        CommandCase{"base_Get_Data_for_a_rover",
                    [](CoreJavad& d) {
                      // The role must be set before the call, since the two loop settings go out
                      // only for a reference station. The qualified call bypasses virtual dispatch
                      // and reaches the base implementation itself.
                      d.UsedAsRover(true);
                      return d.JAVAD_Base::Get_Data();
                    },
                    true,
                    {}},
        CommandCase{"Set_SampleRate_sends_the_output_list",
                    [](CoreJavad& d) { return d.Set_SampleRate(1000); },
                    true,
                    {"dm,,/msg/jps",
                     "em,,/msg/jps/{RT,RD:5.0,SI,NN,rc,r1,r2,pc,p1,p2,DC,D1,D2,EC,E2,EL,AZ,PO,TC,ET,JP:3600,MF:3600,"
                     "PM:3600,UO,IO,GE,NE,GA,NA}:1.0"}},
        CommandCase{"Set_SampleRate_zero_sends_nothing", [](CoreJavad& d) { return d.Set_SampleRate(0); }, false, {}},
        // A tag over 100 characters is cut to 50 and "%"; the text follows whole.
        CommandCase{"long_command_cuts_the_tag",
                    [](CoreJavad& d) { return d.SendString("%s", std::string(120, 'a').c_str()); },
                    true,
                    {std::string(120, 'a')}},
        CommandCase{"tag_of_exactly_100_characters_stays",
                    [](CoreJavad& d) { return d.SendString("%s", std::string(93, 'b').c_str()); },
                    true,
                    {std::string(93, 'b')}},
        CommandCase{"tag_of_101_characters_is_cut",
                    [](CoreJavad& d) { return d.SendString("%s", std::string(94, 'c').c_str()); },
                    true,
                    {std::string(94, 'c')}},
        CommandCase{"null_format_sends_nothing", [](CoreJavad& d) { return d.SendString(nullptr); }, false, {}}),
    greis_test::CaseName());

// Spells out the cut tag instead of leaving it to command_line. The 50 characters kept include the
// 6 of "%0001 ", so 44 of the text remain, and the percent sign that closes the tag is the 51st.
// With the newline in front that makes the 52 characters compared.
TEST_F(CommandsTest, LongTagIsCutAsSent) {
  h.decoder.SendString("%s", std::string(120, 'a').c_str());
  const std::string tag = "%0001 " + std::string(44, 'a') + "%";
  ASSERT_EQ(tag.size(), 51u);
  EXPECT_EQ(sent().substr(0, 52), "\n" + tag);
}

// The identifier is the counter after counting, modulo 10000, as four upper-case hex digits. From
// 9 it becomes 10, written 000A; from 9998 it becomes 9999, written 270F, the highest there is;
// from 9999 it becomes 10000, which wraps to 0000.
TEST_F(CommandsTest, ReplyIdentifierWrapsEveryTenThousandCommands) {
  struct Case {
    std::uint32_t counter_before;
    const char* id;
  };
  for (const Case& c : {Case{0, "0001"}, Case{9, "000A"}, Case{9998, "270F"}, Case{9999, "0000"}, Case{10000, "0001"},
                        Case{19999, "0000"}}) {
    h.port.Clear();
    h.decoder.commandCounter = c.counter_before;
    h.decoder.Stop();
    // Seven characters are the newline, the percent sign, the four digits and the blank.
    EXPECT_EQ(sent().substr(0, 7), std::string("\n%") + c.id + " ") << c.counter_before;
    // Only the printed identifier wraps. The counter itself runs on, from 9999 to 10000 and from
    // 10000 to 10001.
    EXPECT_EQ(h.decoder.commandCounter, c.counter_before + 1);
  }
}

// The limit lies between 2044 and 2045 characters of text. A refused command has still used up its
// number, so the next one goes out as number 2, after the newline left over from the first.
TEST_F(CommandsTest, CommandTextTooLongIsRefused) {
  const std::string text(2045, 'x');
  EXPECT_FALSE(h.decoder.SendString("%s", text.c_str()));
  // The newline went out and counted the command; nothing of the text did.
  EXPECT_EQ(sent(), "\n");
  EXPECT_EQ(h.decoder.commandCounter, 1u);
  const std::string fits(2044, 'y');
  EXPECT_TRUE(h.decoder.SendString("%s", fits.c_str()));
  EXPECT_EQ(sent(), "\n" + command_line(2, fits));
}

// The return values differ by command although nothing can be sent in any of them: the requests
// and Stop report the failure, while the elevation, position and satellite settings return true
// regardless. A caller cannot learn from those three whether the receiver was reached.
TEST(CommandsWithoutPort, RefusedTextGivesTheDocumentedResults) {
  Reports log;
  CoreJavad decoder;  // no byte client on its command channel
  EXPECT_FALSE(decoder.Stop());
  EXPECT_FALSE(decoder.Get_Ephemeris());
  EXPECT_FALSE(decoder.Get_Almanac());
  EXPECT_FALSE(decoder.Get_UTC_IONO());
  EXPECT_FALSE(decoder.Get_Info());
  EXPECT_FALSE(decoder.Get_RID());
  EXPECT_FALSE(decoder.Get_OrgFileData());
  EXPECT_TRUE(decoder.Receiver_Set_Elevation(5));
  EXPECT_TRUE(decoder.Set_Pos(1, 2, 3));
  EXPECT_TRUE(decoder.Receiver_Sat(3, true));
  // Not even the leading newline could be sent, so no number was used up, unlike a text that is
  // too long on a working port.
  EXPECT_EQ(decoder.commandCounter, 0u);
}

// ------------------------------------------------------------ line rate

TEST_F(CommandsTest, RateOutsideTheTableIsRefused) {
  h.port.speed = 9600;
  EXPECT_FALSE(h.decoder.Set_Speed(14400));
  // The report carries both the refused rate and the rate still in force, 14400 and 9600. The
  // check comes before any output, so the receiver and the port both stay at the old rate.
  EXPECT_TRUE(reports_are(h.log, {{2933, ST_CRITICAL, 48, 415, cst(415, 14400ul, "JAVAD", 9600ul)}}));
  EXPECT_EQ(sent(), "");
  EXPECT_TRUE(h.port.speeds.empty());
  EXPECT_EQ(h.port.speed, 9600u);
}

TEST_F(CommandsTest, RateChangeTellsTheReceiverTwiceThenSwitchesThePort) {
  h.port.speed = 9600;
  EXPECT_TRUE(h.decoder.Set_Speed(57600));
  EXPECT_EQ(sent(), command_line(1, "set,cur/term/rate,57600") + command_line(2, "set,cur/term/rate,57600"));
  // 50 ms between the two, then the rest of the line at the old rate.
  EXPECT_EQ(h.decoder.sleeps, (std::vector<unsigned long>{50, 300000 / 9600 + 100}));
  // The port is switched once, although the command is sent twice.
  EXPECT_EQ(h.port.speeds, (std::vector<unsigned long>{57600}));
  EXPECT_EQ(h.port.speed, 57600u);
  EXPECT_TRUE(reports_are(h.log, {}));
}

// A rate of 0 cannot be used as a divisor, so the part that depends on the rate drops out and only
// the fixed 100 ms remain after the first 50.
TEST_F(CommandsTest, RateChangeOnAPortWithoutRateWaitsTheFixedPart) {
  h.port.speed = 0;
  EXPECT_TRUE(h.decoder.Set_Speed(4800));
  EXPECT_EQ(h.decoder.sleeps, (std::vector<unsigned long>{50, 100}));
}

// The result follows the port: when it refuses the new rate, the call fails and the port keeps its
// 9600.
TEST_F(CommandsTest, RateChangeFailsWhenThePortRefuses) {
  h.port.speed = 9600;
  h.port.set_speed_result = false;
  EXPECT_FALSE(h.decoder.Set_Speed(115200));
  EXPECT_EQ(h.port.speed, 9600u);
}

TEST(CommandsWithoutPort, RateChangeFailsWhenTheCommandCannotBeSent) {
  Reports log;
  CoreJavad decoder;
  EXPECT_FALSE(decoder.Set_Speed(9600));
  // The empty list shows that the change is given up at the first failed command, before the 50 ms
  // pause and the repeat.
  EXPECT_TRUE(decoder.sleeps.empty());
}

TEST_F(CommandsTest, SampleRateSetsTheInterval) {
  struct Case {
    unsigned long ms;
    double interval;
  };
  // The interval is the rate in milliseconds divided by 1000. Zero comes last, after 30.0, so the
  // expected 0.0 must have been written by that call: the interval is set even though
  // Set_SampleRate(0) returns false and sends nothing.
  for (const Case& c : {Case{1000, 1.0}, Case{500, 0.5}, Case{100, 0.1}, Case{30000, 30.0}, Case{0, 0.0}}) {
    h.decoder.Set_SampleRate(c.ms);
    EXPECT_DOUBLE_EQ(h.decoder.sampleInterval, c.interval) << c.ms;
  }
}

}  // namespace
}  // namespace core_test
