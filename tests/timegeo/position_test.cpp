// Position: validity bits of every item, solution names, time rules, point
// name; SymMat: packed addressing and the small operations.
#include "platform/kernel/Position.h"
#include "timegeo/SymMat.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Exercises Position, whose optional items are guarded by bits in one flags word, and SymMat,
// which maps row and column onto packed storage. The Position tests write through a setter, then
// check flags and the matching Read_ method, whose 1 or 0 tells whether the output was filled. The
// SymMat tests set the dimension, attach a local array with setData and compare elements by
// address or value. Each test builds its own objects, so none depends on the order of the tests.
TEST(Position, NewRecordAnswersNothing) {
  Position p;
  // Non-zero start values show whether a read that returns 0 leaves its output alone.
  double x = 7, y = 7, z = 7, v = 7;
  Solution_Type s = FIXED_SOL;
  char name[9] = "keep";
  EXPECT_EQ(p.Read_WGS(x, y, z), 0);
  EXPECT_EQ(p.Read_Clock_Err(v), 0);
  EXPECT_EQ(p.Read_Clock_Drift(v), 0);
  EXPECT_EQ(p.Read_Solution(s), 0);  // its type is UNKNOWN
  EXPECT_EQ(p.Read_Point_Number(name), 0);
  EXPECT_EQ(p.Read_Time(v), 0);
  EXPECT_EQ(x, 7.0);
  EXPECT_EQ(v, 7.0);
  EXPECT_EQ(s, FIXED_SOL);
  EXPECT_STREQ(name, "keep");
  EXPECT_EQ(p.Get_Solution(), UNKNOWN);
  EXPECT_EQ(p.flags, 0u);
  EXPECT_EQ(p.IsStatic(), 1);
}

TEST(Position, EachSetterValidatesOnlyItsOwnItem) {
  Position p;
  const double xyz[3] = {4000000.5, 1000000.25, 4800000.125};
  p.Set_WGS(xyz);
  // The whole word is compared, not one bit, so a setter that touches another item's bit fails
  // here.
  EXPECT_EQ(p.flags, 2u);
  p.Set_Clock_Err(1.5e-6);
  EXPECT_EQ(p.flags, 2u | 8u);
  p.Set_Clock_Drift(-2.5e-9);
  EXPECT_EQ(p.flags, 2u | 8u | 16u);
  p.Set_Solution(DGPS);
  EXPECT_EQ(p.flags, 2u | 8u | 16u | 128u);
  p.Set_Point_Number("BASE");
  EXPECT_EQ(p.flags, 2u | 8u | 16u | 64u | 128u);
  p.Set_Time(1000.0);
  EXPECT_EQ(p.flags, 2u | 8u | 16u | 64u | 128u | 256u);
  // Bit 1 marks the record kinematic rather than an item valid; while it is clear the record
  // counts as static, as a new one does.
  p.SetKinematic();
  EXPECT_EQ(p.flags, 1u | 2u | 8u | 16u | 64u | 128u | 256u);

  double out[3];
  ASSERT_EQ(p.Read_WGS(out), 1);
  EXPECT_EQ(out[0], xyz[0]);
  EXPECT_EQ(out[1], xyz[1]);
  EXPECT_EQ(out[2], xyz[2]);
  double v = 0;
  ASSERT_EQ(p.Read_Clock_Err(v), 1);
  EXPECT_EQ(v, 1.5e-6);
  ASSERT_EQ(p.Read_Clock_Drift(v), 1);
  EXPECT_EQ(v, -2.5e-9);
  Solution_Type s = NO_SOLUTION;
  ASSERT_EQ(p.Read_Solution(s), 1);
  EXPECT_EQ(s, DGPS);
  EXPECT_EQ(p.IsKinematic(), 1);
  p.SetStatic();
  EXPECT_EQ(p.IsKinematic(), 0);
  EXPECT_EQ(p.IsStatic(), 1);
  EXPECT_EQ(p.flags & 1u, 0u);
}

TEST(Position, SolutionTypeRules) {
  Position typed(FIXED_SOL);
  Solution_Type s = NO_SOLUTION;
  EXPECT_EQ(typed.flags, 128u);
  EXPECT_EQ(typed.Read_Solution(s), 1);
  EXPECT_EQ(s, FIXED_SOL);

  Position unknown;
  unknown.Set_Solution(UNKNOWN);  // valid bit set, but UNKNOWN never reads back
  EXPECT_EQ(unknown.flags, 128u);
  EXPECT_EQ(unknown.Read_Solution(s), 0);
  EXPECT_EQ(unknown.Get_Solution(), UNKNOWN);

  // NO_SOLUTION has the value 0 yet reads back as a valid type: only UNKNOWN is refused.
  Position none(NO_SOLUTION);
  EXPECT_EQ(none.Read_Solution(s), 1);
  EXPECT_EQ(s, NO_SOLUTION);
}

TEST(Position, SolutionNames) {
  // Values outside 0 to 10 must give the same name as UNKNOWN itself.
  const struct {
    int value;
    const char* name;
  } cases[] = {
      {0, "NO_SOLUTION"},     {1, "UNKNOWN"},  {2, "SINGLE_POINT"}, {3, "CODE"},           {4, "CODE_SMOOTHED"},
      {5, "TRIPLE_DIFF"},     {6, "DGPS"},     {7, "FLOAT_SOL"},    {8, "APPROX_FIX_SOL"}, {9, "FIXED_SOL"},
      {10, "POSITION_KNOWN"}, {11, "UNKNOWN"}, {-1, "UNKNOWN"},     {1000, "UNKNOWN"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(Position::Get_Solution_Name(static_cast<Solution_Type>(c.value)), c.name) << c.value;
}

TEST(Position, TimeIsStoredOnlyWhenPlausible) {
  // Zero is refused as plain seconds but accepted as second of week 1, which stores 604800. Week
  // 2027 with 345600.5 s gives 1225929600 + 345600.5 = 1226275200.5.
  const struct {
    const char* name;
    int week;  // -1: the one-argument form with seconds
    double seconds;
    bool valid;
    double time;
  } cases[] = {
      {"zero seconds", -1, 0.0, false, 0},
      {"negative seconds", -1, -5.0, false, 0},
      {"positive seconds", -1, 0.5, true, 0.5},
      {"week 0", 0, 100.0, false, 0},
      {"negative second of week", 1, -0.5, false, 0},
      {"week 1, second 0", 1, 0.0, true, 604800.0},
      {"week 2027", 2027, 345600.5, true, 2027 * 604800.0 + 345600.5},
  };
  for (const auto& c : cases) {
    // A fresh record per case keeps an earlier valid time from hiding a refused one.
    Position p;
    if (c.week < 0) {
      p.Set_Time(c.seconds);
    } else {
      p.Set_Time(c.week, c.seconds);
    }
    double t = -1;
    EXPECT_EQ(p.Read_Time(t), c.valid ? 1 : 0) << c.name;
    if (c.valid) {
      EXPECT_DOUBLE_EQ(t, c.time) << c.name;
    }
    EXPECT_EQ((p.flags & 256u) != 0, c.valid) << c.name;
  }
}

TEST(Position, PointNameIsCutToEightCharacters) {
  Position p;
  p.Set_Point_Number(nullptr);
  EXPECT_EQ(p.flags, 0u);
  p.Set_Point_Number("ABCDEFGHIJ");
  char name[16];
  // The filler exposes a missing terminator; a full name needs nine bytes, eight characters and
  // the null.
  std::memset(name, 'x', sizeof name);
  ASSERT_EQ(p.Read_Point_Number(name), 1);
  EXPECT_STREQ(name, "ABCDEFGH");
  // A shorter name must leave no tail of the longer one.
  p.Set_Point_Number("AB");
  ASSERT_EQ(p.Read_Point_Number(name), 1);
  EXPECT_STREQ(name, "AB");
}

TEST(Position, PlainItemsAndAssignment) {
  Position p;
  p.SetHdop(1.25);
  p.SetNSat(9);
  p.Set_WGS(1.0, 2.0, 3.0);
  p.Set_Point_Number("P1");
  Position q;
  // Assigning to an existing record tests operator=, not the copy constructor.
  q = p;
  EXPECT_EQ(q.GetHdop(), 1.25);
  EXPECT_EQ(q.GetNSat(), 9);
  EXPECT_EQ(q.flags, p.flags);
  char name[9];
  ASSERT_EQ(q.Read_Point_Number(name), 1);
  EXPECT_STREQ(name, "P1");
}

TEST(SymMat, PackedAddressingIsSymmetric) {
  double storage[6] = {0, 1, 2, 3, 4, 5};
  SymMat m;
  EXPECT_EQ(m.dim(), 0);
  EXPECT_EQ(m.data(), nullptr);
  m.setDim(3);
  m.setData(storage);
  // For row i <= column j the element sits at j(j+1)/2 + i, so (0, 2) is at 3 + 0 = 3 and (1, 2)
  // at 4. One index alone means the diagonal.
  EXPECT_EQ(&m(0, 2), &storage[3]);
  EXPECT_EQ(&m(2, 0), &storage[3]);
  EXPECT_EQ(&m(2), &storage[5]);
  EXPECT_EQ(&m(1, 2), &storage[4]);
  EXPECT_EQ(&m(1, 0), &storage[1]);
  m(2, 1) = 9.0;
  EXPECT_EQ(m(1, 2), 9.0);
}

TEST(SymMat, ZeroUnitScaleAndVectors) {
  // Left uninitialized, so unit() must write the off-diagonal zeros too.
  double storage[6];
  SymMat m;
  m.setDim(3);
  m.setData(storage);
  m.unit();
  const double identity[6] = {1, 0, 1, 0, 0, 1};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(storage[k], identity[k]) << k;

  const double in[6] = {1, 2, 3, 4, 5, 6};
  m.setFromVector(in);
  m.scale(2.0);
  double out[6];
  m.storeVector(out);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(out[k], 2 * in[k]) << k;
  m.zero();
  for (int k = 0; k < 6; ++k) EXPECT_EQ(storage[k], 0.0) << k;
}

TEST(SymMat, MultiplyUsesTheFullMatrix) {
  double storage[3] = {1, 2, 3};  // [[1, 2], [2, 3]]
  SymMat m;
  m.setDim(2);
  m.setData(storage);
  const double x[2] = {1, 1};
  double y[2] = {0, 0};
  // Row 1 gives 2 + 3 = 5; the stored triangle alone would give 3.
  m.mult(x, y);
  EXPECT_EQ(y[0], 3.0);
  EXPECT_EQ(y[1], 5.0);

  double s3[6] = {1, 2, 3, 4, 5, 6};  // [[1, 2, 4], [2, 3, 5], [4, 5, 6]]
  // The same matrix is resized and pointed at a larger array.
  m.setDim(3);
  m.setData(s3);
  const double x3[3] = {1, 0, -1};
  double y3[3];
  // The rows give 1 - 4 = -3, 2 - 5 = -3 and 4 - 6 = -2.
  m.mult(x3, y3);
  EXPECT_EQ(y3[0], -3.0);
  EXPECT_EQ(y3[1], -3.0);
  EXPECT_EQ(y3[2], -2.0);
}

}  // namespace
