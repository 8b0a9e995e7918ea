// Names and times as the host's outputs write them.
#pragma once

#include <string>

namespace greis_host {

constexpr double kSecondsPerWeek = 604800.0;

// "2020-06-14 00:00:01.000" for a GPS time (GPS calendar, no leap seconds).
std::string gps_calendar(double gps_seconds);
// Readable satellite name: G05 for GPS, R07 for a GLONASS slot (number 38 to 61).
std::string satellite_name(int number);
// "info", "notice", "warning", "error", "critical" for a report status.
const char* status_name(int status);

}  // namespace greis_host
