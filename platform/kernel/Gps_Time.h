// GPS time value: GPS week and seconds into the week.
//
// The kernel stores and returns it (the epoch record); the constructors and
// secondsSinceGPS are defined here, the remaining operations (normalising,
// arithmetic, comparison) in Gps_Time.cpp beside it.
#pragma once

#include <cmath>

#include "platform/kernel/time_in_period.h"

class Gps_Time {
 public:
  double seconds;       // seconds into the GPS week; [0, 604800) after Norm()
  unsigned short week;  // GPS week counted from 6 January 1980

  static constexpr double kSecondsPerWeek = 604800.0;
  static constexpr double kInvSecondsPerWeek = 1.0 / 604800.0;

  Gps_Time() : seconds(0.0), week(0) {}
  // Stores both values unchanged, without normalising.
  Gps_Time(unsigned short w, double s) : seconds(s), week(w) {}
  // t: seconds since the GPS origin. The seconds are std::fmod(t, a week),
  // taken without the library call for the times epochs carry, and a week
  // count below 65536 is the 16-bit week as it is: every epoch reads its time
  // through here, and the library remainders were most of that cost.
  explicit Gps_Time(double t) : seconds(greis::time_in_period(t, kSecondsPerWeek)), week(week_of(t - seconds)) {}
  // A whole count of weeks as the 16-bit week (modulo 65536); 0 for a count
  // that is no number.
  static unsigned short wrapped_week(double weeks);

 private:
  // The 16-bit week of a time at the start of its week (t - seconds).
  static unsigned short week_of(double week_start) {
    constexpr double kWeekRange = 65536.0;  // the 16-bit week counter
    const double weeks = std::floor(week_start * kInvSecondsPerWeek + 0.5);
    return weeks >= 0.0 && weeks < kWeekRange ? static_cast<unsigned short>(weeks) : wrapped_week(weeks);
  }

 public:
  double secondsSinceGPS() const { return week * kSecondsPerWeek + seconds; }

  // Defined in Gps_Time.cpp.
  void Norm();
  Gps_Time& operator+=(double s);
  Gps_Time& operator-=(double s);
  Gps_Time operator+(double s) const;
  Gps_Time operator-(double s) const;
  double operator-(const Gps_Time& o) const;
  int operator<(const Gps_Time& o) const;
  int operator<=(const Gps_Time& o) const;
  int operator>(const Gps_Time& o) const;
  int operator>=(const Gps_Time& o) const;
  int operator==(const Gps_Time& o) const;
  int operator!=(const Gps_Time& o) const;
};
