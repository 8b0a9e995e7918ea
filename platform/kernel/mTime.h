// Calendar time on the GPS time scale (no leap seconds are applied: a
// calendar date made here is the date of GPS time).
//
// An mTime holds seconds since the GPS origin, 6 January 1980 00:00:00
// ("rogue time"). The getters take a resolution in seconds: the time is first
// rounded to a multiple of it, so that 23:59:59.9996 read with 0.001 gives
// 00:00:00.000 of the next day, consistently in every field.
#pragma once

#include <cstddef>

class mTime {
 public:
  // The present time (system clock, UTC plus the current GPS-UTC offset).
  mTime();
  // seconds since the GPS origin.
  explicit mTime(double gps_seconds);
  mTime(int year, int month, int day, int hour, int minute, double seconds);
  // day_of_year: 1 = 1 January; values beyond the year's end run into the next year.
  mTime(int year, int day_of_year, int hour, int minute, double seconds);

  static constexpr double kGpsUtcOffsetNow = 18.0;  // used for the present time only

  int get_year(double resolution = 0.001) const;
  int get_month(double resolution = 0.001) const;  // 1 .. 12
  int get_day(double resolution = 0.001) const;    // 1 .. 31
  int get_doy(double resolution = 0.001) const;    // 1 .. 366
  int get_hour(double resolution = 0.001) const;
  int get_min(double resolution = 0.001) const;
  double get_secs(double resolution = 0.001) const;  // seconds of the minute

  int get_GPSweek() const;       // floor(t / 604800)
  double get_GPSsecs() const;    // seconds of the GPS week
  double get_roguetime() const;  // seconds since the GPS origin

  static bool IsLeapYear(int year);
  static int DaysInMonth(int year, int month);  // 0 for a month outside 1 .. 12
  // Days from 1 January 1970 to the date (proleptic Gregorian calendar).
  static long long DaysFromCivil(int year, int month, int day);

 private:
  struct Fields {
    int year, month, day, doy, hour, minute;
    double seconds;
  };
  Fields split(double resolution) const;

  double t_;
};

// Writes t (seconds since the GPS origin) as "YYYY-MM-DD hh:mm:ss.sss" into
// buffer, which must hold at least kRtimeTextSize characters; answers buffer.
constexpr std::size_t kRtimeTextSize = 32;
char* rtime2str(char* buffer, double t);
char* rtime2str(char* buffer, std::size_t size, double t);
