#include "tools/greis-sim/receiver.h"

#include <algorithm>
#include <cmath>

namespace greis_sim {
namespace {

std::uint64_t splitmix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

constexpr std::int32_t kMissingInt = 0x7FFFFFFF;
constexpr double kOrbitLead = 600.0;  // s
constexpr std::uint64_t kMultipathSeed = 0x6D756C7469706174ULL;
// Multipath periods: a slow term of 3 to 9 minutes and a faster one of 40 s to
// under 3 minutes, so that an arc of half an hour shows about the full RMS.
constexpr double kMultipathSlowS = 180.0, kMultipathFastS = 40.0;
constexpr std::uint32_t kMissingPhase = 0xFFFFFFFFu;

bool listed(const std::vector<int>& wanted, int prn) {
  return wanted.empty() || std::find(wanted.begin(), wanted.end(), prn) != wanted.end();
}

}  // namespace

Random::Random(std::uint64_t seed) {
  for (auto& s : s_) s = splitmix(seed);
}

std::uint64_t Random::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

double Random::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

double Random::gaussian() {
  double u1 = uniform();
  if (u1 < 1e-300) u1 = 1e-300;
  const double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

Receiver::Receiver(const ReceiverOptions& options)
    : opt_(options),
      station_(Station::from_geodetic(options.lat, options.lon, options.height)),
      rng_(options.seed),
      last_ca_range_(256, 0.0) {
  if (opt_.gps)
    for (const Satellite& s : gps_constellation())
      if (listed(opt_.gps_prns, s.prn)) sats_.push_back(s);
  if (opt_.glonass)
    for (Satellite s : glonass_constellation())
      if (listed(opt_.glonass_slots, s.prn)) {
        // The integrated orbit starts a little before the first epoch.
        s.start_orbit(seconds_since_elements(opt_.start_ms) - kOrbitLead);
        sats_.push_back(s);
      }
  tracks_.resize(sats_.size());
  for (Track& tr : tracks_) {
    new_ambiguity(tr);
    tr.code_bias[0] = 0.0;
    tr.code_bias[1] = 0.3 * rng_.gaussian();
    tr.code_bias[2] = 0.3 * rng_.gaussian();
  }
  // Multipath from a generator of its own: the rest of a recording stays the
  // same whatever its size.
  Random mp_rng(opt_.seed ^ kMultipathSeed);
  for (Track& tr : tracks_)
    for (int b = 0; b < 3; ++b) {
      tr.mp_period[b][0] = kMultipathSlowS * (1.0 + 2.0 * mp_rng.uniform());
      tr.mp_period[b][1] = kMultipathFastS * (1.0 + 3.0 * mp_rng.uniform());
      tr.mp_phase[b][0] = 2.0 * kPi * mp_rng.uniform();
      tr.mp_phase[b][1] = 2.0 * kPi * mp_rng.uniform();
    }
  opt_.channels = std::max(1, std::min(opt_.channels, 24));
  channel_sat_.assign(static_cast<std::size_t>(opt_.channels), -1);
  bias_ = opt_.clock_offset_set ? opt_.clock_offset : (rng_.uniform() * 1.6 - 0.8) * opt_.clock_limit;
}

void Receiver::new_ambiguity(Track& tr) {
  // Any integer offset: the decoder sees the phase modulo 2^22 cycles.
  tr.ambiguity[0] = std::floor((rng_.uniform() - 0.5) * 4194304.0);
  tr.ambiguity[1] = tr.ambiguity[0] + 0.25;
  tr.ambiguity[2] = std::floor((rng_.uniform() - 0.5) * 4194304.0);
}

bool Receiver::forced(const std::vector<SatEvent>& events, const Satellite& s, double t_rel) const {
  const double dt = static_cast<double>(opt_.interval_ms) / 1000.0;
  for (const SatEvent& ev : events)
    if (ev.duration == 0.0 && ev.system == s.system && ev.prn == s.prn && ev.at <= t_rel && ev.at > t_rel - dt)
      return true;
  return false;
}

bool Receiver::in_gap(const Satellite& s, double t_rel) const {
  for (const SatEvent& ev : opt_.dropouts)
    if (ev.duration > 0.0 && ev.system == s.system && ev.prn == s.prn && ev.at <= t_rel && t_rel < ev.at + ev.duration)
      return true;
  return false;
}

std::vector<int> Receiver::tracked() const {
  std::vector<int> out;
  for (int idx : channel_sat_)
    if (idx >= 0) out.push_back(idx);
  return out;
}

void Receiver::assign_channels(double t_rel, const std::vector<double>& el) {
  for (std::size_t c = 0; c < channel_sat_.size(); ++c) {
    const int idx = channel_sat_[c];
    if (idx >= 0 && el[static_cast<std::size_t>(idx)] < opt_.mask_deg) {
      tracks_[static_cast<std::size_t>(idx)].channel = -1;
      channel_sat_[c] = -1;
    }
  }
  std::vector<int> rising;
  for (std::size_t i = 0; i < sats_.size(); ++i)
    if (tracks_[i].channel < 0 && el[i] >= opt_.mask_deg) rising.push_back(static_cast<int>(i));
  std::sort(rising.begin(), rising.end(),
            [&](int a, int b) { return el[static_cast<std::size_t>(a)] > el[static_cast<std::size_t>(b)]; });
  for (int idx : rising) {
    auto free = std::find(channel_sat_.begin(), channel_sat_.end(), -1);
    if (free == channel_sat_.end()) break;
    *free = idx;
    Track& tr = tracks_[static_cast<std::size_t>(idx)];
    tr.channel = static_cast<int>(free - channel_sat_.begin());
    // Satellites in view when the recording starts have been tracked a while.
    tr.lock_start = previous_k_ < 0 ? -(300.0 + std::floor(rng_.uniform() * 3300.0)) : t_rel;
    tr.pending_relock = false;
    new_ambiguity(tr);
  }
}

void Receiver::measure(SatEpoch& out, int index, double t_rel, double t_true, double bias) {
  const Satellite& s = sats_[static_cast<std::size_t>(index)];
  Track& tr = tracks_[static_cast<std::size_t>(index)];
  const Look lk = look(station_, s, t_true);
  out.el = lk.el;
  out.az = lk.az;
  const double el_r = std::max(lk.el, 1.0) * kDeg;
  const double f1 = s.f1(), f2 = s.f2();
  const double l1 = kC / f1, l2 = kC / f2;
  // Ranges: geometry at the transmission time (the earth's rotation during
  // the travel included), receiver minus satellite clock, troposphere, the
  // broadcast model's ionosphere (a delay on codes, an advance on phases)
  // and the broadcast group delay on the codes of each band.
  const double t_tx = t_true - lk.range / kC;
  const double day_seconds = std::fmod(t_true, 86400.0);  // the elements' epoch is a midnight
  const double iono1 = ionosphere(station_, lk.el, lk.az, day_seconds, f1);
  const double iono2 = iono1 * (f1 / f2) * (f1 / f2);
  const double common = lk.range + kC * (bias - s.clock(t_tx, ClockPart::Total)) + troposphere(lk.el);
  const double tgd = s.system == System::Gps ? kC * static_cast<double>(kGpsGroupDelay) : 0.0;
  const double tgd1 = tgd, tgd2 = tgd * (f1 / f2) * (f1 / f2);
  const double code_sigma = opt_.code_noise / std::sin(el_r);
  // Code multipath: the same RMS on every band and at every elevation.
  for (int b = 0; b < 3; ++b) {
    double m = 0.0;
    for (int k = 0; k < 2; ++k) m += std::sin(2.0 * kPi * t_true / tr.mp_period[b][k] + tr.mp_phase[b][k]);
    out.multipath[b] = opt_.multipath * m;  // each sinusoid has an RMS of 1/sqrt(2)
  }
  const double noise[3] = {code_sigma * rng_.gaussian(), 1.6 * code_sigma * rng_.gaussian(),
                           1.6 * code_sigma * rng_.gaussian()};
  for (int b = 0; b < 3; ++b) out.code_error[b] = out.multipath[b] + noise[b];
  const double code[3] = {common + iono1 + tgd1 + out.code_error[0],
                          common + iono1 + tgd1 + tr.code_bias[1] + out.code_error[1],
                          common + iono2 + tgd2 + tr.code_bias[2] + out.code_error[2]};
  const double phase[3] = {(common - iono1) / l1 + tr.ambiguity[0] + 0.003 * rng_.gaussian(),
                           (common - iono1) / l1 + tr.ambiguity[1] + 0.004 * rng_.gaussian(),
                           (common - iono2) / l2 + tr.ambiguity[2] + 0.005 * rng_.gaussian()};
  const double r_plus = look(station_, s, t_true + 0.5).range;
  const double r_minus = look(station_, s, t_true - 0.5).range;
  const double sat_drift = s.clock(t_tx + 0.5, ClockPart::Total) - s.clock(t_tx - 0.5, ClockPart::Total);
  const double range_rate = (r_plus - r_minus) + kC * (opt_.clock_drift - sat_drift);
  const double d1 = -range_rate / l1 + 0.02 * rng_.gaussian();
  const double doppler[3] = {d1, d1 + 0.01 * rng_.gaussian(), d1 * f2 / f1 + 0.02 * rng_.gaussian()};

  const double sin_el = std::sin(std::max(lk.el, 0.0) * kDeg);
  const int ca = static_cast<int>(std::lround(30.0 + 20.0 * sin_el + rng_.gaussian()));
  const int l2snr = static_cast<int>(std::lround(ca - 5.0 - 8.0 * (1.0 - sin_el) + rng_.gaussian()));
  out.snr_ca = static_cast<std::uint8_t>(std::clamp(ca, 20, 54));
  out.snr_l2 = static_cast<std::uint8_t>(std::clamp(l2snr, 12, 50));
  out.el_raw = static_cast<std::int8_t>(std::lround(std::min(lk.el, 90.0)));
  out.az_raw = static_cast<std::uint8_t>(static_cast<int>(std::floor(lk.az / 2.0 + 0.5)) % 180);
  const double tracked_for = std::max(0.0, t_rel - tr.lock_start);
  out.tracking = static_cast<std::uint16_t>(std::min(65534.0, std::floor(tracked_for)));

  for (int b = 0; b < 3; ++b) {
    out.code_raw[b] = static_cast<std::int32_t>(std::llround((code[b] / kC - 0.075) * 1e11));
    out.code[b] = (out.code_raw[b] * 1e-11 + 0.075) * kC;
    std::int64_t q = std::llround(phase[b] * 1024.0);
    if (static_cast<std::uint32_t>(q) == kMissingPhase) --q;  // never the missing-value pattern
    out.phase_raw[b] = static_cast<std::uint32_t>(q);
    out.phase[b] = static_cast<double>(q) / 1024.0;
    // The receiver sends the Doppler with the sign of the range rate
    // (negative for an approaching satellite), as real recordings show; the
    // truth keeps the usual sign (positive when approaching).
    out.doppler_raw[b] = static_cast<std::int32_t>(std::llround(-doppler[b] * 1e4));
    out.doppler[b] = -(out.doppler_raw[b] * 1e-4);
  }
}

const Epoch& Receiver::step(std::int64_t k) {
  const double dt = static_cast<double>(opt_.interval_ms) / 1000.0;
  const double t_rel = static_cast<double>(k * opt_.interval_ms) / 1000.0;
  Epoch& ep = epoch_;
  ep = Epoch{};
  ep.t_ms = opt_.start_ms + k * opt_.interval_ms;

  // Receiver clock: drift, a whole-millisecond step when the offset leaves
  // the allowed window, and any forced step falling into this interval.
  if (previous_k_ >= 0) {
    bias_ += opt_.clock_drift * dt * static_cast<double>(k - previous_k_);
    if (bias_ > opt_.clock_limit) ep.ms_jump -= 1;
    if (bias_ < -opt_.clock_limit) ep.ms_jump += 1;
    for (const ClockJump& j : opt_.jumps)
      if (j.at <= t_rel && j.at > t_rel - dt) ep.ms_jump += j.ms;
    bias_ += ep.ms_jump * 1e-3;
  }
  ep.clock_bias = bias_;

  const double t_true = seconds_since_elements(ep.t_ms) - bias_;
  std::vector<double> el(sats_.size());
  for (std::size_t i = 0; i < sats_.size(); ++i) el[i] = look(station_, sats_[i], t_true).el;
  assign_channels(t_rel, el);
  const bool first = previous_k_ < 0;
  previous_k_ = k;

  const double event_p = dt / 3600.0;
  for (std::size_t c = 0; c < channel_sat_.size(); ++c) {
    const int idx = channel_sat_[c];
    if (idx < 0) continue;
    const Satellite& s = sats_[static_cast<std::size_t>(idx)];
    Track& tr = tracks_[static_cast<std::size_t>(idx)];
    SatEpoch se;
    se.sat = &s;
    se.list_index = static_cast<int>(ep.sats.size());
    const bool acquired = first || tr.lock_start == t_rel;
    // Draw both events every epoch so that forcing one does not shift the
    // random sequence of the rest of the recording.
    const bool random_slip = rng_.uniform() < opt_.slip_rate * event_p;
    const bool random_dropout = rng_.uniform() < opt_.dropout_rate * event_p;
    const bool gap = in_gap(s, t_rel);
    if (gap) {
      // Not tracked: no events until it is tracked again.
    } else if (tr.in_gap) {
      // Tracked again after a gap: a new arc from this epoch on.
      tr.lock_start = t_rel;
      tr.pending_relock = false;
      new_ambiguity(tr);
      se.acquired = true;
    } else if (tr.pending_relock) {
      // Re-acquired after a dropout: a new arc that started during the interval.
      tr.pending_relock = false;
      tr.lock_start = t_rel - dt;
      new_ambiguity(tr);
      se.acquired = true;
    } else if (acquired) {
      se.acquired = true;
    } else if (random_dropout || forced(opt_.dropouts, s, t_rel)) {
      se.dropout = true;
      tr.pending_relock = true;
    } else if (random_slip || forced(opt_.slips, s, t_rel)) {
      se.slip = true;
      tr.lock_start = t_rel;
      new_ambiguity(tr);
    }
    tr.in_gap = gap;
    measure(se, idx, t_rel, t_true, bias_);
    for (int b = 0; b < 3; ++b) se.lli[b] = (se.acquired || se.slip) ? 1 : 0;
    if (se.dropout) {
      for (int b = 0; b < 3; ++b) {
        se.code_raw[b] = kMissingInt;
        se.phase_raw[b] = kMissingPhase;
        se.doppler_raw[b] = kMissingInt;
        se.code[b] = se.phase[b] = se.doppler[b] = 0.0;
        se.lli[b] = 255;
      }
      se.snr_ca = se.snr_l2 = 255;
      se.el_raw = 127;
      se.az_raw = 255;
      se.tracking = 0;
    }
    if (gap) {
      // Measured all the same, so that the random sequence of the others stays.
      ep.gapped.push_back(&s);
      continue;
    }
    ep.sats.push_back(se);
  }

  // The decoder's clock-jump vote over the C/A ranges, to know whether it
  // will report this step.
  std::vector<double> cur(ep.sats.size());
  std::vector<int> steps;
  for (std::size_t i = 0; i < ep.sats.size(); ++i) {
    const SatEpoch& se = ep.sats[i];
    cur[i] = se.code_raw[0] == kMissingInt ? 0.0 : se.code_raw[0] * 1e-11 + 0.075;
    const double prev = last_ca_range_[static_cast<std::size_t>(se.sat->list_number())];
    if (cur[i] != 0.0 && prev != 0.0) steps.push_back(static_cast<int>(std::floor(1000.0 * (cur[i] - prev) + 0.5)));
  }
  int voted = 0, votes = 0;
  for (int s : steps) {
    const int c = static_cast<int>(std::count(steps.begin(), steps.end(), s));
    if (2 * c > static_cast<int>(steps.size())) {
      voted = s;
      votes = c;
      break;
    }
  }
  ep.jump_compared = static_cast<int>(steps.size());
  ep.jump_report_expected = voted != 0 && votes < static_cast<int>(ep.sats.size());
  std::fill(last_ca_range_.begin(), last_ca_range_.end(), 0.0);
  for (std::size_t i = 0; i < ep.sats.size(); ++i)
    last_ca_range_[static_cast<std::size_t>(ep.sats[i].sat->list_number())] = cur[i];

  for (int a = 0; a < 3; ++a) ep.position[a] = station_.xyz[a] + 1.5 * rng_.gaussian();
  return ep;
}

}  // namespace greis_sim
