/*
 * Turns the simulated state into finished GREIS records: a function fills a Body field by field in
 * the order a decoder reads it, and record() wraps it with its id. The epoch records loop over
 * ep.sats in its stored order, so values in separate records belong to the same satellite by
 * position alone. The navigation records first pick a reference time near t_ms, move the
 * satellite's elements to that time, then scale them to the broadcast units. No state is kept
 * between calls, so records can be built in any order; the caller decides which to send and when.
 */
#include "tools/greis-sim/records.h"

#include "tests/support/greis_writer.h"
#include "tools/greis-sim/sim_time.h"

#include <cmath>

namespace greis_sim {
namespace {

using greis_test::Body;
using greis_test::Checksum;
using greis_test::record;

constexpr double kTwoPi = 2.0 * kPi;

// Angle wrapped to [-pi, pi), in semicircles.
double semicircles(double rad) {
  // fmod keeps the sign of its argument, so a negative remainder is lifted by one turn before pi
  // is taken off again. For rad = -1.5 pi the remainder is -0.5 pi, which becomes 1.5 pi, and the
  // result is 0.5.
  double a = std::fmod(rad + kPi, kTwoPi);
  if (a < 0.0) a += kTwoPi;
  return (a - kPi) / kPi;
}

// Division and remainder truncate toward zero, so week_of() and sow_ms() give a proper week and
// time of week only for t_ms >= 0.
std::int64_t week_of(std::int64_t t_ms) { return t_ms / kMsPerWeek; }
std::int64_t sow_ms(std::int64_t t_ms) { return t_ms % kMsPerWeek; }

// Moscow time (UTC + 3 h) of a GPS time, in ms on the same origin.
std::int64_t moscow_ms(std::int64_t t_ms) { return t_ms - kLeapSeconds * 1000 + 10800000; }

// Moscow time of day (ms) of a GPS time.
std::int64_t moscow_ms_of_day(std::int64_t t_ms) {
  const std::int64_t m = moscow_ms(t_ms);
  // Adding a day and reducing again keeps the result in [0, kMsPerDay) for a negative m too: -1
  // gives 86399999.
  return ((m % kMsPerDay) + kMsPerDay) % kMsPerDay;
}

// GLONASS day numbers count the days of the four-year period that starts on
// 1 January of a leap year (1 to 1461).
int glonass_day_number(const CalendarTime& c) {
  // The year is rounded down to a multiple of four. 1 January 2023 counts from 2020: 366 + 365 +
  // 365 = 1096 days, plus day_of_year 1, gives 1097.
  const int first_year = c.date.year - c.date.year % 4;
  return static_cast<int>(days_from_civil(c.date.year, 1, 1) - days_from_civil(first_year, 1, 1)) + c.day_of_year;
}

}  // namespace

std::string receiver_time(const char* id, std::int64_t t_ms) {
  return record(id, Body().u32(static_cast<std::uint32_t>(calendar(t_ms).ms_of_day)));
}

std::string epoch_end() { return record("||", ""); }

std::string receiver_date(std::int64_t t_ms) {
  const CalendarTime c = calendar(t_ms);
  return greis_test::receiver_date_record(static_cast<unsigned>(c.date.year), static_cast<unsigned>(c.date.month),
                                          static_cast<unsigned>(c.date.day));
}

// The order written here is the key to the other per-satellite records: they must walk the same
// ep.sats without skipping or sorting, or values would be read against the wrong satellite.
std::string satellite_index(const Epoch& ep) {
  Body b;
  for (const SatEpoch& s : ep.sats) b.u8(static_cast<unsigned>(s.sat->list_number()));
  return record("SI", b);
}

// Only GLONASS satellites add a byte, so the body is shorter than that of "SI" in a mixed epoch;
// the numbers follow the order in which those satellites appear there.
std::string glonass_numbers(const Epoch& ep) {
  Body b;
  for (const SatEpoch& s : ep.sats)
    if (s.sat->system == System::Glonass) b.u8(static_cast<unsigned>(s.sat->prn));
  return record("NN", b);
}

// The band selects both the record id and the raw value, and it is not range-checked: it must be
// 0, 1 or 2. The same holds for the phase and doppler records.
std::string code_record(const Epoch& ep, int band) {
  static const char* ids[3] = {"rc", "r1", "r2"};
  Body b;
  for (const SatEpoch& s : ep.sats) b.i32(s.code_raw[band]);
  return record(ids[band], b);
}

std::string phase_record(const Epoch& ep, int band) {
  static const char* ids[3] = {"pc", "p1", "p2"};
  Body b;
  for (const SatEpoch& s : ep.sats) b.u32(s.phase_raw[band]);
  return record(ids[band], b);
}

std::string doppler_record(const Epoch& ep, int band) {
  static const char* ids[3] = {"DC", "D1", "D2"};
  Body b;
  for (const SatEpoch& s : ep.sats) b.i32(s.doppler_raw[band]);
  return record(ids[band], b);
}

// The flag is used twice, for the value and for the id, and both uses must agree or L2 values
// would go out under the C/A id.
std::string snr_record(const Epoch& ep, bool l2) {
  Body b;
  for (const SatEpoch& s : ep.sats) b.u8(l2 ? s.snr_l2 : s.snr_ca);
  return record(l2 ? "E2" : "EC", b);
}

std::string elevation_record(const Epoch& ep) {
  Body b;
  for (const SatEpoch& s : ep.sats) b.i8(s.el_raw);
  return record("EL", b);
}

std::string azimuth_record(const Epoch& ep) {
  Body b;
  for (const SatEpoch& s : ep.sats) b.u8(s.az_raw);
  return record("AZ", b);
}

std::string tracking_record(const Epoch& ep) {
  Body b;
  for (const SatEpoch& s : ep.sats) b.u16(s.tracking);
  return record("TC", b);
}

std::string position_record(const Epoch& ep) {
  // X, Y, Z, position deviation, solution type (1: single point).
  return record("PO", Body().f64(ep.position[0]).f64(ep.position[1]).f64(ep.position[2]).f32(1.5f).u8(1));
}

std::string file_id() { return record("JP", Body().text("SIMRG simulated GREIS recording, static station")); }

// Unlike the other record() calls here, this one asks for Checksum::Hex instead of the writer's
// default checksum.
std::string message_format() { return record("MF", Body().text("JP01010"), Checksum::Hex); }

std::string parameters() { return record("PM", Body().text("rcv/model=SIM,rcv/ver/main=1.0,raw/elm=5")); }

std::string gps_ephemeris(const Satellite& s, std::int64_t t_ms) {
  // Ephemerides are cut every two hours; toe is the even hour nearest to t.
  const std::int64_t toe_ms = (t_ms + 3600000) / 7200000 * 7200000;
  // The elements are carried to toe, not to t_ms, so all calls that round to the same toe describe
  // the same orbit.
  const double t_toe = seconds_since_elements(toe_ms);
  // Week and toe both come from toe_ms, so they roll over together. At second 603000 of a week,
  // toe rounds to 604800, which is written as second 0 of the next week.
  const int week = static_cast<int>(week_of(toe_ms));
  const std::int32_t toe = static_cast<std::int32_t>(sow_ms(toe_ms) / 1000);
  // Counts two-hour blocks modulo 256, so the issue number changes exactly when toe does and
  // repeats after 512 hours.
  const int iode = static_cast<int>((toe_ms / 7200000) % 256);
  const double m0 = s.m0 + s.mean_motion() * t_toe;
  // The broadcast node longitude refers to the start of the toe week.
  const double omega0 = s.node + (s.node_rate - kOmegaEarth) * t_toe + kOmegaEarth * toe;
  // The clock offset is evaluated at t_toe to match the toe written with it. Angles go out in
  // semicircles; i0 and node_rate are only divided by pi, without wrapping. The closing 24 zero
  // bytes are six f32 corrections.
  Body b;
  b.u8(static_cast<unsigned>(s.prn))
      .u32(static_cast<std::uint32_t>(sow_ms(t_ms) / 1000))
      .u8(0)
      .i16(iode)
      .i32(toe)
      .i8(1)
      .u8(0)
      .i16(week)
      .f32(kGpsGroupDelay)
      .f32(0.0f)
      .f32(static_cast<float>(s.af1))
      .f32(static_cast<float>(s.clock(t_toe)))
      .i32(toe)
      .i16(iode)
      .f64(s.sqrt_a)
      .f64(s.e)
      .f64(semicircles(m0))
      .f64(semicircles(omega0))
      .f64(s.i0 / kPi)
      .f64(semicircles(s.argp))
      .f32(0.0f)
      .f32(static_cast<float>(s.node_rate / kPi))
      .f32(0.0f)
      .zeros(24);  // crc, crs, cuc, cus, cic, cis
  return record("GE", b);
}

std::string glonass_ephemeris(const Satellite& s, std::int64_t t_ms) {
  // Reference times tb every 30 minutes of Moscow time.
  const std::int64_t mod = moscow_ms_of_day(t_ms);
  // Rounds to the nearest half hour, and may reach 86400000: 23:50 is 85800000 ms, and adding
  // 900000 gives block 48, the next midnight.
  std::int64_t tb = (mod + 900000) / 1800000 * 1800000;
  // Must come before tb is reduced to one day. In the 23:50 case the full tb puts ref_ms ten
  // minutes after t_ms; the reduced value 0 would put it almost a day before.
  const std::int64_t ref_ms = t_ms - mod + tb;
  tb %= kMsPerDay;
  const double t = seconds_since_elements(ref_ms);
  // The state a user integrates from; no luni-solar acceleration.
  const GlonassOrbit::State st = s.orbit ? s.orbit->state(t) : s.kepler_state(t);
  // The day number is taken from ref_ms, so when tb rolls over to 0 the day moves on with it.
  const CalendarTime c = calendar(moscow_ms(ref_ms));
  // The first time field is 15 minutes before tb; the added 86400 keeps it from going negative, so
  // tb = 0 gives 85500.
  Body b;
  b.u8(static_cast<unsigned>(s.prn))
      .i8(s.channel)
      .i16(glonass_day_number(c))
      .i32(static_cast<std::int32_t>((tb / 1000 + 86400 - 900) % 86400))
      .i32(static_cast<std::int32_t>(tb / 1000))
      .u8(0)
      .u8(0)
      .u8(0);
  // Position and velocity are both divided by 1000, but only position is sent in double precision;
  // the three zeros after them are the accelerations.
  for (std::size_t k = 0; k < 3; ++k) b.f64(st[k] / 1000.0);
  for (std::size_t k = 3; k < 6; ++k) b.f32(static_cast<float>(st[k] / 1000.0));
  for (int k = 0; k < 3; ++k) b.f32(0.0f);
  // The clock terms in the receiver's order: tau_c (the system time's offset
  // from UTC, none here), tau_n (system time minus satellite time) and the
  // relative frequency offset gamma_n.
  b.f64(0.0).f32(static_cast<float>(-s.clock(t))).f32(static_cast<float>(s.af1));
  return record("NE", b);
}

std::string gps_almanac(const Satellite& s, std::int64_t t_ms) {
  // Rounds down to a 4096 s step, so 10000 s gives 8192 s. The body depends on t_ms only through
  // toa_ms and therefore stays the same within a step.
  const std::int64_t toa_ms = t_ms / 4096000 * 4096000;
  const double t_toa = seconds_since_elements(toa_ms);
  const std::int32_t toa = static_cast<std::int32_t>(sow_ms(toa_ms) / 1000);
  const double m0 = s.m0 + s.mean_motion() * t_toa;
  // A user subtracts the Earth's rotation since the start of the week, so kOmegaEarth * toa is
  // added here to cancel it at toa.
  const double omega0 = s.node + (s.node_rate - kOmegaEarth) * t_toa + kOmegaEarth * toa;
  Body b;
  // The inclination is sent as its difference from 0.3 semicircles (54 degrees): 55 degrees gives
  // about 0.00556.
  b.u8(static_cast<unsigned>(s.prn))
      .i16(static_cast<int>(week_of(toa_ms)))
      .i32(toa)
      .u8(0)
      .u8(0)
      .u8(0)
      .f32(static_cast<float>(s.af1))
      .f32(static_cast<float>(s.clock(t_toa)))
      .f32(static_cast<float>(s.sqrt_a))
      .f32(static_cast<float>(s.e))
      .f32(static_cast<float>(semicircles(m0)))
      .f32(static_cast<float>(semicircles(omega0)))
      .f32(static_cast<float>(semicircles(s.argp)))
      .f32(static_cast<float>((s.i0 - 0.3 * kPi) / kPi))
      .f32(static_cast<float>(s.node_rate / kPi));
  return record("GA", b);
}

std::string glonass_almanac(const Satellite& s, std::int64_t t_ms) {
  // The first ascending node passage after Moscow midnight of the almanac day.
  const std::int64_t midnight_ms = t_ms - moscow_ms_of_day(t_ms);
  const double n = s.mean_motion();
  // Angle from the ascending node to the satellite at time t, in [0, 2 pi): Kepler's equation
  // gives the eccentric anomaly, atan2 the true anomaly, and argp shifts the origin from perigee
  // to the node.
  const auto argument_of_latitude = [&](double t) {
    const double ea = solve_kepler(s.m0 + n * t, s.e);
    const double nu = std::atan2(std::sqrt(1.0 - s.e * s.e) * std::sin(ea), std::cos(ea) - s.e);
    double u = std::fmod(nu + s.argp, kTwoPi);
    return u < 0.0 ? u + kTwoPi : u;
  };
  const double t_mid = seconds_since_elements(midnight_ms);
  // First guess: the angle left to the node, covered at the mean rate. If the satellite is exactly
  // at the node at midnight, this picks the passage one revolution later.
  double t_node = t_mid + (kTwoPi - argument_of_latitude(t_mid)) / n;
  for (int i = 0; i < 4; ++i) {
    double u = argument_of_latitude(t_node);
    // Just before the node u is close to 2 pi; made negative, it moves t_node forward a little
    // instead of back by almost a revolution. 6.2 becomes about -0.083. The loop repeats because n
    // is only the mean rate of u.
    if (u > kPi) u -= kTwoPi;
    t_node -= u / n;
  }
  const double node_lon = s.node + (s.node_rate - kOmegaEarth) * t_node;
  const CalendarTime c = calendar(moscow_ms(midnight_ms));
  // The node time is sent as seconds after Moscow midnight, the period as its difference from
  // 43200 s, and the inclination as its difference from 0.35 semicircles (63 degrees): 64.8
  // degrees gives 0.01.
  Body b;
  b.u8(static_cast<unsigned>(s.prn))
      .i8(s.channel)
      .i16(glonass_day_number(c))
      .f32(static_cast<float>(t_node - t_mid))
      .u8(1)
      .f32(static_cast<float>(-s.clock(t_node)))
      .zeros(8)
      .f32(static_cast<float>(s.e))
      .f32(static_cast<float>(semicircles(node_lon)))
      .f32(static_cast<float>(semicircles(s.argp)))
      .f32(static_cast<float>(kTwoPi / n - 43200.0))
      .f32(0.0f)
      .f32(static_cast<float>((s.i0 - 0.35 * kPi) / kPi));
  return record("NA", b);
}

std::string utc_parameters(std::int64_t t_ms) {
  // No leap second announced: the last one took effect at the end of 2016.
  const std::int64_t tot_ms = t_ms / 4096000 * 4096000;
  // kLeapSeconds is written both as the present offset and as the one after the leap second, so a
  // reader gets the same value on either side of that date.
  return record("UO", Body()
                          .f64(-9.3e-10)
                          .f32(-3.55e-15f)
                          .u32(static_cast<std::uint32_t>(sow_ms(tot_ms) / 1000))
                          .u16(static_cast<unsigned>(week_of(tot_ms)))
                          .i8(kLeapSeconds)
                          .u8(7)
                          .u16(1929)
                          .i8(kLeapSeconds));
}

std::string iono_parameters(std::int64_t t_ms) {
  const std::int64_t tot_ms = t_ms / 4096000 * 4096000;
  Body b;
  // Only this reference time varies between calls; the coefficients are constants, and the alphas
  // must precede the betas because nothing in the body labels them.
  b.u32(static_cast<std::uint32_t>(sow_ms(tot_ms) / 1000)).u16(static_cast<unsigned>(week_of(tot_ms)));
  for (float a : kIonoAlpha) b.f32(a);
  for (float v : kIonoBeta) b.f32(v);
  return record("IO", b);
}

}  // namespace greis_sim
