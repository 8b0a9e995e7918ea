// GPS time value: GPS week and seconds into the week.
//
// The kernel stores and returns it (the epoch record); the constructors and
// secondsSinceGPS are defined here, the remaining operations (normalising,
// arithmetic, comparison) in Gps_Time.cpp beside it.
#pragma once

#include <cmath>

class Gps_Time {
 public:
  double seconds;       // seconds into the GPS week; [0, 604800) after Norm()
  unsigned short week;  // GPS week counted from 6 January 1980

  static constexpr double kSecondsPerWeek = 604800.0;
  static constexpr double kInvSecondsPerWeek = 1.0 / 604800.0;

  Gps_Time() : seconds(0.0), week(0) {}
  // Stores both values unchanged, without normalising.
  Gps_Time(unsigned short w, double s) : seconds(s), week(w) {}
  // t: seconds since the GPS origin.
  explicit Gps_Time(double t)
      : seconds(std::fmod(t, kSecondsPerWeek)),
        week(wrapped_week(std::floor((t - std::fmod(t, kSecondsPerWeek)) * kInvSecondsPerWeek + 0.5))) {}
  // A whole count of weeks as the 16-bit week (modulo 65536); 0 for a count
  // that is no number.
  static unsigned short wrapped_week(double weeks);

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
