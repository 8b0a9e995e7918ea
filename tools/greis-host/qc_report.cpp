/*
 * Turns the closed figures of a QcEngine into a summary, either as aligned text lines or as one
 * JSON object. Both forms read the same getters in much the same order: heading, epochs, clock
 * jumps, signal-to-noise, satellites, systems, and last the station as a whole. Both only append
 * to the caller's string, mostly through qc_append, and leave the engine unchanged. Figures that
 * are not finite become "-" in text and null in JSON, so the engine's values need no check before
 * they are printed.
 */
#include "tools/greis-host/qc_report.h"

#include "tools/greis-host/text_names.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace greis_host {

// Formats into a stack buffer first and appends from there if the text fits. The return value of
// vsnprintf is the full length without the terminator, so a length of 1024 already counts as too
// long. A negative return, a formatting error, appends nothing.
void qc_append(std::string& out, const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs a copy taken beforehand.
  va_copy(again, args);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n > 0 && n < static_cast<int>(sizeof buf)) {
    out.append(buf, static_cast<std::size_t>(n));
  } else if (n > 0) {  // longer than the buffer: formatted again in place
    const std::size_t at = out.size();
    // One byte more than the text, because vsnprintf also writes a terminator; the second resize
    // cuts it off again. For 1500 characters the string grows by 1501 and ends 1500 longer.
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(&out[at], static_cast<std::size_t>(n) + 1, format, again);
    out.resize(at + static_cast<std::size_t>(n));
  }
  va_end(again);
}

namespace {

// A satellite is "incomplete" below this completeness on any band it has.
constexpr double kVerdictCompleteness = 95.0;  // %
constexpr double kVerdictMultipath = 1.0;      // m, MP1 or MP2
constexpr double kVerdictSnr = 35.0;           // dB-Hz, mean C/A
// Index of the band that stands for the satellite wherever the text has room for one figure only,
// as with completeness and lli; the JSON gives those for each band.
constexpr int kBandCA = 0;

// "0.452" or "-" for a figure that could not be had.
std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return "-";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// JSON numbers: rounded to the given decimals; null for no figure.
std::string jnum(double v, int decimals) { return std::isfinite(v) ? fixed(v, decimals) : "null"; }

void jstr(std::string& out, const std::string& s) {
  out += '"';
  for (const char c : s) {
    // Where char is signed, bytes from 0x80 up would be negative, pass for control characters and
    // print as eight hex digits.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      qc_append(out, "\\u%04x", u);
    } else {
      out += c;
    }
  }
  out += '"';
}

// Whole seconds go without decimals, others with three: 30 gives "30 s" and 0.05 gives "0.050 s".
std::string seconds_text(double s) {
  if (!std::isfinite(s)) return "-";
  char buf[48];
  if (s == std::floor(s))
    std::snprintf(buf, sizeof buf, "%.0f s", s);
  else
    std::snprintf(buf, sizeof buf, "%.3f s", s);
  return buf;
}

bool has_band(const QcSatellite& s, int b) { return s.have[b] > 0; }

}  // namespace

// Collects the flags in a fixed order, so 3 slips and an MP1 of 1.2 m always read "slips,
// multipath".
std::string qc_verdict(const QcSatellite& s) {
  std::string v;
  const auto flag = [&v](const char* what) {
    if (!v.empty()) v += ", ";
    v += what;
  };
  bool incomplete = false;
  // Bands without a single observation are passed over, so a satellite is not marked down for a
  // signal it was never tracked on. Several poor bands still give one flag.
  for (int b = 0; b < kQcBands; ++b)
    if (has_band(s, b) && s.completeness(b) < kVerdictCompleteness) incomplete = true;
  if (incomplete) flag("incomplete");
  if (s.slips > 0) flag("slips");
  if (s.gaps > 0) flag("gaps");
  // Comparisons with NaN are false, so a multipath or signal figure that is NaN raises no flag
  // here or in the next test.
  if (s.mp_rms(0) > kVerdictMultipath || s.mp_rms(1) > kVerdictMultipath) flag("multipath");
  if (s.mean_snr(kBandCA) < kVerdictSnr) flag("weak signal");
  return v.empty() ? "ok" : v;
}

void qc_text(const QcEngine& qc, const QcHeading& h, std::string& out) {
  const double span = qc.last_epoch() - qc.first_epoch();
  qc_append(out, "qc        %s%s%s\n", h.input.c_str(), h.station.empty() ? "" : "  station ", h.station.c_str());
  if (qc.epochs() > 0)
    qc_append(out, "span      %s to %s GPS, %s, interval %s\n", gps_calendar(qc.first_epoch()).c_str(),
              gps_calendar(qc.last_epoch()).c_str(), seconds_text(span).c_str(), seconds_text(qc.interval()).c_str());
  else
    qc_append(out, "span      no epochs\n");
  qc_append(
      out,
      "epochs    %lld decoded, %lld missing, %lld discarded (%lld incomplete, %lld record twice), %lld out of order\n",
      qc.epochs(), qc.missing_epochs(), qc.discarded_incomplete() + qc.discarded_twice(), qc.discarded_incomplete(),
      qc.discarded_twice(), qc.out_of_order());
  qc_append(out, "mask      %s deg\n", fixed(qc.settings().elevation_mask, 1).c_str());
  const auto& jumps = qc.clock_jumps();
  // The count includes jumps the list has dropped: 100 kept and 5 dropped print as 105. The times
  // that follow come from the kept ones, at most eight.
  qc_append(out, "clock     %zu jump%s (%lld reported by the decoder)",
            jumps.size() + static_cast<std::size_t>(jumps.dropped()),
            jumps.size() + static_cast<std::size_t>(jumps.dropped()) == 1 ? "" : "s", qc.clock_jumps_reported());
  for (std::size_t i = 0; i < jumps.size() && i < 8; ++i)
    qc_append(out, "%s %s %+d ms", i == 0 ? ":" : ",", gps_calendar(jumps[i].t).c_str(), jumps[i].ms);
  if (jumps.size() > 8) out += ", ...";
  out += '\n';
  for (int sys = 0; sys < kQcSystems; ++sys) {
    const QcSnrBins& bins = qc.snr(sys);
    for (int b = 0; b < kQcBands; ++b) {
      // A system and band without a finite mean get no line at all; within a line, a bin without a
      // figure still prints "-" so that the columns keep their places.
      if (!std::isfinite(bins.mean(b))) continue;
      qc_append(out, "snr       %-7s  %-3s  mean %5s dB-Hz  by elevation", qc_system_name(sys), qc_band_name(b),
                fixed(bins.mean(b), 1).c_str());
      for (int k = 0; k < kQcElevationBins; ++k)
        qc_append(out, " %s", fixed(bins.mean(b, 10 * k, 10 * k + 10), 1).c_str());
      out += '\n';
    }
  }
  qc.for_each_satellite([&](const QcSatellite& s) {
    qc_append(out, "sat       %s  expected %6lld  have", satellite_name(s.number).c_str(), s.expected);
    for (int b = 0; b < kQcBands; ++b) qc_append(out, " %s %6lld", qc_band_name(b), s.have[b]);
    qc_append(out, "  %6s %%  lli %3lld  slips %3lld (gf %lld, mw %lld)  gaps %3lld  MP1 %5s  MP2 %5s m  SNR",
              fixed(s.completeness(kBandCA), 2).c_str(), s.lli[kBandCA], s.slips, s.slips_gf, s.slips_mw, s.gaps,
              fixed(s.mp_rms(0), 2).c_str(), fixed(s.mp_rms(1), 2).c_str());
    for (int b = 0; b < kQcBands; ++b) qc_append(out, " %4s", fixed(s.mean_snr(b), 1).c_str());
    qc_append(out, "  %s\n", qc_verdict(s).c_str());
  });
  for (int sys = 0; sys < kQcSystems; ++sys) {
    const QcTotals t = qc.totals(sys);
    if (t.satellites == 0) continue;
    qc_append(out, "system    %-7s  sats %2d  expected %7lld  have", qc_system_name(sys), t.satellites, t.expected);
    for (int b = 0; b < kQcBands; ++b) qc_append(out, " %s %7lld", qc_band_name(b), t.have[b]);
    qc_append(out, "  %6s %%  lli %lld  slips %lld  gaps %lld  MP1 %s  MP2 %s m\n",
              fixed(t.completeness(kBandCA), 2).c_str(), t.lli[kBandCA], t.slips, t.gaps, fixed(t.mp_rms(0), 2).c_str(),
              fixed(t.mp_rms(1), 2).c_str());
  }
  // A negative system asks for the totals over all systems.
  const QcTotals st = qc.totals(-1);
  // Observations per slip are shown only if there were slips, since the ratio has no meaning
  // without one.
  qc_append(out, "station   span %s h  interval %s  expected %lld  have %lld  %s %%  MP1 %s m  MP2 %s m  obs/slip %s\n",
            fixed(std::isfinite(span) ? span / 3600.0 : span, 2).c_str(), seconds_text(qc.interval()).c_str(),
            st.expected, st.have[kBandCA], fixed(st.completeness(kBandCA), 2).c_str(), fixed(st.mp_rms(0), 2).c_str(),
            fixed(st.mp_rms(1), 2).c_str(), st.slips > 0 ? fixed(st.obs_per_slip(), 0).c_str() : "-");
}

// Builds the object piece by piece, so each literal has to carry the commas and brackets that join
// it to its neighbours. The heading's strings go through jstr because they may hold quotes or
// backslashes.
void qc_json(const QcEngine& qc, const QcHeading& h, std::string& out) {
  const auto bands = [&out](const long long* v) {
    out += '[';
    for (int b = 0; b < kQcBands; ++b) qc_append(out, "%s%lld", b ? "," : "", v[b]);
    out += ']';
  };
  // A figure of each band (completeness, mean SNR) as an array of numbers.
  const auto band_figures = [&out](const auto& figure, int decimals) {
    out += '[';
    for (int b = 0; b < kQcBands; ++b) qc_append(out, "%s%s", b ? "," : "", jnum(figure(b), decimals).c_str());
    out += ']';
  };
  out += "{\"kind\":\"qc\",\"input\":";
  jstr(out, h.input);
  out += ",\"station\":";
  jstr(out, h.station);
  qc_append(out, ",\"mask\":%s,\"epochs\":%lld,\"first_epoch\":%s,\"last_epoch\":%s,\"interval\":%s",
            jnum(qc.settings().elevation_mask, 3).c_str(), qc.epochs(), jnum(qc.first_epoch(), 3).c_str(),
            jnum(qc.last_epoch(), 3).c_str(), jnum(qc.interval(), 3).c_str());
  out += ",\"first\":";
  // Without epochs the calendar strings are empty, and gps_calendar is not called on a time that
  // does not exist.
  jstr(out, qc.epochs() > 0 ? gps_calendar(qc.first_epoch()) : "");
  out += ",\"last\":";
  jstr(out, qc.epochs() > 0 ? gps_calendar(qc.last_epoch()) : "");
  qc_append(out,
            ",\"missing_epochs\":%lld,\"out_of_order\":%lld,\"discarded\":{\"incomplete\":%lld,\"record_twice\":%lld}",
            qc.missing_epochs(), qc.out_of_order(), qc.discarded_incomplete(), qc.discarded_twice());
  out += ",\"clock_jumps\":[";
  const auto& jumps = qc.clock_jumps();
  // Lists every kept jump, where the text stops after eight.
  for (std::size_t i = 0; i < jumps.size(); ++i)
    qc_append(out, "%s{\"t\":%s,\"ms\":%d,\"reported\":%s,\"in_data\":%s}", i ? "," : "", jnum(jumps[i].t, 3).c_str(),
              jumps[i].ms, jumps[i].reported ? "true" : "false", jumps[i].in_data ? "true" : "false");
  qc_append(out, "],\"clock_jumps_reported\":%lld,\"snr\":[", qc.clock_jumps_reported());
  // Pairs without a figure are skipped, so the loop index cannot tell whether a comma is due; this
  // flag can, and it is set again before each later list that needs it.
  bool first = true;
  for (int sys = 0; sys < kQcSystems; ++sys) {
    for (int b = 0; b < kQcBands; ++b) {
      const QcSnrBins& bins = qc.snr(sys);
      if (!std::isfinite(bins.mean(b))) continue;
      qc_append(out, "%s{\"system\":\"%s\",\"band\":\"%s\",\"mean\":%s,\"by_elevation\":[", first ? "" : ",",
                qc_system_name(sys), qc_band_name(b), jnum(bins.mean(b), 2).c_str());
      for (int k = 0; k < kQcElevationBins; ++k)
        qc_append(out, "%s%s", k ? "," : "", jnum(bins.mean(b, 10 * k, 10 * k + 10), 2).c_str());
      out += "]}";
      first = false;
    }
  }
  out += "],\"satellites\":[";
  first = true;
  qc.for_each_satellite([&](const QcSatellite& s) {
    qc_append(out, "%s{\"sat\":\"%s\",\"number\":%d,\"system\":\"%s\",\"expected\":%lld,\"below_mask\":%lld,\"have\":",
              first ? "" : ",", satellite_name(s.number).c_str(), s.number, qc_system_name(qc_system_of(s.number)),
              s.expected, s.below_mask);
    bands(s.have);
    out += ",\"completeness\":";
    band_figures([&s](int b) { return s.completeness(b); }, 3);
    out += ",\"lli\":";
    bands(s.lli);
    qc_append(out,
              ",\"slips\":%lld,\"slips_gf\":%lld,\"slips_mw\":%lld,\"receiver_only\":%lld,\"gaps\":%lld,"
              "\"gap_seconds\":%s,\"arcs\":%lld,\"mp1\":%s,\"mp2\":%s,\"snr\":",
              s.slips, s.slips_gf, s.slips_mw, s.receiver_only, s.gaps, jnum(s.gap_seconds, 3).c_str(), s.arcs,
              jnum(s.mp_rms(0), 4).c_str(), jnum(s.mp_rms(1), 4).c_str());
    band_figures([&s](int b) { return s.mean_snr(b); }, 2);
    out += ",\"glonass_channel\":";
    // Zero is a valid GLONASS channel, so an unknown one, or a satellite of another system, is
    // written as null.
    if (qc_system_of(s.number) == 1 && s.channel_known)
      qc_append(out, "%d", s.glonass_channel);
    else
      out += "null";
    out += ",\"slip_events\":[";
    for (std::size_t i = 0; i < s.slip_events.size(); ++i) {
      const QcSlip& e = s.slip_events[i];
      // kind is a set of bits, so one slip can be true for several detectors at once.
      qc_append(out, "%s{\"t\":%s,\"el\":%s,\"gf\":%s,\"mw\":%s,\"receiver\":%s}", i ? "," : "", jnum(e.t, 3).c_str(),
                jnum(e.el, 1).c_str(), (e.kind & kSlipGeometryFree) ? "true" : "false",
                (e.kind & kSlipWideLane) ? "true" : "false", (e.kind & kSlipReceiver) ? "true" : "false");
    }
    out += "],\"gap_events\":[";
    for (std::size_t i = 0; i < s.gap_events.size(); ++i)
      qc_append(out, "%s{\"from\":%s,\"to\":%s}", i ? "," : "", jnum(s.gap_events[i].start, 3).c_str(),
                jnum(s.gap_events[i].end, 3).c_str());
    out += "],\"verdict\":";
    jstr(out, qc_verdict(s));
    out += '}';
    first = false;
  });
  // Writes one bare object without a leading comma, because it serves both as an element of the
  // systems array and as the value of "station". The name "all" for a negative index keeps that
  // index away from qc_system_name.
  const auto totals = [&](int sys) {
    const QcTotals t = qc.totals(sys);
    qc_append(out,
              "{\"system\":\"%s\",\"satellites\":%d,\"expected\":%lld,\"have\":", sys < 0 ? "all" : qc_system_name(sys),
              t.satellites, t.expected);
    bands(t.have);
    out += ",\"completeness\":";
    band_figures([&t](int b) { return t.completeness(b); }, 3);
    out += ",\"lli\":";
    bands(t.lli);
    qc_append(out,
              ",\"slips\":%lld,\"slips_gf\":%lld,\"slips_mw\":%lld,\"receiver_only\":%lld,\"gaps\":%lld,"
              "\"mp1\":%s,\"mp2\":%s,\"obs_per_slip\":%s}",
              t.slips, t.slips_gf, t.slips_mw, t.receiver_only, t.gaps, jnum(t.mp_rms(0), 4).c_str(),
              jnum(t.mp_rms(1), 4).c_str(), jnum(t.obs_per_slip(), 1).c_str());
  };
  out += "],\"systems\":[";
  first = true;
  for (int sys = 0; sys < kQcSystems; ++sys) {
    if (qc.totals(sys).satellites == 0) continue;
    if (!first) out += ',';
    totals(sys);
    first = false;
  }
  // The station's totals come after the array is closed, and the newline after the last brace ends
  // the record for readers that take one object per line.
  out += "],\"station\":";
  totals(-1);
  out += "}\n";
}

}  // namespace greis_host
