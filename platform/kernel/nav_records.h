// The kernel's records for navigation and auxiliary data, as the decoder
// fills them and the clients read them. Fields are in record order; every
// record default-constructs to zeros (a server hands out records in that
// state).
#pragma once

#include "platform/kernel/Position.h"

#include <cstdint>

// GPS almanac, or a GLONASS almanac converted to Keplerian elements.
struct almanac {
  std::uint8_t sat_number = 0;  // PRN, or GLONASS orbit slot + 37
  std::uint8_t health = 0;
  std::uint16_t week = 0;
  std::uint32_t toa = 0;  // reference time, seconds of week
  double eccentricity = 0.0;
  double inclination = 0.0;          // rad
  double sqrt_a = 0.0;               // m^1/2
  double clock_offset = 0.0;         // ns
  double clock_drift = 0.0;          // ns/s
  double node_longitude = 0.0;       // rad
  double arg_perigee = 0.0;          // rad
  double mean_anomaly = 0.0;         // rad
  double node_rate = 0.0;            // rad/s
  std::uint32_t reception_time = 0;  // GPS seconds since the GPS origin
};

// GPS broadcast ephemeris.
struct KeplerData {
  std::uint32_t sat_number = 0;
  std::uint32_t week = 0;
  double toe = 0.0;     // s
  double omega0 = 0.0;  // rad
  double i0 = 0.0;      // rad
  double omega = 0.0;   // argument of perigee, rad
  double a = 0.0;       // semi-major axis, m
  double e = 0.0;
  double m0 = 0.0;         // rad
  double omega_dot = 0.0;  // rad/s
  double i_dot = 0.0;      // rad/s
  double delta_n = 0.0;    // rad/s
  double crs = 0.0;        // m
  double crc = 0.0;        // m
  double cis = 0.0;        // rad
  double cic = 0.0;        // rad
  double cus = 0.0;        // rad
  double cuc = 0.0;        // rad
  double toc = 0.0;        // s
  double af0 = 0.0;        // s
  double af1 = 0.0;        // s/s
  double af2 = 0.0;        // s/s^2
  std::uint32_t spare = 0;
  double tgd = 0.0;  // s
  std::int32_t ura = 0;
  std::uint32_t health = 0;
  std::int32_t iodc = 0;
  std::int32_t iode = 0;
  double time = 0.0;  // time value sent with the ephemeris, s
};

// GLONASS broadcast ephemeris.
struct GlonassEph {
  double x = 0.0, y = 0.0, z = 0.0;       // m
  double vx = 0.0, vy = 0.0, vz = 0.0;    // m/s
  float ax = 0.0f, ay = 0.0f, az = 0.0f;  // m/s^2
  double clock_term1 = 0.0;
  float clock_term2 = 0.0f;
  float clock_term3 = 0.0f;
  std::int32_t tod_gps = 0;  // reference time of day in GPS time, s
  std::uint8_t slot = 0;     // orbit slot
  std::uint8_t channel = 0;  // frequency channel
  std::uint8_t health = 0;
  std::uint8_t byte13 = 0;  // copied unchanged from the record
  std::uint8_t spare1 = 0;
  std::uint32_t ref_time = 0;  // GPS seconds since the GPS origin
  std::uint32_t reception_time = 0;
  std::uint16_t leap_seconds = 0;  // GPS - UTC
  std::int32_t day_number = 0;
  std::int32_t time_value = 0;  // copied unchanged from the record
  std::uint8_t spare2 = 0;
  std::uint8_t spare3 = 0;  // the decoder sets 255
  std::uint16_t week = 0;   // GPS week of ref_time
  std::uint32_t spare4 = 0;
  std::uint8_t spare5 = 0;
  double spare6 = 0.0;
  double spare7 = 0.0;
};

// GPS-UTC parameters (names as the GPS navigation message gives them).
struct UTCT {
  double a0 = 0.0;   // s
  double a1 = 0.0;   // s/s
  double tot = 0.0;  // s
  std::int32_t wnt = 0;
  std::int32_t dt_ls = 0;   // current leap seconds
  std::int32_t wn_lsf = 0;  // week of the announced change
  std::int32_t dn = 0;      // day of the change
  std::int32_t dt_lsf = 0;  // leap seconds after the change
  std::uint32_t reception_time = 0;
};

// Ionosphere parameters.
struct IONOT {
  double alpha[4] = {0.0, 0.0, 0.0, 0.0};
  double beta[4] = {0.0, 0.0, 0.0, 0.0};
  std::uint32_t reception_time = 0;
};

// An event reported by the receiver: a kind and a text.
struct EventData {
  static constexpr int kTextSize = 256;
  int kind = -1;              // -1: no kind recognised
  char text[kTextSize] = {};  // NUL-terminated
};

// A meteorological or tilt record: GPS week and the text "seconds|first|second".
struct Met_Data {
  static constexpr int kTextSize = 512;
  std::int32_t week = 0;
  char text[kTextSize] = {};  // NUL-terminated
};

// One SBAS message: bytes 0-3 seconds of week, 4-5 GPS week (most significant
// byte first), 6 a number for the block, from 7 on the message without its
// preamble.
struct WAAS_Data {
  static constexpr int kSize = 48;
  std::uint8_t data[kSize] = {};
  std::int32_t length = 0;  // bytes of data in use
};

// Supply voltages of a receiver.
struct Voltage_Data {
  static constexpr int kChannels = 4;
  double time = 0.0;       // GPS seconds since the GPS origin
  std::int32_t count = 0;  // channels in use
  double volts[kChannels] = {0.0, 0.0, 0.0, 0.0};
};
