/*
 * Computes where the simulated satellites are, what their clocks read and how a ground station
 * sees them. The constellation functions turn tables into orbital elements; a Satellite then gives
 * its position from these by Kepler's laws or, once start_orbit has run, by numerical integration
 * in GlonassOrbit. look calls position repeatedly to find the signal's time of travel, then
 * derives range, elevation and azimuth, which the two atmosphere models can take as input. Times
 * are seconds from the reference of the elements. GlonassOrbit keeps a moving store of states that
 * copies of a Satellite share, so it works best with times that move forward.
 */
#include "tools/greis-sim/orbit.h"

#include <algorithm>
#include <cmath>

namespace greis_sim {
namespace {

// GPS: six planes 60 degrees apart, inclination 55 degrees. Per satellite:
// PRN, plane, argument of latitude at the reference epoch (deg), eccentricity,
// argument of perigee (deg), clock offset (microseconds), clock drift (1e-12).
struct GpsRow {
  int prn, plane;
  double u_deg, e, argp_deg, af0_us, af1_ps;
};
// PRN 11 has no row, so a position in the resulting vector is not the PRN less one.
constexpr GpsRow kGps[] = {
    {1, 3, 11.7, 0.0093, 40.1, 41.2, -3.1},     {2, 2, 291.3, 0.0184, 255.6, -381.0, 0.5},
    {3, 4, 78.2, 0.0033, 9.8, -5.3, -8.4},      {4, 3, 120.5, 0.0012, 187.0, 12.4, 1.2},
    {5, 1, 205.9, 0.0057, 46.3, -132.8, -0.9},  {6, 3, 239.4, 0.0018, 280.5, 98.7, 3.3},
    {7, 0, 327.1, 0.0145, 218.4, -77.1, 2.0},   {8, 2, 39.5, 0.0074, 12.2, 20.5, -1.6},
    {9, 5, 101.8, 0.0021, 108.3, 254.9, 0.2},   {10, 4, 178.3, 0.0085, 17.9, -201.3, 4.1},
    {12, 1, 288.0, 0.0091, 63.1, 310.0, -2.7},  {13, 5, 342.6, 0.0055, 56.8, 1.9, 0.0},
    {14, 5, 221.7, 0.0011, 172.1, -244.6, 1.9}, {15, 0, 87.4, 0.0131, 103.5, 66.0, -0.6},
    {16, 4, 16.9, 0.0106, 26.6, -12.2, 2.8},    {17, 2, 150.4, 0.0149, 251.9, 143.5, -4.0},
    {18, 1, 331.5, 0.0172, 201.4, -58.8, 0.7},  {19, 2, 252.8, 0.0104, 58.2, 187.6, 1.1},
    {20, 0, 195.2, 0.0050, 117.6, -3.3, -2.2},  {21, 3, 0.6, 0.0248, 250.2, -290.5, 3.6},
    {22, 4, 268.1, 0.0097, 92.3, 75.4, -0.3},   {23, 5, 26.4, 0.0118, 332.9, -97.0, 2.4},
    {24, 0, 305.9, 0.0101, 31.1, 228.1, -1.0},  {25, 1, 58.6, 0.0125, 55.4, -166.4, 0.9},
    {26, 5, 154.2, 0.0089, 14.8, 33.3, -3.8},   {27, 3, 74.3, 0.0082, 37.5, -21.7, 0.4},
    {28, 4, 339.0, 0.0202, 259.7, 111.0, 1.5},  {29, 2, 356.7, 0.0007, 101.1, -350.2, -0.8},
    {30, 1, 142.1, 0.0039, 181.6, 61.9, 2.2},   {31, 5, 281.9, 0.0096, 317.4, -140.0, -1.4},
    {32, 0, 23.8, 0.0069, 198.2, 88.8, 0.6},
};

// GLONASS: three planes 120 degrees apart, eight slots each, 45 degrees apart
// in the plane and shifted by 15 degrees from one plane to the next;
// antipodal slots share a frequency channel.
constexpr int kGlonassChannel[24] = {1, -4, 5, 6, 1, -4, 5, 6, -2, -7, 0, -1, -2, -7, 0, -1, 4, -3, 3, 2, 4, -3, 3, 2};
constexpr double kGlonassE[24] = {0.0011, 0.0004, 0.0009, 0.0016, 0.0007, 0.0012, 0.0003, 0.0010,
                                  0.0014, 0.0006, 0.0008, 0.0013, 0.0002, 0.0017, 0.0005, 0.0009,
                                  0.0012, 0.0008, 0.0015, 0.0004, 0.0011, 0.0007, 0.0010, 0.0006};

}  // namespace

// Solves ea - e * sin(ea) = m by putting each estimate back into the equation. The error shrinks
// by about the factor e each time; with 0.0248, the largest eccentricity in the tables, twelve
// rounds go below the precision of a double. Large eccentricities would need more rounds or
// another method.
double solve_kepler(double m, double e) {
  double ea = m;
  for (int i = 0; i < 12; ++i) ea = m + e * std::sin(ea);
  return ea;
}

// GPS satellites share one carrier, while a GLONASS satellite has its own by channel: channel -7
// gives 1602 - 3.9375 = 1598.0625 MHz here and 1246 - 3.0625 = 1242.9375 MHz in f2.
double Satellite::f1() const { return system == System::Gps ? kGpsL1 : 1602.0e6 + channel * 0.5625e6; }

double Satellite::f2() const { return system == System::Gps ? kGpsL2 : 1246.0e6 + channel * 0.4375e6; }

// Kepler's third law, n = sqrt(GM / a^3); the sixth power appears because the element stored is
// the square root of a.
double Satellite::mean_motion() const { return std::sqrt(kGmGps / std::pow(sqrt_a, 6)); }

// Earth-fixed position in metres and velocity in metres per second, in the order x, y, z and their
// rates. The velocity matters to start_orbit, which integrates from this state.
GlonassOrbit::State Satellite::kepler_state(double t) const {
  const double a = sqrt_a * sqrt_a;
  const double n = mean_motion();
  const double ea = solve_kepler(m0 + n * t, e);
  const double nu = std::atan2(std::sqrt(1.0 - e * e) * std::sin(ea), std::cos(ea) - e);
  const double u = nu + argp;
  const double r = a * (1.0 - e * std::cos(ea));
  // The earth's rotation is taken off the node rate, so the result is already earth-fixed, and
  // node is the node's longitude in that frame at t = 0.
  const double node_now = std::fmod(node + (node_rate - kOmegaEarth) * t, 2.0 * kPi);
  const double xp = r * std::cos(u), yp = r * std::sin(u);
  // Rates in the orbital plane, then the rotation of the node (earth-fixed).
  const double ea_dot = n / (1.0 - e * std::cos(ea));
  const double r_dot = a * e * std::sin(ea) * ea_dot;
  const double u_dot = std::sqrt(1.0 - e * e) * ea_dot / (1.0 - e * std::cos(ea));
  const double xp_dot = r_dot * std::cos(u) - r * u_dot * std::sin(u);
  const double yp_dot = r_dot * std::sin(u) + r * u_dot * std::cos(u);
  const double cn = std::cos(node_now), sn = std::sin(node_now), ci = std::cos(i0), si = std::sin(i0);
  const double wn = node_rate - kOmegaEarth;
  GlonassOrbit::State st{};
  st[0] = xp * cn - yp * ci * sn;
  st[1] = xp * sn + yp * ci * cn;
  st[2] = yp * si;
  // The last term comes from the turning node: the derivative of x brings in -wn * y and that of y
  // brings in wn * x. st[0] and st[1] must therefore be set first.
  st[3] = xp_dot * cn - yp_dot * ci * sn - wn * st[1];
  st[4] = xp_dot * sn + yp_dot * ci * cn + wn * st[0];
  st[5] = yp_dot * si;
  return st;
}

// Although const, this can change the stored nodes of the orbit, which other copies of the
// satellite may share.
void Satellite::position(double t, double out[3]) const {
  const GlonassOrbit::State st = orbit ? orbit->state(t) : kepler_state(t);
  for (int k = 0; k < 3; ++k) out[k] = st[static_cast<std::size_t>(k)];
}

// Gives this satellite a new orbit that starts from the Kepler state at t0. Copies made earlier
// keep the orbit they had.
void Satellite::start_orbit(double t0) { orbit = std::make_shared<GlonassOrbit>(t0, kepler_state(t0)); }

double Satellite::clock(double t, ClockPart part) const {
  double dt = af0 + af1 * t;
  // The relativistic term follows the eccentric anomaly and is added only for GPS and only when
  // the total is wanted; otherwise the result is the plain linear clock.
  if (part == ClockPart::Total && system == System::Gps)
    dt += kRelativityF * e * sqrt_a * std::sin(solve_kepler(m0 + mean_motion() * t, e));
  return dt;
}

// One Runge-Kutta step of fourth order from state s over h seconds. A negative h integrates
// backwards, which state uses for times before its oldest node.
GlonassOrbit::State GlonassOrbit::step(const State& s, double h) {
  // Central field and J2 in the earth-fixed frame, with the centrifugal and
  // Coriolis terms of its rotation; no luni-solar terms (broadcast as zero).
  const auto derivative = [](const State& x) {
    const double r2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    const double r = std::sqrt(r2);
    const double mu_r3 = kGlonassMu / (r2 * r);
    const double j = 1.5 * kGlonassJ2 * kGlonassMu * kGlonassAe * kGlonassAe / (r2 * r2 * r);
    const double z2 = 5.0 * x[2] * x[2] / r2;
    const double w2 = kGlonassOmega * kGlonassOmega;
    State d{};
    d[0] = x[3];
    d[1] = x[4];
    d[2] = x[5];
    d[3] = -mu_r3 * x[0] - j * x[0] * (1.0 - z2) + w2 * x[0] + 2.0 * kGlonassOmega * x[4];
    d[4] = -mu_r3 * x[1] - j * x[1] * (1.0 - z2) + w2 * x[1] - 2.0 * kGlonassOmega * x[3];
    d[5] = -mu_r3 * x[2] - j * x[2] * (3.0 - z2);
    return d;
  };
  const auto add = [](const State& a, const State& b, double f) {
    State o{};
    for (std::size_t i = 0; i < 6; ++i) o[i] = a[i] + f * b[i];
    return o;
  };
  const State k1 = derivative(s);
  const State k2 = derivative(add(s, k1, h / 2.0));
  const State k3 = derivative(add(s, k2, h / 2.0));
  const State k4 = derivative(add(s, k3, h));
  State out{};
  for (std::size_t i = 0; i < 6; ++i) out[i] = s[i] + h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
  return out;
}

// Returns the state at t by one short step from the node before it, adding nodes as t moves on.
// The short step is not stored, so an answer does not depend on which times between nodes were
// asked for earlier.
GlonassOrbit::State GlonassOrbit::state(double t) {
  // Node n (an absolute index) holds the state at t0_ + n * kNodeStep; the
  // deque holds nodes base_ to base_ + size - 1.
  const double front_time = t0_ + static_cast<double>(base_) * kNodeStep;
  if (t < front_time) {
    // Before the oldest node kept: integrate back from it.
    State s = nodes_.front();
    double left = t - front_time;
    while (left < 0.0) {
      // left is negative, so max picks the shorter step back: were the node step 30 s, a gap of 70
      // s would be covered by steps of -30, -30 and -10. These states are not kept.
      const double h = std::max(left, -kNodeStep);
      s = step(s, h);
      left -= h;
    }
    return s;
  }
  const auto k = static_cast<long long>(std::floor((t - t0_) / kNodeStep));
  while (base_ + static_cast<long long>(nodes_.size()) <= k) nodes_.push_back(step(nodes_.back(), kNodeStep));
  // Old nodes are kept for a while because look asks for times slightly before the present one.
  // Node k itself always stays: were kKeep 4, then with base_ 0 and k 6 two nodes would go and
  // base_ would stop at 2.
  while (nodes_.size() > kKeep && base_ + static_cast<long long>(kKeep) < k) {
    nodes_.pop_front();
    ++base_;
  }
  const double dt = t - (t0_ + static_cast<double>(k) * kNodeStep);
  const State& node = nodes_[static_cast<std::size_t>(k - base_)];
  return dt == 0.0 ? node : step(node, dt);
}

std::vector<Satellite> gps_constellation() {
  std::vector<Satellite> sats;
  const double sqrt_a = 5153.65;
  for (const GpsRow& row : kGps) {
    Satellite s{};
    s.system = System::Gps;
    s.prn = row.prn;
    s.channel = 0;
    // The small terms in the PRN give each satellite slightly different elements: the inclination,
    // for example, runs from 54.4 to 55.6 degrees around the nominal 55.
    s.sqrt_a = sqrt_a + 0.01 * (row.prn % 7);
    s.e = row.e;
    s.i0 = (55.0 + 0.15 * ((row.prn % 9) - 4)) * kDeg;
    s.node = (17.0 + 60.0 * row.plane + 0.3 * (row.prn % 5)) * kDeg;
    s.node_rate = -8.1e-9 - 1.0e-11 * (row.prn % 4);
    s.argp = row.argp_deg * kDeg;
    // The table gives the angle from the node, the mean anomaly counts from perigee: PRN 1 gets
    // 11.7 - 40.1 = -28.4 degrees. Negative angles need no wrapping, since only sines and cosines
    // are taken of them.
    s.m0 = (row.u_deg - row.argp_deg) * kDeg;
    s.af0 = row.af0_us * 1e-6;
    s.af1 = row.af1_ps * 1e-12;
    sats.push_back(s);
  }
  return sats;
}

std::vector<Satellite> glonass_constellation() {
  std::vector<Satellite> sats;
  const double period = 40544.0;  // 11 h 15 min 44 s
  // The semi-major axis that gives this period, about 25,508 km. It uses the same constant as
  // mean_motion, so the period comes out again there.
  const double a = std::cbrt(kGmGps * period * period / (4.0 * kPi * kPi));
  for (int slot = 1; slot <= 24; ++slot) {
    const int plane = (slot - 1) / 8;
    Satellite s{};
    s.system = System::Glonass;
    s.prn = slot;
    s.channel = kGlonassChannel[slot - 1];
    s.sqrt_a = std::sqrt(a);
    s.e = kGlonassE[slot - 1];
    s.i0 = (64.8 + 0.05 * ((slot % 5) - 2)) * kDeg;
    s.node = (251.0 + 120.0 * plane) * kDeg;
    s.node_rate = -5.9e-9;
    s.argp = (30.0 * slot) * kDeg;
    // Slot 10 is second in plane 1, so u = 45 + 15 + 7 = 67 degrees; with its perigee at 300
    // degrees, the mean anomaly is -233 degrees.
    const double u = 45.0 * ((slot - 1) % 8) + 15.0 * plane + 7.0;
    s.m0 = (u - 30.0 * slot) * kDeg;
    s.af0 = (slot % 2 ? 1 : -1) * (2.0e-6 + 7.3e-6 * (slot % 6));
    s.af1 = ((slot % 3) - 1) * 9.1e-13;
    sats.push_back(s);
  }
  return sats;
}

// Converts latitude and longitude in degrees and height above the WGS 84 ellipsoid in metres to
// earth-fixed coordinates; n is the radius of curvature across the meridian.
Station Station::from_geodetic(double lat_deg, double lon_deg, double height_m) {
  constexpr double a = 6378137.0, f = 1.0 / 298.257223563;
  const double e2 = f * (2.0 - f);
  Station st{};
  st.lat = lat_deg * kDeg;
  st.lon = lon_deg * kDeg;
  st.height = height_m;
  const double n = a / std::sqrt(1.0 - e2 * std::sin(st.lat) * std::sin(st.lat));
  st.xyz[0] = (n + height_m) * std::cos(st.lat) * std::cos(st.lon);
  st.xyz[1] = (n + height_m) * std::cos(st.lat) * std::sin(st.lon);
  st.xyz[2] = (n * (1.0 - e2) + height_m) * std::sin(st.lat);
  return st;
}

// Finds when the signal left by repetition: a guess of 75 ms gives a position, this a range, and
// this a better time of travel. Each round shrinks the error by about the range rate over the
// speed of light, so three are ample. For an orbit started at t, the request lies before its first
// node and is integrated backwards.
Look look(const Station& station, const Satellite& sat, double t) {
  Look lk{};
  double tau = 0.075;
  double p[3];
  for (int iter = 0; iter < 3; ++iter) {
    sat.position(t - tau, p);
    // The earth turns while the signal travels: express the transmit position
    // in the earth-fixed frame of the reception time.
    const double th = kOmegaEarth * tau;
    const double x = p[0] * std::cos(th) + p[1] * std::sin(th);
    const double y = -p[0] * std::sin(th) + p[1] * std::cos(th);
    p[0] = x;
    p[1] = y;
    const double dx = p[0] - station.xyz[0], dy = p[1] - station.xyz[1], dz = p[2] - station.xyz[2];
    lk.range = std::sqrt(dx * dx + dy * dy + dz * dz);
    tau = lk.range / kC;
  }
  const double dx = p[0] - station.xyz[0], dy = p[1] - station.xyz[1], dz = p[2] - station.xyz[2];
  const double sl = std::sin(station.lat), cl = std::cos(station.lat);
  const double so = std::sin(station.lon), co = std::cos(station.lon);
  const double east = -so * dx + co * dy;
  const double north = -sl * co * dx - sl * so * dy + cl * dz;
  const double up = cl * co * dx + cl * so * dy + sl * dz;
  lk.el = std::atan2(up, std::sqrt(east * east + north * north)) / kDeg;
  double az = std::atan2(east, north) / kDeg;
  // atan2 gives -180 to 180 degrees, while azimuth runs clockwise from north up to 360: due west
  // comes out as -90 and becomes 270.
  if (az < 0.0) az += 360.0;
  lk.az = az;
  for (int k = 0; k < 3; ++k) lk.sat[k] = p[k];
  return lk;
}

// Delay in metres: 2.4 at the zenith and about 4.8 at 30 degrees. Elevations below 1 degree count
// as 1, which keeps the result finite, near 59 m, at and below the horizon.
double troposphere(double el_deg) {
  const double el = std::max(el_deg, 1.0) * kDeg;
  return 2.4 / (std::sin(el) + 0.00143 / (std::tan(el) + 0.0445));
}

double ionosphere(const Station& station, double el_deg, double az_deg, double gps_seconds_of_day, double f) {
  // The broadcast single-frequency model: a cosine of local time over a night
  // floor, at the pierce point 350 km up; angles in semicircles.
  const double el = std::max(el_deg, 0.0) / 180.0, az = az_deg * kDeg;
  const double psi = 0.0137 / (el + 0.11) - 0.022;
  const double lat_i = std::clamp(station.lat / kPi + psi * std::cos(az), -0.416, 0.416);
  const double lon_i = station.lon / kPi + psi * std::sin(az) / std::cos(lat_i * kPi);
  const double lat_m = lat_i + 0.064 * std::cos((lon_i - 1.617) * kPi);
  double local = std::fmod(4.32e4 * lon_i + gps_seconds_of_day, 86400.0);
  // fmod keeps the sign of its first argument: a longitude of -0.5 semicircles at 3600 s gives
  // -18000, which becomes 68400 s of local time.
  if (local < 0.0) local += 86400.0;
  double amplitude = 0.0, period = 0.0;
  // Evaluates both cubic polynomials in the geomagnetic latitude by Horner's scheme, starting from
  // the highest coefficient.
  for (int i = 3; i >= 0; --i) {
    amplitude = amplitude * lat_m + static_cast<double>(kIonoAlpha[i]);
    period = period * lat_m + static_cast<double>(kIonoBeta[i]);
  }
  amplitude = std::max(amplitude, 0.0);
  period = std::max(period, 72000.0);
  // The phase is zero at 50400 s, 14:00 local time, when the delay peaks. Beyond a phase of 1.57
  // only the night floor of 5 ns remains.
  const double x = 2.0 * kPi * (local - 50400.0) / period;
  const double obliquity = 1.0 + 16.0 * std::pow(0.53 - el, 3.0);
  double delay = 5.0e-9;
  if (std::fabs(x) < 1.57) delay += amplitude * (1.0 - x * x / 2.0 + x * x * x * x / 24.0);
  // The delay in seconds becomes metres and grows with the inverse square of the frequency, so f
  // must be the carrier in the same unit as kGpsL1.
  return kC * obliquity * delay * (kGpsL1 / f) * (kGpsL1 / f);
}

}  // namespace greis_sim
