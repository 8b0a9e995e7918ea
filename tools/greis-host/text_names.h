// Names and times as the host's outputs write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace greis_host {

constexpr double kSecondsPerWeek = 604800.0;

// "2020-06-14 00:00:01.000" for a GPS time (GPS calendar, no leap seconds).
std::string gps_calendar(double gps_seconds);
// The same into text, allocating nothing (for the lines of every epoch).
constexpr std::size_t kCalendarSize = 64;
const char* gps_calendar(double gps_seconds, char (&text)[kCalendarSize]);
// "2020-06-14T00:00:01.000" (ISO 8601, GPS time scale) for a GPS time.
std::string iso_time(double gps_seconds);
const char* iso_time(double gps_seconds, char (&text)[kCalendarSize]);
// GPS seconds since the GPS origin of an ISO 8601 date and time on the GPS
// scale: "2020-06-14", "2020-06-14T00:00:01", "2020-06-14 00:00:01.5", with
// an optional "Z". False when text is not one.
bool parse_gps_time(const char* text, double& gps_seconds);
// The civil date of a GPS time (year, month, day).
void gps_date(double gps_seconds, int& year, int& month, int& day);

// A satellite's code followed by a closing quote as the bytes of a word,
// first letter in the lowest byte (memcpy it to the text): "G05\"" for GPS,
// "R12\"" for a GLONASS slot (number 38 to 64, slot + 37); 0 for any other
// number. The JSON row of a satellite writes it at once, with no round trip
// through bytes on the stack (a store the read that follows waits for).
inline std::uint32_t sv_code_quoted(int n) {
  const bool gps = n >= 1 && n <= 37;
  const bool glonass = n >= 38 && n <= 64;
  if (!gps && !glonass) return 0;
  const auto number = static_cast<std::uint32_t>(gps ? n : n - 37);
  const std::uint32_t letter = gps ? 'G' : 'R';
  return letter | ('0' + number / 10) << 8 | ('0' + number % 10) << 16 | std::uint32_t{'"'} << 24;
}
// The same code as RINEX writes it ("G05", "R12"), as a text; empty for any
// other number. Allocates nothing; inline, as an epoch asks it for every
// satellite.
inline void sv_code(int n, char (&code)[4]) {
  const std::uint32_t quoted = sv_code_quoted(n);
  std::memcpy(code, &quoted, 3);
  code[3] = '\0';
}
// Readable satellite name: G05 for GPS, R07 for a GLONASS slot (number 38 to 61).
std::string satellite_name(int number);
// "info", "notice", "warning", "error", "critical" for a report status.
const char* status_name(int status);

}  // namespace greis_host
