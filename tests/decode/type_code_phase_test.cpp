// Type_Code_Phase: one bit per capability, queries and setters, the long
// constructor's flags (lowest bit only), name and inheritance.
#include "decode/Type_Code_Phase.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks a record that packs its capabilities into one bit mask and keeps the number read by
// has_min_inter beside it. Records are built with the short and long constructors, the setters and
// the heap factories, then read back both as the raw mask and through the single-bit queries, so a
// bit and its query must agree. The tables spell out bit positions instead of taking them from the
// class, so moving a bit there fails here. Each test builds its own records, and no state passes
// between tests.
TEST(TypeCodePhase, NameOnlyRecordAnswersFalseEverywhere) {
  const Type_Code_Phase t("record");
  EXPECT_EQ(t.Get_Code_Phase_Value(), 0u);
  EXPECT_EQ(t.has_min_inter(), 0u);
  EXPECT_FALSE(t.has_CA_Code());
  EXPECT_FALSE(t.has_P1_Code());
  EXPECT_FALSE(t.has_P2_Code());
  EXPECT_FALSE(t.has_CA_Phase());
  EXPECT_FALSE(t.has_P1_Phase());
  EXPECT_FALSE(t.has_P2_Phase());
  EXPECT_FALSE(t.has_CA_Doppler());
  EXPECT_FALSE(t.has_RTCM());
  EXPECT_FALSE(t.has_Met());
  EXPECT_FALSE(t.GPS());
  EXPECT_FALSE(t.GLONASS());
  EXPECT_FALSE(t.Generates_RTCM());
  EXPECT_STREQ(t.GetName(), "record");
}

// Each flag of the long constructor on its own: the bit it sets and the query
// that shows it (none for the P1 and P2 Doppler flags).
TEST(TypeCodePhase, LongConstructorFlagBits) {
  struct Case {
    int flag;  // position in the constructor's flag list
    unsigned bit;
    bool (Type_Code_Phase::*query)() const;
  };
  // Position and bit part ways after flag 2, because the mask skips bits 3, 7, 11 to 13 and 16:
  // flag 3 lands in bit 4, flag 9 in bit 14 and flag 11 in bit 17.
  const Case cases[] = {
      {0, 0, &Type_Code_Phase::has_CA_Code},
      {1, 1, &Type_Code_Phase::has_P1_Code},
      {2, 2, &Type_Code_Phase::has_P2_Code},
      {3, 4, &Type_Code_Phase::has_CA_Phase},
      {4, 5, &Type_Code_Phase::has_P1_Phase},
      {5, 6, &Type_Code_Phase::has_P2_Phase},
      {6, 8, &Type_Code_Phase::has_CA_Doppler},
      {7, 9, nullptr},
      {8, 10, nullptr},
      {9, 14, &Type_Code_Phase::has_RTCM},
      {10, 15, &Type_Code_Phase::has_Met},
      {11, 17, &Type_Code_Phase::GPS},
      {12, 18, &Type_Code_Phase::GLONASS},
      {13, 19, &Type_Code_Phase::Generates_RTCM},
  };
  for (const auto& c : cases) {
    // Zeroed again for each case, so exactly one flag is on; a leftover from the previous round
    // would add a second bit to the mask.
    int f[14] = {};
    f[c.flag] = 1;
    const Type_Code_Phase t("t", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12], f[13],
                            7);
    // Comparing the whole mask also shows that no neighbouring bit was set. Flag 9, for example,
    // must give exactly 0x4000.
    EXPECT_EQ(t.Get_Code_Phase_Value(), 1u << c.bit) << "flag " << c.flag;
    if (c.query != nullptr) {
      EXPECT_TRUE((t.*c.query)()) << "flag " << c.flag;
    }
    // The 7 passed last would fill bits 0 to 2 if it leaked into the mask, so the exact comparison
    // above also guards against mixing the two values.
    EXPECT_EQ(t.has_min_inter(), 7u);

    // Only the lowest bit of a flag counts: 2 sets nothing, 3 sets the bit.
    f[c.flag] = 2;
    const Type_Code_Phase two("t", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12],
                              f[13], 0);
    EXPECT_EQ(two.Get_Code_Phase_Value(), 0u) << "flag " << c.flag;
    f[c.flag] = 3;
    const Type_Code_Phase three("t", f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12],
                                f[13], 0);
    EXPECT_EQ(three.Get_Code_Phase_Value(), 1u << c.bit) << "flag " << c.flag;
  }
}

TEST(TypeCodePhase, TheGreisDecodersRecord) {
  const Type_Code_Phase t("JAVAD", true, true, true, true, true, true, false, false, false, false, false, true, true,
                          false, 100);
  // Three code bits give 0x7, three phase bits 0x70, and bits 17 and 18 add 0x60000: 0x60077 in
  // all, the value variants_test.cpp expects of both decoders.
  EXPECT_EQ(t.Get_Code_Phase_Value(), 0x7u | 0x70u | (1u << 17) | (1u << 18));
  EXPECT_EQ(t.has_min_inter(), 100u);
}

TEST(TypeCodePhase, SettersChangeOnlyTheirOwnBit) {
  struct Case {
    void (Type_Code_Phase::*setter)(bool);
    unsigned bit;
  };
  const Case cases[] = {
      {&Type_Code_Phase::CA_Code, 0},    {&Type_Code_Phase::P1_Code, 1},    {&Type_Code_Phase::P2_Code, 2},
      {&Type_Code_Phase::CA_Phase, 4},   {&Type_Code_Phase::P1_Phase, 5},   {&Type_Code_Phase::P2_Phase, 6},
      {&Type_Code_Phase::CA_Doppler, 8}, {&Type_Code_Phase::P1_Doppler, 9}, {&Type_Code_Phase::P2_Doppler, 10},
  };
  // Holds the nine setter bits (0x777) plus bits 14 and 19, which none of the setters here
  // touches. The bit under test is included too, so the last check masks it out.
  const Type_Code_Phase::Code_Phase_Value all_others = (1u << 19) | (1u << 14) | 0x777u;
  for (const auto& c : cases) {
    Type_Code_Phase t("t");
    (t.*c.setter)(true);
    EXPECT_EQ(t.Get_Code_Phase_Value(), 1u << c.bit) << "bit " << c.bit;
    (t.*c.setter)(false);
    EXPECT_EQ(t.Get_Code_Phase_Value(), 0u) << "bit " << c.bit;

    // Clearing one bit among many leaves the others.
    Type_Code_Phase full("t", 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0);
    // Stops the test if the bit is not set to begin with; clearing it would then prove nothing.
    ASSERT_EQ(full.Get_Code_Phase_Value(), all_others);
    (full.*c.setter)(false);
    EXPECT_EQ(full.Get_Code_Phase_Value(), all_others & ~(1u << c.bit)) << "bit " << c.bit;
  }
}

TEST(TypeCodePhase, ConstructOnTheHeap) {
  // The unique_ptr takes over the raw pointer, so the record is freed even when an assertion
  // leaves the test early.
  std::unique_ptr<Type_Code_Phase> a(Type_Code_Phase::Construct("heap"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Get_Code_Phase_Value(), 0u);
  std::unique_ptr<Type_Code_Phase> b(Type_Code_Phase::Construct("heap", 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 50));
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->has_CA_Code());
  EXPECT_TRUE(b->GPS());
  EXPECT_EQ(b->has_min_inter(), 50u);
}

TEST(TypeCodePhase, NameValidityAndInheritance) {
  const Type_Code_Phase t("record");
  EXPECT_STREQ(Type_Code_Phase::ClassName(), "Code_Phase");
  EXPECT_TRUE(t.IsInheritedFrom("Code_Phase"));
  EXPECT_TRUE(t.IsInheritedFrom("Object"));
  // The decoders answer to this name as well as to Code_Phase, but a plain capability record is
  // not a decoder.
  EXPECT_FALSE(t.IsInheritedFrom("Decoder Basisklasse"));
  EXPECT_TRUE(t.IsValid());
}

}  // namespace
