#include "tools/greis-host/qc_engine.h"

#include "tools/greis-host/decoder_reports.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace greis_host {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kWeek = 604800.0;
constexpr double kC = 299792458.0;                        // m/s
constexpr double kGpsL1 = 1575.42e6, kGpsL2 = 1227.60e6;  // Hz
constexpr double kGloL1 = 1602.0e6, kGloL1Step = 0.5625e6;
constexpr double kGloL2 = 1246.0e6, kGloL2Step = 0.4375e6;
constexpr int kGloMinChannel = -7, kGloMaxChannel = 13;
constexpr int kGpsLast = 37;
constexpr int kBandCA = 0, kBandP1 = 1, kBandP2 = 2;
constexpr int kMissing = 255;  // loss-of-lock value of a signal without values

// A step between two observations longer than this many intervals is a gap.
constexpr double kGapIntervals = 1.5;
// A satellite unseen for longer than this has set: it starts a new pass (no
// epoch of the time between is expected).
constexpr double kMaxPassGap = 1800.0;  // s
// A continuous arc ends at a gap longer than this (and at every slip).
constexpr double kMaxArcGap = 600.0;  // s
// Arcs shorter than this hold too few values for their mean to be removed.
constexpr long long kMinArcEpochs = 10;
// Geometry-free phase: allowed distance from its linear prediction, metres,
// growing with the time since the last value (the ionosphere changes).
constexpr double kGfThreshold = 0.05;
constexpr double kGfThresholdRate = 1.0e-4;   // m/s
constexpr double kGfUnknownRate = 2.0e-3;     // m/s, when no rate is known yet
constexpr double kGfThresholdAccel = 1.0e-4;  // m/s^2
// Melbourne-Wuebbena: a value this many recent deviations from the arc mean,
// twice in a row, is a slip; never below kMwMinThreshold wide-lane cycles.
constexpr double kMwSigmas = 4.0;
constexpr double kMwMinThreshold = 1.0;
constexpr long long kMwMinEpochs = 10;
constexpr double kMwWindow = 60.0;          // epochs over which the deviation is followed
constexpr double kMwLowestElevation = 3.0;  // degrees: the noise scale stops growing below
constexpr double kDeg = 3.14159265358979323846 / 180.0;
// The frequency channel found from code and phase needs this much range change.
constexpr double kChannelMinCycles = 5.0e5;
constexpr double kChannelTolerance = 0.2;  // of a channel step
constexpr double kMs = 1.0e-3;
constexpr int kMaxBlockSatellites = 64;

bool usable(double v) { return v != 0.0 && std::isfinite(v); }

}  // namespace

const char* qc_band_name(int band) {
  static const char* names[kQcBands] = {"C/A", "L1P", "L2P"};
  return band >= 0 && band < kQcBands ? names[band] : "?";
}

const char* qc_system_name(int system) { return system == 0 ? "GPS" : system == 1 ? "GLONASS" : "?"; }

int qc_system_of(int satellite) {
  if (satellite >= 1 && satellite <= kGpsLast) return 0;
  if (satellite > kGpsLast && satellite <= kQcMaxSatellite) return 1;
  return -1;
}

double QcSatellite::completeness(int band) const {
  return expected > 0 ? 100.0 * static_cast<double>(have[band]) / static_cast<double>(expected) : kNaN;
}
double QcSatellite::mp_rms(int which) const {
  return mp_n[which] > 0 ? std::sqrt(mp_sq[which] / static_cast<double>(mp_n[which])) : kNaN;
}
double QcSatellite::mean_snr(int band) const {
  return snr_n[band] > 0 ? snr_sum[band] / static_cast<double>(snr_n[band]) : kNaN;
}

double QcTotals::completeness(int band) const {
  return expected > 0 ? 100.0 * static_cast<double>(have[band]) / static_cast<double>(expected) : kNaN;
}
double QcTotals::mp_rms(int which) const {
  return mp_n[which] > 0 ? std::sqrt(mp_sq[which] / static_cast<double>(mp_n[which])) : kNaN;
}
double QcTotals::obs_per_slip() const {
  return slips > 0 ? static_cast<double>(have[kBandCA]) / static_cast<double>(slips) : kNaN;
}

double QcSnrBins::mean(int band, int lo, int hi) const {
  double s = 0.0;
  long long c = 0;
  for (int d = std::max(lo, 0); d < std::min(hi, 91); ++d) {
    s += sum[band][d];
    c += n[band][d];
  }
  return c > 0 ? s / static_cast<double>(c) : kNaN;
}
double QcSnrBins::mean(int band) const { return mean(band, 0, 91); }

QcEngine::QcEngine(const QcSettings& settings) : settings_(settings), first_(kNaN), last_(kNaN), interval_(kNaN) {
  for (int n = 0; n <= kQcMaxSatellite; ++n) {
    sat(n).number = n;
    sat(n).channel_known = qc_system_of(n) == 0;
  }
}

void QcEngine::glonass_channel(int slot, int channel) {
  const int n = slot + kGpsLast;
  if (qc_system_of(n) != 1 || channel < kGloMinChannel || channel > kGloMaxChannel) return;
  QcSatellite& s = sat(n);
  if (s.channel_known && s.glonass_channel == channel) return;
  // Values computed with another channel's wavelengths do not continue.
  if (s.channel_known) close_arc(s, work(n));
  s.glonass_channel = channel;
  s.channel_known = true;
}

bool QcEngine::wavelengths(const QcSatellite& s, double& l1, double& l2) const {
  if (!s.channel_known) return false;
  if (qc_system_of(s.number) == 0) {
    l1 = kC / kGpsL1;
    l2 = kC / kGpsL2;
  } else {
    l1 = kC / (kGloL1 + s.glonass_channel * kGloL1Step);
    l2 = kC / (kGloL2 + s.glonass_channel * kGloL2Step);
  }
  return true;
}

void QcEngine::report(const ReportRecord& r) {
  switch (classify_report(r)) {
    case DecoderReport::kIncompleteEpoch:
      ++discarded_incomplete_;
      break;
    case DecoderReport::kRecordTwice:
      ++discarded_twice_;
      break;
    case DecoderReport::kClockJump: {
      const int ms = clock_jump_ms(r);
      if (ms != 0) pending_report_ms_ = ms;
      break;
    }
    case DecoderReport::kOther:
      break;
  }
}

void QcEngine::epoch(ARawObsBlock& block) {
  epoch(static_cast<double>(block.GetWeek()) * kWeek + block.GetSec(), block);
}

void QcEngine::epoch(double t, ObsData& d) {
  if (!std::isfinite(t)) return;
  const double previous = last_;
  if (epochs_ > 0) {
    if (!(t > last_)) {
      ++out_of_order_;
      return;
    }
    const double dt = t - last_;
    if (!(dt >= interval_)) interval_ = dt;
    if (dt > kGapIntervals * interval_) {
      missing_epochs_ += std::llround(dt / interval_) - 1;
      epoch_gaps_.add({last_, t});
    }
  } else {
    first_ = t;
  }
  last_ = t;
  ++epochs_;

  int steps[kMaxBlockSatellites];
  int compared = 0;
  const int count = std::min(d.GetSatelliteCount(), kMaxBlockSatellites);
  for (int j = 0; j < count; ++j) {
    const int n = d.GetSatellite(j);
    const int system = qc_system_of(n);
    if (system < 0) continue;
    QcSatellite& s = sat(n);
    Work& w = work(n);
    bool present[kQcBands];
    bool any = false, mark = false;
    for (int b = 0; b < kQcBands; ++b) {
      const int lli = d.GetLossOfLock(j, b);
      present[b] = lli != kMissing && usable(d.GetCode(j, b));
      any = any || present[b];
      if (present[b] && (lli & 1) != 0) {
        ++s.lli[b];
        mark = true;
      }
    }
    if (!any) continue;  // tracked without values: counted as missing
    s.seen = true;
    ++s.epochs;
    const double el_raw = d.GetElevation(j);
    const bool el_known = el_raw >= 0.0 && el_raw <= 90.0;
    const double el = el_known ? el_raw : -1.0;
    const double az = d.GetAzimuth(j);
    count_expected_gap(s, w, t, el);
    const bool above = !el_known || el >= settings_.elevation_mask;
    if (above) {
      ++s.expected;
      for (int b = 0; b < kQcBands; ++b)
        if (present[b]) ++s.have[b];
    } else {
      ++s.below_mask;
    }
    float ca_snr = 0.0f;
    for (int b = 0; b < kQcBands; ++b) {
      const float snr = present[b] ? d.GetSnr(j, b) : 0.0f;
      if (!(snr > 0.0f) || !std::isfinite(snr)) continue;
      if (b == kBandCA) ca_snr = snr;
      s.snr_sum[b] += snr;
      ++s.snr_n[b];
      if (el_known) {
        const int deg = std::min(90, static_cast<int>(el));
        snr_[system].sum[b][deg] += snr;
        ++snr_[system].n[b][deg];
      }
    }
    if (el_known) s.track.add({static_cast<float>(t_rel(t)), static_cast<float>(az), static_cast<float>(el), ca_snr});

    if (present[kBandCA] && present[kBandP2])
      dual_frequency(s, w, t, d, j, static_cast<float>(az), static_cast<float>(el), mark);
    else if (mark && w.arc_open)
      close_arc(s, w);

    // Clock: the C/A range's change beyond what the Doppler says, in
    // light-milliseconds.
    double l1 = 0.0, l2 = 0.0;
    const double code = present[kBandCA] ? d.GetCode(j, kBandCA) : 0.0;
    const double doppler = present[kBandCA] ? d.GetDoppler(j, kBandCA) : 0.0;
    if (usable(code) && usable(doppler) && wavelengths(s, l1, l2)) {
      if (w.last_code_t == previous) {
        const double r = (code - w.last_code) + l1 * 0.5 * (doppler + w.last_doppler) * (t - previous);
        const double k = std::floor(r / (kC * kMs) + 0.5);
        if (std::fabs(k) < 1.0e6) steps[compared++] = static_cast<int>(k);
      }
      w.last_code_t = t;
      w.last_code = code;
      w.last_doppler = doppler;
    } else {
      w.last_code_t = -1.0;
    }
  }

  int in_data = 0;
  for (int a = 0; a < compared && in_data == 0; ++a) {
    int votes = 0;
    for (int b = 0; b < compared; ++b) votes += steps[b] == steps[a];
    if (2 * votes > compared && compared >= 2) in_data = steps[a];
  }
  if (in_data != 0 || pending_report_ms_ != 0) {
    const bool reported = pending_report_ms_ != 0;
    jumps_.add({t, reported ? pending_report_ms_ : in_data, reported, in_data != 0});
    if (reported) ++jumps_reported_;
  }
  pending_report_ms_ = 0;
}

void QcEngine::count_expected_gap(QcSatellite& s, Work& w, double t, double el) {
  const double mask = settings_.elevation_mask;
  if (w.any) {
    const double step = t - w.t;
    const bool el_both = w.el >= 0.0 && el >= 0.0;
    const bool new_pass = step > kMaxPassGap || (el_both && w.el_trend < 0 && el > w.el);
    if (!new_pass && std::isfinite(interval_) && step > kGapIntervals * interval_) {
      const long long slots = std::llround(step / interval_) - 1;
      long long above = 0;
      for (long long i = 1; i <= slots; ++i) {
        // Linear between whole degrees: where a missing epoch falls on the
        // mask itself, it may count either way.
        const double e = el_both ? w.el + (el - w.el) * static_cast<double>(i) / static_cast<double>(slots + 1) : mask;
        if (e >= mask) ++above;
      }
      s.expected += above;
      if (above > 0) {
        ++s.gaps;
        s.gap_seconds += step - interval_;
        s.gap_events.add({w.t, t});
      }
    }
    if (el_both && el != w.el) w.el_trend = el > w.el ? 1 : -1;
    const bool joined = !new_pass && !(std::isfinite(interval_) && step > kGapIntervals * interval_);
    if (joined || s.spans.size() == QcSatellite::kMaxEvents)
      s.spans.back().end = t;
    else
      s.spans.add({t, t});
    if (new_pass) w.el_trend = 0;
  } else {
    s.spans.add({t, t});
  }
  w.any = true;
  w.t = t;
  if (el >= 0.0) w.el = el;
}

void QcEngine::record_slip(QcSatellite& s, double t, float az, float el, std::uint8_t kind) {
  s.slip_events.add({t, az, el, kind});
  if ((kind & kSlipGeometryFree) != 0) ++s.slips_gf;
  if ((kind & kSlipWideLane) != 0) ++s.slips_mw;
  if ((kind & (kSlipGeometryFree | kSlipWideLane)) != 0) ++s.slips;
}

void QcEngine::close_arc(QcSatellite& s, Work& w) {
  if (!w.arc_open) return;
  if (w.mp[0].n >= kMinArcEpochs) {
    for (int i = 0; i < 2; ++i) {
      s.mp_sq[i] += w.mp[i].m2;
      s.mp_n[i] += w.mp[i].n;
    }
    ++s.arcs;
  }
  // The arc's points for the plots: its mean removed now that it is known.
  for (std::size_t i = s.multipath.size(); i-- > 0 && s.multipath[i].arc == w.arc_id;) {
    s.multipath[i].mp1 -= static_cast<float>(w.mp[0].mean);
    s.multipath[i].mp2 -= static_cast<float>(w.mp[1].mean);
  }
  w.arc_open = false;
  w.pending = false;
  w.gf_n = 0;
  w.mw = QcMoments();
  w.mp[0] = w.mp[1] = QcMoments();
  w.chan_t0 = -1.0;
}

void QcEngine::add_multipath(QcSatellite& s, Work& w, double t, const double mp[2]) {
  const double x1 = mp[0] - w.mp_off[0], x2 = mp[1] - w.mp_off[1];
  w.mp[0].add(x1);
  w.mp[1].add(x2);
  s.multipath.add({static_cast<float>(t_rel(t)), static_cast<float>(x1), static_cast<float>(x2), w.arc_id});
}

void QcEngine::guess_channel(QcSatellite& s, Work& w, double t, double code, double phase) {
  if (w.chan_t0 < 0.0) {
    w.chan_t0 = t;
    w.chan_code0 = code;
    w.chan_phase0 = phase;
    return;
  }
  const double cycles = phase - w.chan_phase0;
  if (std::fabs(cycles) < kChannelMinCycles) return;
  const double f1 = kC * cycles / (code - w.chan_code0);
  const double k = (f1 - kGloL1) / kGloL1Step;
  const double rounded = std::round(k);
  w.chan_t0 = -1.0;
  if (!std::isfinite(k) || std::fabs(k - rounded) > kChannelTolerance || rounded < kGloMinChannel ||
      rounded > kGloMaxChannel)
    return;
  // Taken when two stretches in a row agree: a slip in one of them (without
  // the receiver's mark) would give some other channel.
  const int channel = static_cast<int>(rounded);
  if (w.chan_candidate == channel) {
    s.glonass_channel = channel;
    s.channel_known = true;
  }
  w.chan_candidate = channel;
  w.chan_t0 = t;
  w.chan_code0 = code;
  w.chan_phase0 = phase;
}

void QcEngine::push_gf(Work& w, double t, double gf) {
  w.gf[1] = w.gf[0];
  w.gf_t[1] = w.gf_t[0];
  w.gf[0] = gf;
  w.gf_t[0] = t;
  w.gf_n = std::min(w.gf_n + 1, 2);
  if (w.gf_n == 2 && w.gf_t[0] > w.gf_t[1]) {
    w.gf_rate = (w.gf[0] - w.gf[1]) / (w.gf_t[0] - w.gf_t[1]);
    w.gf_rate_t = t;
  }
  w.arc_last = t;
}

void QcEngine::dual_frequency(QcSatellite& s, Work& w, double t, ObsData& d, int j, float az, float el,
                              bool receiver_mark) {
  const double phi1 = d.GetPhase(j, kBandCA), phi2 = d.GetPhase(j, kBandP2);
  const double p1 = d.GetCode(j, kBandCA), p2 = d.GetCode(j, kBandP2);
  double l1 = 0.0, l2 = 0.0;
  if (!usable(phi1) || !usable(phi2)) {
    if (receiver_mark) close_arc(s, w);
    return;
  }
  if (!wavelengths(s, l1, l2)) {
    if (receiver_mark) w.chan_t0 = -1.0;
    guess_channel(s, w, t, p1, phi1);
    return;
  }
  const double f1 = kC / l1, f2 = kC / l2, lw = kC / (f1 - f2);
  const double alpha = (f1 / f2) * (f1 / f2);
  const double L1 = l1 * phi1, L2 = l2 * phi2;
  const double gf = L1 - L2;
  const double mw = (phi1 - phi2) - (f1 * p1 + f2 * p2) / ((f1 + f2) * lw);
  const double mp[2] = {p1 - (1.0 + 2.0 / (alpha - 1.0)) * L1 + (2.0 / (alpha - 1.0)) * L2,
                        p2 - (2.0 * alpha / (alpha - 1.0)) * L1 + (2.0 * alpha / (alpha - 1.0) - 1.0) * L2};
  // Below the mask the values serve the slip tests, not the multipath figures.
  const bool counted = el < 0.0f || el >= settings_.elevation_mask;

  // Code noise grows towards the horizon: the wide-lane deviations are
  // followed scaled to the zenith, so that a low satellite's noise is not
  // measured by its values of higher up.
  const double noise_scale = el >= 0.0f ? std::sin(std::max(static_cast<double>(el), kMwLowestElevation) * kDeg) : 1.0;
  if (w.arc_open && t - w.arc_last > kMaxArcGap) close_arc(s, w);
  std::uint8_t kind = 0;
  bool confirmed = false;
  if (w.arc_open) {
    // The rate of the geometry-free phase (the ionosphere's) goes on through
    // a slip: an arc's first step is predicted with the rate before it.
    const double since = t - w.gf_t[0];
    const bool rate = w.gf_n >= 2 || (w.gf_n == 1 && t - w.gf_rate_t <= kMaxArcGap);
    const double slope = w.gf_n >= 2 ? (w.gf[0] - w.gf[1]) / (w.gf_t[0] - w.gf_t[1]) : w.gf_rate;
    const double predicted = w.gf[0] + (rate ? slope * since : 0.0);
    // Allowed: what the rate does not tell (its own change grows with the
    // square of the time); right after a jump, what an unknown rate may do.
    const bool after_jump = w.gf_n == 1 && w.gf_jump;
    const double allowed = kGfThreshold + kGfThresholdAccel * since * since +
                           (rate && !after_jump ? kGfThresholdRate : kGfUnknownRate) * since;
    if (w.gf_n >= 1 && std::fabs(gf - predicted) > allowed) kind |= kSlipGeometryFree;
    const double x = mw - w.mw_off;
    const double limit = std::max(kMwSigmas * std::sqrt(w.mw_dev2) / noise_scale, kMwMinThreshold);
    const bool beyond = w.mw.n >= kMwMinEpochs && std::fabs(x - w.mw.mean) > limit;
    // Beside a geometry-free jump, one wide-lane value beyond is enough to
    // name both.
    if (kind != 0 && beyond) kind |= kSlipWideLane;
    if (kind == 0) {
      if (w.pending) {
        if (beyond && std::fabs(x - (w.pending_mw - w.mw_off)) <= limit) {
          // Two values in a row at a new level: the slip was at the first.
          const double pending_mw = w.pending_mw, pending_mp[2] = {w.pending_mp[0], w.pending_mp[1]};
          const double pending_t = w.pending_t;
          record_slip(s, pending_t, w.pending_az, w.pending_el, kSlipWideLane);
          close_arc(s, w);
          w.arc_open = true;
          ++w.arc_id;
          w.mp_off[0] = pending_mp[0];
          w.mp_off[1] = pending_mp[1];
          w.mw_off = pending_mw;
          w.mw.add(0.0);
          add_multipath(s, w, pending_t, pending_mp);
          confirmed = true;
        }
        w.pending = false;  // else: the first was a wild value, dropped
      }
      if (!confirmed && beyond && receiver_mark) {
        kind |= kSlipWideLane;  // the receiver says so too: no need to wait
      } else if (!confirmed && beyond) {
        w.pending = true;
        w.pending_t = t;
        w.pending_mw = mw;
        w.pending_mp[0] = mp[0];
        w.pending_mp[1] = mp[1];
        w.pending_az = az;
        w.pending_el = el;
        push_gf(w, t, gf);
        return;
      }
    }
  }
  if (kind != 0)
    record_slip(s, t, az, el, static_cast<std::uint8_t>(kind | (receiver_mark ? kSlipReceiver : 0)));
  else if (receiver_mark && w.arc_open && !confirmed) {
    ++s.receiver_only;
    record_slip(s, t, az, el, kSlipReceiver);
  }
  if (kind != 0 || (receiver_mark && !confirmed) || !w.arc_open) {
    close_arc(s, w);
    w.gf_jump = (kind & kSlipGeometryFree) != 0;
    w.arc_open = true;
    ++w.arc_id;
    w.mp_off[0] = mp[0];
    w.mp_off[1] = mp[1];
    w.mw_off = mw;
  }
  push_gf(w, t, gf);
  const double x = mw - w.mw_off;
  w.mw.add(x);
  const double dev = (x - w.mw.mean) * noise_scale;
  // A plain mean over the first values, then one that forgets. Scaled to
  // the zenith the noise is the satellite's, not the arc's: it goes on into
  // the next arc, whose first values are too few to tell it.
  ++w.mw_dev_n;
  w.mw_dev2 += (dev * dev - w.mw_dev2) / std::min(static_cast<double>(w.mw_dev_n), kMwWindow);
  if (counted) add_multipath(s, w, t, mp);
}

QcTotals QcEngine::totals(int system) const {
  QcTotals t;
  for_each_satellite([&](const QcSatellite& s) {
    if (system >= 0 && qc_system_of(s.number) != system) return;
    ++t.satellites;
    t.expected += s.expected;
    for (int b = 0; b < kQcBands; ++b) {
      t.have[b] += s.have[b];
      t.lli[b] += s.lli[b];
    }
    t.slips += s.slips;
    t.slips_gf += s.slips_gf;
    t.slips_mw += s.slips_mw;
    t.receiver_only += s.receiver_only;
    t.gaps += s.gaps;
    for (int i = 0; i < 2; ++i) {
      t.mp_sq[i] += s.mp_sq[i];
      t.mp_n[i] += s.mp_n[i];
    }
  });
  return t;
}

void QcEngine::finish() {
  for (int n = 1; n <= kQcMaxSatellite; ++n) close_arc(sat(n), work(n));
}

}  // namespace greis_host
