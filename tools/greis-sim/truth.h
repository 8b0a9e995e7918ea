// What the simulator writes beside a recording (--truth): JSON lines that a
// test or a quality check compares with what a decoder makes of the bytes.
#pragma once

#include "tools/greis-sim/receiver.h"

#include <cstdint>
#include <cstdio>
#include <map>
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

// "G05", "R07": the satellite's system and PRN or orbit slot.
std::string sv_name(const Satellite& s);

// The events of a recording as "event" objects: slips, one-epoch dropouts
// and clock steps at their epoch, gaps in tracking when they end.
class EventLog {
 public:
  std::string epoch(const Epoch& ep, std::int64_t index);  // the lines of this epoch's events
  std::string finish();                                    // gaps still open at the end

 private:
  struct Gap {
    std::int64_t first_index, last_index;
    std::int64_t first_ms, last_ms;
  };
  static std::string gap_line(const Satellite& s, const Gap& g);
  std::map<const Satellite*, Gap> open_;
};

// The code error a multipath measure sees, per satellite and band: RMS of
// the multipath alone and of multipath and noise, each about its mean over
// the arc (an arc ends at a slip, a dropout or a gap), as "multipath"
// objects per satellite and one for the station ("sv":"all").
class CodeErrorStats {
 public:
  void add(const Epoch& ep, std::int64_t index);
  std::string summary();

 private:
  struct Sums {
    double n = 0, mp = 0, mp2 = 0, err = 0, err2 = 0;
  };
  struct Band {
    Sums arc, total;  // total: squared deviations of finished arcs (mp2, err2) and their count (n)
  };
  struct Sat {
    Band band[3];
    std::int64_t last_index = -2;
  };
  static void close_arc(Band& b);
  std::map<const Satellite*, Sat> sats_;
};

}  // namespace greis_sim
