/*
 * Turns the simulator's epochs into lines of JSON text, each ending in a line feed, and returns
 * them as strings for the caller to write. Json appends to one string through chained calls, and
 * the functions here build their objects on it. truth_epoch keeps no state, whereas EventLog and
 * CodeErrorStats carry data from epoch to epoch in maps keyed by satellite address, so a Satellite
 * must stay in place while they are in use. Both expect epochs in rising index order, followed by
 * finish() or summary() to get what is still held.
 */
#include "tools/greis-sim/truth.h"

#include "tools/greis-sim/sim_time.h"

#include <algorithm>
#include <cmath>

namespace greis_sim {

Json& Json::key(const char* k) {
  // The last character decides the comma: none at the start or after an opening bracket, one after
  // a finished value.
  if (!out_.empty() && out_.back() != '{' && out_.back() != '[') out_ += ',';
  out_ += '"';
  out_ += k;
  out_ += "\":";
  return *this;
}

Json& Json::num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  out_ += buf;
  return *this;
}

Json& Json::str(const std::string& s) {
  out_ += '"';
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      // Bytes outside printable ASCII (a command line may hold any) as \u00XX.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(u));
      out_ += esc;
      continue;
    }
    if (c == '"' || c == '\\') out_ += '\\';
    out_ += c;
  }
  out_ += '"';
  return *this;
}

std::string truth_epoch(const Epoch& ep, std::int64_t index, bool touched) {
  const std::int64_t t = ep.t_ms;
  Json j;
  j.raw("{").key("kind").str("epoch").key("index").integer(index);
  j.key("t").num(static_cast<double>(t) / 1000.0);
  // The week counts on from the GPS origin without a 1024-week rollover: t = 604800500 ms gives
  // week 1, sec 0.5.
  j.key("week").integer(t / kMsPerWeek).key("sec").num(static_cast<double>(t % kMsPerWeek) / 1000.0);
  j.key("time").str(iso_time(t)).key("clock_bias").num(ep.clock_bias).key("ms_jump").integer(ep.ms_jump);
  j.key("jump_report").boolean(ep.jump_report_expected).key("jump_compared").integer(ep.jump_compared);
  j.key("touched").boolean(touched).key("sats").raw("[");
  for (std::size_t i = 0; i < ep.sats.size(); ++i) {
    const SatEpoch& s = ep.sats[i];
    // key() puts no comma before an object opened with raw(), so array elements need their own.
    if (i) j.sep();
    j.raw("{").key("sat").integer(s.sat->epoch_number());
    j.key("system").str(s.sat->system == System::Gps ? "G" : "R").key("prn").integer(s.sat->prn);
    j.key("list").integer(s.sat->list_number()).key("k").integer(s.sat->channel);
    j.key("channel").integer(s.list_index);
    // Raw values 127 and 255 are written as 0; other azimuths are doubled, so raw 90 gives 180.
    j.key("el").integer(s.el_raw == 127 ? 0 : s.el_raw).key("az").integer(s.az_raw == 255 ? 0 : s.az_raw * 2);
    j.key("el_exact").num(s.el).key("az_exact").num(s.az).key("tracking").integer(s.tracking);
    j.key("acquired").boolean(s.acquired).key("slip").boolean(s.slip).key("dropout").boolean(s.dropout);
    j.key("lli").nums(s.lli, 3);
    // The first two slots both take snr_ca, the third snr_l2, and 255 becomes 0.
    const int snr[3] = {s.snr_ca == 255 ? 0 : s.snr_ca, s.snr_ca == 255 ? 0 : s.snr_ca, s.snr_l2 == 255 ? 0 : s.snr_l2};
    j.key("snr").nums(snr, 3).key("code").nums(s.code, 3).key("phase").nums(s.phase, 3);
    j.key("doppler").nums(s.doppler, 3).key("multipath").nums(s.multipath, 3);
    j.key("code_error").nums(s.code_error, 3).raw("}");
  }
  j.raw("]").key("position").nums(ep.position, 3).raw("}\n");
  return j.text();
}

std::string sv_name(const Satellite& s) {
  char name[8];
  std::snprintf(name, sizeof name, "%c%02d", s.system == System::Gps ? 'G' : 'R', s.prn);
  return name;
}

namespace {

// Leaves the object open: the caller adds its own fields and then the closing brace and line feed.
Json event(const char* type, std::int64_t index, std::int64_t t_ms) {
  Json j;
  j.raw("{").key("kind").str("event").key("type").str(type).key("index").integer(index);
  j.key("t").num(static_cast<double>(t_ms) / 1000.0).key("time").str(iso_time(t_ms));
  return j;
}

Json& satellite(Json& j, const Satellite& s) {
  return j.key("sv").str(sv_name(s)).key("system").str(s.system == System::Gps ? "G" : "R").key("prn").integer(s.prn);
}

}  // namespace

std::string EventLog::gap_line(const Satellite& s, const Gap& g) {
  Json j = event("gap", g.first_index, g.first_ms);
  satellite(j, s).key("last_index").integer(g.last_index).key("last_t").num(static_cast<double>(g.last_ms) / 1000.0);
  // Both ends count: a gap from index 10 to 12 is 3 epochs.
  j.key("epochs").integer(g.last_index - g.first_index + 1).raw("}\n");
  return j.text();
}

std::string EventLog::epoch(const Epoch& ep, std::int64_t index) {
  std::string out;
  if (ep.ms_jump != 0) {
    Json j = event("clock_jump", index, ep.t_ms);
    j.key("ms").integer(ep.ms_jump).raw("}\n");
    out += j.text();
  }
  for (const SatEpoch& s : ep.sats) {
    if (!s.slip && !s.dropout) continue;
    // A satellite with both flags set gives one line, as a slip.
    Json j = event(s.slip ? "slip" : "dropout", index, ep.t_ms);
    satellite(j, *s.sat).raw("}\n");
    out += j.text();
  }
  for (const Satellite* s : ep.gapped) {
    auto it = open_.find(s);
    if (it == open_.end())
      open_.emplace(s, Gap{index, index, ep.t_ms, ep.t_ms});
    else {
      it->second.last_index = index;
      it->second.last_ms = ep.t_ms;
    }
  }
  // A gap not extended at this index has ended. Its line comes out now but carries the index and
  // time of its first epoch.
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->second.last_index == index) {
      ++it;
      continue;
    }
    out += gap_line(*it->first, it->second);
    it = open_.erase(it);
  }
  return out;
}

std::string EventLog::finish() {
  std::string out;
  for (const auto& g : open_) out += gap_line(*g.first, g.second);
  open_.clear();
  return out;
}

void CodeErrorStats::close_arc(Band& b) {
  if (b.arc.n > 0) {
    b.total.n += b.arc.n;
    // Sum of squares about the arc's mean, from running sums: samples 1 and 3 give 10 - 4 * 4 / 2
    // = 2. A one-epoch arc adds nothing here but still counts in n.
    b.total.mp2 += b.arc.mp2 - b.arc.mp * b.arc.mp / b.arc.n;
    b.total.err2 += b.arc.err2 - b.arc.err * b.arc.err / b.arc.n;
  }
  b.arc = Sums{};
}

void CodeErrorStats::add(const Epoch& ep, std::int64_t index) {
  for (const SatEpoch& s : ep.sats) {
    Sat& sat = sats_[s.sat];
    // The initial last_index of -2 makes a satellite's first epoch, even index 0, start an arc; a
    // dropout sets it back to -2 so that the next epoch does too.
    const bool new_arc = sat.last_index != index - 1 || s.acquired || s.slip || s.dropout;
    sat.last_index = s.dropout ? -2 : index;
    for (int b = 0; b < 3; ++b) {
      Band& band = sat.band[b];
      if (new_arc) close_arc(band);
      // A dropout ends the arc above but adds no sample.
      if (s.dropout) continue;
      band.arc.n += 1;
      band.arc.mp += s.multipath[b];
      band.arc.mp2 += s.multipath[b] * s.multipath[b];
      band.arc.err += s.code_error[b];
      band.arc.err2 += s.code_error[b] * s.code_error[b];
    }
  }
}

std::string CodeErrorStats::summary() {
  std::string out;
  Band all[3];
  const auto line = [&](const char* sv, const Satellite* s, Band(&bands)[3]) {
    double mp[3], err[3], n[3];
    for (int b = 0; b < 3; ++b) {
      const Sums& t = bands[b].total;
      n[b] = t.n;
      // Rounding can leave a tiny negative sum, which would make the root NaN.
      mp[b] = t.n > 0 ? std::sqrt(std::max(0.0, t.mp2) / t.n) : 0.0;
      err[b] = t.n > 0 ? std::sqrt(std::max(0.0, t.err2) / t.n) : 0.0;
    }
    Json j;
    j.raw("{").key("kind").str("multipath");
    if (s != nullptr)
      satellite(j, *s);
    else
      j.key("sv").str(sv);
    j.key("epochs").nums(n, 3).key("multipath_rms").nums(mp, 3).key("code_error_rms").nums(err, 3).raw("}\n");
    out += j.text();
  };
  for (auto& entry : sats_) {
    for (int b = 0; b < 3; ++b) {
      // The arc still running must be folded in before total is read; close_arc empties it, so a
      // repeated call adds nothing twice.
      close_arc(entry.second.band[b]);
      // Adds sums rather than RMS values, so each satellite weighs in the station line by its
      // number of epochs.
      all[b].total.n += entry.second.band[b].total.n;
      all[b].total.mp2 += entry.second.band[b].total.mp2;
      all[b].total.err2 += entry.second.band[b].total.err2;
    }
    line(nullptr, entry.first, entry.second.band);
  }
  line("all", nullptr, all);
  return out;
}

}  // namespace greis_sim
