// The names and times greis-host's outputs write. The JSON rows' code word of
// a satellite is the readable code with its closing quote, for every number
// a satellite can have and the ones around them (which have none). Times are
// rounded to the millisecond half away from zero, into the next day at the
// end of one, before the GPS origin too.
#include "tools/greis-host/text_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(SatelliteCode, GpsAndGlonassNumbersHaveTheirCodesOthersNone) {
  const struct {
    int number;
    const char* code;
  } cases[] = {{-1, ""}, {0, ""}, {1, "G01"}, {5, "G05"}, {37, "G37"}, {38, "R01"}, {49, "R12"}, {64, "R27"}, {65, ""}};
  for (const auto& c : cases) {
    char code[4];
    greis_host::sv_code(c.number, code);
    EXPECT_STREQ(code, c.code) << c.number;
  }
}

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

TEST(GpsCalendar, RoundsToTheMillisecondAcrossDaysAndTheOrigin) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0.0, "1980-01-06 00:00:00.000"},
      {0.0625, "1980-01-06 00:00:00.063"},             // 62.5 ms: half away from zero
      {1.00048828125, "1980-01-06 00:00:01.000"},      // 1000.49 ms
      {86399.99951171875, "1980-01-07 00:00:00.000"},  // 86399999.51 ms: the next day
      {1000000000.0625, "2011-09-14 01:46:40.063"},    // a day of this century
      {-0.0625, "1980-01-05 23:59:59.938"},            // before the origin
      {2109 * 604800.0 + 561600.5, "2020-06-13 12:00:00.500"},
  };
  for (const auto& c : cases) {
    char text[greis_host::kCalendarSize];
    EXPECT_STREQ(greis_host::gps_calendar(c.seconds, text), c.text) << c.seconds;
    EXPECT_EQ(greis_host::gps_calendar(c.seconds), c.text) << c.seconds;
  }
}

}  // namespace
