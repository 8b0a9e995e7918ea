// The GREIS checksum fold computed four lanes at a time against the plain
// byte-by-byte fold, and on records whose checksum is known.
#include "decode/greis_checksum.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Bytes of a linear congruential sequence: the same for a seed on every run.
std::vector<std::uint8_t> pseudo_random_bytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> data(n);
  for (auto& b : data) {
    seed = seed * 1103515245U + 12345U;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return data;
}

const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

struct KnownCase {
  const char* name;
  char id0, id1;
  unsigned length;
  std::string body;  // without the checksum
  std::uint8_t checksum;
};
void PrintTo(const KnownCase& c, std::ostream* os) { *os << c.name; }

class KnownRecords : public ::testing::TestWithParam<KnownCase> {};

TEST_P(KnownRecords, MatchTheReceiversChecksum) {
  const KnownCase& c = GetParam();
  EXPECT_EQ(greis::greis_record_checksum(c.id0, c.id1, c.length, bytes(c.body), c.body.size()), c.checksum);
  char head[8];
  std::snprintf(head, sizeof head, "%c%c%03X", c.id0, c.id1, c.length);
  const std::string all = head + c.body;
  EXPECT_EQ(greis::greis_checksum(bytes(all), all.size()), c.checksum);
  EXPECT_EQ(greis::greis_checksum_bytewise(bytes(all), all.size()), c.checksum);
}

INSTANTIATE_TEST_SUITE_P(Cases, KnownRecords,
                         ::testing::Values(KnownCase{"TimeOfDayZero", '~', '~', 5, std::string(4, '\0'), 0x5C},
                                           KnownCase{"EpochEnd", '|', '|', 1, "", 0x46},
                                           KnownCase{"MessageFormat", 'M', 'F', 9, "JP01010", 0x9F}),
                         greis_test::CaseName());

// Every length from 0 to 300 at every start offset modulo 8, against the
// byte-by-byte fold; the record form also for every length digit pattern.
TEST(LaneChecksum, EqualsTheByteFold) {
  const std::vector<std::uint8_t> data = pseudo_random_bytes(320, 12345);
  for (std::size_t off = 0; off < 8; ++off) {
    for (std::size_t n = 0; n <= 300; ++n) {
      ASSERT_EQ(greis::greis_checksum(data.data() + off, n), greis::greis_checksum_bytewise(data.data() + off, n))
          << "offset " << off << " length " << n;
      const unsigned length = static_cast<unsigned>((n * 37 + off) & 0xFFF);
      char head[8];
      std::snprintf(head, sizeof head, "rc%03X", length);
      std::vector<std::uint8_t> all(head, head + 5);
      all.insert(all.end(), data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off + n));
      ASSERT_EQ(greis::greis_record_checksum('r', 'c', length, data.data() + off, n),
                greis::greis_checksum_bytewise(all.data(), all.size()))
          << "offset " << off << " length " << n;
    }
  }
  // Every length the three digits can hold, with a body of one byte.
  for (unsigned length = 0; length <= 0xFFF; ++length) {
    char head[8];
    std::snprintf(head, sizeof head, "rc%03X", length);
    std::vector<std::uint8_t> all(head, head + 5);
    all.push_back(data[0]);
    ASSERT_EQ(greis::greis_record_checksum('r', 'c', length, data.data(), 1),
              greis::greis_checksum_bytewise(all.data(), all.size()))
        << "length " << length;
  }
}

// A body copied with its checksum bytes (none, one, two) and folded in the
// same pass, at every length from 0 to 300 and every start offset modulo 8:
// the copy is whole and ends where it should, and the lanes of the folded
// part give the byte fold's checksum.
TEST(LaneChecksum, FoldedWhileCopied) {
  const std::vector<std::uint8_t> data = pseudo_random_bytes(320, 54321);
  constexpr std::uint8_t kUntouched = 0xEE;
  for (std::size_t off = 0; off < 8; ++off) {
    for (std::size_t n = 0; n <= 300; ++n) {
      const unsigned length = static_cast<unsigned>(n + 1);
      std::string all = "rc" + std::string(1, "0123456789ABCDEF"[(length >> 8) & 0xF]) +
                        "0123456789ABCDEF"[(length >> 4) & 0xF] + "0123456789ABCDEF"[length & 0xF];
      all.append(reinterpret_cast<const char*>(data.data() + off), n);
      const std::uint8_t expected = greis::greis_checksum_bytewise(bytes(all), all.size());
      for (std::size_t extra = 0; extra <= 2; ++extra) {
        const std::size_t size = n + extra;
        std::vector<std::uint8_t> copy(size + 8, kUntouched);
        const std::uint32_t lanes = greis::checksum_detail::copy_and_lane_xor(copy.data(), data.data() + off, size, n);
        const auto from = data.begin() + static_cast<long>(off);
        ASSERT_TRUE(std::equal(from, from + static_cast<long>(size), copy.begin()))
            << "offset " << off << " length " << n << " extra " << extra;
        ASSERT_EQ(copy[size], kUntouched) << "offset " << off << " length " << n << " extra " << extra;
        ASSERT_EQ(greis::greis_record_checksum_of_lanes('r', 'c', length, lanes, n), expected)
            << "offset " << off << " length " << n << " extra " << extra;
      }
    }
  }
}

// One changed byte anywhere changes the checksum (each byte enters rotated,
// never cancelled).
TEST(LaneChecksum, SeesEveryByte) {
  std::vector<std::uint8_t> data(100, 0x55);
  const std::uint8_t base = greis::greis_checksum(data.data(), data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] ^= 0x01;
    EXPECT_NE(greis::greis_checksum(data.data(), data.size()), base) << "byte " << i;
    data[i] ^= 0x01;
  }
}

}  // namespace
