// Met text and sentence parsing, and the met client's blocks at the host.
#include "blocks/MetClient.h"
#include "blocks/met_sentence.h"

#include "hostapi/SOArchive.h"
#include "platform/kernel/servers.h"
#include "plugin/host_harness.h"
#include "plugin/stub_raw_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Seconds in a week, 7 * 86400, used to build the expected absolute times.
constexpr double kWeek = 604800.0;

// The week goes in as an argument and the text supplies only the seconds. When ok is false, the
// time and both texts are not compared.
struct SplitCase {
  const char* name;
  const char* text;
  long week;
  bool ok;
  double time;
  const char* first;
  const char* second;
};

// The rows pin these rules: two separators are required, each of the three parts needs at least
// two characters, and the seconds must be a finite number. So "5|ab|cd" fails on its one-character
// seconds while "10|ab|cd|ef" passes, with everything after the second bar kept as "cd|ef".
const SplitCase kSplitCases[] = {
    {"weather text", "3600.5|$PASHS,XDR,P,0.950,B,P1,C,21.5,C,T1,H,45.0|x1", 1200, true, 1200 * kWeek + 3600.5,
     "$PASHS,XDR,P,0.950,B,P1,C,21.5,C,T1,H,45.0", "x1"},
    {"third part keeps later bars", "10|ab|cd|ef", 0, true, 10.0, "ab", "cd|ef"},
    {"first text of one character", "10|x|ab", 5, false, 0, "", ""},
    {"second text of one character", "10|$1.0,2.0|a", 5, false, 0, "", ""},
    {"seconds of one character", "5|ab|cd", 5, false, 0, "", ""},
    {"empty second text", "10|ab|", 5, false, 0, "", ""},
    {"one separator", "10|abcdef", 5, false, 0, "", ""},
    {"no separator", "1234567", 5, false, 0, "", ""},
    {"empty text", "", 5, false, 0, "", ""},
    {"seconds not a number", "xx|ab|cd", 5, false, 0, "", ""},
    {"seconds overflow to infinity", "1e999|ab|cd", 5, false, 0, "", ""},
    {"seconds not finite", "nan|ab|cd", 5, false, 0, "", ""},
    {"huge but finite seconds", "1e300|ab|cd", 5, true, 5 * kWeek + 1e300, "ab", "cd"},
};

TEST(MetText, SplitsIntoTimeAndTwoTexts) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    met::MetTextParts parts;
    // The second argument is the capacity of the array, here including the terminator.
    const bool ok = met::split_met_text(c.text, std::strlen(c.text) + 1, c.week, parts);
    ASSERT_EQ(ok, c.ok);
    if (!ok) continue;
    EXPECT_DOUBLE_EQ(parts.time, c.time);
    EXPECT_EQ(parts.first, c.first);
    EXPECT_EQ(parts.second, c.second);
  }
}

// The capacity of 100 is deliberately not zero: the null pointer alone must lead to the refusal.
TEST(MetText, NullTextGivesNoParts) {
  met::MetTextParts parts;
  EXPECT_FALSE(met::split_met_text(nullptr, 100, 1, parts));
}

// A text that fills its whole array without a terminator is read up to the
// array's end and no further: the bytes after it never become part 3.
TEST(MetText, UnterminatedTextStopsAtItsCapacity) {
  // The first eight characters are "10|ab|cd"; X and Y stand for foreign bytes directly behind the
  // capacity.
  const char buffer[] = {'1', '0', '|', 'a', 'b', '|', 'c', 'd', 'X', 'Y'};
  met::MetTextParts parts;
  ASSERT_TRUE(met::split_met_text(buffer, 8, 0, parts));
  EXPECT_EQ(parts.second, "cd");
  // Cut before the second separator: no block.
  EXPECT_FALSE(met::split_met_text(buffer, 5, 0, parts));
}

// The meaning of a and b depends on the kind, and c counts only for weather. For None no value is
// compared.
struct SentenceCase {
  const char* name;
  const char* text;
  met::SentenceKind kind;
  double a;  // temperature or tilt x
  double b;  // humidity or tilt y
  double c;  // pressure
};

using K = met::SentenceKind;
// Weather pressure arrives in bar and is scaled by 1000, so 0.950 becomes 950 hPa, and 1e306
// becomes 1e309, which exceeds a double and spoils the whole sentence. The tilt forms differ in
// order: "A,1.5,D,N,A,-2.0" gives y = 1.5 and then x = -2.0, "$P0.5R0.25" gives y before x too,
// but the plain pair "$1.0,2.0" gives x first.
const SentenceCase kSentenceCases[] = {
    {"weather, bar to hPa", "$PASHS,XDR,P,0.950,B,P1,C,21.5,C,T1,H,45.0", K::Weather, 21.5, 45.0, 950.0},
    {"weather after a prefix", "junk$PASHS,XDR,P,1.013,B,xx,C,-3.25,C,yy,H,80", K::Weather, -3.25, 80.0, 1013.0},
    {"tilt, north-south first", "$PASHS,XDR,A,1.5,D,N,A,-2.0", K::Tilt, -2.0, 1.5, 0},
    {"tilt, P R form", "$P0.5R0.25", K::Tilt, 0.25, 0.5, 0},
    {"tilt, YXXDR form", "$YXXDR,A,-0.75,D,N,A,3.5", K::Tilt, 3.5, -0.75, 0},
    {"tilt, plain pair east-west first", "$1.0,2.0", K::Tilt, 1.0, 2.0, 0},
    // A weather sentence with a missing humidity falls through the tilt forms;
    // none converts two values from "$PASHS,XDR,P,...".
    {"weather without humidity", "$PASHS,XDR,P,0.950,B,P1,C,21.5,C,T1", K::None, 0, 0, 0},
    // An empty skipped field converts nothing.
    {"weather with an empty skipped field", "$PASHS,XDR,P,0.950,B,,C,21.5,C,T1,H,45.0", K::None, 0, 0, 0},
    {"no form converts two values", "$ABC,1", K::None, 0, 0, 0},
    {"no marker", "hello, world", K::None, 0, 0, 0},
    {"empty", "", K::None, 0, 0, 0},
    {"tilt overflowing to infinity", "$1e999,2.0", K::None, 0, 0, 0},
    {"weather pressure overflowing once scaled", "$PASHS,XDR,P,1e306,B,P1,C,21.5,C,T1,H,45.0", K::None, 0, 0, 0},
    {"a huge tilt digit string", "$1000000000000000000000000000000000000000000000000,2", K::Tilt, 1e48, 2.0, 0},
};

TEST(MetSentence, RecognisesEachFormInOrder) {
  for (const SentenceCase& c : kSentenceCases) {
    SCOPED_TRACE(c.name);
    const met::MetSentence s = met::parse_met_sentence(c.text);
    // The kind is asserted first because it decides which fields hold values worth comparing.
    ASSERT_EQ(static_cast<int>(s.kind), static_cast<int>(c.kind));
    if (c.kind == K::Weather) {
      EXPECT_DOUBLE_EQ(s.temperature, c.a);
      EXPECT_DOUBLE_EQ(s.humidity, c.b);
      EXPECT_DOUBLE_EQ(s.pressure, c.c);
    } else if (c.kind == K::Tilt) {
      EXPECT_DOUBLE_EQ(s.tilt_x, c.a);
      EXPECT_DOUBLE_EQ(s.tilt_y, c.b);
    }
  }
}

// ------------------------------------------------------- the met client

using greis_test::BlockWindow;
using greis_test::CountingHostApp;
using greis_test::StubRawDecoder;

// Names Object and Client_Server in its own initialiser list because they are virtual bases, which
// the most derived class must construct.
struct TestMetServer : Met_Server {
  TestMetServer() : Object("test met"), Client_Server("test met"), Met_Server("test met") {}
};

// What the host saw of one block.
struct Seen {
  std::string name;
  double rsec = 0, sec = 0;
  std::string first, second;
  double temperature = 0, humidity = 0, pressure = 0, rtime = 0;
  double x = 0, y = 0;
  int status = 0;
};

// Drives the whole path: a record sent by the server reaches the client, the client hands blocks
// to the window, and pumping the window passes them to the visitor, which notes them in seen. The
// client is declared after the window and the raw decoder because it is built from their
// addresses.
class MetClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Connect(&client));
    // Copies the values out instead of keeping the block, so the tests can read them after the
    // pump. Fields that a block's type does not offer keep their zero or empty defaults.
    window.visitor = [this](ADataBlock& b, QzRawDecoder* sender) {
      EXPECT_EQ(sender, &raw);
      Seen s;
      s.name = b.RefCountName().str();
      s.rsec = b.RSec();
      s.sec = b.Sec();
      s.status = b.GetStatus();
      if (auto* m = dynamic_cast<AMetTiltData*>(&b)) {
        s.first = m->FirstText().str();
        s.second = m->SecondText().str();
      }
      if (auto* w = dynamic_cast<AWeatherData*>(&b)) {
        s.temperature = w->Temperatur();
        s.humidity = w->Humidity();
        s.pressure = w->Pressure();
        s.rtime = w->Rtime();
      }
      if (auto* t = dynamic_cast<ATiltData*>(&b)) {
        s.x = t->Tilt_X_EastWest();
        s.y = t->Tilt_Y_NorthSouth();
      }
      seen.push_back(s);
    };
  }
  // The client is declared after the server and so is destroyed before it; disconnecting here
  // keeps the server from holding a pointer to a dead client.
  void TearDown() override { server.Disconnect(); }

  // Sends a met record whose text array holds exactly these bytes (the rest
  // zero) and pumps the window.
  void send(int week, const std::string& text) {
    Met_Data* r = server.Malloc_Met();
    // A failed assertion leaves only this helper, and the calling test carries on.
    ASSERT_NE(r, nullptr);
    r->week = week;
    // A text as long as the array is allowed, which leaves no room for a terminator; one test
    // below relies on that.
    ASSERT_LE(text.size(), sizeof r->text);
    std::memcpy(r->text, text.data(), text.size());
    server.Send_Met(r);
    window.pump();
  }

  CountingHostApp app;
  BlockWindow window;
  StubRawDecoder raw;
  TestMetServer server;
  MetClient client{&window, &raw};
  std::vector<Seen> seen;
};

TEST_F(MetClientTest, WeatherSentenceGivesTheTextBlockThenTheWeatherBlock) {
  send(1200, "3600.5|$PASHS,XDR,P,0.950,B,P1,C,21.5,C,T1,H,45.0|x1");
  ASSERT_EQ(seen.size(), 2u);
  const double t = 1200 * kWeek + 3600.5;
  EXPECT_EQ(seen[0].name, "MetTiltData");
  EXPECT_EQ(seen[0].first, "$PASHS,XDR,P,0.950,B,P1,C,21.5,C,T1,H,45.0");
  EXPECT_EQ(seen[0].second, "x1");
  EXPECT_DOUBLE_EQ(seen[0].rsec, t);
  EXPECT_EQ(seen[1].name, "WeatherData");
  EXPECT_DOUBLE_EQ(seen[1].temperature, 21.5);
  EXPECT_DOUBLE_EQ(seen[1].humidity, 45.0);
  EXPECT_DOUBLE_EQ(seen[1].pressure, 950.0);
  EXPECT_DOUBLE_EQ(seen[1].rtime, t);
  EXPECT_DOUBLE_EQ(seen[1].rsec, t);
  EXPECT_DOUBLE_EQ(seen[1].sec, 3600.5);
  // The status a weather block has from its construction; a default-constructed one is checked for
  // the same value further down.
  EXPECT_EQ(seen[1].status, 4370);
  // The record has gone back to the server's pool.
  EXPECT_EQ(server.InUse(), 0);
}

// Shows the two stages separately. "10|$ABC,1|ab" splits but holds no readable sentence, so only
// the text block comes out; "10|x|ab" already fails to split and gives nothing. The x and y
// columns matter only where two blocks are expected.
TEST_F(MetClientTest, EachTextGivesItsBlocks) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    double x, y;
  } cases[] = {
      {"10|$PASHS,XDR,A,1.5,D,N,A,-2.0|ab", {"MetTiltData", "TiltData"}, -2.0, 1.5},
      {"10|$P0.5R0.25|ab", {"MetTiltData", "TiltData"}, 0.25, 0.5},
      {"10|$1.0,2.0|ab", {"MetTiltData", "TiltData"}, 1.0, 2.0},
      {"10|$ABC,1|ab", {"MetTiltData"}, 0, 0},
      {"10|x|ab", {}, 0, 0},
      {"10|$1.0,2.0|a", {}, 0, 0},
      {"no separators at all", {}, 0, 0},
      {"", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Emptied for each case, since the visitor keeps appending.
    seen.clear();
    send(5, c.text);
    std::vector<std::string> names;
    for (const Seen& s : seen) names.push_back(s.name);
    EXPECT_EQ(names, c.names);
    if (c.names.size() == 2) {
      EXPECT_DOUBLE_EQ(seen[1].x, c.x);
      EXPECT_DOUBLE_EQ(seen[1].y, c.y);
      EXPECT_EQ(seen[1].status, 4379);
      // The tilt block takes its time from the text: 5 * 604800 + 10 = 3024010.
      EXPECT_DOUBLE_EQ(seen[1].rsec, 5 * kWeek + 10.0);
    }
  }
  // Checked after all cases, so texts that were turned down must have returned their records as
  // well.
  EXPECT_EQ(server.InUse(), 0);
  EXPECT_TRUE(app.balanced());
}

// A text that fills the record's whole text array, without a terminator: read
// up to the array's end, never past it.
TEST_F(MetClientTest, TextWithoutTerminatorIsReadToTheEndOfItsArray) {
  // This prefix is 12 characters long, which is where the 12 in the expected length of the second
  // text comes from.
  std::string text = "10|$1.5,2.5|";
  text += std::string(Met_Data::kTextSize - text.size(), 'z');
  ASSERT_EQ(text.size(), static_cast<std::size_t>(Met_Data::kTextSize));
  send(7, text);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second, std::string(Met_Data::kTextSize - 12, 'z'));
  EXPECT_DOUBLE_EQ(seen[1].x, 1.5);
}

// The place of the overflow decides what is lost: without a usable time no block can be made,
// while an unusable tilt costs only the second block.
TEST_F(MetClientTest, HugeNumbersGiveAClearOutcome) {
  send(7, "1e999|$1.0,2.0|ab");  // seconds overflow: no block at all
  EXPECT_TRUE(seen.empty());
  send(7, "10|$1e999,2.0|ab");  // a tilt that overflows: the text block only
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "MetTiltData");
  seen.clear();
  const std::string digits(320, '9');
  send(7, "10|$" + digits + ",1|ab");  // about 1e320: no tilt either
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "MetTiltData");
}

// The blocks are still created when the target has no window; the balance check proves that they
// are then released and not leaked.
TEST_F(MetClientTest, WithoutAWindowBothBlocksAreReleased) {
  window.answer_window = false;
  send(1, "10|$1.0,2.0|ab");
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(app.created("MetTiltData"), 1);
  EXPECT_EQ(app.created("TiltData"), 1);
  EXPECT_TRUE(app.balanced());
  EXPECT_EQ(server.InUse(), 0);
}

// Calls the client's Send directly to see its answers. CL_DATA_READY is answered with true
// although no record is waiting.
TEST_F(MetClientTest, NotificationAnswers) {
  EXPECT_TRUE(client.Send(server, CL_MAY_REQUEST));
  EXPECT_FALSE(client.Send(server, CL_REFUSED));
  EXPECT_TRUE(client.Send(server, CL_PROBE_MET));
  EXPECT_TRUE(client.Send(server, CL_DATA_READY));
  EXPECT_STREQ(client.GetName(), "MetClient");
}

TEST(MetBlocks, ParseMetSentenceUsesTheFirstTextAndTheBlockTime) {
  CountingHostApp app;
  // Both texts hold a readable tilt, so the result shows which one was used: "$P1R2" gives x = 2
  // and y = 1, whereas "$3,4" would give 3 and 4.
  MetTiltData* met = ParseMetText("3600|$P1R2|$3,4", 100);
  ASSERT_NE(met, nullptr);
  ADataBlock* decoded = ParseMetSentence(met);
  auto* tilt = dynamic_cast<TiltData*>(decoded);
  ASSERT_NE(tilt, nullptr);
  EXPECT_DOUBLE_EQ(tilt->Tilt_X_EastWest(), 2.0);
  EXPECT_DOUBLE_EQ(tilt->Tilt_Y_NorthSouth(), 1.0);
  EXPECT_DOUBLE_EQ(tilt->RSec(), 100 * kWeek + 3600.0);
  // Null input gives null output in both functions, so a failed first step can be passed straight
  // on to the second.
  EXPECT_EQ(ParseMetSentence(nullptr), nullptr);
  EXPECT_EQ(ParseMetText(nullptr, 3), nullptr);
  // The decoded block is separate from the text block, and each needs its own Release.
  decoded->Release();
  met->Release();
  EXPECT_TRUE(app.balanced());
}

// Runs the same checks on both block kinds through their common base. They serialise to nothing
// and report size 0. A clone takes over the time and the station number but starts again with the
// constructor's status.
TEST(MetBlocks, OperationsOfWeatherAndTiltBlocks) {
  CountingHostApp app;
  WeatherData* w = new WeatherData(2 * kWeek + 30.0, 21.5, 45.0, 950.0);
  TiltData* t = new TiltData(3 * kWeek + 40.0, -2.0, 1.5);
  EXPECT_EQ(app.created("WeatherData"), 1);
  EXPECT_EQ(app.created("TiltData"), 1);
  for (ADataBlock* b : {static_cast<ADataBlock*>(w), static_cast<ADataBlock*>(t)}) {
    SCOPED_TRACE(b->RefCountName().str());
    // Read before it is changed to 7, as the clone is compared with this original value.
    const int status = b->GetStatus();
    // The two setters answer differently: SetStatus returns 0, SetStationID the number just set.
    EXPECT_EQ(b->SetStatus(7), 0);
    EXPECT_EQ(b->GetStatus(), 7);
    EXPECT_EQ(b->SetStationID(12), 12);
    EXPECT_EQ(b->GetStationID(), 12);
    SOArchive archive;
    EXPECT_EQ(b->Serialize(archive), 0);
    EXPECT_TRUE(archive.bytes().empty());
    EXPECT_EQ(b->BinarySize(), 0);
    auto* copy = dynamic_cast<ADataBlock*>(b->Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetStatus(), status);  // the constructor's status, not 7
    EXPECT_EQ(copy->GetStationID(), 12);
    EXPECT_DOUBLE_EQ(copy->RSec(), b->RSec());
    EXPECT_EQ(copy->Delete(), 1);
  }
  EXPECT_DOUBLE_EQ(w->Sec(), 30.0);
  EXPECT_DOUBLE_EQ(w->Rtime(), 2 * kWeek + 30.0);
  EXPECT_DOUBLE_EQ(t->Sec(), 40.0);
  w->Release();
  // Ended with Delete where the weather block used Release, so the balance check covers both ways.
  EXPECT_EQ(t->Delete(), 1);
  // Default construction sets the same status as the full constructors and leaves the values at
  // zero.
  WeatherData* empty_weather = new WeatherData();
  TiltData* empty_tilt = new TiltData();
  EXPECT_EQ(empty_weather->GetStatus(), 4370);
  EXPECT_EQ(empty_tilt->GetStatus(), 4379);
  EXPECT_DOUBLE_EQ(empty_weather->Pressure(), 0.0);
  EXPECT_DOUBLE_EQ(empty_tilt->RSec(), 0.0);
  empty_weather->Release();
  empty_tilt->Release();
  EXPECT_TRUE(app.balanced());
}

}  // namespace
