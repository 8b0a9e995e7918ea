// What the simulator writes beside a recording (--truth): JSON lines that a
// test or a quality check compares with what a decoder makes of the bytes.
#pragma once

#include "tools/greis-sim/receiver.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace greis_sim {

// JSON line builder: numbers with 17 significant digits survive the round trip.
class Json {
 public:
  Json& raw(const char* s) {
    out_ += s;
    return *this;
  }
  Json& key(const char* k);
  Json& num(double v);
  Json& integer(long long v) {
    out_ += std::to_string(v);
    return *this;
  }
  Json& boolean(bool v) { return raw(v ? "true" : "false"); }
  Json& str(const std::string& s);
  template <typename T>
  Json& nums(const T* v, int n) {
    out_ += '[';
    for (int i = 0; i < n; ++i) {
      if (i) out_ += ',';
      num(static_cast<double>(v[i]));
    }
    out_ += ']';
    return *this;
  }
  Json& sep() { return raw(","); }
  std::string& text() { return out_; }

 private:
  std::string out_;
};

// One "epoch" object (with its line end): index, time, clock and every
// satellite as the records carry it. touched: a fault hit the epoch.
std::string truth_epoch(const Epoch& ep, std::int64_t index, bool touched);

}  // namespace greis_sim
