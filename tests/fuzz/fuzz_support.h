// Pieces every fuzz target shares: reports kept quiet, the process-wide week
// repair put back to a known state before each input, the checksum switch,
// and a reader that takes values from the input's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/Error_Handler.h"

// A broken promise of the code under test: one line naming the check, then
// an abort that libFuzzer takes as a finding.
#define FUZZ_FAIL() ::greis_fuzz::fail(__FILE__, __LINE__)

namespace greis_fuzz {

[[noreturn]] inline void fail(const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed at %s:%d\n", file, line);
  std::abort();
}

// The present GPS week of every first repair (December 2026): a fixed value,
// so that an input decodes alike whenever it is run.
constexpr unsigned long kPresentWeek = 2450;
inline unsigned long present_week() { return kPresentWeek; }

// Installs a sink that drops every report (once per process); the report
// text is still formatted, so its arguments are read.
inline void quiet_reports() {
  struct Silent : ReportSink {
    void OnReport(const ReportRecord& r) override {
      volatile char first = r.text[0];
      (void)first;
    }
  };
  static Silent sink;
  static bool installed = (SetReportSink(&sink), true);
  (void)installed;
}

// Takes values from the front of the input; past its end everything reads 0.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t left() const { return size_ - at_; }
  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(u8()) << (8 * i);
    return v;
  }
  double f64() {
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(u8()) << (8 * i);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
  }
  // The next n bytes (fewer at the end).
  std::string bytes(std::size_t n) {
    if (n > left()) n = left();
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }
  std::string rest() { return bytes(left()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The checksum switch: the checksum of every record of a known id that starts
// a line and fits in the input is written anew, so that mutated bodies reach
// the record handlers. find_row answers the checksum kind of an id (0 none,
// 1 one byte, 2 two hex characters) or -1 when the id is unknown.
template <class FindRow, class Checksum>
void repair_checksums(std::vector<std::uint8_t>& b, FindRow find_row, Checksum record_checksum) {
  const auto hex = [](std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t p = 1; p + 5 <= b.size(); ++p) {
    if (b[p - 1] != '\n') continue;
    const int kind = find_row(static_cast<char>(b[p]), static_cast<char>(b[p + 1]));
    if (kind <= 0) continue;
    const int d0 = hex(b[p + 2]), d1 = hex(b[p + 3]), d2 = hex(b[p + 4]);
    if (d0 < 0 || d1 < 0 || d2 < 0) continue;
    const auto length = static_cast<std::size_t>(d0 * 256 + d1 * 16 + d2);
    const std::size_t cs = kind == 1 ? 1 : 2;
    if (length < cs || p + 5 + length > b.size()) continue;
    const std::uint8_t c = record_checksum(static_cast<char>(b[p]), static_cast<char>(b[p + 1]),
                                           static_cast<unsigned>(length), &b[p + 5], length - cs);
    if (cs == 1) {
      b[p + 5 + length - 1] = c;
    } else {
      char text[3];
      std::snprintf(text, sizeof text, "%02X", c);
      b[p + 5 + length - 2] = static_cast<std::uint8_t>(text[0]);
      b[p + 5 + length - 1] = static_cast<std::uint8_t>(text[1]);
    }
  }
}

}  // namespace greis_fuzz
