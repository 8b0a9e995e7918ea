// The time within a day or a week of a time in seconds since the GPS origin.
#pragma once

#include <cmath>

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

}  // namespace greis
