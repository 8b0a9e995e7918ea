// Calendar and GPS time helpers of the simulator. Simulation time is kept as
// whole milliseconds since the GPS time origin (1980-01-06 00:00:00), so that
// epoch times never drift; the receiver's date and time of day are GPS-time
// calendar values, as a receiver running on GPS time reports them.
#pragma once

#include "tests/support/civil_days.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace greis_sim {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kMsPerWeek = 7 * kMsPerDay;
constexpr int kLeapSeconds = 18;  // GPS - UTC in force for the built-in dates

using greis_calendar::civil_from_days;
using greis_calendar::CivilDate;
using greis_calendar::days_from_civil;

inline std::int64_t gps_origin_days() { return days_from_civil(1980, 1, 6); }

// Milliseconds since the GPS origin of a GPS-time calendar instant.
inline std::int64_t gps_ms(int y, unsigned mo, unsigned d, int h, int mi, double s) {
  const std::int64_t days = days_from_civil(y, mo, d) - gps_origin_days();
  return days * kMsPerDay + (static_cast<std::int64_t>(h) * 3600 + mi * 60) * 1000 +
         static_cast<std::int64_t>(s * 1000.0 + 0.5);
}

struct CalendarTime {
  CivilDate date;
  std::int64_t ms_of_day;
  int day_of_year;  // 1 .. 366
};

inline CalendarTime calendar(std::int64_t t_ms) {
  const std::int64_t day = (t_ms >= 0 ? t_ms / kMsPerDay : (t_ms - kMsPerDay + 1) / kMsPerDay);
  CalendarTime c;
  c.date = civil_from_days(day + gps_origin_days());
  c.ms_of_day = t_ms - day * kMsPerDay;
  c.day_of_year = static_cast<int>(day + gps_origin_days() - days_from_civil(c.date.year, 1, 1)) + 1;
  return c;
}

inline std::string iso_time(std::int64_t t_ms) {
  const CalendarTime c = calendar(t_ms);
  const std::int64_t s = c.ms_of_day / 1000;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", c.date.year, c.date.month, c.date.day,
                static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60),
                static_cast<int>(c.ms_of_day % 1000));
  return buf;
}

// Parses "YYYY-MM-DD HH:MM:SS[.fff]" (or with 'T'); false when malformed.
inline bool parse_time(const std::string& text, std::int64_t& t_ms) {
  int y, mo, d, h, mi;
  double s;
  char sep;
  if (std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%lf", &y, &mo, &d, &sep, &h, &mi, &s) != 7) return false;
  if ((sep != ' ' && sep != 'T') || y < 1981 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || s < 0.0 || s >= 60.0)
    return false;
  t_ms = gps_ms(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, s);
  return true;
}

}  // namespace greis_sim
