// The receiver's ASCII replies ("RE", "ER", ">>") through the framing: the
// reports they give, the identification texts and infoState bits they fill,
// and copies bounded whatever the receiver sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/decode/framing_fixture.h"
#include "tests/support/case_names.h"

namespace core_test {
namespace {

// The three helpers frame a text as one record without a checksum, so the whole body is text.
// Cases that need a body the helpers don't give, such as an empty one, spell out the raw bytes:
// line end, id, three hex digits of length.
std::string reply(const std::string& text) { return record("RE", Body().text(text), Checksum::None); }
std::string error(const std::string& text) { return record("ER", Body().text(text), Checksum::None); }
std::string echo(const std::string& text) { return record(">>", Body().text(text), Checksum::None); }

class RepliesTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test and parameter, so no text, infoState bit or log
  // entry carries over between them.
  Harness<> h;
};

// One stream and the reports it must give, in order; an empty list demands silence. The fourth
// value of an expected report is the message number, -1 for an echo, which is reported as its bare
// text.
struct ReplyCase {
  const char* name;
  std::string stream;
  std::vector<Expected> reports;
};
// Makes GoogleTest show the case name on a failure instead of dumping the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyReports : public RepliesTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyReports, GiveTheirReports) {
  h.feed(GetParam().stream);
  EXPECT_TRUE(reports_are(h.log, GetParam().reports));
}

// The part between the first two percent signs is the identifier, the rest the value. An
// identifier that starts with a command counter, as in "%0003 set,...%", is reported only when it
// came as "ER"; other identifiers are reported either way. With fewer than two signs, message 2024
// shows what was taken for the identifier: "%abc" for one sign, the last character "d" of "hello
// world" for none. The text with the zero byte needs its explicit length of 13, or the string
// would end at "ab" before reaching the decoder.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReports,
    ::testing::Values(
        ReplyCase{"reply_to_a_command_changes_nothing", reply("%0003 set,/par/pos/elm,10%OK"), {}},
        ReplyCase{"error_to_a_command",
                  error("%0003 set,/par/pos/elm,10%error text"),
                  {{2996, ST_ERROR, 83, 2022, "Receiver rejected command 0003 (set,/par/pos/elm,10)"}}},
        ReplyCase{
            "error_with_counter_only", error("%00AB%"), {{3006, ST_ERROR, 83, 2022, "Receiver rejected command 00AB"}}},
        ReplyCase{"reply_with_counter_only", reply("%00AB%"), {}},
        ReplyCase{"print_reply",
                  reply("%/par/rcv/uptime%  1234"),
                  {{3054, ST_INFO, 0, 2023, cst(2023, "Reply", "/par/rcv/uptime", "1234")}}},
        // Whether a print reply came as "RE" or "ER" is not looked at.
        ReplyCase{"print_reply_as_error",
                  error("%/par/rcv/uptime%1"),
                  {{3054, ST_INFO, 0, 2023, cst(2023, "Error", "/par/rcv/uptime", "1")}}},
        ReplyCase{"blanks_around_the_reply_are_cut",
                  reply(" \t %/par/x%value \r\n\v\f "),
                  {{3054, ST_INFO, 0, 2023, cst(2023, "Reply", "/par/x", "value")}}},
        ReplyCase{"no_percent_sign",
                  reply("  hello world  "),
                  {{3061, ST_INFO, 0, 2024, cst(2024, "Reply", "d", "hello world")}}},
        ReplyCase{"one_percent_sign", reply("  %abc"), {{3061, ST_INFO, 0, 2024, cst(2024, "Reply", "%abc", "%abc")}}},
        ReplyCase{"only_blanks", reply("   "), {{3061, ST_INFO, 0, 2024, cst(2024, "Reply", "", "")}}},
        ReplyCase{"zero_byte_ends_the_text",
                  reply(std::string("%/par/x%ab\0cd", 13)),
                  {{3054, ST_INFO, 0, 2023, cst(2023, "Reply", "/par/x", "ab")}}},
        ReplyCase{"byte_above_127_rejects_the_reply",
                  reply("%/par/rcvid%\xB0"),
                  {{1031, ST_ERROR, 48, 2007, cst(2007, "Receiver Reply")}}},
        ReplyCase{"empty_reply", "\nRE000\n", {{1031, ST_ERROR, 48, 2007, cst(2007, "Receiver Reply")}}},
        ReplyCase{"empty_error", "\nER000\n", {{1031, ST_ERROR, 48, 2007, cst(2007, "Receiver Error")}}},
        ReplyCase{"echo", echo("set,/par/pos/elm,10"), {{3073, ST_INFO, 0, -1, "set,/par/pos/elm,10"}}},
        ReplyCase{"empty_echo", "\n>>000\n", {{1031, ST_ERROR, 48, 2007, cst(2007, "Echo Data")}}}),
    greis_test::CaseName());

// Each parameter sets its own bit: model 1, serial number 2, board version 4, main version 8. The
// expected values are running sums: 1, 3, 7, 15.
TEST_F(RepliesTest, IdentificationRepliesFillTheTextsAndBits) {
  h.feed(reply("%/par/rcv/model%  MODEL-X"));
  EXPECT_STREQ(h.decoder.receiver_type, "MODEL-X");
  EXPECT_EQ(h.decoder.infoState, 1u);
  h.feed(reply("%/PAR/RCVID%SN123"));  // letter case of the identifier does not matter
  EXPECT_STREQ(h.decoder.serial_number, "SN123");
  EXPECT_EQ(h.decoder.infoState, 3u);
  h.feed(reply("%/par/rcv/ver/board%BRD"));
  // The separator is written with the first part already; the missing main version stays empty
  // behind it.
  EXPECT_STREQ(h.decoder.firmware_version, "BRD / ");
  EXPECT_EQ(h.decoder.infoState, 7u);
  h.feed(reply("%/par/rcv/ver/main%3.1"));
  EXPECT_STREQ(h.decoder.firmware_version, "BRD / 3.1");
  EXPECT_EQ(h.decoder.infoState, 15u);
  EXPECT_EQ(h.log.count_message(2023), 4);
}

// The first reply has set the model's bit, so the second leaves the text alone but is still
// logged.
TEST_F(RepliesTest, SecondReplyOfAParameterOnlyReports) {
  h.feed(reply("%/par/rcv/model%FIRST"));
  h.feed(reply("%/par/rcv/model%SECOND"));
  EXPECT_STREQ(h.decoder.receiver_type, "FIRST");
  EXPECT_EQ(h.log.count_message(2023), 2);
}

TEST_F(RepliesTest, VersionPartsGiveOneTextInEitherOrder) {
  struct Case {
    std::vector<std::string> replies;
    const char* text;
  };
  const Case cases[] = {
      {{"%/par/rcv/ver/board%BRD", "%/par/rcv/ver/main%3.1"}, "BRD / 3.1"},
      {{"%/par/rcv/ver/main%3.1", "%/par/rcv/ver/board%BRD"}, "BRD / 3.1"},
      {{"%/par/rcv/ver/main%3.1"}, " / 3.1"},
      {{"%/par/rcv/ver/board%BRD"}, "BRD / "},
  };
  for (const Case& c : cases) {
    // A decoder per case: bits set by an earlier case would keep the later replies from being
    // stored.
    Harness<> fresh;
    // Longer than every expected text, so any remainder of the old contents would show in the
    // comparison.
    std::strcpy(fresh.decoder.firmware_version, "A LONG EARLIER FIRMWARE TEXT");
    for (const std::string& r : c.replies) fresh.feed(reply(r));
    EXPECT_STREQ(fresh.decoder.firmware_version, c.text);
  }
}

TEST_F(RepliesTest, NewIdentificationRoundReplacesEachVersionPart) {
  h.feed(reply("%/par/rcv/ver/board%OLDBOARD") + reply("%/par/rcv/ver/main%OLD"));
  // The two replies had set 4 and 8; the value 3 leaves exactly these two bits clear.
  h.decoder.infoState = 3;  // board and main to be asked again
  h.decoder.Get_Info();
  EXPECT_EQ(h.decoder.infoState, 0u);
  h.feed(reply("%/par/rcv/ver/main%NEW"));
  // Get_Info cleared the bits but not the text, so the board part survives until its own reply
  // comes.
  EXPECT_STREQ(h.decoder.firmware_version, "OLDBOARD / NEW");
}

// Whatever the receiver sends, no copy runs past its destination.
TEST_F(RepliesTest, CopiesAreBoundedByTheirBuffers) {
  // Still below the 4095 bytes a record can announce, so the framing accepts it and the
  // destination sets the limit.
  const std::string long_value(3000, 'v');
  h.feed(reply("%/par/rcvid%" + long_value));
  EXPECT_EQ(std::string(h.decoder.serial_number), std::string(64, 'v'));
  h.feed(reply("%/par/rcv/model%" + long_value));
  EXPECT_EQ(std::string(h.decoder.receiver_type), std::string(64, 'v'));
  h.feed(reply("%/par/rcv/ver/board%" + std::string(500, 'b')) + reply("%/par/rcv/ver/main%" + std::string(500, 'm')));
  // Each part is cut to 30 characters on its own, so a long board version cannot crowd out the
  // main one: 30 + 3 + 30 = 63 characters.
  EXPECT_EQ(std::string(h.decoder.firmware_version), std::string(30, 'b') + " / " + std::string(30, 'm'));
  // Identifiers far longer than any command: a counter with a 4000-character word.
  h.log.clear();
  h.feed(error("%0001 " + std::string(4000, 'w') + "%x"));
  // Stops the test here if nothing was logged, since the next line reads the first entry.
  ASSERT_EQ(h.log.size(), 1u);
  EXPECT_EQ(h.log.all()[0].message, 2022);
  h.feed(reply("%" + std::string(4080, '/') + "%v"));
  EXPECT_EQ(h.log.size(), 2u);
}

TEST_F(RepliesTest, RepliesOfTheLargestLengthAreDecoded) {
  // The prefix has 12 characters, which leaves 4083 for the value; 4095 is FFF, the most that
  // three hex digits can announce.
  std::string text = "%/par/rcvid%" + std::string(4095 - 12, 's');
  ASSERT_EQ(text.size(), 4095u);
  h.feed(reply(text));
  EXPECT_EQ(std::string(h.decoder.serial_number), std::string(64, 's'));
}

}  // namespace
}  // namespace core_test
