/*
 * Turns a decoder almanac record into the host-side structure, rescaling only the two clock terms,
 * and judges an almanac by its health and sqrt_a.
 */
#include "hostapi/nav_kinds.h"

namespace {
constexpr double kNanoseconds = 1e-9;
constexpr double kMinSemiMajorTerm = 2e7;
constexpr double kMaxSemiMajorTerm = 3e7;
}  // namespace

Almanac& Almanac::operator=(const almanac& r) {
  satellite = r.sat_number;
  health = r.health;
  eccentricity = r.eccentricity;
  sqrt_a = r.sqrt_a;
  node_longitude = r.node_longitude;
  perigee = r.arg_perigee;
  mean_anomaly = r.mean_anomaly;
  toa = static_cast<double>(r.toa);
  inclination = r.inclination;
  node_rate = r.node_rate;
  // Scaled here so that readers of the structure need no conversion: a record value of 250 is
  // stored as 2.5e-7.
  clock_offset = r.clock_offset * kNanoseconds;
  clock_drift = r.clock_drift * kNanoseconds;
  week = r.week;
  return *this;
}

int Almanac::valid() const { return health == 0 && sqrt_a >= kMinSemiMajorTerm && sqrt_a <= kMaxSemiMajorTerm ? 1 : 0; }
