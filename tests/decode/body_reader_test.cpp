// BodyReader: little-endian fields by offset and type; nothing beyond the
// body is read (the bytes past it read as zero), whatever the offset.
#include "decode/body_reader.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using greis::BodyReader;

// Eight body bytes followed by bytes that belong to no body: a read that
// strays past the size would pick up 0xEE.
constexpr std::uint8_t kBytes[16] = {0x01, 0x02, 0x03, 0x84, 0x05, 0x06, 0x07, 0xF8,
                                     0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

struct FieldCase {
  const char* name;
  std::uint32_t size;  // body bytes of kBytes
  std::function<std::uint64_t(const BodyReader&)> read;
  std::uint64_t expected;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint32_t kFar = std::numeric_limits<std::uint32_t>::max();

const FieldCase kFieldCases[] = {
    {"u1_first", 8, [](const BodyReader& b) { return b.u1(0); }, 0x01},
    {"u1_last", 8, [](const BodyReader& b) { return b.u1(7); }, 0xF8},
    {"i1_negative", 8, [](const BodyReader& b) { return static_cast<std::uint64_t>(b.i1(7) == -8); }, 1},
    {"u2", 8, [](const BodyReader& b) { return b.u2(1); }, 0x0302},
    {"i2_negative", 8, [](const BodyReader& b) { return static_cast<std::uint64_t>(b.i2(2) == -31741); }, 1},
    {"u4", 8, [](const BodyReader& b) { return b.u4(0); }, 0x84030201},
    {"i4_negative", 8,
     [](const BodyReader& b) { return static_cast<std::uint64_t>(b.i4(0) == static_cast<std::int32_t>(0x84030201)); },
     1},
    {"u8_whole_body", 8, [](const BodyReader& b) { return b.u8(0); }, 0xF807060584030201},
    {"u4_ending_at_the_end", 8, [](const BodyReader& b) { return b.u4(4); }, 0xF8070605},
    // Partly beyond the end: the bytes past it read as zero.
    {"u4_partly_beyond", 6, [](const BodyReader& b) { return b.u4(4); }, 0x0605},
    {"u8_partly_beyond", 3, [](const BodyReader& b) { return b.u8(0); }, 0x030201},
    {"u2_one_byte_left", 1, [](const BodyReader& b) { return b.u2(0); }, 0x01},
    // Wholly beyond the end, also where the offset plus the size would wrap.
    {"u1_at_the_end", 8, [](const BodyReader& b) { return b.u1(8); }, 0},
    {"u4_beyond", 8, [](const BodyReader& b) { return b.u4(9); }, 0},
    {"u8_empty_body", 0, [](const BodyReader& b) { return b.u8(0); }, 0},
    {"u8_at_the_largest_offset", 8, [](const BodyReader& b) { return b.u8(kFar); }, 0},
    {"u4_wrapping_offset", 8, [](const BodyReader& b) { return b.u4(kFar - 1); }, 0},
    {"u2_wrapping_offset", 8, [](const BodyReader& b) { return b.u2(kFar); }, 0},
};

class BodyReaderField : public testing::TestWithParam<FieldCase> {};

TEST_P(BodyReaderField, ReadsLittleEndianWithinTheBodyOnly) {
  const FieldCase& c = GetParam();
  const BodyReader body(kBytes, c.size);
  EXPECT_EQ(c.read(body), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, BodyReaderField, testing::ValuesIn(kFieldCases), greis_test::CaseName());

TEST(BodyReader, FloatsAndDoublesAreTheirBits) {
  const float f = -1.5e-3f;
  const double d = 6378136.25;
  std::uint8_t bytes[12];
  std::uint32_t fu;
  std::uint64_t du;
  std::memcpy(&fu, &f, sizeof fu);
  std::memcpy(&du, &d, sizeof du);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(fu >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<std::uint8_t>(du >> (8 * i));
  const BodyReader body(bytes, sizeof bytes);
  EXPECT_EQ(body.f4(0), f);
  EXPECT_EQ(body.f8(4), d);
  EXPECT_EQ(BodyReader(bytes, 3).f4(0), BodyReader::float_of_bits(fu & 0xFFFFFF));
}

TEST(BodyReader, HoldsAndSize) {
  const BodyReader body(kBytes, 5);
  EXPECT_EQ(body.size(), 5u);
  EXPECT_TRUE(body.holds(0));
  EXPECT_TRUE(body.holds(5));
  EXPECT_FALSE(body.holds(6));
}

// A data set of a body: its own offsets from 0, never beyond the data set nor
// beyond the body it belongs to.
TEST(BodyReader, PartsAreDataSetsCutToTheBody) {
  const BodyReader body(kBytes, 6);
  const BodyReader second = body.part(2, 2);
  EXPECT_EQ(second.size(), 2u);
  EXPECT_EQ(second.u2(0), 0x8403);
  EXPECT_EQ(second.u4(0), 0x8403u);  // the bytes after the data set read as zero
  const BodyReader last = body.part(4, 4);
  EXPECT_EQ(last.size(), 2u);
  EXPECT_EQ(last.u4(0), 0x0605u);
  EXPECT_EQ(body.part(6, 4).size(), 0u);
  EXPECT_EQ(body.part(kFar, 4).u1(0), 0);
  EXPECT_EQ(body.part(1, kFar).size(), 5u);
}

// The data sets of a body: as many as asked for while the body holds them
// whole (a set cut by the end is left out, never read), each field the body
// reader's value at the same place.
TEST(DataSets, CountCutToWholeSetsAndFieldsAsTheBodyReads) {
  struct CountCase {
    std::uint32_t size, wanted, count2, count3, count8;
  };
  const CountCase counts[] = {
      {8, 0, 0, 0, 0}, {8, 2, 2, 2, 1}, {8, 24, 4, 2, 1}, {7, 24, 3, 2, 0}, {0, 24, 0, 0, 0}, {1, kFar, 0, 0, 0},
  };
  for (const CountCase& c : counts) {
    const BodyReader body(kBytes, c.size);
    EXPECT_EQ(greis::DataSets<2>(body, c.wanted).count(), c.count2) << c.size << " " << c.wanted;
    EXPECT_EQ(greis::DataSets<3>(body, c.wanted).count(), c.count3) << c.size << " " << c.wanted;
    EXPECT_EQ(greis::DataSets<8>(body, c.wanted).count(), c.count8) << c.size << " " << c.wanted;
  }
  const BodyReader body(kBytes, 8);
  const greis::DataSets<1> ones(body, 8);
  const greis::DataSets<2> twos(body, 4);
  const greis::DataSets<4> fours(body, 2);
  const greis::DataSets<6> sixes(body, 1);
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(ones.u1(i), body.u1(i));
    EXPECT_EQ(ones.i1(i), body.i1(i));
  }
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(twos.u2(i), body.u2(2 * i));
    EXPECT_EQ(twos.i2(i), body.i2(2 * i));
    EXPECT_EQ(twos.u1<1>(i), body.u1(2 * i + 1));
  }
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(fours.u4(i), body.u4(4 * i));
    EXPECT_EQ(fours.i4(i), body.i4(4 * i));
    EXPECT_EQ(fours.u2<2>(i), body.u2(4 * i + 2));
  }
  EXPECT_EQ(greis::DataSets<8>(body, 1).u8(0), body.u8(0));
  EXPECT_EQ(sixes.u4<2>(0), body.u4(2));
  EXPECT_EQ(BodyReader::float_of_bits(sixes.u4(0)), sixes.f4(0));
}

}  // namespace
