// greis-sim: writes the GREIS recording of a simulated static reference
// station, and optionally what it simulated (--truth), for replay tests.
#include "tools/greis-sim/receiver.h"
#include "tools/greis-sim/records.h"
#include "tools/greis-sim/sim_time.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace greis_sim;

namespace {

const char kUsage[] =
    "usage: greis-sim [OPTIONS]\n"
    "Writes the GREIS recording of a simulated static GPS/GLONASS station.\n"
    "\n"
    "  -o, --output FILE      recording (default: standard output)\n"
    "      --truth FILE       what was simulated, as JSON lines (one object per epoch)\n"
    "      --start TIME       first epoch, GPS time \"YYYY-MM-DD HH:MM:SS\" (default 2020-06-13 23:30:00)\n"
    "      --duration S       seconds of recording (default 3600)\n"
    "      --interval S       epoch interval in seconds, whole milliseconds (default 1)\n"
    "      --seed N           random seed; the same options give the same bytes (default 1)\n"
    "      --station LAT,LON,H  degrees, degrees, metres (default 52.3806,13.0648,144)\n"
    "      --mask DEG         elevation mask (default 5)\n"
    "      --systems LIST     gps, glonass or gps,glonass (default both)\n"
    "      --gps LIST         GPS PRNs to simulate, e.g. 1-10,12 (default all built-in)\n"
    "      --glonass LIST     GLONASS orbit slots to simulate (default 1-24)\n"
    "      --channels N       receiver channels, at most 24 (default 24)\n"
    "      --list full|compact  output list: compact leaves out Doppler, elevation, azimuth, position\n"
    "      --epoch-end ET|EE  end each epoch with \"::\" (ET, default) or \"||\" (EE)\n"
    "      --clock-drift X    receiver clock drift, s/s (default 3e-7)\n"
    "      --clock-offset S   receiver clock offset at the start, s (default: from the seed)\n"
    "      --clock-limit S    offset beyond which the receiver steps its clock by 1 ms (default 0.0005)\n"
    "      --clock-jump T[:MS]  force a clock step of MS ms (default 1) at T s after the start; repeatable\n"
    "      --slip-rate R      cycle slips per satellite and hour (default 0.5)\n"
    "      --slip SAT@T       force a slip, SAT as G05 (GPS PRN) or R07 (GLONASS slot); repeatable\n"
    "      --dropout-rate R   one-epoch signal dropouts per satellite and hour (default 0.05)\n"
    "      --dropout SAT@T    force a dropout; repeatable\n"
    "      --corrupt N        change one body byte of one record in each of N epochs\n"
    "      --drop N           leave out one record in each of N epochs\n"
    "      --fault-seed N     seed of the fault positions (default: the seed)\n"
    "      --eph-interval S   ephemerides of tracked satellites every S s (default 900)\n"
    "      --iono-interval S  UTC and ionosphere parameters every S s (default 300)\n"
    "      --alm-interval S   almanacs of every satellite every S s (default 3600)\n"
    "  -h, --help\n";

struct Options {
  ReceiverOptions rx;
  std::string output, truth;
  double duration = 3600.0;
  bool compact = false;
  bool bars = false;
  int corrupt = 0, drop = 0;
  std::uint64_t fault_seed = 0;
  bool fault_seed_set = false;
  std::int64_t eph_ms = 900000, iono_ms = 300000, alm_ms = 3600000;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "greis-sim: %s\n", message.c_str());
  std::exit(2);
}

double number(const std::string& opt, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v)) fail("bad value for " + opt + ": " + text);
  return v;
}

std::uint64_t whole(const std::string& opt, const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || text[0] == '-') fail("bad value for " + opt + ": " + text);
  return v;
}

std::vector<int> number_list(const std::string& opt, const std::string& text, int lo, int hi) {
  std::vector<int> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    const std::string item = text.substr(pos, comma - pos);
    int a = 0, b = 0;
    char extra;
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
  if (std::sscanf(text.c_str(), "%c%d@%lf%c", &sys, &prn, &at, &extra) != 3 || (sys != 'G' && sys != 'R') ||
      prn < 1 || prn > (sys == 'G' ? 32 : 24) || at < 0.0)
    fail("bad satellite event for " + opt + " (want G05@120 or R07@300): " + text);
  ev.system = sys == 'G' ? System::Gps : System::Glonass;
  ev.prn = prn;
  ev.at = at;
  return ev;
}

Options parse(int argc, char** argv) {
  Options o;
  o.rx.start_ms = gps_ms(2020, 6, 13, 23, 30, 0.0);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) fail("missing value for " + a);
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "-o" || a == "--output") {
      o.output = value();
    } else if (a == "--truth") {
      o.truth = value();
    } else if (a == "--start") {
      const char* v = value();
      if (!parse_time(v, o.rx.start_ms)) fail(std::string("bad time for --start: ") + v);
    } else if (a == "--duration") {
      o.duration = number(a, value());
      if (o.duration <= 0.0 || o.duration > 400.0 * 86400.0) fail("--duration must lie in (0, 400 days]");
    } else if (a == "--interval") {
      const double s = number(a, value());
      o.rx.interval_ms = std::llround(s * 1000.0);
      if (o.rx.interval_ms < 50 || o.rx.interval_ms > 3600000 || std::fabs(o.rx.interval_ms - s * 1000.0) > 1e-6)
        fail("--interval must be whole milliseconds between 0.05 and 3600 s");
    } else if (a == "--seed") {
      o.rx.seed = whole(a, value());
    } else if (a == "--station") {
      const char* v = value();
      char extra;
      if (std::sscanf(v, "%lf,%lf,%lf%c", &o.rx.lat, &o.rx.lon, &o.rx.height, &extra) != 3 ||
          std::fabs(o.rx.lat) > 90.0 || std::fabs(o.rx.lon) > 180.0 || std::fabs(o.rx.height) > 10000.0)
        fail(std::string("bad station (want LAT,LON,H): ") + v);
    } else if (a == "--mask") {
      o.rx.mask_deg = number(a, value());
      if (o.rx.mask_deg < 0.0 || o.rx.mask_deg > 60.0) fail("--mask must lie in [0, 60]");
    } else if (a == "--systems") {
      const std::string v = value();
      if (v == "gps") {
        o.rx.glonass = false;
      } else if (v == "glonass") {
        o.rx.gps = false;
      } else if (v != "gps,glonass" && v != "glonass,gps") {
        fail("bad --systems: " + v);
      }
    } else if (a == "--gps") {
      o.rx.gps_prns = number_list(a, value(), 1, 32);
    } else if (a == "--glonass") {
      o.rx.glonass_slots = number_list(a, value(), 1, 24);
    } else if (a == "--channels") {
      o.rx.channels = static_cast<int>(whole(a, value()));
      if (o.rx.channels < 1 || o.rx.channels > 24) fail("--channels must lie in 1..24");
    } else if (a == "--list") {
      const std::string v = value();
      if (v != "full" && v != "compact") fail("bad --list: " + v);
      o.compact = v == "compact";
    } else if (a == "--epoch-end") {
      const std::string v = value();
      if (v != "ET" && v != "EE") fail("bad --epoch-end: " + v);
      o.bars = v == "EE";
    } else if (a == "--clock-drift") {
      o.rx.clock_drift = number(a, value());
      if (std::fabs(o.rx.clock_drift) > 1e-5) fail("--clock-drift is limited to 1e-5 s/s");
    } else if (a == "--clock-offset") {
      o.rx.clock_offset = number(a, value());
      o.rx.clock_offset_set = true;
      if (std::fabs(o.rx.clock_offset) > 0.01) fail("--clock-offset is limited to 0.01 s");
    } else if (a == "--clock-limit") {
      o.rx.clock_limit = number(a, value());
      if (o.rx.clock_limit <= 0.0 || o.rx.clock_limit > 0.01) fail("--clock-limit must lie in (0, 0.01]");
    } else if (a == "--clock-jump") {
      const char* v = value();
      ClockJump j{0.0, 1};
      char extra;
      if (std::sscanf(v, "%lf:%d%c", &j.at, &j.ms, &extra) != 2 && std::sscanf(v, "%lf%c", &j.at, &extra) != 1)
        fail(std::string("bad --clock-jump (want T or T:MS): ") + v);
      if (j.at < 0.0 || j.ms == 0 || std::abs(j.ms) > 5) fail("--clock-jump: T >= 0 and MS in -5..5, not 0");
      o.rx.jumps.push_back(j);
    } else if (a == "--slip-rate") {
      o.rx.slip_rate = number(a, value());
      if (o.rx.slip_rate < 0.0) fail("--slip-rate must not be negative");
    } else if (a == "--slip") {
      o.rx.slips.push_back(sat_event(a, value()));
    } else if (a == "--dropout-rate") {
      o.rx.dropout_rate = number(a, value());
      if (o.rx.dropout_rate < 0.0) fail("--dropout-rate must not be negative");
    } else if (a == "--dropout") {
      o.rx.dropouts.push_back(sat_event(a, value()));
    } else if (a == "--corrupt") {
      o.corrupt = static_cast<int>(whole(a, value()));
    } else if (a == "--drop") {
      o.drop = static_cast<int>(whole(a, value()));
    } else if (a == "--fault-seed") {
      o.fault_seed = whole(a, value());
      o.fault_seed_set = true;
    } else if (a == "--eph-interval" || a == "--iono-interval" || a == "--alm-interval") {
      const double s = number(a, value());
      if (s < 1.0 || s > 86400.0) fail(a + " must lie in [1, 86400]");
      const std::int64_t ms = std::llround(s * 1000.0);
      (a == "--eph-interval" ? o.eph_ms : a == "--iono-interval" ? o.iono_ms : o.alm_ms) = ms;
    } else {
      fail("unknown option " + a + " (see --help)");
    }
  }
  if (!o.fault_seed_set) o.fault_seed = o.rx.seed;
  return o;
}

// JSON line builder: numbers with 17 significant digits survive the round trip.
class Json {
 public:
  Json& raw(const char* s) { out_ += s; return *this; }
  Json& key(const char* k) {
    if (!out_.empty() && out_.back() != '{' && out_.back() != '[') out_ += ',';
    out_ += '"';
    out_ += k;
    out_ += "\":";
    return *this;
  }
  Json& num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    out_ += buf;
    return *this;
  }
  Json& integer(long long v) {
    out_ += std::to_string(v);
    return *this;
  }
  Json& boolean(bool v) { out_ += v ? "true" : "false"; return *this; }
  Json& str(const std::string& s) {
    out_ += '"';
    for (char c : s) {
      if (c == '"' || c == '\\') out_ += '\\';
      out_ += c;
    }
    out_ += '"';
    return *this;
  }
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
  Json& sep() { out_ += ','; return *this; }
  std::string& text() { return out_; }

 private:
  std::string out_;
};

struct Rec {
  std::string bytes;  // leading newline, then the id
  bool in_epoch;

  std::string id() const { return bytes.substr(1, 2); }
};

struct Fault {
  const char* type;
  std::int64_t epoch;
  std::string record;
  long long offset;
  bool in_epoch;
  int old_byte, new_byte;
};

std::set<std::int64_t> pick_epochs(Random& rng, int count, std::int64_t epochs) {
  std::set<std::int64_t> chosen;
  const std::int64_t want = std::min<std::int64_t>(count, epochs);
  while (static_cast<std::int64_t>(chosen.size()) < want)
    chosen.insert(static_cast<std::int64_t>(rng.uniform() * static_cast<double>(epochs)));
  return chosen;
}

bool crosses(std::int64_t t_ms, std::int64_t prev_ms, std::int64_t period_ms, bool first) {
  return first || t_ms / period_ms != prev_ms / period_ms;
}

void write_or_fail(std::FILE* f, const std::string& bytes, const std::string& what) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    fail("cannot write " + what + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::FILE* out = stdout;
  if (!o.output.empty() && o.output != "-") {
    out = std::fopen(o.output.c_str(), "wb");
    if (!out) fail("cannot open " + o.output + ": " + std::strerror(errno));
  }
  std::FILE* truth = nullptr;
  if (!o.truth.empty()) {
    truth = std::fopen(o.truth.c_str(), "w");
    if (!truth) fail("cannot open " + o.truth + ": " + std::strerror(errno));
  }

  Receiver rx(o.rx);
  const std::int64_t duration_ms = std::llround(o.duration * 1000.0);
  const std::int64_t epochs = std::max<std::int64_t>(1, (duration_ms + o.rx.interval_ms - 1) / o.rx.interval_ms);
  // Date records as the receiver is told to send them: five times as slowly
  // as the epochs below 2 s, else every 10 s or at the epoch interval.
  const std::int64_t rd_ms =
      std::min<std::int64_t>(5 * o.rx.interval_ms, std::max<std::int64_t>(10000, o.rx.interval_ms));

  Random fault_rng(o.fault_seed ^ 0x5EEDFA017ULL);
  const std::set<std::int64_t> corrupt_at = pick_epochs(fault_rng, o.corrupt, epochs);
  const std::set<std::int64_t> drop_at = pick_epochs(fault_rng, o.drop, epochs);

  if (truth) {
    Json j;
    j.raw("{").key("kind").str("header").key("start").str(iso_time(o.rx.start_ms));
    j.key("start_t").num(static_cast<double>(o.rx.start_ms) / 1000.0);
    j.key("interval").num(static_cast<double>(o.rx.interval_ms) / 1000.0).key("epochs").integer(epochs);
    j.key("seed").integer(static_cast<long long>(o.rx.seed)).key("list").str(o.compact ? "compact" : "full");
    j.key("epoch_end").str(o.bars ? "||" : "::").key("station").nums(rx.station().xyz, 3);
    j.raw("}\n");
    write_or_fail(truth, j.text(), o.truth);
  }

  // The recording opens with the header records and the date, as a logger
  // that starts a file writes them.
  long long offset = 0;
  {
    const std::string lead = file_id() + message_format() + parameters() + receiver_date(o.rx.start_ms);
    write_or_fail(out, lead, "recording");
    offset += static_cast<long long>(lead.size());
  }

  std::vector<Rec> group;
  std::vector<Fault> faults;
  std::int64_t prev_ms = 0;
  std::vector<bool> had_eph(rx.satellites().size(), false);
  for (std::int64_t k = 0; k < epochs; ++k) {
    const Epoch& ep = rx.step(k);
    const bool first = k == 0;
    const std::int64_t t = ep.t_ms;
    group.clear();
    auto add = [&](std::string bytes, bool in_epoch) { group.push_back(Rec{std::move(bytes), in_epoch}); };
    add(receiver_time("~~", t), true);
    if (crosses(t, prev_ms, rd_ms, first)) add(receiver_date(t), true);
    add(satellite_index(ep), true);
    add(glonass_numbers(ep), true);
    for (int b = 0; b < 3; ++b) add(code_record(ep, b), true);
    for (int b = 0; b < 3; ++b) add(phase_record(ep, b), true);
    if (!o.compact)
      for (int b = 0; b < 3; ++b) add(doppler_record(ep, b), true);
    add(snr_record(ep, false), true);
    add(snr_record(ep, true), true);
    if (!o.compact) {
      add(elevation_record(ep), true);
      add(azimuth_record(ep), true);
      add(position_record(ep), true);
    }
    add(tracking_record(ep), true);
    if (o.bars)
      add(epoch_end(), true);
    else
      add(receiver_time("::", t), true);
    if (!first && crosses(t, prev_ms, 3600000, false)) {
      add(file_id(), false);
      add(message_format(), false);
      add(parameters(), false);
    }
    if (crosses(t, prev_ms, o.iono_ms, first)) {
      add(utc_parameters(t), false);
      add(iono_parameters(t), false);
    }
    const bool eph_due = crosses(t, prev_ms, o.eph_ms, first);
    const std::vector<int> tracked = rx.tracked();
    for (int pass = 0; pass < 2; ++pass)
      for (int idx : tracked) {
        const Satellite& s = rx.satellites()[static_cast<std::size_t>(idx)];
        if ((s.system == System::Gps) != (pass == 0)) continue;
        if (!eph_due && had_eph[static_cast<std::size_t>(idx)]) continue;
        had_eph[static_cast<std::size_t>(idx)] = true;
        if (pass == 0)
          add(gps_ephemeris(s, t), false);
        else
          add(glonass_ephemeris(s, t), false);
      }
    // A satellite that leaves the sky gets its ephemeris again when it comes back.
    for (std::size_t i = 0; i < had_eph.size(); ++i)
      if (std::find(tracked.begin(), tracked.end(), static_cast<int>(i)) == tracked.end()) had_eph[i] = false;
    if (crosses(t, prev_ms, o.alm_ms, first)) {
      for (const Satellite& s : rx.satellites())
        if (s.system == System::Gps) add(gps_almanac(s, t), false);
      for (const Satellite& s : rx.satellites())
        if (s.system == System::Glonass) add(glonass_almanac(s, t), false);
    }
    prev_ms = t;

    // Faults: one changed body byte, or one record left out.
    bool touched = false;
    std::size_t corrupted = group.size();
    if (corrupt_at.count(k)) {
      corrupted = static_cast<std::size_t>(fault_rng.below(static_cast<int>(group.size())));
      Rec& r = group[corrupted];
      const std::size_t pos = 6 + static_cast<std::size_t>(fault_rng.below(static_cast<int>(r.bytes.size() - 6)));
      long long at = offset;
      for (std::size_t i = 0; i < corrupted; ++i) at += static_cast<long long>(group[i].bytes.size());
      const int old_byte = static_cast<unsigned char>(r.bytes[pos]);
      const int new_byte = old_byte ^ (1 + fault_rng.below(255));
      r.bytes[pos] = static_cast<char>(new_byte);
      faults.push_back(Fault{"corrupt", k, r.id(), at + static_cast<long long>(pos), r.in_epoch, old_byte, new_byte});
      touched = touched || r.in_epoch;
    }
    if (drop_at.count(k) && group.size() > 1) {
      std::size_t victim = static_cast<std::size_t>(fault_rng.below(static_cast<int>(group.size()) - 1));
      if (victim >= corrupted) ++victim;
      long long at = offset;
      for (std::size_t i = 0; i < victim; ++i) at += static_cast<long long>(group[i].bytes.size());
      faults.push_back(Fault{"drop", k, group[victim].id(), at, group[victim].in_epoch, -1, -1});
      touched = touched || group[victim].in_epoch;
      group.erase(group.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    for (const Rec& r : group) {
      write_or_fail(out, r.bytes, "recording");
      offset += static_cast<long long>(r.bytes.size());
    }

    if (truth) {
      Json j;
      j.raw("{").key("kind").str("epoch").key("index").integer(k);
      j.key("t").num(static_cast<double>(t) / 1000.0);
      j.key("week").integer(t / kMsPerWeek).key("sec").num(static_cast<double>(t % kMsPerWeek) / 1000.0);
      j.key("time").str(iso_time(t)).key("clock_bias").num(ep.clock_bias).key("ms_jump").integer(ep.ms_jump);
      j.key("jump_report").boolean(ep.jump_report_expected).key("jump_compared").integer(ep.jump_compared);
      j.key("touched").boolean(touched).key("sats").raw("[");
      for (std::size_t i = 0; i < ep.sats.size(); ++i) {
        const SatEpoch& s = ep.sats[i];
        if (i) j.sep();
        j.raw("{").key("sat").integer(s.sat->epoch_number());
        j.key("system").str(s.sat->system == System::Gps ? "G" : "R").key("prn").integer(s.sat->prn);
        j.key("list").integer(s.sat->list_number()).key("k").integer(s.sat->channel);
        j.key("channel").integer(s.list_index);
        j.key("el").integer(s.el_raw == 127 ? 0 : s.el_raw).key("az").integer(s.az_raw == 255 ? 0 : s.az_raw * 2);
        j.key("el_exact").num(s.el).key("az_exact").num(s.az).key("tracking").integer(s.tracking);
        j.key("acquired").boolean(s.acquired).key("slip").boolean(s.slip).key("dropout").boolean(s.dropout);
        j.key("lli").nums(s.lli, 3);
        const int snr[3] = {s.snr_ca == 255 ? 0 : s.snr_ca, s.snr_ca == 255 ? 0 : s.snr_ca,
                            s.snr_l2 == 255 ? 0 : s.snr_l2};
        j.key("snr").nums(snr, 3).key("code").nums(s.code, 3).key("phase").nums(s.phase, 3);
        j.key("doppler").nums(s.doppler, 3).raw("}");
      }
      j.raw("]").key("position").nums(ep.position, 3).raw("}\n");
      write_or_fail(truth, j.text(), o.truth);
    }
  }

  if (truth) {
    for (const Fault& f : faults) {
      Json j;
      j.raw("{").key("kind").str("fault").key("type").str(f.type).key("epoch").integer(f.epoch);
      j.key("record").str(f.record).key("offset").integer(f.offset).key("in_epoch").boolean(f.in_epoch);
      if (f.old_byte >= 0) j.key("old").integer(f.old_byte).key("new").integer(f.new_byte);
      j.raw("}\n");
      write_or_fail(truth, j.text(), o.truth);
    }
    if (std::fclose(truth) != 0) fail("cannot write " + o.truth);
  }
  if (std::fflush(out) != 0 || (out != stdout && std::fclose(out) != 0)) fail("cannot write the recording");
  return 0;
}
