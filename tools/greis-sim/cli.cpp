/*
 * Turns option text into checked values and stores them in a ReceiverOptions. receiver_option()
 * matches one option name per call, fetches its text through the value callback, and either scans
 * it itself or hands it to number(), whole(), number_list() or sat_event(). Bad text ends the
 * process through fail(), so the parsers return plain values and their callers need no error path.
 * Where an option has limits of its own, its branch tests them after the parser returns.
 */
#include "tools/greis-sim/cli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace greis_sim {

// The extern declaration in cli.h gives this const array external linkage. Limits and defaults are
// repeated here as text, so a change to a check in receiver_option() needs the same change here.
const char kReceiverUsage[] =
    "      --seed N           random seed; the same options give the same bytes (default 1)\n"
    "      --station LAT,LON,H  degrees, degrees, metres (default 52.3806,13.0648,144)\n"
    "      --mask DEG         elevation mask (default 5)\n"
    "      --systems LIST     gps, glonass or gps,glonass (default both)\n"
    "      --gps LIST         GPS PRNs to simulate, e.g. 1-10,12 (default all built-in)\n"
    "      --glonass LIST     GLONASS orbit slots to simulate (default 1-24)\n"
    "      --channels N       receiver channels, at most 24 (default 24)\n"
    "      --clock-drift X    receiver clock drift, s/s (default 3e-7)\n"
    "      --clock-offset S   receiver clock offset at the start, s (default: from the seed)\n"
    "      --clock-limit S    offset beyond which the receiver steps its clock by 1 ms (default 0.0005)\n"
    "      --clock-jump T[:MS]  force a clock step of MS ms (default 1) at T s after the start; repeatable\n"
    "      --slip-rate R      cycle slips per satellite and hour (default 0.5)\n"
    "      --slip SAT@T       force a slip, SAT as G05 (GPS PRN) or R07 (GLONASS slot); repeatable\n"
    "      --dropout-rate R   one-epoch signal dropouts per satellite and hour (default 0.05)\n"
    "      --dropout SAT@T[:D]  force a one-epoch dropout, or with D a gap of D s in the tracking of SAT\n"
    "                         (left out of the epochs, tracked again as a new arc); repeatable\n"
    "      --multipath M      code multipath error of RMS M metres per satellite and band, varying over\n"
    "                         minutes; phases unaffected (default 0)\n"
    "      --code-noise S     C/A code noise at the zenith, m, growing as 1/sin(elevation); the P codes\n"
    "                         1.6 times (default 0.25)\n";

// std::exit() does not unwind the stack: destructors of the callers' local objects do not run.
void fail(const std::string& message, int code) {
  std::fprintf(stderr, "greis-sim: %s\n", message.c_str());
  std::exit(code);
}

double number(const std::string& opt, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // end == text catches empty text, *end trailing characters as in "5x", and errno a number out of
  // range such as 1e999. isfinite() is needed for the words "inf" and "nan", which strtod()
  // accepts.
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v)) fail("bad value for " + opt + ": " + text);
  return v;
}

std::uint64_t whole(const std::string& opt, const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // strtoull() takes "-1" and wraps it to a huge number without an error, hence the look at the
  // first character.
  if (end == text || *end != '\0' || errno != 0 || text[0] == '-') fail("bad value for " + opt + ": " + text);
  return v;
}

// Expands single numbers and ranges in the order given, duplicates included: "1-3,7" gives 1, 2,
// 3, 7.
std::vector<int> number_list(const std::string& opt, const std::string& text, int lo, int hi) {
  std::vector<int> out;
  std::size_t pos = 0;
  // With <= an empty text or a trailing comma still yields one empty item, which fails to parse
  // instead of being passed over.
  while (pos <= text.size()) {
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    const std::string item = text.substr(pos, comma - pos);
    int a = 0, b = 0;
    char extra;
    // extra exposes trailing characters: "1-3x" converts three fields here and "5x" two in the
    // next test, so neither is accepted.
    if (std::sscanf(item.c_str(), "%d-%d%c", &a, &b, &extra) == 2) {
    } else if (std::sscanf(item.c_str(), "%d%c", &a, &extra) == 1) {
      b = a;
    } else {
      fail("bad list for " + opt + ": " + text);
    }
    if (a < lo || b > hi || a > b) fail("out of range in " + opt + ": " + item);
    for (int v = a; v <= b; ++v) out.push_back(v);
    pos = comma + 1;
  }
  return out;
}

SatEvent sat_event(const std::string& opt, const std::string& text) {
  SatEvent ev{};
  char sys = 0;
  int prn = 0;
  double at = 0.0;
  char extra;
  // %d reads decimal digits, so "G08@120" gives 8. The upper bound depends on the letter: 32 for
  // G, 24 for R.
  if (std::sscanf(text.c_str(), "%c%d@%lf%c", &sys, &prn, &at, &extra) != 3 || (sys != 'G' && sys != 'R') || prn < 1 ||
      prn > (sys == 'G' ? 32 : 24) || at < 0.0)
    fail("bad satellite event for " + opt + " (want G05@120 or R07@300): " + text);
  ev.system = sys == 'G' ? System::Gps : System::Glonass;
  ev.prn = prn;
  ev.at = at;
  return ev;
}

// value() is called only inside a matching branch, so an unknown option consumes no argument and
// the caller can still try it elsewhere.
bool receiver_option(const std::string& a, const std::function<const char*()>& value, ReceiverOptions& rx) {
  if (a == "--seed") {
    rx.seed = whole(a, value());
  } else if (a == "--station") {
    const char* v = value();
    char extra;
    if (std::sscanf(v, "%lf,%lf,%lf%c", &rx.lat, &rx.lon, &rx.height, &extra) != 3 || std::fabs(rx.lat) > 90.0 ||
        std::fabs(rx.lon) > 180.0 || std::fabs(rx.height) > 10000.0)
      fail(std::string("bad station (want LAT,LON,H): ") + v);
  } else if (a == "--mask") {
    rx.mask_deg = number(a, value());
    if (rx.mask_deg < 0.0 || rx.mask_deg > 60.0) fail("--mask must lie in [0, 60]");
  } else if (a == "--systems") {
    const std::string v = value();
    if (v == "gps") {
      rx.glonass = false;
    } else if (v == "glonass") {
      rx.gps = false;
    } else if (v != "gps,glonass" && v != "glonass,gps") {
      fail("bad --systems: " + v);
    }
  } else if (a == "--gps") {
    rx.gps_prns = number_list(a, value(), 1, 32);
  } else if (a == "--glonass") {
    rx.glonass_slots = number_list(a, value(), 1, 24);
  } else if (a == "--channels") {
    rx.channels = static_cast<int>(whole(a, value()));
    if (rx.channels < 1 || rx.channels > 24) fail("--channels must lie in 1..24");
  } else if (a == "--clock-drift") {
    rx.clock_drift = number(a, value());
    if (std::fabs(rx.clock_drift) > 1e-5) fail("--clock-drift is limited to 1e-5 s/s");
  } else if (a == "--clock-offset") {
    rx.clock_offset = number(a, value());
    // Tells an explicit offset, even 0, from one that was not given.
    rx.clock_offset_set = true;
    if (std::fabs(rx.clock_offset) > 0.01) fail("--clock-offset is limited to 0.01 s");
  } else if (a == "--clock-limit") {
    rx.clock_limit = number(a, value());
    if (rx.clock_limit <= 0.0 || rx.clock_limit > 0.01) fail("--clock-limit must lie in (0, 0.01]");
  } else if (a == "--clock-jump") {
    const char* v = value();
    ClockJump j{0.0, 1};
    char extra;
    // "60:2" matches the first form. "60" matches the second and keeps the preset 1 ms. "60:"
    // matches neither, as the second scan then also converts the colon.
    if (std::sscanf(v, "%lf:%d%c", &j.at, &j.ms, &extra) != 2 && std::sscanf(v, "%lf%c", &j.at, &extra) != 1)
      fail(std::string("bad --clock-jump (want T or T:MS): ") + v);
    if (j.at < 0.0 || j.ms == 0 || std::abs(j.ms) > 5) fail("--clock-jump: T >= 0 and MS in -5..5, not 0");
    rx.jumps.push_back(j);
  } else if (a == "--slip-rate") {
    rx.slip_rate = number(a, value());
    if (rx.slip_rate < 0.0) fail("--slip-rate must not be negative");
  } else if (a == "--slip") {
    rx.slips.push_back(sat_event(a, value()));
  } else if (a == "--dropout-rate") {
    rx.dropout_rate = number(a, value());
    if (rx.dropout_rate < 0.0) fail("--dropout-rate must not be negative");
  } else if (a == "--dropout") {
    const std::string v = value();
    const std::size_t colon = v.find(':');
    // Without a colon, substr() takes the whole text. "G05@120:30" splits into the event "G05@120"
    // and a duration of 30 s.
    SatEvent ev = sat_event(a, v.substr(0, colon));
    if (colon != std::string::npos) {
      ev.duration = number(a, v.substr(colon + 1).c_str());
      if (ev.duration <= 0.0) fail("--dropout: the gap D must be positive: " + v);
    }
    rx.dropouts.push_back(ev);
  } else if (a == "--multipath") {
    rx.multipath = number(a, value());
    if (rx.multipath < 0.0 || rx.multipath > 100.0) fail("--multipath must lie in [0, 100] m");
  } else if (a == "--code-noise") {
    rx.code_noise = number(a, value());
    if (rx.code_noise < 0.0 || rx.code_noise > 100.0) fail("--code-noise must lie in [0, 100] m");
  } else {
    return false;
  }
  return true;
}

}  // namespace greis_sim
