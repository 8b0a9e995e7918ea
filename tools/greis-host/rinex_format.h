// What the RINEX 3.04 observation and navigation writers share: the column
// layout as named constants, the fixed-width number fields, header lines with
// their label in columns 61-80, the calendar of a GPS time, the signal-strength
// digit and the long file names.
#pragma once

#include "tools/greis-host/out_buffer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace greis_host {
namespace rinex {

constexpr const char* kVersion = "3.04";
constexpr double kVersionNumber = 3.04;
constexpr const char* kProgram = "greis-host";

// Every header line: 60 columns of content, then the label in columns 61-80.
constexpr int kLineWidth = 80;
constexpr int kContentWidth = 60;
constexpr int kLabelWidth = 20;

// Observation records: "A1,I2.2" satellite, then per observation F14.3, the
// loss-of-lock digit and the signal-strength digit.
constexpr int kSatelliteWidth = 3;
constexpr int kObsValueWidth = 14;
constexpr int kObsDecimals = 3;
constexpr int kObsFieldWidth = kObsValueWidth + 2;

// Navigation records: the first line "A1,I2.2,1X,I4,5(1X,I2.2)" then 3 values;
// the broadcast-orbit lines "4X" then up to 4 values, each D19.12.
constexpr int kNavIndent = 4;
constexpr int kNavFieldWidth = 19;
constexpr int kNavDecimals = 12;
constexpr int kNavEpochWidth = 23;
constexpr int kNavPerLine = 4;

constexpr double kSecondsPerDay = 86400.0;
constexpr double kSecondsPerWeek = 604800.0;
constexpr int kGlonassSlotOffset = 37;  // block satellite numbers: GLONASS slot + 37
constexpr int kLastGpsNumber = 37;
constexpr int kLastGlonassNumber = 64;

// Signal-strength digit from a carrier-to-noise density: 1 below 12 dB-Hz, one
// step per 6 dB-Hz, 9 from 54 dB-Hz; 0 (unknown) for no value.
inline int signal_strength_digit(double snr_dbhz) {
  constexpr double kLowestStrength = 12.0;  // dB-Hz: digit 1 below it
  constexpr double kStrengthStep = 6.0;     // dB-Hz per digit
  constexpr int kHighestDigit = 9;
  if (!(snr_dbhz > 0.0)) return 0;
  if (snr_dbhz < kLowestStrength) return 1;
  const int digit = static_cast<int>(snr_dbhz / kStrengthStep);
  return digit > kHighestDigit ? kHighestDigit : digit;
}

// Writes value right-aligned as F(width).(decimals) into out[0, width),
// rounded half away from zero; false and blanks when it does not fit, is not
// a number, or the decimals leave no room for a digit before the point.
bool put_fixed(char* out, int width, int decimals, double value);
// put_fixed(out, kObsValueWidth, kObsDecimals, value): the field of the
// observation records, inline (an epoch has a few hundred of them).
inline bool put_obs_value(char* out, double value);

namespace detail {
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of units right-aligned to end before out[pos], two at a
// time (at least one); returns where they start.
template <class Unsigned>
inline int put_whole(char* out, int pos, Unsigned units) {
  while (units >= 100) {
    const std::size_t pair = static_cast<std::size_t>(units % 100) * 2;
    units /= 100;
    out[--pos] = kDigitPairs[pair + 1];
    out[--pos] = kDigitPairs[pair];
  }
  if (units >= 10) {
    const std::size_t pair = static_cast<std::size_t>(units) * 2;
    out[--pos] = kDigitPairs[pair + 1];
    out[--pos] = kDigitPairs[pair];
  } else {
    out[--pos] = static_cast<char>('0' + units);
  }
  return pos;
}
}  // namespace detail

namespace detail {
// Three digits of 0 .. 999 right-aligned without the leading zeros ("  7")
// as the low bytes of a word, with the blanks' count in the fourth byte (the
// three digits with their zeros are out_detail::kThreeDigits).
struct DigitTriples {
  std::uint32_t aligned[1000];
};
constexpr DigitTriples digit_triples() {
  DigitTriples t{};
  for (std::uint32_t i = 0; i < 1000; ++i) {
    const std::uint32_t a = '0' + i / 100, b = '0' + i / 10 % 10, c = '0' + i % 10;
    const std::uint32_t blanks = i < 10 ? 2 : i < 100 ? 1 : 0;
    t.aligned[i] = (blanks >= 1 ? ' ' : a) | (blanks >= 2 ? ' ' : b) << 8 | c << 16 | blanks << 24;
  }
  return t;
}
inline constexpr DigitTriples kDigitTriples = digit_triples();
}  // namespace detail

inline bool put_obs_value(char* out, double value) {
  constexpr double kThousandths = 1e3;
  // Room for the digits: the field less the point and a sign.
  constexpr double kLimit = 1e12;
  constexpr int kPoint = kObsValueWidth - kObsDecimals - 1;
  constexpr unsigned kThousand = 1000;
  // Where the three-digit groups before the point start: units, thousands,
  // millions.
  constexpr int kGroup0 = kPoint - 3, kGroup1 = kPoint - 6, kGroup2 = kPoint - 9;
  const double scaled = std::fabs(value) * kThousandths;
  if (!(scaled < kLimit)) {  // also what is not a number
    std::memset(out, ' ', kObsValueWidth);
    return false;
  }
  // Rounded half away from zero (the fraction of a value below 2^52 is
  // exact); below the limit the signed conversion does, which is one
  // instruction. No branches on the digits: they are as good as random.
  const long long truncated = static_cast<long long>(scaled);
  const int round_up = scaled - static_cast<double>(truncated) >= 0.5;
  const auto units = static_cast<unsigned long long>(truncated + round_up);
  const bool negative = (value < 0.0) & (units != 0);
  // Below 10^9 + 1 after the rounding: 32 bits do.
  const unsigned whole = static_cast<unsigned>(units / kThousand);
  const unsigned thousandths = static_cast<unsigned>(units - static_cast<unsigned long long>(whole) * kThousand);
  const detail::DigitTriples& t = detail::kDigitTriples;
  const out_detail::SmallNumbers& full = out_detail::kThreeDigits;
  // The digits three at a time, the first group without its leading zeros;
  // the branches go by the value's magnitude, which each kind of value
  // keeps. Each group's word also writes the byte after it: the next group,
  // or the point, comes after.
  std::memset(out, ' ', kPoint);
  int first;  // where the digits start
  if (whole < kThousand) {
    std::memcpy(out + kGroup0, &t.aligned[whole], 4);
    first = kGroup0 + static_cast<int>(t.aligned[whole] >> 24);
  } else {
    const unsigned thousands = whole / kThousand;
    const unsigned group0 = whole - thousands * kThousand;
    if (thousands < kThousand) {
      std::memcpy(out + kGroup1, &t.aligned[thousands], 4);
      first = kGroup1 + static_cast<int>(t.aligned[thousands] >> 24);
    } else {
      const unsigned millions = thousands / kThousand;
      const unsigned group1 = thousands - millions * kThousand;
      if (millions >= kThousand) {
        // 10^9 after the rounding: all ten columns, no room for a sign.
        if (negative) {
          std::memset(out, ' ', kObsValueWidth);
          return false;
        }
        std::memcpy(out, "1000000000.000", kObsValueWidth);
        return true;
      }
      std::memcpy(out + kGroup2, &t.aligned[millions], 4);
      std::memcpy(out + kGroup1, full.n[group1].bytes, 4);
      first = kGroup2 + static_cast<int>(t.aligned[millions] >> 24);
    }
    std::memcpy(out + kGroup0, full.n[group0].bytes, 4);
  }
  out[kPoint] = '.';
  std::memcpy(out + kPoint + 1, full.n[thousandths].bytes, 3);
  out[first - 1] = negative ? '-' : ' ';
  return true;
}
// D19.12 written with an 'E' exponent: " 9.250287985196E-05". Values too small
// for two exponent digits are written as zero.
void put_exponent(char* out, double value);
// Writes the integer right-aligned into out[0, width) (blanks when it does not
// fit).
void put_int(char* out, int width, long long value);

// One header line: content cut or padded to 60 columns, then the label.
void header_line(std::string& out, const std::string& content, const char* label);
// The content of a header line from a printf format (cut at 255 characters).
std::string text_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// s cut or padded with blanks to width.
std::string padded(const std::string& s, std::size_t width);

// Calendar fields of a GPS time (seconds since the GPS origin, no leap
// seconds applied), the seconds rounded to 0.1 microsecond.
struct Calendar {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0.0;
  int day_of_year = 0;
};
Calendar calendar_of(double gps_seconds);

// "yyyymmdd hhmmss UTC" of the present time, for PGM / RUN BY / DATE.
std::string creation_date();

// Satellite id "G05" / "R07" of a block's satellite number; empty outside the
// GPS and GLONASS ranges.
std::string satellite_id(int number);

// What the command line sets for the RINEX files of a run.
struct Settings {
  std::string dir;     // where the files go
  std::string input;   // the input's name: the default station
  std::string marker;  // --marker: marker name and station of the file names
  std::string marker_number, observer, agency, antenna_type, antenna_number;
  std::string country = "XXX";
  double antenna_delta[3] = {0.0, 0.0, 0.0};  // height, east, north, m
  double period = 0.0;                        // seconds per file; 0: one file for the whole run
  bool gzip = false;
};

// The file period an epoch belongs to: [start, start + period).
double period_start(double t, double period);

// The parts of a RINEX 3 long file name.
struct LongName {
  std::string station;  // 4 characters; made from any text by station_of
  int monument = 0, receiver = 0;
  std::string country = "XXX";
  char source = 'R';      // data from a receiver
  double start = 0.0;     // GPS seconds: YYYYDDDHHMM
  std::string period;     // "01H", "15M", "01D", "00U"
  std::string frequency;  // "01S", "30S", "00U"; empty for navigation files
  std::string content;    // "MO" or "MN"
  bool gzip = false;
};
std::string long_file_name(const LongName& name);
// Four upper-case letters or digits from a marker name or an input path (the
// file name without folders and extension), padded with 'X'.
std::string station_of(const std::string& text);
// "15M", "01H", "01D" for a span in seconds; "00U" when none fits.
std::string period_code(double seconds);
// "01S", "30S", "05Z" for an epoch interval in seconds; "00U" when unknown.
std::string frequency_code(double interval);

}  // namespace rinex
}  // namespace greis_host
