// What greis-host's output buffer writes. Numbers with a fixed count of
// decimals (the readable lines): byte for byte what printf's "%W.Nf" writes
// (the lines are documented in that form), also where the double's value
// lies exactly halfway, for negative zero and values that round to zero, and
// for values left to printf. Texts in JSON: escaped so that every line is
// valid JSON whatever bytes a report carries.
#include "tools/greis-host/out_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using greis_host::OutBuffer;

std::string printf_text(double v, int decimals, int width) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
  return buf;
}

// What an OutBuffer writes (into memory).
template <class Write>
std::string written(Write&& write) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  {
    OutBuffer out(f);
    write(out);
  }
  std::fclose(f);
  std::string text(data, size);
  std::free(data);
  return text;
}

std::string fixed_text(double v, int decimals, int width) {
  return written([&](OutBuffer& out) { out.fixed(v, decimals, width); });
}

TEST(FixedDecimals, WritesWhatPrintfWrites) {
  const double cases[] = {
      0.0,
      -0.0,
      414390.0,
      414390.5,
      0.5,
      1.5,
      2.5,  // halfway at 0 decimals: to even
      0.0625,
      0.1875,
      2.0005,
      1.0005,  // halfway at 3 decimals (exact in binary), and near it
      0.0004999,
      -0.0004,
      -0.0005,
      -1e-300,  // negative values that round to zero keep the sign
      5153.627,
      0.007251234,
      2850406.9944999998,  // what the lines hold: sqrt_a, e, positions
      -5249831.8015,
      589824.0,
      999999999999.9999,  // just below the quick path's bound
      1e12,
      -3e15,
      1e300,
      5e-324,  // beyond it, and the smallest double
      std::numeric_limits<double>::infinity(),
      std::nan(""),
  };
  for (const double v : cases)
    for (int decimals : {0, 3, 6})
      for (int width : {0, 10})
        EXPECT_EQ(fixed_text(v, decimals, width), printf_text(v, decimals, width))
            << v << " with " << decimals << " decimals, width " << width;
}

TEST(FixedDecimals, AgreesWithPrintfOverRandomValues) {
  std::mt19937_64 rng(11);
  long differ = 0;
  for (int i = 0; i < 200000; ++i) {
    // Whole milliseconds and arbitrary doubles, of every magnitude the
    // lines hold, both signs.
    const double scale = std::pow(10.0, static_cast<double>(rng() % 13) - 3.0);
    const double v = i % 2 == 0 ? static_cast<double>(static_cast<long long>(rng() % 1000000000)) / 1000.0
                                : (static_cast<double>(rng() >> 11) / 9007199254740992.0) * scale;
    const double signed_v = rng() % 2 == 0 ? v : -v;
    const int decimals = static_cast<int>(rng() % 7);
    if (fixed_text(signed_v, decimals, 0) != printf_text(signed_v, decimals, 0) && ++differ <= 5)
      ADD_FAILURE() << signed_v << " with " << decimals << " decimals: " << fixed_text(signed_v, decimals, 0)
                    << " against " << printf_text(signed_v, decimals, 0);
  }
  EXPECT_EQ(differ, 0);
}

TEST(FixedDecimals, PadsIntegersAsPrintfDoes) {
  for (const long long v : {0LL, 7LL, -7LL, 1854LL, 123456LL, -12345LL}) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%4lld", v);
    EXPECT_EQ(written([&](OutBuffer& out) { out.integer(v, 4); }), buf) << v;
  }
}

TEST(JsonText, EscapesWhatJsonCannotHoldAndCopiesTheRest) {
  struct Case {
    const char* text;
    const char* json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text, 12 ms", "\"plain text, 12 ms\""},
      {"a \"quoted\" name", "\"a \\\"quoted\\\" name\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nfeed\rand\ttab", "\"line\\nfeed\\rand\\ttab\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"byte \xe9 above 127", "\"byte \\u00e9 above 127\""},
      {"\"", "\"\\\"\""},
      {"ends in an escape\n", "\"ends in an escape\\n\""},
  };
  for (const Case& c : cases) EXPECT_EQ(written([&](OutBuffer& out) { out.str(c.text); }), c.json) << c.text;
}

// The same escapes byte by byte, as the table above has them.
std::string escaped(const std::string& text) {
  std::string json = "\"";
  for (const unsigned char c : text) {
    char buf[8];
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c == '\n') {
      json += "\\n";
    } else if (c == '\r') {
      json += "\\r";
    } else if (c == '\t') {
      json += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      json += buf;
    } else {
      json += static_cast<char>(c);
    }
  }
  return json + "\"";
}

// Texts are tested sixteen bytes at a time and written in pieces: an escape
// at every place of a run of sixteen, texts of every length around those
// sizes, long texts of nothing but escapes, and random bytes.
TEST(JsonText, EscapesWhereverTheEscapeFallsAndHoweverLongTheText) {
  std::vector<std::string> texts;
  for (const char special : {'"', '\\', '\n', '\x01', '\x7f', '\xe9', '\x20', '\x7e'}) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string t(40, 'a');
      t[at] = special;
      texts.push_back(t);
    }
  }
  for (std::size_t n : {15, 16, 17, 31, 32, 33, 1023, 1024, 1025, 3000}) {
    texts.push_back(std::string(n, 'x'));
    texts.push_back(std::string(n, '"'));
    texts.push_back(std::string(n, '\x80'));
  }
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    std::string t(random() % 2100, ' ');
    for (char& c : t) c = static_cast<char>(1 + random() % 255);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    ASSERT_EQ(written([&](OutBuffer& out) { out.str(t.c_str()); }), escaped(t)) << t.size() << " bytes";
  }
}

}  // namespace
