// The kernel's epoch record: per-satellite items (ObsDataTypes) addressed by
// satellite slot, and per-epoch items (EpoDataTypes).
//
// Storage is fixed-size: an epoch holds up to kMaxSlots satellite slots, so
// filling and reading an epoch never allocates. A read of an item that was
// never stored answers -1.0 (ReadUint8* answers 255, the byte -1). Stores to a
// slot outside the record's capacity, or of an unknown item type, are ignored
// and answer false; reads of them answer -1.0.
#pragma once

#include "platform/kernel/Gps_Time.h"

#include <cstdint>

enum ObsDataTypes {
  OBS_SIGNAL_SET = 0,
  OBS_ELEVATION = 1,
  OBS_AZIMUTH = 2,
  OBS_SAT_STATE = 3,
  OBS_SAT_NUMBER = 4,
  OBS_LLI_CA = 5,
  OBS_LLI_P1 = 6,
  OBS_LLI_P2 = 7,
  OBS_CODE_CA = 15,
  OBS_CODE_P1 = 16,
  OBS_CODE_P2 = 17,
  OBS_PHASE_CA = 20,
  OBS_PHASE_P1 = 21,
  OBS_PHASE_P2 = 22,
  OBS_DOPPLER_CA = 25,
  OBS_DOPPLER_P1 = 26,
  OBS_DOPPLER_P2 = 27,
  OBS_SNR_CA = 30,
  OBS_SNR_P1 = 31,
  OBS_SNR_P2 = 32,
  OBS_EPOCH_MARK = 35,
  OBS_CHANNEL = 36,
  OBS_TYPES_END = 37,  // number of item types; ends every is_ava_obs list
};

enum EpoDataTypes {
  EPO_TIME = 0,      // double: seconds since the GPS origin
  EPO_NUM_SATS = 1,  // byte: satellite slots in use
  EPO_AUX2 = 2,
  EPO_AUX3 = 3,
  EPO_AUX4 = 4,      // double
  EPO_AUX5 = 5,
  EPO_FLAG6 = 6,     // byte
  EPO_AUX7 = 7,      // double
  EPO_FLAG8 = 8,     // byte
  EPO_TYPES_END = 9,
};

class EPO_DATA {
 public:
  static constexpr int kMaxSlots = 32;

  // n: number of satellite slots (clamped to 1 .. kMaxSlots).
  explicit EPO_DATA(int n = 12);

  // Forgets every stored item and sets the capacity to n slots (clamped).
  void Reset(int n);
  int Capacity() const { return capacity_; }

  bool StoreDoubleObs(int type, double value, int i);
  bool StoreFloatObs(int type, float value, int i);
  bool StoreUint8Obs(int type, std::uint8_t value, int i);
  double ReadDoubleObs(int type, int i) const;
  float ReadFloatObs(int type, int i) const;
  // The item rounded down to a whole number in 0 .. 255 (values below 0 or not
  // stored give 255, values above 255 give 255).
  std::uint8_t ReadUint8Obs(int type, int i) const;

  bool StoreDoubleEpo(int type, double value);
  bool StoreUint8Epo(int type, std::uint8_t value);
  double ReadDoubleEpo(int type) const;
  std::uint8_t ReadUint8Epo(int type) const;

  // Sets EPO_TIME to t.secondsSinceGPS().
  void StoreGPSTime(const Gps_Time& t);
  // The epoch time as a Gps_Time (week 0, seconds -1.0 when never stored).
  Gps_Time ReadGPSTime() const;

  // Non-zero when, for every type listed (the list ends with OBS_TYPES_END),
  // at least one satellite slot holds a stored value of that type (0 for an
  // empty list).
  int is_ava_obs(int type, ...) const;

  // Drops satellite slot i: later slots move forward by one, the last slot
  // becomes empty and EPO_NUM_SATS (when stored and above i) drops by one.
  bool RemoveEpoIndex(int i);

  // True when an item of this type was stored in slot i.
  bool IsStoredObs(int type, int i) const;

 private:
  bool valid_obs(int type, int i) const;

  int capacity_;
  std::uint64_t stored_[kMaxSlots];           // bit t: item t stored in the slot
  double obs_[kMaxSlots][OBS_TYPES_END];
  std::uint32_t epo_stored_;
  double epo_[EPO_TYPES_END];
};
