// GREIS records of the simulated receiver, each built as it appears in the
// stream: leading newline, id, three length digits, body, checksum. The byte
// layouts are those the decoder reads; the record writer shared with the test
// fixtures computes lengths and checksums.
#pragma once

#include "tools/greis-sim/receiver.h"

#include <cstdint>
#include <string>

namespace greis_sim {

// Epoch records.
std::string receiver_time(const char* id, std::int64_t t_ms);  // "~~" or "::" (time of day, ms)
std::string epoch_end();                                       // "||"
std::string receiver_date(std::int64_t t_ms);                  // "RD"
std::string satellite_index(const Epoch& ep);                  // "SI"
std::string glonass_numbers(const Epoch& ep);                  // "NN"
std::string code_record(const Epoch& ep, int band);            // "rc", "r1", "r2"
std::string phase_record(const Epoch& ep, int band);           // "pc", "p1", "p2"
std::string doppler_record(const Epoch& ep, int band);         // "DC", "D1", "D2"
std::string snr_record(const Epoch& ep, bool l2);              // "EC" or "E2"
std::string elevation_record(const Epoch& ep);                 // "EL"
std::string azimuth_record(const Epoch& ep);                   // "AZ"
std::string tracking_record(const Epoch& ep);                  // "TC"
std::string position_record(const Epoch& ep);                  // "PO"

// Header records (file id, message format, parameters): written at the
// start and every hour. "JP" and "PM" are not decoded.
std::string file_id();
std::string message_format();
std::string parameters();

// Navigation data at time t_ms.
std::string gps_ephemeris(const Satellite& s, std::int64_t t_ms);      // "GE"
std::string glonass_ephemeris(const Satellite& s, std::int64_t t_ms);  // "NE"
std::string gps_almanac(const Satellite& s, std::int64_t t_ms);        // "GA"
std::string glonass_almanac(const Satellite& s, std::int64_t t_ms);    // "NA"
std::string utc_parameters(std::int64_t t_ms);                         // "UO"
std::string iono_parameters(std::int64_t t_ms);                        // "IO"

}  // namespace greis_sim
