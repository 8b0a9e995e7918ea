#include "tools/greis-host/text_names.h"

#include <cmath>
#include <cstdio>

namespace greis_host {
namespace {

constexpr long long kMsPerDay = 86400000;
constexpr long long kGpsOriginDay = 3657;  // 1980-01-06, in days after 1970-01-01

// The civil date of a day count from 1970-01-01 (proleptic Gregorian).
void civil_from_days(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int>(yoe) + static_cast<int>(era) * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

std::string gps_calendar(double t) {
  if (!std::isfinite(t)) return "?";
  const double day_f = std::floor(t / 86400.0);
  const double sod = t - day_f * 86400.0;
  long long ms = std::llround(sod * 1000.0);
  long long day = static_cast<long long>(day_f);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++day;
  }
  int y;
  unsigned m, d;
  civil_from_days(day + kGpsOriginDay, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld.%03lld", y, m, d, ms / 3600000,
                ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

std::string satellite_name(int n) {
  char buf[16];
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
