// Record framing: records are found after line ends, checked (length, data
// sets, checksum) and handed to their handler; every rejection gives exactly
// the report of its kind and decoding goes on at the next line. The handlers
// are replaced by a spy here, so what reaches a handler is seen directly.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/decode/framing_fixture.h"
#include "tests/support/case_names.h"

namespace core_test {
namespace {

struct Call {
  std::string id;
  std::uint32_t length;
  std::uint32_t sets;
};

class FramingTest : public ::testing::Test {
 protected:
  FramingTest() : spy_(all_ids()) {}

  std::vector<Call> calls() const {
    std::vector<Call> out;
    for (const SpyCall& c : h.decoder.calls) out.push_back(Call{c.id, c.length, c.sets});
    return out;
  }

  Harness<> h;

 private:
  HandlerSpy<CoreJavad> spy_;
};

::testing::AssertionResult calls_are(const std::vector<Call>& got, const std::vector<Call>& want) {
  if (got.size() != want.size()) {
    auto f = ::testing::AssertionFailure() << got.size() << " handler calls, " << want.size() << " expected:";
    for (const Call& c : got) f << " " << c.id << "/" << c.length << "/" << c.sets;
    return f;
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].id != want[i].id || got[i].length != want[i].length || got[i].sets != want[i].sets) {
      return ::testing::AssertionFailure()
             << "call " << i << ": " << got[i].id << "/" << got[i].length << "/" << got[i].sets << " != " << want[i].id
             << "/" << want[i].length << "/" << want[i].sets;
    }
  }
  return ::testing::AssertionSuccess();
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// Eight-byte data sets of "RC" (values do not matter to the framing).
std::string rc_body(int sets, int extra = 0) {
  Body b;
  for (int i = 0; i < sets; ++i) b.f64(0.07);
  b.zeros(static_cast<std::size_t>(extra));
  return b;
}

// ------------------------------------------------- accepted and skipped input

struct StreamCase {
  const char* name;
  std::string stream;
  bool open_epoch;
  std::vector<Call> calls;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class FramingStream : public FramingTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(FramingStream, CallsTheHandlersWithTheBodiesWithoutReports) {
  const StreamCase& c = GetParam();
  if (c.open_epoch) h.open_epoch();
  h.feed(c.stream);
  EXPECT_TRUE(calls_are(calls(), c.calls));
  EXPECT_TRUE(reports_are(h.log, {}));
}

const std::string kTime0 = bytes({'\n', '~', '~', '0', '0', '5', 0, 0, 0, 0, 0x5C});
const std::string kEnd = bytes({'\n', '|', '|', '0', '0', '1', 0x46});

INSTANTIATE_TEST_SUITE_P(
    Records, FramingStream,
    ::testing::Values(
        // The two records written out by hand: the checksum fold is the receiver's.
        StreamCase{"time_of_day_zero_by_hand", kTime0, false, {{"~~", 4, 1}}},
        StreamCase{"epoch_end_by_hand", kEnd, false, {{"||", 0, 1}}},
        StreamCase{"two_records_back_to_back", kTime0 + kEnd, false, {{"~~", 4, 1}, {"||", 0, 1}}},
        // newline + 'R' is no id: 'R' is pushed back and "RD" read on the next try.
        StreamCase{"two_newlines_before_an_id",
                   "\n" + record("RD", Body().u16(2018).u8(11).u8(20).u8(0).u16(0)),
                   false,
                   {{"RD", 7, 1}}},
        StreamCase{"many_newlines_before_an_id", "\n\n\n\n" + kEnd, false, {{"||", 0, 1}}},
        // A record right after the previous checksum, with no newline, is skipped.
        StreamCase{"record_without_leading_newline_is_skipped",
                   kTime0 + record("||", Body(), Checksum::Byte, false) + kEnd,
                   false,
                   {{"~~", 4, 1}, {"||", 0, 1}}},
        StreamCase{"garbage_before_the_first_line_end", "xyz\x01\x02RD007junk" + kEnd, false, {{"||", 0, 1}}},
        StreamCase{"unknown_id_skips_its_line", "\nJP00512345\nPM003ab" + kEnd, false, {{"||", 0, 1}}},
        StreamCase{"ids_are_case_sensitive", "\nrd0050000\n" + kEnd, false, {{"||", 0, 1}}},
        // "RD" has a base of 7 bytes; a shorter body is still accepted.
        StreamCase{"record_shorter_than_its_base_part",
                   record("RD", Body().u16(2018).u8(11).u8(20).u8(0)),
                   false,
                   {{"RD", 5, 1}}},
        StreamCase{"lower_case_length_digits", "\nRE00a%/ab%value", false, {{"RE", 10, 10}}},
        // A newline in place of a length digit starts a new id read at once.
        StreamCase{"newline_inside_the_length", "\nRD0" + kEnd, false, {{"||", 0, 1}}},
        StreamCase{"data_sets_counted", record("RC", rc_body(3)), true, {{"RC", 24, 3}}},
        // An empty body needs no bytes from the server and is handled at once.
        StreamCase{"empty_reply", "\nRE000" + kEnd, false, {{"RE", 0, 0}, {"||", 0, 1}}},
        StreamCase{"text_reply_without_checksum", "\nRE005%a%bc", false, {{"RE", 5, 5}}},
        // The largest length: FFF bytes of body fill the receive buffer.
        StreamCase{"longest_record", "\nREFFF" + std::string(4095, 'x'), false, {{"RE", 4095, 4095}}},
        StreamCase{"event_with_text", record("==", Body().text("_ANT ABC")), false, {{"==", 8, 8}}},
        StreamCase{"navigation_record", record("GE", Body().zeros(122)), false, {{"GE", 122, 1}}}),
    greis_test::CaseName());

TEST_F(FramingTest, SplitsOfTheStreamDoNotChangeTheResult) {
  const std::string stream = "garbage" + kTime0 + "\n" + record("RC", rc_body(2)) + "\nxx\n" +
                             record("RD", Body().u16(2018).u8(11).u8(20).u8(0).u16(0)) + kEnd +
                             record("RC", rc_body(2, 1));
  const std::vector<Call> want = {{"~~", 4, 1}, {"RC", 16, 2}, {"RD", 7, 1}, {"||", 0, 1}};
  for (long chunk : {0L, 1L, 2L, 3L, 5L, 7L, 13L}) {
    SCOPED_TRACE(chunk);
    h.decoder.calls.clear();
    h.log.clear();
    h.decoder.receivedMask = 0;
    h.open_epoch();
    h.feed(stream, chunk);
    EXPECT_TRUE(calls_are(calls(), want));
    // The last record fills no whole data set.
    ASSERT_EQ(h.log.size(), 1u) << h.log.dump();
    EXPECT_EQ(h.log.all()[0].message, 2003);
    EXPECT_EQ(h.decoder.parseState, JAVAD_Base::SEEK_LINE);
    h.decoder.Free_Obs(h.decoder.currentEpoch);
  }
}

// ------------------------------------------------------------- rejections

struct RejectCase {
  const char* name;
  std::function<void(Harness<>&)> setup;  // may be empty
  std::string stream;
  bool end_input;
  std::vector<Expected> reports;
};
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class FramingReject : public FramingTest, public ::testing::WithParamInterface<RejectCase> {};

// Every rejection reports once, calls no handler, sets no bit and loses
// nothing after the next line end.
TEST_P(FramingReject, ReportsOnceAndGoesOnAtTheNextLine) {
  const RejectCase& c = GetParam();
  if (c.setup) c.setup(h);
  if (c.end_input) {
    h.feed(c.stream);
    h.end();
    EXPECT_TRUE(calls_are(calls(), {}));
  } else {
    h.feed(c.stream + kEnd);
    EXPECT_TRUE(calls_are(calls(), {{"||", 0, 1}}));
  }
  EXPECT_TRUE(reports_are(h.log, c.reports));
  EXPECT_EQ(h.decoder.parseState, JAVAD_Base::SEEK_LINE);
  EXPECT_EQ(h.decoder.receivedMask & 0x3FFFF0u, 0u);
}

void open_epoch(Harness<>& h) { h.open_epoch(); }

INSTANTIATE_TEST_SUITE_P(
    Failures, FramingReject,
    ::testing::Values(
        RejectCase{"id_cut_by_end_of_input", nullptr, "\nR", true,
                   {{869, ST_ERROR, 37, -1, "GetNBytes(..,2) failed in JAVAD"}}},
        RejectCase{"letter_in_length", nullptr, "\nRDG07", false,
                   {{920, ST_ERROR, 37, 2005, cst(2005, "JAVAD", 'G', 'G', 'G')}}},
        RejectCase{"blank_in_length", nullptr, "\nRD0 7", false,
                   {{920, ST_ERROR, 37, 2005, cst(2005, "JAVAD", ' ', ' ', ' ')}}},
        RejectCase{"byte_above_127_in_length", nullptr, "\nRD0\xB0" "7", false,
                   {{920, ST_ERROR, 37, 2005, cst(2005, "JAVAD", 0xB0, 0xB0, 0xB0)}}},
        RejectCase{"record_without_data_sets_too_long", nullptr,
                   record("RD", Body().u16(2018).u8(11).u8(20).zeros(4)), false,
                   {{813, ST_ERROR, 48, 2004, cst(2004, "Receiver Date", 7u, 9u)}}},
        // Only the records known to be lengthened by later firmware may be longer.
        RejectCase{"position_record_too_long", nullptr, record("PV", Body().zeros(46)), false,
                   {{813, ST_ERROR, 48, 2004, cst(2004, "Cartesian Position and Velocity", 45u, 47u)}}},
        RejectCase{"partial_data_set", open_epoch, record("RC", rc_body(2, 1)), false,
                   {{809, ST_ERROR, 48, 2003, cst(2003, "C/A  Code Measurement", 2u, 8u, 0u, 16u, 18u)}}},
        RejectCase{"more_than_24_data_sets", open_epoch, record("RC", rc_body(25)), false,
                   {{825, ST_ERROR, 48, -1, "No. of data sets 25 over limit 24 Sat's in \"C/A  Code Measurement\""}}},
        RejectCase{"data_sets_differ_from_the_satellite_list",
                   [](Harness<>& h) {
                     h.open_epoch();
                     h.decoder.satelliteCount = 10;
                   },
                   record("RC", rc_body(9)), false,
                   {{835, ST_ERROR, 48, 2188, cst(2188, 9u, 10u, "C/A  Code Measurement")}}},
        RejectCase{"body_cut_by_end_of_input", nullptr, "\nRD007ab", true,
                   {{933, ST_ERROR, 47, -1, "Could not get 7-Bytes from Server"}}},
        RejectCase{"length_smaller_than_the_checksum", nullptr, "\n==000", false,
                   {{949, ST_ERROR, 43, -1, "Internal: Not enough bytes for checksum in \"Event\"-Record."}}},
        RejectCase{"empty_record_with_checksum", nullptr, "\n||000", false,
                   {{949, ST_ERROR, 43, -1, "Internal: Not enough bytes for checksum in \"End of Epoch\"-Record."}}},
        RejectCase{"checksum_mismatch", nullptr, bytes({'\n', '~', '~', '0', '0', '5', 0, 0, 0, 0, 0x5D}), false,
                   {{981, ST_ERROR, 43, 2006, cst(2006, 0x5C, 0x5D, "Receiver Time")}}},
        RejectCase{"one_body_byte_changed", nullptr, bytes({'\n', '~', '~', '0', '0', '5', 0, 1, 0, 0, 0x5C}),
                   false, {{981, ST_ERROR, 43, 2006, cst(2006, 0x1C, 0x5C, "Receiver Time")}}},
        RejectCase{"length_digit_changed", nullptr, bytes({'\n', '|', '|', '0', '0', '1', 0x47}), false,
                   {{981, ST_ERROR, 43, 2006, cst(2006, 0x46, 0x47, "End of Epoch")}}}),
    greis_test::CaseName());

// Later firmware appends fields to "NE", "NA", "GT" and "DP": such a record is
// taken whole, its checksum checked at its real end, its handler given the
// longer body (the known fields lead it). The first of each id tells once
// that the firmware is newer than the decoder.
struct LengthenedCase {
  const char* id;
  const char* description;
  std::size_t body;  // bytes before the checksum
  unsigned known;    // the length the table allows
};
const LengthenedCase kLengthened[] = {
    {"NE", "GLO Ephemeris", 87, 80},
    {"NA", "GLO Almanac", 46, 46},
    {"GT", "GPS-Time", 7, 7},
    {"DP", "Dilutions of precision (GDOP)", 17, 14},
};

std::string lengthened_notice(const LengthenedCase& c) {
  return "\"" + std::string(c.description) + "\" of " + std::to_string(c.body + 1) + " bytes, longer than the " +
         std::to_string(c.known) +
         " known here: receiver firmware newer than the decoder; the known fields are decoded, the rest is skipped";
}

TEST_F(FramingTest, LengthenedRecordsAreTakenWholeAndNoticedOncePerId) {
  std::string stream;
  std::vector<Call> want;
  std::vector<Expected> notices;
  for (const LengthenedCase& c : kLengthened) {
    Body b;
    for (std::size_t i = 0; i < c.body; ++i) b.u8(static_cast<unsigned>(i));
    stream += record(c.id, b) + record(c.id, b);
    want.push_back({c.id, static_cast<std::uint32_t>(c.body), 1});
    want.push_back({c.id, static_cast<std::uint32_t>(c.body), 1});
    notices.push_back({815, ST_INFO, 0, -1, lengthened_notice(c)});
  }
  h.feed(stream);
  EXPECT_TRUE(calls_are(calls(), want));
  EXPECT_TRUE(reports_are(h.log, notices));
  for (std::size_t i = 0; i < h.decoder.calls.size(); ++i)
    EXPECT_EQ(static_cast<unsigned char>(h.decoder.calls[i].body.back()), (h.decoder.calls[i].length - 1) & 0xFF);
  // Once per decoder: the same records again give no further notice.
  h.log.clear();
  h.feed(stream);
  EXPECT_TRUE(reports_are(h.log, {}));
}

TEST_F(FramingTest, LengthenedRecordWithAChecksumWhereTheTableEndsIsRefused) {
  for (const LengthenedCase& c : kLengthened) {
    SCOPED_TRACE(c.id);
    h.log.clear();
    h.decoder.calls.clear();
    // A checksum that is right for the first known - 1 bytes, placed where the
    // table's length would end, and the appended fields after it.
    const std::string head = greis_test::header(c.id, static_cast<unsigned>(c.body + 1));
    const std::string known(c.known - 1, '\x11');
    const std::string appended(c.body - known.size(), '\x22');
    std::string r = "\n" + head + known;
    r.push_back(static_cast<char>(greis_test::checksum(greis_test::header(c.id, c.known) + known)));
    r += appended.substr(1);
    r.push_back('\x33');
    h.feed(r + kEnd);
    EXPECT_TRUE(calls_are(calls(), {{"||", 0, 1}}));
    ASSERT_EQ(h.log.count_message(2006), 1) << h.log.dump();
  }
}

// "SS" holds one base byte and one byte per data set: a one-byte record has
// no room for either and is still accepted (its handler reads nothing).
TEST_F(FramingTest, RecordShorterThanItsBaseHandsNoDataSets) {
  h.feed(record("SS", Body()));
  EXPECT_TRUE(calls_are(calls(), {{"SS", 0, 0}}));
  EXPECT_TRUE(reports_are(h.log, {}));
}

TEST_F(FramingTest, FieldsMissingFromAShortRecordReadAsZero) {
  h.feed(record("GE", Body().zeros(0).text(std::string(122, '\x55'))));
  h.decoder.calls.clear();
  h.feed(record("GE", Body().u8(7)));
  ASSERT_TRUE(calls_are(calls(), {{"GE", 1, 1}}));
  for (int i = 1; i < 122; ++i) ASSERT_EQ(h.decoder.receiveBuffer[i], 0) << i;
}

TEST_F(FramingTest, EpochRecordWithoutOpenEpochIsDroppedSilently) {
  h.feed(record("RC", rc_body(2)));
  EXPECT_TRUE(calls_are(calls(), {}));
  EXPECT_TRUE(reports_are(h.log, {}));
  EXPECT_EQ(h.decoder.receivedMask, 0u);
}

TEST_F(FramingTest, AcceptedRecordAddsItsBits) {
  h.open_epoch();
  h.feed(record("RC", rc_body(2)) + record("GT", Body().u32(0).u16(2000)));
  EXPECT_EQ(h.decoder.receivedMask, 0x10u | 0x3u);
}

TEST_F(FramingTest, HandlerRefusalIsReportedAndAddsNoBit) {
  h.decoder.spy_result = false;
  h.open_epoch();
  h.feed(record("RC", rc_body(2)) + record("RD", Body().u16(2018).u8(11).u8(20).zeros(3)));
  EXPECT_TRUE(calls_are(calls(), {{"RC", 16, 2}, {"RD", 7, 1}}));
  EXPECT_TRUE(reports_are(h.log, {{1013, ST_ERROR, 48, 2007, cst(2007, "C/A  Code Measurement")},
                                  {1031, ST_ERROR, 48, 2007, cst(2007, "Receiver Date")}}));
  EXPECT_EQ(h.decoder.receivedMask, 0u);
}

// "r1" then "1R": the same measurement twice discards the epoch, and the rest
// of its measurement records are dropped until a time record opens the next.
TEST_F(FramingTest, SecondRecordOfOneMeasurementDiscardsTheEpoch) {
  h.open_epoch();
  h.decoder.receivedMask = 0x3 | 0x4;
  Body r1;
  r1.i32(0).i32(0);
  Body delta;
  delta.f32(0).f32(0);
  h.feed(record("rc", r1) + record("r1", r1) + record("1R", delta) + record("R2", rc_body(2)));
  EXPECT_TRUE(calls_are(calls(), {{"rc", 8, 2}, {"r1", 8, 2}}));
  EXPECT_TRUE(reports_are(
      h.log, {{999, ST_ERROR, -1, -1, "Receiving \"L1P-Code\"-Record twice for this epoch, epoch not valid!"}}));
  EXPECT_EQ(h.decoder.currentEpoch, nullptr);
  // Bits 0 to 3 stay, the epoch's measurement bits are gone.
  EXPECT_EQ(h.decoder.receivedMask, 0x7u);
  // The pool got the epoch back: all of it can be taken again.
  std::vector<EPO_DATA*> taken;
  while (EPO_DATA* e = h.decoder.Malloc_Obs(24)) taken.push_back(e);
  EXPECT_EQ(taken.size(), static_cast<std::size_t>(Obs_Server::kCapacity));
  for (EPO_DATA*& e : taken) h.decoder.Free_Obs(e);
}

TEST_F(FramingTest, UnknownStateIsReportedOnBothMessages) {
  h.decoder.parseState = 99;
  h.decoder.Send(h.source, CL_MAY_REQUEST);
  h.decoder.parseState = 2;
  h.decoder.Send(h.source, CL_DATA_READY);
  EXPECT_TRUE(reports_are(h.log, {{849, ST_ERROR, 36, 215, cst(215, 99)}, {1040, ST_WARNING, 36, 215, cst(215, 2)}}));
  EXPECT_EQ(h.decoder.parseState, JAVAD_Base::SEEK_LINE);
}

TEST_F(FramingTest, StateTwoOnRequestAsksForOneByte) {
  h.decoder.parseState = 2;
  h.decoder.Send(h.source, CL_MAY_REQUEST);
  h.decoder.parseState = -1;
  h.decoder.Send(h.source, CL_MAY_REQUEST);
  EXPECT_TRUE(reports_are(h.log, {{849, ST_ERROR, 36, 215, cst(215, -1)}}));
}

TEST_F(FramingTest, MissingRowIsAnInternalFault) {
  h.decoder.parseState = JAVAD_Base::READ_BODY;
  h.decoder.currentEntry = nullptr;
  h.decoder.Send(h.source, CL_MAY_REQUEST);
  EXPECT_EQ(h.decoder.parseState, JAVAD_Base::SEEK_LINE);
  h.decoder.parseState = JAVAD_Base::READ_BODY;
  h.decoder.recordLength = 0;
  h.decoder.Send(h.source, CL_DATA_READY);
  EXPECT_TRUE(reports_are(h.log, {{788, ST_CRITICAL, 36, -1, "INTERNAL: act_data_struct==NULL after decoding size"},
                                  {940, ST_CRITICAL, 36, -1, "INTERNAL: act_data_struct==NULL after receiving data"}}));
}

TEST_F(FramingTest, LengthBeyondTheReceiveBufferIsRefused) {
  h.decoder.parseState = JAVAD_Base::READ_BODY;
  h.decoder.currentEntry = JAVAD_Base::Find_Command("RE");
  h.decoder.recordLength = 4097;
  h.decoder.Send(h.source, CL_MAY_REQUEST);
  EXPECT_TRUE(reports_are(h.log, {{796, ST_CRITICAL, 36, 2016, cst(2016, "Receiver Reply", 4097u, 4096)}}));
  EXPECT_EQ(h.decoder.parseState, JAVAD_Base::SEEK_LINE);
}

TEST_F(FramingTest, OtherStreamMessagesGoToTheDecoderBase) {
  // 40 is answered by the decoder base (Idle), not by the framing.
  h.decoder.parseState = JAVAD_Base::READ_ID;
  h.decoder.Send(h.source, CL_MESG_40);
  EXPECT_EQ(h.decoder.parseState, JAVAD_Base::READ_ID);
  EXPECT_TRUE(reports_are(h.log, {}));
}

// ----------------------------------------------------------- message format

class MessageFormatTest : public ::testing::Test {
 protected:
  Harness<> h;
};

TEST_F(MessageFormatTest, ReportsTheFourFieldsAndChecksNothing) {
  h.feed("\nMF009JP010109F\n");
  EXPECT_TRUE(reports_are(h.log, {{2459, ST_INFO, 0, -1, "MessageFormat => 'JP'     <=> 'JP'"},
                                  {2460, ST_INFO, 0, -1, "MessageFormat => majorVer <=> '01'"},
                                  {2461, ST_INFO, 0, -1, "MessageFormat => minorVer <=> '01'"},
                                  {2462, ST_INFO, 0, -1, "MessageFormat => order    <=> 0"}}));
}

TEST_F(MessageFormatTest, LowerCaseChecksumDigitsAreRead) {
  h.feed("\nMF009JP010109f\n");
  EXPECT_EQ(h.log.size(), 4u) << h.log.dump();
}

TEST_F(MessageFormatTest, WrongChecksumCharactersAreRejected) {
  h.feed("\nMF009JP010109E\n");
  EXPECT_TRUE(reports_are(h.log, {{981, ST_ERROR, 43, 2006, cst(2006, 0x9F, 0x9E, "Messages Format and Identifier")}}));
}

// The two checksum characters are read as a hexadecimal number the way
// strtoul reads them, also when they are not two digits: the received value
// in the mismatch report shows what was read.
TEST(MessageFormatChecksum, CharactersAreReadAsStrtoulReadsThem) {
  struct Case {
    const char* characters;
    unsigned received;
  };
  const Case cases[] = {
      {"9e", 0x9E}, {"0f", 0x0F}, {" F", 0x0F}, {"+A", 0x0A}, {"-1", 0xFF}, {"0x", 0x00}, {"G1", 0x00}, {"1G", 0x01},
  };
  for (const Case& c : cases) {
    Harness<> h;
    h.feed(std::string("\nMF009JP01010") + c.characters + "\n");
    EXPECT_TRUE(
        reports_are(h.log, {{981, ST_ERROR, 43, 2006, cst(2006, 0x9F, c.received, "Messages Format and Identifier")}}))
        << "checksum characters \"" << c.characters << "\"";
  }
}

}  // namespace
}  // namespace core_test
