/*
 * Converts between seconds since the GPS origin and calendar fields by way of a whole day count
 * from 1970-01-01. The calendar constructors go through DaysFromCivil to a single double; split
 * goes back through civil_from_days, and each calendar getter runs it anew and picks one field.
 * Getters called with different resolutions can therefore disagree near a rollover. Week and
 * seconds of week come straight from the stored value, unrounded.
 */
#include "platform/kernel/mTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {
constexpr double kSecondsPerDay = 86400.0;
constexpr double kSecondsPerWeek = 604800.0;
constexpr long long kGpsOriginDays = 3657;  // 1980-01-06 counted from 1970-01-01
constexpr double kUnixToGps = 315964800.0;  // seconds from 1970-01-01 to the GPS origin

// Date of a day count from 1970-01-01 (proleptic Gregorian calendar).
void civil_from_days(long long z, int& y, int& m, int& d) {
  // Shifts the count to start at 1 March of year 0, so that a leap day falls at the end of a
  // counted year. For 3657, the sum 723125 gives era 4, doe 138737, yoe 379 and doy 311, hence mp
  // 10 and 6 January 1980.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2 ? 1 : 0));
}

double round_to(double v, double resolution) {
  // Written as a negation so that a NaN resolution, like zero or a negative one, turns rounding
  // off.
  if (!(resolution > 0.0)) return v;
  return std::round(v / resolution) * resolution;
}
}  // namespace

bool mTime::IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int mTime::DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

long long mTime::DaysFromCivil(int year, int month, int day) {
  // Months outside 1 .. 12 carry into the year; days run over linearly.
  long long y = year;
  long long m = month - 1;
  // Floor division by hand, as C++ truncates toward zero: month 13 becomes January of the next
  // year, month 0 December of the year before.
  y += m >= 0 ? m / 12 : -((11 - m) / 12);
  m -= (m >= 0 ? m / 12 : -((11 - m) / 12)) * 12;
  m += 1;
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

mTime::mTime() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double unix_seconds = std::chrono::duration<double>(now).count();
  t_ = unix_seconds - kUnixToGps + kGpsUtcOffsetNow;
}

mTime::mTime(double gps_seconds) : t_(gps_seconds) {}

mTime::mTime(int year, int month, int day, int hour, int minute, double seconds) {
  const long long days = DaysFromCivil(year, month, day) - kGpsOriginDays;
  // Hour, minute and seconds are simply added, so 24:00 becomes 00:00 of the next day.
  t_ = static_cast<double>(days) * kSecondsPerDay + hour * 3600.0 + minute * 60.0 + seconds;
}

// Day day_of_year of January: DaysFromCivil runs days over linearly.
mTime::mTime(int year, int day_of_year, int hour, int minute, double seconds)
    : mTime(year, 1, day_of_year, hour, minute, seconds) {}

mTime::Fields mTime::split(double resolution) const {
  Fields f{};
  const double t = round_to(t_, resolution);
  // floor keeps the seconds of day non-negative before the origin: t = -1 gives day -1 and 86399
  // s, which is 5 January 1980, 23:59:59.
  double days = std::floor(t / kSecondsPerDay);
  double sod = t - days * kSecondsPerDay;
  if (sod >= kSecondsPerDay) {  // rounding at a day's end
    days += 1.0;
    sod -= kSecondsPerDay;
  }
  if (sod < 0.0) sod = 0.0;
  const long long day_count = static_cast<long long>(days) + kGpsOriginDays;
  civil_from_days(day_count, f.year, f.month, f.day);
  f.doy = static_cast<int>(day_count - DaysFromCivil(f.year, 1, 1)) + 1;
  f.hour = static_cast<int>(sod / 3600.0);
  sod -= f.hour * 3600.0;
  f.minute = static_cast<int>(sod / 60.0);
  sod -= f.minute * 60.0;
  // The subtractions can leave binary residue in the seconds, so they are rounded once more.
  f.seconds = round_to(sod, resolution);
  if (f.seconds < 0.0) f.seconds = 0.0;
  return f;
}

int mTime::get_year(double resolution) const { return split(resolution).year; }
int mTime::get_month(double resolution) const { return split(resolution).month; }
int mTime::get_day(double resolution) const { return split(resolution).day; }
int mTime::get_doy(double resolution) const { return split(resolution).doy; }
int mTime::get_hour(double resolution) const { return split(resolution).hour; }
int mTime::get_min(double resolution) const { return split(resolution).minute; }
double mTime::get_secs(double resolution) const { return split(resolution).seconds; }

// With floor, t = -1 lies in week -1, at 604799 s of that week.
int mTime::get_GPSweek() const { return static_cast<int>(std::floor(t_ / kSecondsPerWeek)); }

double mTime::get_GPSsecs() const { return t_ - std::floor(t_ / kSecondsPerWeek) * kSecondsPerWeek; }

double mTime::get_roguetime() const { return t_; }

char* rtime2str(char* buffer, std::size_t size, double t) {
  if (!buffer || size == 0) return buffer;
  // Infinity and NaN have no day count, and split would cast them to an integer, which is
  // undefined.
  if (!std::isfinite(t)) {
    std::snprintf(buffer, size, "(no time)");
    return buffer;
  }
  const mTime m(t);
  std::snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%06.3f", m.get_year(0.001), m.get_month(0.001),
                m.get_day(0.001), m.get_hour(0.001), m.get_min(0.001), m.get_secs(0.001));
  return buffer;
}

char* rtime2str(char* buffer, double t) { return rtime2str(buffer, kRtimeTextSize, t); }
