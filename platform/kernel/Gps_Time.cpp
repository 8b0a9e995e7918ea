// Operations of the GPS time value: normalising, arithmetic, comparison.
#include "platform/kernel/Gps_Time.h"

#include <cmath>
#include <cstdint>

unsigned short Gps_Time::wrapped_week(double weeks) {
  // The week counter is 16 bits wide: whole weeks count modulo 65536, taken
  // in floating point, so that a count of any size (or none) stays defined.
  if (!std::isfinite(weeks)) return 0;
  return static_cast<unsigned short>(static_cast<std::int32_t>(std::fmod(weeks, 65536.0)));
}

void Gps_Time::Norm() {
  const double k = std::floor(seconds * kInvSecondsPerWeek);
  if (!std::isfinite(k)) return;                               // no week in a NaN or an infinite count of seconds
  week = static_cast<unsigned short>(week + wrapped_week(k));  // 16-bit arithmetic, wrapping
  seconds -= k * kSecondsPerWeek;
}

Gps_Time& Gps_Time::operator+=(double s) {
  seconds += s;
  Norm();
  return *this;
}

Gps_Time& Gps_Time::operator-=(double s) {
  seconds -= s;
  Norm();
  return *this;
}

Gps_Time Gps_Time::operator+(double s) const {
  Gps_Time t(*this);
  t += s;
  return t;
}

Gps_Time Gps_Time::operator-(double s) const {
  Gps_Time t(*this);
  t -= s;
  return t;
}

double Gps_Time::operator-(const Gps_Time& o) const {
  const std::int32_t weeks = static_cast<std::int32_t>(week) - static_cast<std::int32_t>(o.week);
  return weeks * kSecondsPerWeek + seconds - o.seconds;
}

int Gps_Time::operator<(const Gps_Time& o) const { return (*this - o) < 0.0 ? 1 : 0; }
int Gps_Time::operator<=(const Gps_Time& o) const { return (*this - o) <= 0.0 ? 1 : 0; }
int Gps_Time::operator>(const Gps_Time& o) const { return (*this - o) > 0.0 ? 1 : 0; }
int Gps_Time::operator>=(const Gps_Time& o) const { return (*this - o) >= 0.0 ? 1 : 0; }
int Gps_Time::operator==(const Gps_Time& o) const { return (*this - o) == 0.0 ? 1 : 0; }
int Gps_Time::operator!=(const Gps_Time& o) const { return (*this - o) != 0.0 ? 1 : 0; }
