#include "support/greis_writer.h"

#include <gtest/gtest.h>

namespace {

using greis_test::Body;
using greis_test::Checksum;
using greis_test::record;

// The writer itself must agree with known good records, or every fixture lies.
TEST(GreisWriter, KnownRecords) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"time of day 0", record("~~", Body().u32(0)), std::string("\n~~005\0\0\0\0\x5C", 11)},
      {"epoch end", record("||", ""), "\n||001\x46"},
      {"message format", record("MF", "JP01010", Checksum::Hex), "\nMF009JP010109F"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
