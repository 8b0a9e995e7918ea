// The observation block kind: one epoch of measurements per block.
//
// ObsData gives per-satellite access (satellite index j in 0 ..
// GetSatelliteCount()-1, observation type t as listed by GetObsType); absent
// values read as 0. ARawObsBlock adds the epoch values. The host library's
// RawObsBlock implements both and carries the setters the observation client
// fills it with.
#pragma once

#include "hostapi/ADataBlock.h"

#include <cstdint>

class ObsData {
 public:
  virtual ~ObsData() = default;
  virtual int GetSatelliteCount() = 0;
  virtual int GetSatellite(int j) = 0;
  // Index of the satellite with that number, -1 when it is not in the block.
  virtual int FindSatellite(int number) = 0;
  virtual double GetElevation(int j) = 0;
  virtual double GetAzimuth(int j) = 0;
  virtual std::uint8_t GetSatelliteState(int j) = 0;
  virtual int GetChannel(int j) = 0;
  virtual int GetLossOfLock(int j, int type) = 0;
  virtual float GetSnr(int j, int type) = 0;
  virtual double GetCode(int j, int type) = 0;
  virtual double GetPhase(int j, int type) = 0;
  virtual double GetDoppler(int j, int type) = 0;
};

class ARawObsBlock : public virtual ADataBlock, public virtual ObsData {
 public:
  virtual int GetWeek() = 0;
  virtual double GetSec() = 0;  // seconds of week
  virtual double GetEpochAux4() = 0;
  virtual double GetEpochAux7() = 0;
  virtual int GetEpochFlag8() = 0;
  virtual std::uint8_t GetEpochFlag6() = 0;
  virtual int GetObsTypeCount() = 0;
  virtual int GetObsType(int i) = 0;  // -1 outside 0 .. GetObsTypeCount()-1
  virtual bool GetDualFrequencyFlag() = 0;

 protected:
  ARawObsBlock() : RefCount("ARawObsBlock") {}
  ~ARawObsBlock() override = default;
};
