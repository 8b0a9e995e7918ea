// Reading an observation block: the host library's own block (the common
// case) through direct calls, any other implementation of the kind through
// its interface. The same reading code serves both (a template over Obs).
#pragma once

#include "hostapi/ARawObsBlock.h"
#include "platform/host/raw_obs_block.h"

#include <cstdint>
#include <typeinfo>

namespace greis_host {

// The concrete block's operations without virtual dispatch.
struct DirectObs {
  RawObsBlock& b;
  int GetWeek() { return b.RawObsBlock::GetWeek(); }
  double GetSec() { return b.RawObsBlock::GetSec(); }
  int GetObsTypeCount() { return b.RawObsBlock::GetObsTypeCount(); }
  int GetObsType(int i) { return b.RawObsBlock::GetObsType(i); }
  int GetSatelliteCount() { return b.RawObsBlock::GetSatelliteCount(); }
  int GetSatellite(int j) { return b.RawObsBlock::GetSatellite(j); }
  int GetLossOfLock(int j, int t) { return b.RawObsBlock::GetLossOfLock(j, t); }
  double GetEpochAux4() { return b.RawObsBlock::GetEpochAux4(); }
  double GetEpochAux7() { return b.RawObsBlock::GetEpochAux7(); }
  std::uint8_t GetEpochFlag6() { return b.RawObsBlock::GetEpochFlag6(); }
  int GetEpochFlag8() { return b.RawObsBlock::GetEpochFlag8(); }
  bool GetDualFrequencyFlag() { return b.RawObsBlock::GetDualFrequencyFlag(); }
  std::uint8_t GetSatelliteState(int j) { return b.RawObsBlock::GetSatelliteState(j); }
  double GetElevation(int j) { return b.RawObsBlock::GetElevation(j); }
  double GetAzimuth(int j) { return b.RawObsBlock::GetAzimuth(j); }
  int GetChannel(int j) { return b.RawObsBlock::GetChannel(j); }
  float GetSnr(int j, int t) { return b.RawObsBlock::GetSnr(j, t); }
  double GetCode(int j, int t) { return b.RawObsBlock::GetCode(j, t); }
  double GetPhase(int j, int t) { return b.RawObsBlock::GetPhase(j, t); }
  double GetDoppler(int j, int t) { return b.RawObsBlock::GetDoppler(j, t); }
};

// A signal's five values (loss of lock, signal-to-noise, code, phase,
// Doppler): from the concrete block with one look, from any other through
// its getters.
using SignalValues = RawObsBlock::Signal;
inline SignalValues signal_values(DirectObs& b, int j, int t) { return b.b.GetSignal(j, t); }
inline SignalValues signal_values(ARawObsBlock& b, int j, int t) {
  return SignalValues{b.GetLossOfLock(j, t), b.GetSnr(j, t), b.GetCode(j, t), b.GetPhase(j, t), b.GetDoppler(j, t)};
}

// Calls read(obs) with the block's fastest reader; block must be of kind Obs.
// (A cast across the libraries compares type names: the host library's own
// block is found by its exact type instead.)
template <class Read>
decltype(auto) read_obs(ADataBlock& block, Read&& read) {
  if (typeid(block) == typeid(RawObsBlock)) {
    DirectObs direct{*static_cast<RawObsBlock*>(dynamic_cast<void*>(&block))};
    return read(direct);
  }
  return read(*dynamic_cast<ARawObsBlock*>(&block));
}

// GPS seconds since the GPS origin of an observation block's epoch.
inline double epoch_time(ADataBlock& block) {
  return read_obs(block, [](auto& b) { return b.GetWeek() * 604800.0 + b.GetSec(); });
}

}  // namespace greis_host
