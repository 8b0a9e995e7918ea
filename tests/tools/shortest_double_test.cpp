// The quick shortest-decimal writer of greis-host's JSON output: wherever it
// answers, its text is byte for byte what std::to_chars writes (the output is
// read back by tools that expect exactly that), and it leaves to to_chars the
// values it does not handle. Also OutBuffer::num, which combines the two.
#include "tools/greis-host/out_buffer.h"
#include "tools/greis-host/shortest_double.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using greis_host::kShortestRoom;
using greis_host::shortest_fixed;

std::string reference(double v) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, static_cast<std::size_t>(result.ptr - buf));
}

// The quick text of v, or "(declined)".
std::string quick(double v) {
  char buf[kShortestRoom + 16];
  std::memset(buf, '#', sizeof buf);
  const char* end = shortest_fixed(buf, v);
  if (end == nullptr) return "(declined)";
  EXPECT_LE(end - buf, 35) << v;
  return std::string(buf, static_cast<std::size_t>(end - buf));
}

double from_bits(std::uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Counts of the comparisons a random family made and how many the quick path
// took, so that a family that silently fell back everywhere is noticed.
struct Tally {
  long compared = 0;
  long handled = 0;
};

// False (with the failure reported) when the two texts differ.
bool compare(double v, Tally& tally) {
  ++tally.compared;
  const std::string q = quick(v);
  if (q == "(declined)") return true;
  ++tally.handled;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  EXPECT_EQ(q, reference(v)) << "bits 0x" << std::hex << bits;
  return q == reference(v);
}

TEST(ShortestDouble, WritesWhatToCharsWritesForTheValuesOfAnEpoch) {
  const double cases[] = {
      20117144.451694496,  // a range in metres: 17 digits
      2083756.185546875,   // a phase in cycles: a few binary fraction digits, exact
      -778.2595825195312,  // a Doppler in Hz, from a float
      1.5,
      -1.5,
      1.0000000000000002,  // the double after 1
      1.9999999999999998,  // the double before 2
      4503599627370495.5,  // the largest with a fraction: 2^52 - 0.5
      2251799813685247.75,
      0.5 + 1e9,
      123.456,  // decimal-looking: many binary digits, few decimal ones
      99.99999999999999,
      9.999999999999998,
      1e15 + 0.125,
      3.14159265358979,
      2.718281828459045,
      49.5,
      1.1,
      1.01,
      1.001,
  };
  for (double v : cases) EXPECT_EQ(quick(v), reference(v)) << v;
}

// The point goes into the digits wherever the whole part ends: after 1 to 16
// digits, in texts of every length up to 17 (a 17th digit is written on its
// own). Around each power of ten, from both paths: values with a few binary
// fraction digits (exact expansions) and their neighbours (shortest
// round-trips of 15 to 17 digits).
TEST(ShortestDouble, AgreesWithToCharsWhereverThePointFalls) {
  Tally t;
  for (int whole_digits = 1; whole_digits <= 16; ++whole_digits) {
    const double power = std::pow(10.0, whole_digits - 1);
    for (const double whole : {power, power + 1, 2 * power - 1, 10 * power - 1}) {
      if (whole >= 4503599627370496.0) continue;  // 2^52: no fraction bits left
      for (const double fraction : {0.5, 0.25, 0.125, 0.0625, 0.75, 0.9375, 0.001953125}) {
        const double exact = whole + fraction;
        if (!compare(exact, t) || !compare(-exact, t)) return;
        double near = exact;
        for (int k = 0; k < 8; ++k) {
          near = std::nextafter(near, 1e300);
          if (!compare(near, t) || !compare(-near, t)) return;
        }
      }
    }
  }
  EXPECT_GT(t.handled, t.compared * 9 / 10);
}

TEST(ShortestDouble, LeavesToToCharsWhatItDoesNotHandle) {
  const double cases[] = {
      0.0,
      -0.0,
      0.5,
      -0.999,
      1e-300,
      1.0,
      -7.0,
      4503599627370496.0,  // 2^52: no fraction bits left
      1e300,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::denorm_min(),
  };
  for (double v : cases) EXPECT_EQ(quick(v), "(declined)") << v;
}

TEST(ShortestDouble, AgreesWithToCharsOverRandomFamilies) {
  std::mt19937_64 random(20240613);
  const int kEach = 200000;
  {
    // Any bit pattern from 1 to 2^52, both signs.
    Tally t;
    for (int i = 0; i < kEach; ++i) {
      const std::uint64_t exponent = 1023 + random() % 52;
      if (!compare(from_bits((random() & 0x800FFFFFFFFFFFFFull) | exponent << 52), t)) return;
    }
    EXPECT_GT(t.handled, t.compared * 97 / 100);  // whole numbers are declined
  }
  {
    // Floats widened to double (Doppler, signal-to-noise).
    Tally t;
    for (int i = 0; i < kEach; ++i) {
      const std::uint32_t exponent = 127 + static_cast<std::uint32_t>(random() % 24);
      const std::uint32_t bits = (static_cast<std::uint32_t>(random()) & 0x807FFFFFu) | exponent << 23;
      float f;
      std::memcpy(&f, &bits, sizeof f);
      if (!compare(static_cast<double>(f), t)) return;
    }
    EXPECT_GT(t.handled, t.compared * 9 / 10);
  }
  {
    // Few binary fraction digits (phases in cycles): the exact expansion.
    Tally t;
    for (int i = 0; i < kEach; ++i) {
      const int fraction_bits = 1 + static_cast<int>(random() % 30);
      const double whole = static_cast<double>(random() >> (11 + random() % 40));
      const double v = whole + static_cast<double>(random() % (1u << 20) | 1) / std::ldexp(1.0, fraction_bits);
      if (!compare(v, t) || !compare(-v, t)) return;
    }
    EXPECT_GT(t.handled, 0);
  }
  {
    // Decimal-looking values read from text: short, with long binary tails.
    Tally t;
    for (int i = 0; i < kEach; ++i) {
      char text[48];
      std::snprintf(text, sizeof text, "%llu.%0*llu", static_cast<unsigned long long>(random() % 100000000),
                    static_cast<int>(1 + random() % 9), static_cast<unsigned long long>(random() % 1000000000));
      if (!compare(std::strtod(text, nullptr), t)) return;
    }
    EXPECT_GT(t.handled, t.compared * 9 / 10);
  }
}

TEST(ShortestDouble, AgreesWithToCharsAroundEveryPowerOfTwo) {
  // The interval's ends and the choice of digit count change at the powers
  // of two; the doubles next to them, on both sides, at every exponent.
  Tally t;
  for (int exponent = 0; exponent <= 52; ++exponent) {
    const double power = std::ldexp(1.0, exponent);
    double below = power, above = power;
    for (int k = 0; k < 300; ++k) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 1e300);
      if (!compare(below, t) || !compare(above, t) || !compare(-above, t)) return;
    }
  }
  EXPECT_GT(t.handled, t.compared / 2);
}

// OutBuffer::num, quick path or not, writes to_chars' text for non-whole
// numbers, whole numbers as integers, and null for what JSON cannot hold.
TEST(OutBufferNum, WritesNumbersThatReadBackAndNullForTheRest) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&text, &size);
  ASSERT_NE(memory, nullptr);
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {20117144.451694496, "20117144.451694496"},
      {2083756.185546875, "2083756.185546875"},
      {-0.25, "-0.25"},
      {1e-7, "1e-07"},
      {49.0, "49"},
      {-3.0, "-3"},
      {1e15, "1000000000000000"},  // the largest written as an integer (to_chars: 1e+15)
      {-1e15, "-1000000000000000"},
      {1e15 + 2, "1000000000000002"},            // beyond: to_chars, here the same digits
      {1125899906842624.0, "1125899906842624"},  // 2^50
      {4503599627370496.0, "4503599627370496"},  // 2^52
      {0.0, "0"},
      {-0.0, "-0"},
      {1e300, "1e+300"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  {
    greis_host::OutBuffer out(memory);
    for (const auto& c : cases) out.num(c.value).ch(' ');
  }
  std::fclose(memory);
  std::string expected;
  for (const auto& c : cases) expected += std::string(c.expected) + " ";
  EXPECT_EQ(std::string(text, size), expected);
  std::free(text);
}

// The angles' writer takes its own way for whole numbers of up to six
// digits: the same text as put_number on both sides of that range, for -0,
// halves, NaN and infinities.
TEST(PutMostlyWhole, WritesWhatPutNumberWrites) {
  const auto check = [](double v) {
    char quick[greis_host::kNumberRoom], expected[greis_host::kNumberRoom];
    const char* end = greis_host::put_mostly_whole(quick, v);
    const char* expected_end = greis_host::put_number(expected, v);
    EXPECT_EQ(std::string(quick, static_cast<std::size_t>(end - quick)),
              std::string(expected, static_cast<std::size_t>(expected_end - expected)))
        << v;
  };
  for (int v = -400; v <= 400; ++v) {
    check(v);
    check(v + 0.5);
    check(v * 0.1);
  }
  for (const double edge : {999999.0, 1e6, 1e15, 4503599627370496.0}) {
    for (const double v : {std::nextafter(edge, 0.0), edge, std::nextafter(edge, 1e300), edge - 1, edge + 1}) {
      check(v);
      check(-v);
    }
  }
  for (const double v : {0.0, -0.0, 1e-7, -1e-300, 1e300, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    check(v);
}

// Integers, those up to six digits from tables: the digits to_chars writes,
// for every number around the tables' ends and their lengths, of either
// sign, the numbers of up to six digits at random, and the extremes.
TEST(PutInteger, WritesWhatToCharsWrites) {
  const auto check = [](long long v) {
    char quick[greis_host::kNumberRoom], expected[32];
    const char* end = greis_host::put_integer(quick, v);
    const char* expected_end = std::to_chars(expected, expected + sizeof expected, v).ptr;
    EXPECT_EQ(std::string(quick, static_cast<std::size_t>(end - quick)),
              std::string(expected, static_cast<std::size_t>(expected_end - expected)))
        << v;
  };
  for (long long v = -1100; v <= 1100; ++v) check(v);
  for (const long long edge : {9999LL, 10000LL, 99999LL, 100000LL, 999999LL, 1000000LL}) {
    for (long long v = edge - 20; v <= edge + 20; ++v) {
      check(v);
      check(-v);
    }
  }
  std::mt19937_64 random(17);
  for (int i = 0; i < 100000; ++i) check(static_cast<long long>(random() % 2000001) - 1000000);
  check(std::numeric_limits<long long>::max());
  check(std::numeric_limits<long long>::min());
}

}  // namespace
