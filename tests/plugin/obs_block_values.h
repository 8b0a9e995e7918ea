// Every answer of an observation block as one text, for comparing two blocks
// exactly: the epoch values, the types and every satellite and signal getter
// over the whole capacity and one index beyond each end, numbers by their
// bits (so that 0 and -0 or two NaNs are told apart).
#pragma once

#include "hostapi/ARawObsBlock.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace greis_test {

inline std::string bits_of(double v) {
  std::uint64_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(u));
  return text;
}

inline std::string bits_of(float v) {
  std::uint32_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  char text[16];
  std::snprintf(text, sizeof text, "%x", u);
  return text;
}

// kMaxSatellites and kMaxObsTypes of the block (64 and 8 for RawObsBlock).
inline std::string every_value(ARawObsBlock& b, int max_satellites = 64, int max_types = 8) {
  std::string s = "week " + std::to_string(b.GetWeek()) + " sec " + bits_of(b.GetSec()) + " aux4 " +
                  bits_of(b.GetEpochAux4()) + " aux7 " + bits_of(b.GetEpochAux7()) + " flag8 " +
                  std::to_string(b.GetEpochFlag8()) + " flag6 " + std::to_string(b.GetEpochFlag6()) + " dual " +
                  std::to_string(b.GetDualFrequencyFlag()) + " types";
  for (int i = -1; i <= b.GetObsTypeCount(); ++i) s += " " + std::to_string(b.GetObsType(i));
  s += " satellites " + std::to_string(b.GetSatelliteCount()) + "\n";
  for (int j = -1; j <= max_satellites; ++j) {
    s += std::to_string(j) + ": " + std::to_string(b.GetSatellite(j)) + " " + std::to_string(b.GetSatelliteState(j)) +
         " " + std::to_string(b.GetChannel(j)) + " " + bits_of(b.GetElevation(j)) + " " + bits_of(b.GetAzimuth(j));
    for (int t = -1; t <= max_types; ++t) {
      s += " |" + std::to_string(b.GetLossOfLock(j, t)) + " " + bits_of(b.GetSnr(j, t)) + " " +
           bits_of(b.GetCode(j, t)) + " " + bits_of(b.GetPhase(j, t)) + " " + bits_of(b.GetDoppler(j, t));
    }
    s += "\n";
  }
  return s;
}

}  // namespace greis_test
