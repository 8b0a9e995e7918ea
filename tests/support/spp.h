// A small single-point positioning solver for the tests: least squares over
// C/A pseudo-ranges of one system with its broadcast ephemerides, written
// from the systems' user algorithms (GPS: orbit with harmonic corrections,
// clock polynomial, relativistic term and group delay; GLONASS: the state
// vector integrated under the central field, J2 and the earth's rotation,
// clock offset and frequency offset), with the earth's rotation during the
// signal's travel. It shares nothing with the simulator, so that it can judge
// whether ranges and broadcast orbits agree. Optional corrections: the
// broadcast (Klobuchar) ionosphere and a standard-atmosphere troposphere.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace greis_spp {

constexpr double kC = 299792458.0;
constexpr double kMu = 3.986005e14;          // m^3/s^2, as the GPS user algorithm takes it
constexpr double kOmegaE = 7.2921151467e-5;  // rad/s
constexpr double kF = -4.442807633e-10;      // s/m^0.5, relativistic clock term
constexpr double kGpsPi = 3.1415926535898;
constexpr double kSecondsPerWeek = 604800.0;

// One broadcast GPS ephemeris, angles in radians, times in seconds of the week
// given by `week` (the week of toe).
struct GpsEphemeris {
  int prn = 0;
  int week = 0;
  double toe = 0.0, toc = 0.0;
  double sqrt_a = 0.0, e = 0.0, i0 = 0.0, omega0 = 0.0, omega = 0.0, m0 = 0.0;
  double delta_n = 0.0, omega_dot = 0.0, i_dot = 0.0;
  double cuc = 0.0, cus = 0.0, crc = 0.0, crs = 0.0, cic = 0.0, cis = 0.0;
  double af0 = 0.0, af1 = 0.0, af2 = 0.0, tgd = 0.0;
  int health = 0;
};

// Seconds from `reference` (a time in the week of the ephemeris) to t, both
// as GPS seconds since the origin; toe and toc are of the ephemeris's week.
inline double since(double t, int week, double sow) { return t - (week * kSecondsPerWeek + sow); }

struct SatelliteState {
  std::array<double, 3> pos{};  // earth-fixed at the transmission time, m
  double clock = 0.0;           // satellite clock offset for the C/A code, s
};

// Position and C/A clock offset of the satellite at GPS time t (seconds since
// the origin).
inline SatelliteState satellite_state(const GpsEphemeris& eph, double t) {
  const double a = eph.sqrt_a * eph.sqrt_a;
  const double n = std::sqrt(kMu / (a * a * a)) + eph.delta_n;
  const double tk = since(t, eph.week, eph.toe);
  const double mk = eph.m0 + n * tk;
  double ek = mk;
  for (int i = 0; i < 30; ++i) {
    const double next = mk + eph.e * std::sin(ek);
    if (std::fabs(next - ek) < 1e-14) {
      ek = next;
      break;
    }
    ek = next;
  }
  const double nu = std::atan2(std::sqrt(1.0 - eph.e * eph.e) * std::sin(ek), std::cos(ek) - eph.e);
  const double phi = nu + eph.omega;
  const double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
  const double u = phi + eph.cus * s2 + eph.cuc * c2;
  const double r = a * (1.0 - eph.e * std::cos(ek)) + eph.crs * s2 + eph.crc * c2;
  const double inc = eph.i0 + eph.i_dot * tk + eph.cis * s2 + eph.cic * c2;
  const double xp = r * std::cos(u), yp = r * std::sin(u);
  const double node = eph.omega0 + (eph.omega_dot - kOmegaE) * tk - kOmegaE * eph.toe;
  SatelliteState st;
  st.pos[0] = xp * std::cos(node) - yp * std::cos(inc) * std::sin(node);
  st.pos[1] = xp * std::sin(node) + yp * std::cos(inc) * std::cos(node);
  st.pos[2] = yp * std::sin(inc);
  const double dt = since(t, eph.week, eph.toc);
  st.clock = eph.af0 + eph.af1 * dt + eph.af2 * dt * dt + kF * eph.e * eph.sqrt_a * std::sin(ek) - eph.tgd;
  return st;
}

// The GPS ephemeris of prn to use at t: the one of nearest toe, within 4 hours.
inline const GpsEphemeris* pick_ephemeris(const std::vector<GpsEphemeris>& ephs, int prn, double t) {
  const GpsEphemeris* best = nullptr;
  double best_dt = 4.0 * 3600.0;
  for (const GpsEphemeris& e : ephs) {
    if (e.prn != prn || e.health != 0) continue;
    const double dt = std::fabs(since(t, e.week, e.toe));
    if (dt <= best_dt) {
      best = &e;
      best_dt = dt;
    }
  }
  return best;
}

// One broadcast GLONASS ephemeris: the state at tb, earth-fixed (PZ-90), and
// the clock terms as broadcast.
struct GlonassEphemeris {
  int slot = 0;
  double tb = 0.0;              // GPS seconds since the origin
  std::array<double, 3> pos{};  // m
  std::array<double, 3> vel{};  // m/s
  std::array<double, 3> acc{};  // m/s^2, luni-solar
  double tau = 0.0;             // system time minus satellite time at tb, s
  double gamma = 0.0;           // relative frequency offset
  int health = 0;
};

constexpr double kGloMu = 3.9860044e14;
constexpr double kGloAe = 6378136.0;
constexpr double kGloJ2 = 1.0826257e-3;
constexpr double kGloOmega = 7.292115e-5;

using GloState = std::array<double, 6>;

inline GloState glonass_derivative(const GloState& x, const std::array<double, 3>& acc) {
  const double r2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
  const double r = std::sqrt(r2);
  const double mu = kGloMu / (r2 * r);
  const double j2 = 1.5 * kGloJ2 * kGloMu * kGloAe * kGloAe / (r2 * r2 * r);
  const double zz = 5.0 * x[2] * x[2] / r2;
  const double w2 = kGloOmega * kGloOmega;
  return {x[3],
          x[4],
          x[5],
          -mu * x[0] - j2 * x[0] * (1.0 - zz) + w2 * x[0] + 2.0 * kGloOmega * x[4] + acc[0],
          -mu * x[1] - j2 * x[1] * (1.0 - zz) + w2 * x[1] - 2.0 * kGloOmega * x[3] + acc[1],
          -mu * x[2] - j2 * x[2] * (3.0 - zz) + acc[2]};
}

// Position and C/A clock offset at GPS time t, integrated from tb in steps
// of at most 30 s.
inline SatelliteState satellite_state(const GlonassEphemeris& eph, double t) {
  GloState x = {eph.pos[0], eph.pos[1], eph.pos[2], eph.vel[0], eph.vel[1], eph.vel[2]};
  double left = t - eph.tb;
  while (left != 0.0) {
    const double h = left > 0.0 ? std::min(left, 30.0) : std::max(left, -30.0);
    const auto shifted = [&](const GloState& k, double f) {
      GloState o{};
      for (std::size_t i = 0; i < 6; ++i) o[i] = x[i] + f * k[i];
      return o;
    };
    const GloState k1 = glonass_derivative(x, eph.acc);
    const GloState k2 = glonass_derivative(shifted(k1, h / 2.0), eph.acc);
    const GloState k3 = glonass_derivative(shifted(k2, h / 2.0), eph.acc);
    const GloState k4 = glonass_derivative(shifted(k3, h), eph.acc);
    for (std::size_t i = 0; i < 6; ++i) x[i] += h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
    left -= h;
  }
  SatelliteState st;
  st.pos = {x[0], x[1], x[2]};
  st.clock = -eph.tau + eph.gamma * (t - eph.tb);
  return st;
}

// The ephemeris of slot to use at t: the one of nearest tb, within 1 hour.
inline const GlonassEphemeris* pick_ephemeris(const std::vector<GlonassEphemeris>& ephs, int slot, double t) {
  const GlonassEphemeris* best = nullptr;
  double best_dt = 3600.0;
  for (const GlonassEphemeris& e : ephs) {
    if (e.slot != slot || e.health != 0) continue;
    const double dt = std::fabs(t - e.tb);
    if (dt <= best_dt) {
      best = &e;
      best_dt = dt;
    }
  }
  return best;
}

// Geodetic latitude and longitude (rad) and height (m) on WGS 84.
inline std::array<double, 3> geodetic(const std::array<double, 3>& x) {
  constexpr double a = 6378137.0, f = 1.0 / 298.257223563;
  const double e2 = f * (2.0 - f);
  const double p = std::hypot(x[0], x[1]);
  double lat = std::atan2(x[2], p * (1.0 - e2));
  double h = 0.0;
  for (int i = 0; i < 8; ++i) {
    const double nn = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    h = p / std::cos(lat) - nn;
    lat = std::atan2(x[2], p * (1.0 - e2 * nn / (nn + h)));
  }
  return {lat, std::atan2(x[1], x[0]), h};
}

// Elevation and azimuth (rad) of satellite position s seen from x.
inline std::array<double, 2> elevation_azimuth(const std::array<double, 3>& x, const std::array<double, 3>& s) {
  const std::array<double, 3> g = geodetic(x);
  const double d[3] = {s[0] - x[0], s[1] - x[1], s[2] - x[2]};
  const double sl = std::sin(g[0]), cl = std::cos(g[0]), so = std::sin(g[1]), co = std::cos(g[1]);
  const double east = -so * d[0] + co * d[1];
  const double north = -sl * co * d[0] - sl * so * d[1] + cl * d[2];
  const double up = cl * co * d[0] + cl * so * d[1] + sl * d[2];
  return {std::atan2(up, std::hypot(east, north)), std::atan2(east, north)};
}

struct Klobuchar {
  double alpha[4] = {};
  double beta[4] = {};
};

// Broadcast ionosphere delay on L1 (m) at receiver position x, GPS seconds of
// day-independent time t (seconds since the origin), elevation and azimuth in rad.
inline double klobuchar_delay(const Klobuchar& k, const std::array<double, 3>& x, double t, double el, double az) {
  const std::array<double, 3> g = geodetic(x);
  const double e = el / kGpsPi, lat_u = g[0] / kGpsPi, lon_u = g[1] / kGpsPi;  // semicircles
  const double psi = 0.0137 / (e + 0.11) - 0.022;
  double lat_i = lat_u + psi * std::cos(az);
  if (lat_i > 0.416) lat_i = 0.416;
  if (lat_i < -0.416) lat_i = -0.416;
  const double lon_i = lon_u + psi * std::sin(az) / std::cos(lat_i * kGpsPi);
  const double lat_m = lat_i + 0.064 * std::cos((lon_i - 1.617) * kGpsPi);
  double local = 4.32e4 * lon_i + std::fmod(t, 86400.0);
  local = std::fmod(local, 86400.0);
  if (local < 0.0) local += 86400.0;
  const double slant = 1.0 + 16.0 * std::pow(0.53 - e, 3.0);
  double amp = 0.0, per = 0.0;
  for (int i = 3; i >= 0; --i) {
    amp = amp * lat_m + k.alpha[i];
    per = per * lat_m + k.beta[i];
  }
  if (amp < 0.0) amp = 0.0;
  if (per < 72000.0) per = 72000.0;
  const double xx = 2.0 * kGpsPi * (local - 50400.0) / per;
  double delay = 5e-9;
  if (std::fabs(xx) < 1.57) delay += amp * (1.0 - xx * xx / 2.0 + xx * xx * xx * xx / 24.0);
  return kC * slant * delay;
}

// Tropospheric delay (m): a standard atmosphere's zenith delay at the height
// of x, mapped by elevation.
inline double troposphere_delay(const std::array<double, 3>& x, double el) {
  const double h = geodetic(x)[2];
  if (h < -1000.0 || h > 20000.0 || el <= 0.0) return 0.0;
  const double zenith = 2.3 * std::exp(-0.116e-3 * h);
  return zenith / (std::sin(el) + 0.00143 / (std::tan(el) + 0.0445));
}

struct Observation {
  int prn = 0;               // GPS PRN, or GLONASS orbit slot
  double pseudorange = 0.0;  // C/A code, m
};

// The broadcast state of satellite prn at GPS time t; false when none is known.
using StateSource = std::function<bool(int prn, double t, SatelliteState& out)>;

template <typename Ephemeris>
StateSource from_ephemerides(const std::vector<Ephemeris>& ephs) {
  return [&ephs](int prn, double t, SatelliteState& out) {
    const Ephemeris* eph = pick_ephemeris(ephs, prn, t);
    if (eph == nullptr) return false;
    out = satellite_state(*eph, t);
    return true;
  };
}

struct Options {
  double elevation_mask = 0.0;  // rad, applied once a first position is known
  bool troposphere = false;
  const Klobuchar* ionosphere = nullptr;
  std::array<double, 3> initial{};  // first guess (the Earth's centre is fine)
};

struct Solution {
  bool ok = false;
  std::array<double, 3> pos{};
  double clock = 0.0;             // receiver clock offset, s
  int used = 0;                   // satellites in the last iteration
  std::vector<int> prns;          // those satellites
  std::vector<double> residuals;  // per used satellite, m
  double rms = 0.0;               // of the residuals, m
};

// Solves 4x4 normal equations n x = b by Gaussian elimination with pivoting.
inline bool solve4(double n[4][4], double b[4], double x[4]) {
  for (int c = 0; c < 4; ++c) {
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(n[r][c]) > std::fabs(n[p][c])) p = r;
    if (std::fabs(n[p][c]) < 1e-12) return false;
    for (int k = 0; k < 4; ++k) std::swap(n[c][k], n[p][k]);
    std::swap(b[c], b[p]);
    for (int r = c + 1; r < 4; ++r) {
      const double f = n[r][c] / n[c][c];
      for (int k = c; k < 4; ++k) n[r][k] -= f * n[c][k];
      b[r] -= f * b[c];
    }
  }
  for (int c = 3; c >= 0; --c) {
    double s = b[c];
    for (int k = c + 1; k < 4; ++k) s -= n[c][k] * x[k];
    x[c] = s / n[c][c];
  }
  return true;
}

// Position and clock from the pseudo-ranges received at receiver time t_rx
// (GPS seconds since the origin, as the receiver's clock tells it).
inline Solution solve(double t_rx, const std::vector<Observation>& obs, const StateSource& source,
                      const Options& opt = Options{}) {
  Solution sol;
  std::array<double, 3> x = opt.initial;
  double clock_m = 0.0;
  for (int iter = 0; iter < 12; ++iter) {
    double n[4][4] = {}, b[4] = {};
    sol.prns.clear();
    sol.residuals.clear();
    const bool located = std::hypot(x[0], x[1], x[2]) > 6.0e6;
    for (const Observation& o : obs) {
      if (o.pseudorange <= 0.0) continue;
      // Transmission time in GPS time: the receiver's clock offset cancels.
      double t_tx = t_rx - o.pseudorange / kC;
      SatelliteState st;
      if (!source(o.prn, t_tx, st)) continue;
      t_tx -= st.clock;
      source(o.prn, t_tx, st);
      // The Earth turns while the signal travels.
      double s[3] = {};
      double range = 0.0;
      double travel = o.pseudorange / kC;
      for (int k = 0; k < 3; ++k) {
        const double th = kOmegaE * travel;
        s[0] = std::cos(th) * st.pos[0] + std::sin(th) * st.pos[1];
        s[1] = -std::sin(th) * st.pos[0] + std::cos(th) * st.pos[1];
        s[2] = st.pos[2];
        range = std::hypot(s[0] - x[0], s[1] - x[1], s[2] - x[2]);
        travel = range / kC;
      }
      double model = range + clock_m - kC * st.clock;
      if (located) {
        const std::array<double, 2> ea = elevation_azimuth(x, {s[0], s[1], s[2]});
        if (ea[0] < opt.elevation_mask) continue;
        if (opt.troposphere) model += troposphere_delay(x, ea[0]);
        if (opt.ionosphere != nullptr) model += klobuchar_delay(*opt.ionosphere, x, t_rx, ea[0], ea[1]);
      }
      const double h[4] = {(x[0] - s[0]) / range, (x[1] - s[1]) / range, (x[2] - s[2]) / range, 1.0};
      const double v = o.pseudorange - model;
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) n[r][c] += h[r] * h[c];
        b[r] += h[r] * v;
      }
      sol.prns.push_back(o.prn);
      sol.residuals.push_back(v);
    }
    sol.used = static_cast<int>(sol.prns.size());
    if (sol.used < 4) return Solution{};
    double dx[4] = {};
    if (!solve4(n, b, dx)) return Solution{};
    for (int k = 0; k < 3; ++k) x[static_cast<std::size_t>(k)] += dx[k];
    clock_m += dx[3];
    if (std::hypot(dx[0], dx[1], dx[2]) < 1e-4 && iter > 0) break;
  }
  double sum = 0.0;
  for (double v : sol.residuals) sum += v * v;
  sol.rms = std::sqrt(sum / static_cast<double>(sol.residuals.size()));
  sol.ok = true;
  sol.pos = x;
  sol.clock = clock_m / kC;
  return sol;
}

}  // namespace greis_spp
