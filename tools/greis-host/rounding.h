// Rounding to whole numbers on the host's hot paths.
#pragma once

#include <cmath>

namespace greis_host {

// Magnitudes below this convert to a long long and back exactly.
constexpr double kLongRange = 0x1p62;

// std::round (halves away from zero) without the library call it compiles
// to, for the values a long long holds; the others (and NaN) go to
// std::round. A value of at least 2^52 is whole already, so nothing is cut
// off.
inline double round_half_away(double x) {
  if (!(std::fabs(x) < kLongRange)) return std::round(x);
  const auto whole = static_cast<long long>(x);
  const double fraction = x - static_cast<double>(whole);  // exact
  return static_cast<double>(whole + (fraction >= 0.5 ? 1 : 0) - (fraction <= -0.5 ? 1 : 0));
}

}  // namespace greis_host
