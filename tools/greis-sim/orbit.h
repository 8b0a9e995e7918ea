// The simulated constellations and the geometry between a satellite and the
// static station. Satellites move on Keplerian orbits (with a constant node
// rate) given by built-in elements; the ephemeris and almanac records the
// simulator writes describe these same orbits.
#pragma once

#include <cstdint>
#include <vector>

namespace greis_sim {

constexpr double kC = 299792458.0;
constexpr double kOmegaEarth = 7.2921151467e-5;  // rad/s
constexpr double kGmGps = 3.986005e14;           // m^3/s^2
constexpr double kPi = 3.1415926535898;          // the GPS semicircle factor
constexpr double kDeg = kPi / 180.0;             // rad per degree
constexpr double kGpsL1 = 1575.42e6;
constexpr double kGpsL2 = 1227.60e6;

// Reference epoch of the built-in elements: 2020-01-05 00:00:00 GPS time, a
// week start (GPS week 2087). Orbit times are seconds relative to it.
constexpr std::int64_t kElementsEpochMs = 1262217600000LL;
// The orbit time of t_ms (milliseconds since the GPS origin).
inline double seconds_since_elements(std::int64_t t_ms) {
  return static_cast<double>(t_ms - kElementsEpochMs) / 1000.0;
}

enum class System { Gps, Glonass };

struct Satellite {
  System system;
  int prn;       // GPS PRN, or GLONASS orbit slot
  int channel;   // GLONASS frequency channel k (0 for GPS)
  // Elements at the reference epoch.
  double sqrt_a;     // m^0.5
  double e;
  double i0;         // rad
  double node;       // longitude of the ascending node (earth-fixed) at the reference epoch, rad
  double node_rate;  // rad/s (inertial)
  double argp;       // argument of perigee, rad
  double m0;         // mean anomaly at the reference epoch, rad
  double af0;        // satellite clock offset at the reference epoch, s
  double af1;        // s/s

  double f1() const;  // carrier of the C/A and L1 P bands, Hz
  double f2() const;  // carrier of the L2 P band, Hz
  double mean_motion() const;
  // Earth-fixed position (m) at t seconds after the reference epoch.
  void position(double t, double out[3]) const;
  double clock(double t) const { return af0 + af1 * t; }
  // The receiver's satellite-list number: PRN, or 45 + channel.
  int list_number() const { return system == System::Gps ? prn : 45 + channel; }
  // The epoch satellite number: PRN, or slot + 37.
  int epoch_number() const { return system == System::Gps ? prn : prn + 37; }
};

// Eccentric anomaly (rad) of mean anomaly m (rad) and eccentricity e.
double solve_kepler(double m, double e);

// The built-in constellations (31 GPS satellites, 24 GLONASS slots).
std::vector<Satellite> gps_constellation();
std::vector<Satellite> glonass_constellation();

struct Station {
  double lat, lon, height;  // rad, rad, m
  double xyz[3];            // earth-fixed, m
  static Station from_geodetic(double lat_deg, double lon_deg, double height_m);
};

struct Look {
  double range;    // geometric range, light time and earth rotation included, m
  double el, az;   // degrees
  double sat[3];   // satellite position at transmission, in the frame at reception
};

// Geometry of a signal received at the station at time t (s after the reference epoch).
Look look(const Station& station, const Satellite& sat, double t);

// Slant delays in metres on the C/A band: troposphere (same on all bands) and
// ionosphere (scales with 1/f^2).
double troposphere(double el_deg);
double ionosphere_l1(double el_deg, double local_hour, double f1);

}  // namespace greis_sim
