// The two receiver variants: names, decoder numbers, required records, the
// observation types they state and the output lists they switch on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/decode/framing_fixture.h"
#include "tests/support/case_names.h"

namespace core_test {
namespace {

// Compares two receiver variants that share the required mask and capability bits but differ in
// name, number, output list and a wait before the list is switched on. The state tests construct
// decoders and read them directly. The output tests set sampleInterval on a decoder inside a
// Harness, call Get_Data and compare the complete text that reached the port. The interval has to
// be set first, since without it Get_Data returns false and sends nothing.
constexpr std::uint32_t kRequired = 0x91C73;

TEST(Variants, ConstructedOnTheHeapWithTheirNamesAndNumbers) {
  Reports log;
  JAVAD* full = JAVAD::Construct();
  JAVAD_9600* slow = JAVAD_9600::Construct();
  ASSERT_NE(full, nullptr);
  ASSERT_NE(slow, nullptr);
  EXPECT_STREQ(full->GetName(), "JAVAD");
  EXPECT_STREQ(slow->GetName(), "JAVAD_9600");
  EXPECT_STREQ(JAVAD::ClassName(), "JAVAD");
  EXPECT_STREQ(JAVAD_9600::ClassName(), "JAVAD_9600");
  EXPECT_EQ(static_cast<int>(full->number), 80);
  EXPECT_EQ(static_cast<int>(slow->number), 81);
  EXPECT_EQ(full->max_Sats(), 24);
  EXPECT_TRUE(full->IsValid());
  EXPECT_TRUE(slow->IsValid());
  // Construct returned raw pointers, so the test has to give both objects back itself.
  Object::Destruct(full);
  Object::Destruct(slow);
}

template <class D>
void expect_variant_state(const char* name) {
  // Declared before the decoder and therefore destroyed after it, so it is still there while the
  // decoder is taken down.
  Reports log;
  D decoder;
  // Both variants run through these same lines; the trace adds the variant's name to a failure.
  SCOPED_TRACE(name);
  EXPECT_STREQ(decoder.GetName(), name);
  EXPECT_EQ(decoder.requiredMask, kRequired);
  // Code and phase on all three bands, GPS and GLONASS; no Doppler, RTCM, met data.
  EXPECT_TRUE(decoder.has_CA_Code() && decoder.has_P1_Code() && decoder.has_P2_Code());
  EXPECT_TRUE(decoder.has_CA_Phase() && decoder.has_P1_Phase() && decoder.has_P2_Phase());
  EXPECT_FALSE(decoder.has_CA_Doppler());
  EXPECT_FALSE(decoder.has_RTCM() || decoder.has_Met() || decoder.Generates_RTCM());
  EXPECT_TRUE(decoder.GPS() && decoder.GLONASS());
  // 0x7 for code, 0x70 for phase and 0x60000 for GPS and GLONASS. The exact value also covers the
  // P1 and P2 Doppler bits, 9 and 10, which have no query of their own.
  EXPECT_EQ(static_cast<unsigned long>(decoder.Get_Code_Phase_Value()), 0x60077ul);
  EXPECT_EQ(decoder.has_min_inter(), 100ul);
}

TEST(Variants, RequireTheSameRecordsAndStateTheSameTypes) {
  expect_variant_state<CoreJavad>("JAVAD");
  expect_variant_state<CoreJavad9600>("JAVAD_9600");
}

TEST(Variants, AnswerToTheirOwnAndTheirBasesNames) {
  Reports log;
  CoreJavad full;
  CoreJavad9600 slow;
  struct Case {
    const char* name;
    bool full;
    bool slow;
  };
  // The last three rows are near misses: a name must match in full and in case, so neither "javad"
  // nor the shortened "JAVAD_960" counts. Neither variant answers to the other's name.
  const Case cases[] = {
      {"JAVAD", true, false},
      {"JAVAD_9600", false, true},
      {"JAVAD_Base", true, true},
      {"GPS and GLONASS Decoder", true, true},
      {"Decoder Basisklasse", true, true},
      {"Command-Server for Receiver", true, true},
      {"Code_Phase", true, true},
      {"javad", false, false},
      {"JAVAD_960", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(full.IsInheritedFrom(c.name), c.full) << c.name;
    EXPECT_EQ(slow.IsInheritedFrom(c.name), c.slow) << c.name;
  }
  // A null name is a permitted argument and matches nothing.
  EXPECT_FALSE(full.IsInheritedFrom(nullptr));
}

const char* const kFullList =
    "em,,/msg/jps/{RT,RD:%.1f,SI,NN,rc,r1,r2,pc,p1,p2,DC,D1,D2,EC,E2,EL,AZ,PO,TC,ET,JP:3600,MF:3600,PM:3600,UO,IO,GE,"
    "NE,GA,NA}:%.1f";
// Leaves out DC, D1, D2, EL, AZ and PO; the remaining records keep the order of the full list.
const char* const kSlowList =
    "em,,/msg/jps/{RT,RD:%.1f,SI,NN,rc,r1,r2,pc,p1,p2,EC,E2,TC,ET,JP:3600,MF:3600,PM:3600,UO,IO,GE,NE,GA,NA}:%.1f";

// The first placeholder is the RD interval and the second the interval of the whole list, so the
// date goes first: 5.0 and 1.0 give "RD:5.0" and a closing "}:1.0".
std::string list(const char* format, double date, double interval) {
  char text[400];
  std::snprintf(text, sizeof text, format, date, interval);
  return text;
}

// At 0.5 s the date follows at 2.5 s, at 5 s it stays at 10 s and at 30 s it takes the 30 s
// itself. The 2 s case is where five times the interval and the fixed 10 s meet.
struct OutputCase {
  double interval;
  double date;  // the date interval the list must carry
};
// GoogleTest finds this through the argument's namespace, so it has to stay in the same one as
// OutputCase.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << "interval " << c.interval << " s"; }

class OutputList : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputList, FullVariantSwitchesOnItsList) {
  Harness<CoreJavad> h;
  h.decoder.sampleInterval = GetParam().interval;
  EXPECT_TRUE(h.decoder.Get_Data());
  // Equality over the whole port text fixes the order and numbering of the two commands and shows
  // that nothing else was sent.
  EXPECT_EQ(h.port.Text(),
            command_line(1, "dm,,/msg/jps") + command_line(2, list(kFullList, GetParam().date, GetParam().interval)));
  EXPECT_TRUE(h.decoder.sleeps.empty());
}

TEST_P(OutputList, SlowVariantWaitsThenSwitchesOnItsShorterList) {
  Harness<CoreJavad9600> h;
  h.decoder.sampleInterval = GetParam().interval;
  EXPECT_TRUE(h.decoder.Get_Data());
  EXPECT_EQ(h.port.Text(),
            command_line(1, "dm,,/msg/jps") + command_line(2, list(kSlowList, GetParam().date, GetParam().interval)));
  // Exactly one wait, of 50; the full variant records none.
  EXPECT_EQ(h.decoder.sleeps, std::vector<unsigned long>{50});
}

// The date comes five times as slowly as the epochs below 2 s, otherwise every
// 10 s, or at the epoch interval when that is longer.
INSTANTIATE_TEST_SUITE_P(Intervals, OutputList,
                         ::testing::Values(OutputCase{1.0, 5.0}, OutputCase{0.5, 2.5}, OutputCase{0.1, 0.5},
                                           OutputCase{2.0, 10.0}, OutputCase{5.0, 10.0}, OutputCase{10.0, 10.0},
                                           OutputCase{30.0, 30.0}),
                         greis_test::CaseName());

TEST(Variants, WithoutSampleRateNothingIsSwitchedOn) {
  Harness<CoreJavad> full;
  Harness<CoreJavad9600> slow;
  EXPECT_FALSE(full.decoder.Get_Data());
  EXPECT_FALSE(slow.decoder.Get_Data());
  // Not even the "dm" command goes out, so whatever the receiver was already sending is left
  // alone.
  EXPECT_EQ(full.port.Text(), "");
  EXPECT_EQ(slow.port.Text(), "");
  EXPECT_TRUE(slow.decoder.sleeps.empty());
}

TEST(Variants, ListTextsFitOneCommandLine) {
  // The full list at the longest intervals still goes out whole.
  Harness<CoreJavad> h;
  // Both numbers become 86400.0, as the date takes the epoch interval once that exceeds 10 s. Each
  // is seven characters instead of the three of "1.0", so the list grows by eight.
  h.decoder.sampleInterval = 86400.0;
  EXPECT_TRUE(h.decoder.Get_Data());
  // The "@" that follows the list in the command is part of the search, so a list cut short at its
  // end would not be found.
  EXPECT_NE(h.port.Text().find(list(kFullList, 86400.0, 86400.0) + "@"), std::string::npos);
}

}  // namespace
}  // namespace core_test
