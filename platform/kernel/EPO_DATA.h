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
  EPO_AUX4 = 4,  // double
  EPO_AUX5 = 5,
  EPO_FLAG6 = 6,  // byte
  EPO_AUX7 = 7,   // double
  EPO_FLAG8 = 8,  // byte
  EPO_TYPES_END = 9,
};

class EPO_DATA {
 public:
  static constexpr int kMaxSlots = 32;  // one bit per slot in a 32-bit word
  static constexpr int kDefaultSlots = 12;

  // n: number of satellite slots (clamped to 1 .. kMaxSlots).
  explicit EPO_DATA(int n = kDefaultSlots);

  // Forgets every stored item and sets the capacity to n slots (clamped).
  // Only the "stored" bits are cleared: a value counts only while its bit is
  // set, so an epoch is made empty without touching its ~10 KB of values.
  void Reset(int n);
  int Capacity() const { return capacity_; }

  // The accessors below run for every item of every epoch: they are defined
  // here so that callers inline them.
  bool StoreDoubleObs(int type, double value, int i) {
    if (!valid_obs(type, i)) return false;
    obs_[type][i] = value;
    stored_[type] |= std::uint32_t{1} << i;
    return true;
  }
  bool StoreFloatObs(int type, float value, int i) { return StoreDoubleObs(type, value, i); }
  bool StoreUint8Obs(int type, std::uint8_t value, int i) { return StoreDoubleObs(type, value, i); }
  double ReadDoubleObs(int type, int i) const {
    if (!valid_obs(type, i) || (stored_[type] & (std::uint32_t{1} << i)) == 0) return kAbsent;
    return obs_[type][i];
  }
  float ReadFloatObs(int type, int i) const { return static_cast<float>(ReadDoubleObs(type, i)); }
  // The item rounded down to a whole number in 0 .. 255 (values below 0 or not
  // stored give 255, values above 255 give 255).
  std::uint8_t ReadUint8Obs(int type, int i) const { return to_uint8(ReadDoubleObs(type, i)); }

  bool StoreDoubleEpo(int type, double value) {
    if (!known_epo(type)) return false;
    epo_[type] = value;
    epo_stored_ |= 1u << type;
    return true;
  }
  bool StoreUint8Epo(int type, std::uint8_t value) { return StoreDoubleEpo(type, value); }
  double ReadDoubleEpo(int type) const {
    if (!known_epo(type) || (epo_stored_ & (1u << type)) == 0) return kAbsent;
    return epo_[type];
  }
  std::uint8_t ReadUint8Epo(int type) const { return to_uint8(ReadDoubleEpo(type)); }

  // Sets EPO_TIME to t.secondsSinceGPS().
  void StoreGPSTime(const Gps_Time& t) { StoreDoubleEpo(EPO_TIME, t.secondsSinceGPS()); }
  // The epoch time as a Gps_Time (week 0, seconds -1.0 when never stored).
  Gps_Time ReadGPSTime() const { return Gps_Time(ReadDoubleEpo(EPO_TIME)); }

  // Non-zero when, for every type listed (the list ends with OBS_TYPES_END),
  // at least one satellite slot holds a stored value of that type (0 for an
  // empty list).
  int is_ava_obs(int type, ...) const;

  // Drops satellite slot i: later slots move forward by one, the last slot
  // becomes empty and EPO_NUM_SATS (when stored and above i) drops by one.
  bool RemoveEpoIndex(int i);

  // Filling one item type for many slots at once, as a decoder's measurement
  // record does: ObsRow gives the row of values of an item type (null for an
  // unknown type), indexed by slot 0 .. kMaxSlots - 1; a value written there
  // counts only once MarkStored sets the bit of its slot (bit i: slot i; bits
  // of slots beyond the capacity are ignored, their values never read). The
  // same as a StoreDoubleObs per value, without a check per value.
  double* ObsRow(int type) { return known_obs(type) ? obs_[type] : nullptr; }
  const double* ObsRow(int type) const { return known_obs(type) ? obs_[type] : nullptr; }
  void MarkStored(int type, std::uint32_t slots) {
    if (!known_obs(type)) return;
    const std::uint32_t existing = capacity_ >= kMaxSlots ? ~std::uint32_t{0} : (std::uint32_t{1} << capacity_) - 1;
    stored_[type] |= slots & existing;
  }

  // One item type's values of all slots, for reading it slot by slot without
  // a check of the type per value: the same answers as ReadDoubleObs and
  // ReadUint8Obs for slots 0 .. Capacity() - 1 (every slot reads as absent
  // for an unknown type).
  class ItemRow {
   public:
    ItemRow() = default;  // every slot absent
    double value(int i) const { return (stored_ >> i & 1u) != 0 ? row_[i] : kAbsent; }
    std::uint8_t uint8(int i) const { return to_uint8(value(i)); }

   private:
    friend class EPO_DATA;
    ItemRow(const double* row, std::uint32_t stored) : row_(row), stored_(row != nullptr ? stored : 0) {}
    const double* row_ = nullptr;
    std::uint32_t stored_ = 0;
  };
  ItemRow Row(int type) const { return ItemRow(ObsRow(type), StoredMask(type)); }

  // The stored bits of an item type (bit i: slot i; 0 for an unknown type).
  std::uint32_t StoredMask(int type) const { return known_obs(type) ? stored_[type] : 0; }

  // True when an item of this type was stored in slot i.
  bool IsStoredObs(int type, int i) const {
    return valid_obs(type, i) && (stored_[type] & (std::uint32_t{1} << i)) != 0;
  }

  // The whole number ReadUint8Obs answers for a value read (255 for -1).
  static std::uint8_t to_uint8(double v) {
    // Absent (-1), negative, NaN or too large; otherwise the whole part (the
    // conversion truncates, which is rounding down for v >= 0).
    if (!(v >= 0.0) || v >= 256.0) return 255;
    return static_cast<std::uint8_t>(v);
  }

 private:
  static constexpr double kAbsent = -1.0;

  static bool known_obs(int type) { return static_cast<unsigned>(type) < static_cast<unsigned>(OBS_TYPES_END); }
  static bool known_epo(int type) { return static_cast<unsigned>(type) < static_cast<unsigned>(EPO_TYPES_END); }
  bool valid_obs(int type, int i) const {
    return known_obs(type) && static_cast<unsigned>(i) < static_cast<unsigned>(capacity_);
  }

  // By item type: a type's values of all slots lie together, so that a
  // handler storing one type for every satellite walks one row.
  int capacity_;
  std::uint32_t stored_[OBS_TYPES_END];   // bit i: the item stored in slot i
  double obs_[OBS_TYPES_END][kMaxSlots];  // meaningful only where the bit is set
  std::uint32_t epo_stored_;
  double epo_[EPO_TYPES_END];
};

// Fills one item type of an epoch slot by slot (slots 0 .. kMaxSlots - 1) and
// marks the values stored when it goes out of scope: the same as a
// StoreDoubleObs per value (values of slots beyond the capacity are not
// kept), for a decoder's loops over the satellites of a record.
class EPO_RowFill {
 public:
  EPO_RowFill(EPO_DATA& epoch, int type) : epoch_(epoch), type_(type), row_(epoch.ObsRow(type)) {}
  ~EPO_RowFill() { epoch_.MarkStored(type_, slots_); }
  EPO_RowFill(const EPO_RowFill&) = delete;
  EPO_RowFill& operator=(const EPO_RowFill&) = delete;
  void set(int slot, double value) {
    if (row_ == nullptr || static_cast<unsigned>(slot) >= static_cast<unsigned>(EPO_DATA::kMaxSlots)) return;
    row_[slot] = value;
    slots_ |= std::uint32_t{1} << slot;
  }

 private:
  EPO_DATA& epoch_;
  const int type_;
  double* const row_;
  std::uint32_t slots_ = 0;
};

// Empties a pooled epoch record before it is handed out again (the typed
// object server's pool calls this instead of assigning a new record): the
// same empty record as EPO_DATA(), without building and copying one.
inline void reset_record(EPO_DATA& e) { e.Reset(EPO_DATA::kDefaultSlots); }
