// Operations of the GPS time value: normalising, arithmetic, comparison.
#include "platform/kernel/Gps_Time.h"

#include <cmath>
#include <cstdint>

void Gps_Time::Norm() {
  const auto k = static_cast<std::int32_t>(std::floor(seconds * kInvSecondsPerWeek));
  week = static_cast<unsigned short>(week + k);  // 16-bit arithmetic, wrapping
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
