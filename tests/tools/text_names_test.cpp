// The names greis-host's outputs give satellites: the JSON rows' code word is
// the readable code with its closing quote, for every number a satellite
// can have and the ones around them (which have none).
#include "tools/greis-host/text_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(SatelliteCode, QuotedWordIsTheCodeAndItsQuote) {
  for (int n = -2; n <= 70; ++n) {
    char code[4];
    greis_host::sv_code(n, code);
    const std::uint32_t word = greis_host::sv_code_quoted(n);
    if (code[0] == '\0') {
      EXPECT_EQ(word, 0u) << n;
      continue;
    }
    char text[sizeof word];
    std::memcpy(text, &word, sizeof word);
    EXPECT_EQ(std::string(text, sizeof text), std::string(code) + "\"") << n;
  }
}

}  // namespace
