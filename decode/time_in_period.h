// The time within a day or a week of a time in seconds since the GPS origin.
#pragma once

#include <cmath>

#include "platform/kernel/Gps_Time.h"

namespace greis {

// std::fmod(t, period) for a whole positive period, the same value bit for
// bit, without the library call for the times epochs carry (0 <= t < 2^52).
// The remainder t - q * period is exact there: q * period is a whole number,
// t a multiple of its own unit in the last place (at most 1), so is their
// difference, and it is smaller than t. A quotient rounded up by the
// division is put right by one period, again exactly.
inline double time_in_period(double t, double period) {
  if (!(t >= 0.0 && t < 4503599627370496.0)) return std::fmod(t, period);
  const double q = static_cast<double>(static_cast<long long>(t / period));
  double r = t - q * period;
  if (r < 0.0) {
    r += period;
  } else if (r >= period) {
    r -= period;
  }
  return r;
}

// Gps_Time(t) for a time in seconds since the GPS origin, the same week and
// seconds, with the week's remainder taken as above and a week count below
// 65536 (every time an epoch carries) used as it is: the constructor's three
// library remainders (the seconds twice, the 16-bit week once) are most of
// the cost of reading an epoch's time, which every epoch does.
inline Gps_Time gps_time_of(double t) {
  if (!(t >= 0.0 && t < 4503599627370496.0)) return Gps_Time(t);
  const double seconds = time_in_period(t, Gps_Time::kSecondsPerWeek);
  const double weeks = std::floor((t - seconds) * Gps_Time::kInvSecondsPerWeek + 0.5);
  constexpr double kWeekRange = 65536.0;  // the 16-bit week counter
  const unsigned short week = weeks < kWeekRange ? static_cast<unsigned short>(weeks) : Gps_Time::wrapped_week(weeks);
  return Gps_Time(week, seconds);
}

}  // namespace greis
