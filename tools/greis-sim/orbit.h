// The simulated constellations and the geometry between a satellite and the
// static station. GPS satellites move on Keplerian orbits (with a constant
// node rate) given by built-in elements, exactly as the broadcast ephemeris
// describes them; their clocks carry the relativistic term of the eccentric
// orbit beside the broadcast polynomial. GLONASS satellites start from the
// same kind of elements and then follow the GLONASS equations of motion
// (central field, J2, earth rotation) that a user integrates from the
// broadcast state, so the ephemeris records reproduce the orbit.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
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

// Relativistic clock term of an eccentric orbit: F e sqrt(A) sin E, s.
constexpr double kRelativityF = -4.442807633e-10;  // s/m^0.5
// Group delay between the L1 and L2 codes that the GPS ephemeris broadcasts
// (the clock polynomial refers to the ionosphere-free code combination).
constexpr float kGpsGroupDelay = -1.1e-8f;  // s

// The GLONASS equations of motion and their constants.
constexpr double kGlonassMu = 3.9860044e14;  // m^3/s^2
constexpr double kGlonassAe = 6378136.0;     // m
constexpr double kGlonassJ2 = 1.0826257e-3;
constexpr double kGlonassOmega = 7.292115e-5;  // rad/s

// The broadcast ionosphere model's coefficients (seconds, and seconds per
// semicircle to the n-th power); the simulated ionosphere is that model.
constexpr float kIonoAlpha[4] = {1.0245e-8f, 1.4901e-8f, -5.9605e-8f, -1.1921e-7f};
constexpr float kIonoBeta[4] = {90112.0f, 0.0f, -196608.0f, -65536.0f};

enum class System { Gps, Glonass };

// An orbit integrated under the GLONASS equations of motion, earth-fixed.
// States are kept at fixed nodes over a sliding window, extended as time
// goes on, so the simulation of a long recording stays small.
class GlonassOrbit {
 public:
  using State = std::array<double, 6>;  // x, y, z (m), vx, vy, vz (m/s)
  GlonassOrbit(double t0, const State& s0) : start_(t0), t0_(t0) { nodes_.push_back(s0); }
  // The time the orbit was started at.
  double start() const { return start_; }
  // The state at t (s after the elements' reference epoch).
  State state(double t);

  // One fourth-order Runge-Kutta step of h seconds.
  static State step(const State& s, double h);

 private:
  static constexpr double kNodeStep = 30.0;  // s
  static constexpr std::size_t kKeep = 600;  // nodes kept behind the newest request (5 h)
  double start_;
  double t0_;           // time of node 0
  long long base_ = 0;  // index of nodes_.front()
  std::deque<State> nodes_;
};

enum class ClockPart { Polynomial, Total };

struct Satellite {
  System system;
  int prn;      // GPS PRN, or GLONASS orbit slot
  int channel;  // GLONASS frequency channel k (0 for GPS)
  // Elements at the reference epoch.
  double sqrt_a;  // m^0.5
  double e;
  double i0;         // rad
  double node;       // longitude of the ascending node (earth-fixed) at the reference epoch, rad
  double node_rate;  // rad/s (inertial)
  double argp;       // argument of perigee, rad
  double m0;         // mean anomaly at the reference epoch, rad
  double af0;        // satellite clock offset at the reference epoch, s
  double af1;        // s/s

  // GLONASS: the integrated orbit (shared by copies of the satellite).
  std::shared_ptr<GlonassOrbit> orbit;

  double f1() const;  // carrier of the C/A and L1 P bands, Hz
  double f2() const;  // carrier of the L2 P band, Hz
  double mean_motion() const;
  // Earth-fixed position (m) at t seconds after the reference epoch: of the
  // elements, or of the integrated orbit once it is set up.
  void position(double t, double out[3]) const;
  // Earth-fixed position and velocity of the elements (Keplerian motion).
  GlonassOrbit::State kepler_state(double t) const;
  // Starts the integrated orbit of a GLONASS satellite at t0 from its elements.
  void start_orbit(double t0);
  // Satellite clock offset at t: the broadcast polynomial alone, or with the
  // relativistic term of a GPS orbit (GLONASS clocks include it).
  double clock(double t, ClockPart part = ClockPart::Polynomial) const;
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
  double range;   // geometric range, light time and earth rotation included, m
  double el, az;  // degrees
  double sat[3];  // satellite position at transmission, in the frame at reception
};

// Geometry of a signal received at the station at time t (s after the reference epoch).
Look look(const Station& station, const Satellite& sat, double t);

// Slant delays in metres: troposphere (the same on all bands) and ionosphere.
double troposphere(double el_deg);
// The broadcast ionosphere model's delay scaled to carrier f: station, the
// signal's elevation and azimuth in degrees, GPS seconds of the day.
double ionosphere(const Station& station, double el_deg, double az_deg, double gps_seconds_of_day, double f);

}  // namespace greis_sim
