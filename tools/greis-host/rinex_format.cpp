/*
 * Turns numbers, times and texts into the fixed-column pieces that RINEX headers, records and file
 * names are built from. The number fields go right-aligned into a buffer of the caller's, without
 * a terminating zero, and a number too wide for its field leaves blanks. Header lines are appended
 * to a growing string. Names start from calendar_of, which splits a GPS time into calendar fields,
 * and take their station, period and frequency parts from the small coding functions. No state is
 * kept between calls.
 */
#include "tools/greis-host/rinex_format.h"

#include "tests/support/civil_days.h"

#include <cctype>
#include <cstdint>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace greis_host {
namespace rinex {
namespace {

constexpr double kSecondResolution = 1e-7;  // F11.7 / F13.7 seconds
constexpr int kStationLength = 4;
constexpr std::size_t kTextLineCapacity = 256;

// The whole units of a fixed-point field must fit an unsigned 64-bit integer.
constexpr double kUnitsLimit = 9.2e18;
constexpr unsigned long long kMaxUnsigned = 0xFFFFFFFFull;  // 32-bit arithmetic up to here
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kExactPowers = static_cast<int>(sizeof kPowersOfTen / sizeof kPowersOfTen[0]);

// 10^n as a product of tens (exact up to 10^22, the table's last entry).
double power_of_ten(int n) {
  if (n <= 0) return 1.0;
  if (n < kExactPowers) return kPowersOfTen[n];
  double p = kPowersOfTen[kExactPowers - 1];
  // For n = 24 this multiplies 10^22 by ten twice; from here on the result may be rounded.
  for (int i = kExactPowers - 1; i < n; ++i) p *= 10.0;
  return p;
}

}  // namespace

bool put_fixed(char* out, int width, int decimals, double value) {
  if (width == kObsValueWidth && decimals == kObsDecimals) return put_obs_value(out, value);
  const auto blank = [out](int n) { std::memset(out, ' ', static_cast<std::size_t>(n)); };
  // At least one digit before the point.
  if (!std::isfinite(value) || decimals < 0 || decimals > width - 2) {
    blank(width);
    return false;
  }
  const double scale = power_of_ten(decimals);
  // Room for the digits: the field less the point and a sign.
  const double limit = power_of_ten(width - 2);
  const double scaled = std::fabs(value) * scale;
  // Written as negations so that a product that overflowed to infinity is refused here as well.
  // The second test keeps the conversion to an integer below defined for wide fields, whose own
  // limit can be larger.
  if (!(scaled < limit) || !(scaled < kUnitsLimit)) {
    blank(width);
    return false;
  }
  // Rounded half away from zero: below 2^52 the fraction is exact, above it
  // the value is already whole.
  unsigned long long units = static_cast<unsigned long long>(scaled);
  if (scaled - static_cast<double>(units) >= 0.5) ++units;
  // Decided after the rounding and before the loop uses units up: -0.001 with two decimals has no
  // units left and is written as 0.00, without a sign.
  const bool negative = value < 0.0 && units != 0;
  int pos = width;
  // The digits come out from the right: 12345.678 as F9.2 gives 1234568 units, so '8' and '6' are
  // placed, then the point, then 12345 and one blank.
  for (int i = 0; i < decimals; ++i) {
    out[--pos] = static_cast<char>('0' + units % 10);
    units /= 10;
  }
  if (decimals > 0) out[--pos] = '.';
  pos = units <= kMaxUnsigned ? detail::put_whole(out, pos, static_cast<unsigned>(units))
                              : detail::put_whole(out, pos, units);
  if (negative) {
    // Rounding up can add a digit that takes the sign's column: -99999.996 as F9.2 passes the
    // limit, becomes 10000000 units and fills all nine columns. The same value without the sign is
    // kept.
    if (pos == 0) {
      blank(width);
      return false;
    }
    out[--pos] = '-';
  }
  blank(pos);
  return true;
}

void put_exponent(char* out, double value) {
  // Below 1e-99 the exponent would need three digits.
  if (!std::isfinite(value) || std::fabs(value) < 1e-99) value = 0.0;
  // The digits printf's "%.12E" shows (to_chars rounds the exact value as it
  // does), in a fraction of its time.
  char buf[32];
  const char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, kNavDecimals).ptr;
  const auto n = static_cast<std::size_t>(end - buf);
  // A value of 1e100 or more with its sign does not fit: the field stays
  // blank.
  constexpr auto kWidth = static_cast<std::size_t>(kNavFieldWidth);
  // The widest fitting negative value has a sign, 13 digits, the point and a four-character
  // exponent, 19 in all. A positive 1e100 also takes 19 and fits; its negative takes 20.
  if (n > kWidth) {
    std::memset(out, ' ', kWidth);
    return;
  }
  std::memset(out, ' ', kWidth - n);
  std::memcpy(out + (kWidth - n), buf, n);
  char* exponent = static_cast<char*>(std::memchr(out + (kWidth - n), 'e', n));
  if (exponent != nullptr) *exponent = 'E';
}

void put_int(char* out, int width, long long value) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%*lld", width, value);
  // The width given to printf is only a minimum, so a longer result means that the number does not
  // fit.
  if (n != width) {
    std::memset(out, ' ', static_cast<std::size_t>(width));
    return;
  }
  std::memcpy(out, buf, static_cast<std::size_t>(n));
}

void header_line(std::string& out, const std::string& content, const char* label) {
  // out may already hold earlier lines, so the columns are counted from here and not from the
  // string's beginning.
  const std::size_t start = out.size();
  out.append(content, 0, kContentWidth);
  out.append(start + kContentWidth - out.size(), ' ');
  const std::size_t label_length = std::strlen(label);
  // The label is cut as well as the content: a longer one would make the unsigned padding length
  // below wrap around.
  out.append(label, label_length < static_cast<std::size_t>(kLabelWidth) ? label_length : kLabelWidth);
  out.append(start + kLineWidth - out.size(), ' ');
  out.push_back('\n');
}

std::string text_line(const char* format, ...) {
  char buf[kTextLineCapacity];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

std::string padded(const std::string& s, std::size_t width) {
  std::string out = s.substr(0, width);
  out.append(width - out.size(), ' ');
  return out;
}

Calendar calendar_of(double t) {
  // What mTime's getters answer at this resolution, each of which splits the
  // time again: split once here, with the same arithmetic (every epoch line
  // has a time). The time rounded first, so that the fields agree at a
  // day's end.
  constexpr std::int64_t kGpsOriginDay = 3657;  // 1980-01-06, in days after 1970-01-01
  const double rounded = std::round(t / kSecondResolution) * kSecondResolution;
  double days = std::floor(rounded / kSecondsPerDay);
  double of_day = rounded - days * kSecondsPerDay;
  // The division can round across a day's boundary, leaving a remainder of a full day or slightly
  // below zero. This step and the next keep the hour within 0 to 23.
  if (of_day >= kSecondsPerDay) {
    days += 1.0;
    of_day -= kSecondsPerDay;
  }
  if (of_day < 0.0) of_day = 0.0;
  const std::int64_t day_count = static_cast<std::int64_t>(days) + kGpsOriginDay;
  const greis_calendar::CivilDate date = greis_calendar::civil_from_days(day_count);
  Calendar c;
  c.year = date.year;
  c.month = static_cast<int>(date.month);
  c.day = static_cast<int>(date.day);
  // For t = 0 the day count is 3657 and January 1st of 1980 is 3652, so the origin is day 6 of its
  // year.
  c.day_of_year = static_cast<int>(day_count - greis_calendar::days_from_civil(date.year, 1, 1)) + 1;
  c.hour = static_cast<int>(of_day / 3600.0);
  of_day -= c.hour * 3600.0;
  c.minute = static_cast<int>(of_day / 60.0);
  of_day -= c.minute * 60.0;
  // Taking off the hours and minutes leaves binary residue in the seconds, so they are rounded
  // once more.
  c.second = std::round(of_day / kSecondResolution) * kSecondResolution;
  if (c.second < 0.0) c.second = 0.0;
  return c;
}

std::string creation_date() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // Fills the local struct, where gmtime would use one shared by the whole process.
  gmtime_r(&now, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d %H%M%S UTC", &utc);
  return buf;
}

std::string satellite_id(int number) {
  char buf[24];
  // The two ranges meet without overlap: 37 is G37, 38 is R01 and 64 is R27.
  if (number >= 1 && number <= kLastGpsNumber) {
    std::snprintf(buf, sizeof buf, "G%02d", number);
  } else if (number > kLastGpsNumber && number <= kLastGlonassNumber) {
    std::snprintf(buf, sizeof buf, "R%02d", number - kGlonassSlotOffset);
  } else {
    return {};
  }
  return buf;
}

std::string station_of(const std::string& text) {
  std::string base = text;
  const std::size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  const std::size_t dot = base.find('.');
  // The first dot ends the name, so "site.obs.gz" gives "site"; a leading dot does not, or nothing
  // would be left.
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  std::string station;
  for (char c : base) {
    if (station.size() == static_cast<std::size_t>(kStationLength)) break;
    // The character functions are undefined for negative values, which a plain char can have,
    // hence the casts.
    if (std::isalnum(static_cast<unsigned char>(c)))
      station.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  station.append(static_cast<std::size_t>(kStationLength) - station.size(), 'X');
  return station;
}

std::string period_code(double seconds) {
  char buf[24];
  // Started minutes count in full: 901 s is 16 minutes. The small allowance keeps a quotient just
  // above a whole number from becoming one minute more.
  const long long minutes = static_cast<long long>(std::ceil(seconds / 60.0 - 1e-9));
  if (minutes <= 0) return "00U";
  // The largest unit that divides the span exactly wins, so 1440 minutes is "01D" and not "24H".
  // Otherwise minutes are used below 100, then hours rounded up, then days: 150 minutes is "03H",
  // and 6000 minutes, being 100 hours, is "05D".
  if (minutes % 1440 == 0 && minutes / 1440 < 100) {
    std::snprintf(buf, sizeof buf, "%02lldD", minutes / 1440);
  } else if (minutes % 60 == 0 && minutes / 60 < 100) {
    std::snprintf(buf, sizeof buf, "%02lldH", minutes / 60);
  } else if (minutes < 100) {
    std::snprintf(buf, sizeof buf, "%02lldM", minutes);
  } else if ((minutes + 59) / 60 < 100) {
    std::snprintf(buf, sizeof buf, "%02lldH", (minutes + 59) / 60);
  } else if ((minutes + 1439) / 1440 < 100) {
    std::snprintf(buf, sizeof buf, "%02lldD", (minutes + 1439) / 1440);
  } else {
    return "00U";
  }
  return buf;
}

std::string frequency_code(double interval) {
  char buf[24];
  // The negated test also catches an interval that is not a number.
  if (!(interval > 0.0)) return "00U";
  if (interval < 1.0) {
    // Below one second the code is a rate: 0.2 s is "05Z", while 0.01 s would need three digits
    // and counts as unknown.
    const long long hz = std::llround(1.0 / interval);
    if (hz >= 100) return "00U";
    std::snprintf(buf, sizeof buf, "%02lldZ", hz);
  } else if (interval < 60.0) {
    std::snprintf(buf, sizeof buf, "%02lldS", std::llround(interval));
  } else if (interval < 3600.0) {
    std::snprintf(buf, sizeof buf, "%02lldM", std::llround(interval / 60.0));
  } else if (interval < 86400.0) {
    std::snprintf(buf, sizeof buf, "%02lldH", std::llround(interval / 3600.0));
  } else {
    return "00U";
  }
  return buf;
}

double period_start(double t, double period) {
  if (!(period > 0.0)) return t;
  // Periods are counted from the GPS origin and not from the first epoch: t = 5000 with a period
  // of 3600 starts at 3600. NavWriter closes its file once an epoch reaches this start plus the
  // period.
  return std::floor(t / period) * period;
}

std::string long_file_name(const LongName& n) {
  const Calendar c = calendar_of(n.start);
  char buf[96];
  // Precisions and remainders hold the parts to their widths. Station ABCD with the default
  // country and source, start 0 and period "01H" gives "ABCD00XXX_R_19800060000_01H".
  std::snprintf(buf, sizeof buf, "%.4s%d%d%.3s_%c_%04d%03d%02d%02d_%.3s", n.station.c_str(), n.monument % 10,
                n.receiver % 10, n.country.c_str(), n.source, c.year, c.day_of_year, c.hour, c.minute,
                n.period.c_str());
  std::string name = buf;
  if (!n.frequency.empty()) name += "_" + n.frequency;
  name += "_" + n.content + ".rnx";
  // Only the name changes here; the compression is asked for separately, so finish() must be given
  // the same setting.
  if (n.gzip) name += ".gz";
  return name;
}

}  // namespace rinex
}  // namespace greis_host
