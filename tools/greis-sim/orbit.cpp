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
constexpr int kGlonassChannel[24] = {1, -4, 5, 6, 1, -4, 5, 6, -2, -7, 0, -1,
                                     -2, -7, 0, -1, 4, -3, 3, 2, 4, -3, 3, 2};
constexpr double kGlonassE[24] = {0.0011, 0.0004, 0.0009, 0.0016, 0.0007, 0.0012, 0.0003, 0.0010,
                                  0.0014, 0.0006, 0.0008, 0.0013, 0.0002, 0.0017, 0.0005, 0.0009,
                                  0.0012, 0.0008, 0.0015, 0.0004, 0.0011, 0.0007, 0.0010, 0.0006};

}  // namespace

double solve_kepler(double m, double e) {
  double ea = m;
  for (int i = 0; i < 12; ++i) ea = m + e * std::sin(ea);
  return ea;
}

double Satellite::f1() const {
  return system == System::Gps ? kGpsL1 : 1602.0e6 + channel * 0.5625e6;
}

double Satellite::f2() const {
  return system == System::Gps ? kGpsL2 : 1246.0e6 + channel * 0.4375e6;
}

double Satellite::mean_motion() const { return std::sqrt(kGmGps / std::pow(sqrt_a, 6)); }

void Satellite::position(double t, double out[3]) const {
  const double a = sqrt_a * sqrt_a;
  const double m = m0 + mean_motion() * t;
  const double ea = solve_kepler(m, e);
  const double nu = std::atan2(std::sqrt(1.0 - e * e) * std::sin(ea), std::cos(ea) - e);
  const double u = nu + argp;
  const double r = a * (1.0 - e * std::cos(ea));
  const double node_now = std::fmod(node + (node_rate - kOmegaEarth) * t, 2.0 * kPi);
  const double xp = r * std::cos(u), yp = r * std::sin(u);
  const double cn = std::cos(node_now), sn = std::sin(node_now), ci = std::cos(i0), si = std::sin(i0);
  out[0] = xp * cn - yp * ci * sn;
  out[1] = xp * sn + yp * ci * cn;
  out[2] = yp * si;
}

std::vector<Satellite> gps_constellation() {
  std::vector<Satellite> sats;
  const double sqrt_a = 5153.65;
  for (const GpsRow& row : kGps) {
    Satellite s{};
    s.system = System::Gps;
    s.prn = row.prn;
    s.channel = 0;
    s.sqrt_a = sqrt_a + 0.01 * (row.prn % 7);
    s.e = row.e;
    s.i0 = (55.0 + 0.15 * ((row.prn % 9) - 4)) * kDeg;
    s.node = (17.0 + 60.0 * row.plane + 0.3 * (row.prn % 5)) * kDeg;
    s.node_rate = -8.1e-9 - 1.0e-11 * (row.prn % 4);
    s.argp = row.argp_deg * kDeg;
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
    const double u = 45.0 * ((slot - 1) % 8) + 15.0 * plane + 7.0;
    s.m0 = (u - 30.0 * slot) * kDeg;
    s.af0 = (slot % 2 ? 1 : -1) * (2.0e-6 + 7.3e-6 * (slot % 6));
    s.af1 = ((slot % 3) - 1) * 9.1e-13;
    sats.push_back(s);
  }
  return sats;
}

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
  if (az < 0.0) az += 360.0;
  lk.az = az;
  for (int k = 0; k < 3; ++k) lk.sat[k] = p[k];
  return lk;
}

double troposphere(double el_deg) {
  const double el = std::max(el_deg, 1.0) * kDeg;
  return 2.4 / (std::sin(el) + 0.00143 / (std::tan(el) + 0.0445));
}

double ionosphere_l1(double el_deg, double local_hour, double f1) {
  const double vertical = 2.0 + 4.0 * 0.5 * (1.0 + std::cos(2.0 * kPi * (local_hour - 14.0) / 24.0));
  const double ratio = 6371.0 / (6371.0 + 350.0) * std::cos(std::max(el_deg, 0.0) * kDeg);
  const double obliquity = 1.0 / std::sqrt(1.0 - ratio * ratio);
  return vertical * obliquity * (kGpsL1 / f1) * (kGpsL1 / f1);
}

}  // namespace greis_sim
