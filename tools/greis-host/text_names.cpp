/*
 * Turns GPS seconds into calendar text and back, and satellite and status numbers into names. The
 * text forms share one path: calendar() refuses times that are not finite, split() cuts the rest
 * into a civil date and milliseconds of the day, and the digits go into the caller's buffer.
 * parse_gps_time() goes the other way and checks its date by converting it back. Nothing is kept
 * between calls.
 */
#include "tools/greis-host/text_names.h"

#include "tests/support/civil_days.h"
#include "tools/greis-host/rounding.h"

#include <cmath>
#include <cstdio>

namespace greis_host {
namespace {

constexpr long long kMsPerDay = 86400000;
constexpr long long kGpsOriginDay = 3657;  // 1980-01-06, in days after 1970-01-01

// Year, month, day, milliseconds of day of a GPS time.
void split(double t, int& y, unsigned& m, unsigned& d, long long& ms) {
  // Every epoch line and report has a time: the usual ones (0 to 2^52 s)
  // without the library's floor and llround, the same values.
  constexpr double kQuick = 4503599627370496.0;  // 2^52
  const bool quick = t >= 0.0 && t < kQuick;
  // The cast cuts toward zero, which equals floor only because quick leaves out negative times: -1
  // s must become day -1 with 86399000 ms, not day 0.
  const double day_f = quick ? static_cast<double>(static_cast<long long>(t / 86400.0)) : std::floor(t / 86400.0);
  const double ms_f = (t - day_f * 86400.0) * 1000.0;
  ms = quick ? static_cast<long long>(round_half_away(ms_f)) : std::llround(ms_f);
  long long day = static_cast<long long>(day_f);
  // Rounding can fill the day: 86399.9996 s rounds to 86400000 ms, which becomes 0 ms of the next
  // day instead of 24:00:00.000.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++day;
  }
  const greis_calendar::CivilDate c = greis_calendar::civil_from_days(day + kGpsOriginDay);
  y = c.year;
  m = c.month;
  d = c.day;
}

// Callers must use the returned pointer, not buf: for NaN or infinity it is a literal and buf
// stays unwritten.
const char* calendar(double t, char separator, char (&buf)[kCalendarSize]) {
  if (!std::isfinite(t)) return "?";
  int y;
  unsigned m, d;
  long long ms;
  split(t, y, m, d, ms);
  // The digit writer below has exactly four places for the year and no sign, so other years go
  // through snprintf.
  if (y < 0 || y > 9999) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u%c%02lld:%02lld:%02lld.%03lld", y, m, d, separator, ms / 3600000,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return buf;
  }
  // Digit by digit: every epoch line and every report carries a time.
  const auto digits = [](char* at, long long value, int count) {
    // Fills from the last place backward with leading zeros: 7 in three places gives "007". Digits
    // beyond count are dropped.
    for (int i = count - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  };
  digits(buf, y, 4);
  buf[4] = '-';
  digits(buf + 5, m, 2);
  buf[7] = '-';
  digits(buf + 8, d, 2);
  buf[10] = separator;
  digits(buf + 11, ms / 3600000, 2);
  buf[13] = ':';
  digits(buf + 14, ms / 60000 % 60, 2);
  buf[16] = ':';
  digits(buf + 17, ms / 1000 % 60, 2);
  buf[19] = '.';
  digits(buf + 20, ms % 1000, 3);
  buf[23] = '\0';
  return buf;
}

}  // namespace

const char* gps_calendar(double t, char (&text)[kCalendarSize]) { return calendar(t, ' ', text); }

std::string gps_calendar(double t) {
  char text[kCalendarSize];
  return calendar(t, ' ', text);
}

std::string iso_time(double t) {
  char text[kCalendarSize];
  return calendar(t, 'T', text);
}

const char* iso_time(double t, char (&text)[kCalendarSize]) { return calendar(t, 'T', text); }

void gps_date(double t, int& year, int& month, int& day) {
  unsigned m = 1, d = 1;
  long long ms;
  split(t, year, m, d, ms);
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

bool parse_gps_time(const char* text, double& t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, n = 0;
  double s = 0.0;
  // sscanf alone would take "2020-6-1"; %n then gives 8, not 10, so only the padded form passes.
  if (std::sscanf(text, "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10) return false;
  const char* rest = text + n;
  if (*rest == 'T' || *rest == ' ') {
    int k = 0;
    if (std::sscanf(rest + 1, "%2d:%2d:%lf%n", &h, &mi, &s, &k) != 3) return false;
    rest += 1 + k;
  }
  if (*rest == 'Z') ++rest;
  if (*rest != '\0') return false;
  // The seconds test is negated so that NaN, which %lf can read, fails too. Seconds from 60 up to
  // 61 pass and run into the next minute.
  if (y < 1980 || y > 2200 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || !(s >= 0.0 && s < 61.0))
    return false;
  const long long days =
      greis_calendar::days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - kGpsOriginDay;
  // A day that does not exist (30 February) comes back as another date.
  const greis_calendar::CivilDate c = greis_calendar::civil_from_days(days + kGpsOriginDay);
  if (c.year != y || static_cast<int>(c.month) != mo || static_cast<int>(c.day) != d) return false;
  t = static_cast<double>(days) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
  // Dates from 1 to 5 January 1980 pass the year check but lie before the origin; t has been
  // written by then even though the result is false.
  return t >= 0.0;
}

std::string satellite_name(int n) {
  char buf[16];
  // 38 becomes R01 and 64 becomes R27; 70 stays "#70".
  if (n >= 1 && n <= 37)
    std::snprintf(buf, sizeof buf, "G%02d", n);
  else if (n >= 38 && n <= 64)
    std::snprintf(buf, sizeof buf, "R%02d", n - 37);
  else
    std::snprintf(buf, sizeof buf, "#%d", n);
  return buf;
}

const char* status_name(int status) {
  static const char* const kNames[] = {"info", "notice", "warning", "error", "critical"};
  return status >= 0 && status < 5 ? kNames[status] : "status?";
}

}  // namespace greis_host
