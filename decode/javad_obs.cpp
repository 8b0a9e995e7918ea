// Observation records of the GREIS stream: the satellite list ("SI") and the
// GLONASS orbit slots ("NN") that assign epoch slots, elevation and azimuth,
// pseudo-ranges, carrier phases, Doppler, signal-to-noise and the tracking
// time from which loss of lock is derived.
//
// Every data set i of a measurement record belongs to entry i of the last
// satellite list; a data set whose entry has no epoch slot is skipped. All
// values are read through the body reader (little-endian, byte by byte), the
// data sets of a record through its DataSets: their count cut once to the
// sets the body holds, then each field read without a check of its own.
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "decode/JAVAD_Base.h"

namespace {

constexpr double kSpeedOfLight = 299792458.0;  // m/s

// Carriers used by the delta-phase records: the double one unit in the last
// place below 1575.42 MHz and 1227.60 MHz.
constexpr double kGpsL1DeltaHz = 1575419999.9999998;
constexpr double kGpsL2DeltaHz = 1227599999.9999998;
constexpr double kGloL1BaseHz = 1602.0e6;
constexpr double kGloL1StepHz = 0.5625e6;
constexpr double kGloL2BaseHz = 1246.0e6;
constexpr double kGloL2StepHz = 0.4375e6;

// Carriers of the clock-jump term of the integer phase (whole hertz).
constexpr double kGpsL1Hz = 1575420000.0;
constexpr double kGpsL2Hz = 1227600000.0;
constexpr long kGloL1BaseWholeHz = 1602000000L;
constexpr long kGloL1StepWholeHz = 562500L;
constexpr long kGloL2BaseWholeHz = 1246000000L;
constexpr long kGloL2StepWholeHz = 437500L;

// Missing-value codes.
constexpr std::uint64_t kMissingF8 = 0x7FF8000000000000ULL;
constexpr std::uint32_t kMissingF4 = 0x7FC00000U;
constexpr std::int32_t kMissingI4 = 0x7FFFFFFF;
constexpr std::int16_t kMissingI2 = 0x7FFF;
constexpr std::uint32_t kMissingPhase = 0xFFFFFFFFU;
constexpr std::uint8_t kMissingU1 = 255;
constexpr std::int8_t kUnknownElevation = 127;
constexpr std::uint16_t kTrackingTimeUnknown = 65535;

// Integer code: units of 1e-11 s with an offset of 0.075 s; integer code
// deltas: units of 1e-11 s with an offset of 2e-7 s; integer phase deltas:
// units of 2^-40 s; integer phase: units of 1/1024 cycle.
constexpr double kIntCodeUnit = 1e-11;
constexpr double kIntCodeOffset = 0.075;
constexpr double kIntCodeDeltaOffset = 2e-7;
constexpr double kIntSmoothUnitMetres = 0.00299792458;
constexpr double kPhaseDeltaUnit = 1.0 / 1099511627776.0;   // 2^-40
constexpr double kPhaseUnit = 1.0 / 1024.0;                 // 2^-10
constexpr double kWrapCycles = 4194304.0;                   // 2^22 cycles = 2^32 raw units
constexpr std::int64_t kHalfRange = std::int64_t{1} << 31;  // half the raw range
constexpr double kDopplerUnit = 1e-4;
constexpr float kSnrWholeUnit = 1.0F;  // "EC", "E1", "E2": dB-Hz
constexpr float kSnrFineUnit = 0.25F;  // "CE", "1E", "2E": quarters of a dB-Hz

// GPS entries of the satellite list are PRNs below 38; GLONASS entries are
// 45 plus the frequency channel, 38 to 70.
constexpr unsigned kFirstGlonassEntry = 38;
constexpr unsigned kLastGlonassEntry = 70;
constexpr int kGlonassChannelBase = 45;
constexpr unsigned kGlonassSlotOffset = 37;
constexpr std::uint8_t kUnknownOrbitSlot = 255;
// Highest epoch satellite number with a loss-of-lock mark (lockLossBySatNumber).
constexpr unsigned kMaxEpochSatNumber = JAVAD_Base::kEpochSatNumbers - 1;

// Decoder number of the receiver configuration in which "TC" ends the epoch.
constexpr long kTrackingTimeEndsEpoch = 82;

// Reports.
using greis::kReportSource;
constexpr int kLineSatListOverLimit = 1290;
constexpr int kLineGlonassNumbers = 1357;
constexpr Err_Code kErrGlonassNumbers = 39;

using greis::BodyReader;
using greis::DataSets;

// Carrier of a list entry for the delta-phase records (band 0 C/A, 1 L1 P, 2 L2 P).
inline double delta_carrier(unsigned entry, int band) {
  if (entry < kFirstGlonassEntry) return band == 2 ? kGpsL2DeltaHz : kGpsL1DeltaHz;
  const int k = static_cast<int>(entry) - kGlonassChannelBase;
  return band == 2 ? kGloL2BaseHz + k * kGloL2StepHz : kGloL1BaseHz + k * kGloL1StepHz;
}

// Carrier of the clock-jump term of the integer phase; 0 outside GPS and GLONASS.
inline double jump_carrier(unsigned entry, int band) {
  if (entry >= 1 && entry <= 37) return band == 2 ? kGpsL2Hz : kGpsL1Hz;
  if (entry >= 38 && entry <= 69) {
    const long k = static_cast<long>(entry) - kGlonassChannelBase;
    return static_cast<double>(band == 2 ? kGloL2BaseWholeHz + k * kGloL2StepWholeHz
                                         : kGloL1BaseWholeHz + k * kGloL1StepWholeHz);
  }
  return 0.0;
}

// Data sets a measurement loop visits: of the data sets a handler may read
// (data_sets), only the entries of the current list (entries beyond it have
// no epoch slot). slot_of(slotOfEntry[i]) then gives the slot or -1, as
// slot_of_entry(i) does, without its per-entry bounds checks.
inline unsigned visited_sets(unsigned data_sets, std::uint32_t satellite_count) {
  return data_sets < satellite_count ? data_sets : satellite_count;
}
inline int slot_of(std::int32_t slot) { return static_cast<std::uint32_t>(slot) < JAVAD_Base::MAX_SATS ? slot : -1; }

using RowFill = EPO_RowFill;

// OBS_SAT_NUMBER, OBS_CHANNEL, OBS_SIGNAL_SET and OBS_SAT_STATE of the slots a
// list assigns in the open epoch (nothing when none is open), written into
// their rows and marked stored together at the end: the same as four
// StoreUint8Obs per slot, without a check of the type and slot per value.
class SlotIdentities {
 public:
  explicit SlotIdentities(EPO_DATA* epoch)
      : epoch_(epoch),
        numbers_(row(OBS_SAT_NUMBER)),
        channels_(row(OBS_CHANNEL)),
        signal_sets_(row(OBS_SIGNAL_SET)),
        states_(row(OBS_SAT_STATE)) {}
  ~SlotIdentities() {
    if (epoch_ == nullptr || slots_ == 0) return;
    epoch_->MarkStored(OBS_SAT_NUMBER, slots_);
    epoch_->MarkStored(OBS_CHANNEL, slots_);
    epoch_->MarkStored(OBS_SIGNAL_SET, slots_);
    epoch_->MarkStored(OBS_SAT_STATE, slots_);
  }
  SlotIdentities(const SlotIdentities&) = delete;
  SlotIdentities& operator=(const SlotIdentities&) = delete;

  void set(int slot, unsigned channel, std::uint8_t sat_number) {
    if (epoch_ == nullptr || static_cast<unsigned>(slot) >= static_cast<unsigned>(EPO_DATA::kMaxSlots)) return;
    numbers_[slot] = sat_number;
    channels_[slot] = static_cast<unsigned char>(channel);
    signal_sets_[slot] = kSignalSet;
    states_[slot] = 0;
    slots_ |= std::uint32_t{1} << slot;
  }

 private:
  static constexpr double kSignalSet = 7;  // C/A, L1 P and L2 P
  double* row(int type) const { return epoch_ != nullptr ? epoch_->ObsRow(type) : nullptr; }

  EPO_DATA* const epoch_;
  double* const numbers_;
  double* const channels_;
  double* const signal_sets_;
  double* const states_;
  std::uint32_t slots_ = 0;
};

// The smoothing corrections: correction(i, metres) gives the metres to add to
// the code of entry i's slot, or false to leave it as it is. The code row is
// read and written in place, a slot without a code read as a read of an item
// never stored answers (kAbsentValue), and the slots written are marked
// stored at the end: what a ReadDoubleObs and a StoreDoubleObs per value do,
// without their checks of the type and slot per value.
constexpr double kAbsentValue = -1.0;
template <typename Correction>
void add_to_codes(EPO_DATA& epoch, ObsDataTypes type, unsigned n, const std::int32_t* slot_of_entry,
                  Correction correction) {
  double* const codes = epoch.ObsRow(type);
  if (codes == nullptr) return;
  // The slots of the list that the epoch holds: below MAX_SATS (slot_of) and
  // below its capacity, one test of the slot as a whole number.
  const auto capacity = static_cast<unsigned>(epoch.Capacity());
  const unsigned slots = capacity < JAVAD_Base::MAX_SATS ? capacity : JAVAD_Base::MAX_SATS;
  std::uint32_t stored = epoch.StoredMask(type);
  const std::uint32_t before = stored;
  for (unsigned i = 0; i < n; ++i) {
    const std::int32_t slot = slot_of_entry[i];
    if (static_cast<std::uint32_t>(slot) >= slots) continue;
    double metres;
    if (!correction(i, metres)) continue;
    const std::uint32_t bit = std::uint32_t{1} << slot;
    const double code = (stored & bit) != 0 ? codes[slot] : kAbsentValue;
    codes[slot] = code + metres;
    stored |= bit;
  }
  if (stored != before) epoch.MarkStored(type, stored);
}

}  // namespace

// ---------------------------------------------------------------------------
// Slot bookkeeping

void JAVAD_Base::restore_slot_counts() {
  unsigned gps = 0, glonass = 0;
  const unsigned entries = satelliteCount < MAX_SATS ? satelliteCount : MAX_SATS;
  // Counted without a branch per entry: which entries are GPS ones follows
  // no pattern the processor could learn.
  for (unsigned i = 0; i < entries; ++i) {
    const unsigned has_slot = slot_of(slotOfEntry[i]) >= 0 ? 1U : 0U;
    const unsigned is_gps = satelliteList[i] < kFirstGlonassEntry ? 1U : 0U;
    gps += has_slot & is_gps;
    glonass += has_slot & (is_gps ^ 1U);
  }
  gpsCount = gps;
  glonassCount = glonass;
}

// ---------------------------------------------------------------------------
// Satellite list and GLONASS orbit slots

bool JAVAD_Base::SatellitesIndex() {
  const unsigned n = dataSetCount;
  if (n > MAX_SATS) {
    // The list holds MAX_SATS entries and the measurement records of such an
    // epoch are refused by the data-set limit anyway: refuse the whole list
    // rather than keep a cut one, and forget the previous one so that no epoch
    // is pre-filled with satellites the receiver no longer lists.
    Error_Handler::Set(kReportSource, kLineSatListOverLimit)
        .Print_Out(ST_ERROR, ERR_LIMITS, "No. of data sets %02u over limit 24 Sat's in \"%s\"", n,
                   description_of("SI"));
    satelliteCount = 0;
    gpsCount = 0;
    glonassCount = 0;
    for (unsigned i = 0; i < MAX_SATS; ++i) slotOfEntry[i] = -1;
    return false;
  }
  satelliteCount = n;
  gpsCount = 0;
  glonassCount = 0;
  const BodyReader body = record_body();
  SlotIdentities identities(currentEpoch);
  for (unsigned i = 0; i < n; ++i) {
    const unsigned char entry = body.u1(i);
    satelliteList[i] = entry;
    if (entry < kFirstGlonassEntry) {
      slotOfEntry[i] = static_cast<int>(gpsCount);
      satNumberOfSlot[gpsCount] = entry;
      identities.set(static_cast<int>(gpsCount), i, entry);
      ++gpsCount;
    } else {
      slotOfEntry[i] = -1;
    }
  }
  for (unsigned i = n; i < MAX_SATS; ++i) slotOfEntry[i] = -1;
  return true;
}

bool JAVAD_Base::GlonassSatellitesNumbers() {
  restore_slot_counts();
  glonassCount = 0;
  unsigned p = 0;
  const unsigned n = dataSetCount;
  const BodyReader body = record_body();
  SlotIdentities identities(currentEpoch);
  for (unsigned j = 0; j < n; ++j) {
    const unsigned char orbit_slot = body.u1(j);
    if (orbit_slot == kUnknownOrbitSlot) continue;
    while (p < satelliteCount && (satelliteList[p] < kFirstGlonassEntry || satelliteList[p] > kLastGlonassEntry)) ++p;
    if (p >= satelliteCount) continue;
    const unsigned sat_number = orbit_slot + kGlonassSlotOffset;
    if (sat_number > kMaxEpochSatNumber) {
      // An orbit slot above 27 names no GLONASS satellite the epoch can mark
      // (and above 218 does not even fit the 8-bit satellite number): the list
      // entry is used up without a slot, which fails the record below.
      slotOfEntry[p] = -1;
      ++p;
      continue;
    }
    const unsigned slot = gpsCount + glonassCount;
    slotOfEntry[p] = static_cast<int>(slot);
    satNumberOfSlot[slot] = static_cast<unsigned char>(sat_number);
    identities.set(static_cast<int>(slot), p, static_cast<unsigned char>(sat_number));
    ++glonassCount;
    ++p;
  }
  if (gpsCount + glonassCount == satelliteCount) return true;

  Error_Handler::Set(kReportSource, kLineGlonassNumbers)
      .Print_Out(ST_ERROR, kErrGlonassNumbers, CST(2009), description_of("NN"));
  unsigned gps = 0;
  for (unsigned i = 0; i < satelliteCount; ++i) {
    if (satelliteList[i] < kFirstGlonassEntry) {
      slotOfEntry[i] = static_cast<int>(gps);
      satNumberOfSlot[gps] = satelliteList[i];
      ++gps;
    } else {
      slotOfEntry[i] = -1;
    }
  }
  gpsCount = gps;
  glonassCount = 0;
  return false;
}

// ---------------------------------------------------------------------------
// Elevation, azimuth

bool JAVAD_Base::Elevation() {
  const unsigned n = visited_sets(data_sets(1), satelliteCount);
  if (n == 0 || currentEpoch == nullptr) return true;
  RowFill elevation(*currentEpoch, OBS_ELEVATION);
  const DataSets<1> sets(record_body(), n);
  for (unsigned i = 0; i < sets.count(); ++i) {
    const int slot = slot_of(slotOfEntry[i]);
    if (slot < 0) continue;
    const std::int8_t v = sets.i1(i);
    elevation.set(slot, v == kUnknownElevation ? 0.0 : static_cast<double>(v));
  }
  return true;
}

bool JAVAD_Base::Azimuth() {
  const unsigned n = visited_sets(data_sets(1), satelliteCount);
  if (n == 0 || currentEpoch == nullptr) return true;
  RowFill azimuth(*currentEpoch, OBS_AZIMUTH);
  const DataSets<1> sets(record_body(), n);
  for (unsigned i = 0; i < sets.count(); ++i) {
    const int slot = slot_of(slotOfEntry[i]);
    if (slot < 0) continue;
    const unsigned char v = sets.u1(i);
    azimuth.set(slot, v == kMissingU1 ? 0.0 : v * 2.0);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Pseudo-ranges

bool JAVAD_Base::CA_Code() {
  const DataSets<8> sets(record_body(), data_sets(8));
  for (unsigned i = 0; i < sets.count(); ++i) {
    const std::uint64_t u = sets.u8(i);
    caRange[i] = BodyReader::double_of_bits(u);
    if (u == kMissingF8 && slot_of_entry(i) >= 0) caRange[i] = 0.0;
  }
  CheckForMsJumps();
  return Code(OBS_CODE_CA);
}
bool JAVAD_Base::L1P_Code() { return Code(OBS_CODE_P1); }
bool JAVAD_Base::L2P_Code() { return Code(OBS_CODE_P2); }

template <unsigned SetSize, typename Decode>
bool JAVAD_Base::store_band(ObsDataTypes type, int band, Decode decode) {
  EPO_DATA* const epoch = currentEpoch;
  if (epoch == nullptr) return true;
  RowFill values(*epoch, type);
  const DataSets<SetSize> sets(record_body(), visited_sets(data_sets(SetSize), satelliteCount));
  for (unsigned i = 0; i < sets.count(); ++i) {
    const int slot = slot_of(slotOfEntry[i]);
    if (slot < 0) continue;
    double value = 0.0;
    if (decode(i, sets, value)) {
      values.set(slot, value);
    } else {
      values.set(slot, 0.0);
      bandStatus[i][band] = kBandMissing;
    }
  }
  return true;
}

bool JAVAD_Base::Code(ObsDataTypes type) {
  return store_band<8>(type, type - OBS_CODE_CA, [](unsigned i, const DataSets<8>& sets, double& value) {
    const std::uint64_t u = sets.u8(i);
    if (u == kMissingF8) return false;
    value = BodyReader::double_of_bits(u) * kSpeedOfLight;
    return true;
  });
}

bool JAVAD_Base::CA_Code_Int() {
  const DataSets<4> sets(record_body(), data_sets(4));
  for (unsigned i = 0; i < sets.count(); ++i) {
    const std::int32_t raw = sets.i4(i);
    caRange[i] = raw == kMissingI4 ? 0.0 : raw * kIntCodeUnit + kIntCodeOffset;
  }
  CheckForMsJumps();
  return Code_Int(OBS_CODE_CA);
}
bool JAVAD_Base::L1P_Code_Int() { return Code_Int(OBS_CODE_P1); }
bool JAVAD_Base::L2P_Code_Int() { return Code_Int(OBS_CODE_P2); }

bool JAVAD_Base::Code_Int(ObsDataTypes type) {
  EPO_DATA* const epoch = currentEpoch;
  if (epoch == nullptr) return true;
  const int band = type - OBS_CODE_CA;
  RowFill code(*epoch, type);
  const DataSets<4> sets(record_body(), visited_sets(data_sets(4), satelliteCount));
  for (unsigned i = 0; i < sets.count(); ++i) {
    const int slot = slot_of(slotOfEntry[i]);
    if (slot < 0) continue;
    const std::int32_t raw = sets.i4(i);
    if (raw == kMissingI4) {
      code.set(slot, 0.0);
      if (band == 0) {
        // Without the C/A range none of the deltas of this satellite can be used.
        bandStatus[i][0] = bandStatus[i][1] = bandStatus[i][2] = kBandMissing;
      } else {
        bandStatus[i][band] = kBandMissing;
      }
    } else {
      code.set(slot, (raw * kIntCodeUnit + kIntCodeOffset) * kSpeedOfLight);
    }
  }
  return true;
}

bool JAVAD_Base::L1P_Code_Delta() { return Code_Delta(OBS_CODE_P1); }
bool JAVAD_Base::L2P_Code_Delta() { return Code_Delta(OBS_CODE_P2); }

bool JAVAD_Base::Code_Delta(ObsDataTypes type) {
  return store_band<4>(type, type - OBS_CODE_CA, [this](unsigned i, const DataSets<4>& sets, double& value) {
    const std::uint32_t u = sets.u4(i);
    if (u == kMissingF4) return false;
    value = (BodyReader::float_of_bits(u) + caRange[i]) * kSpeedOfLight;
    return true;
  });
}

bool JAVAD_Base::L1P_Code_Int_Delta() { return Code_Int_Delta(OBS_CODE_P1); }
bool JAVAD_Base::L2P_Code_Int_Delta() { return Code_Int_Delta(OBS_CODE_P2); }

bool JAVAD_Base::Code_Int_Delta(ObsDataTypes type) {
  return store_band<2>(type, type - OBS_CODE_CA, [this](unsigned i, const DataSets<2>& sets, double& value) {
    const std::int16_t raw = sets.i2(i);
    if (raw == kMissingI2) return false;
    value = (raw * kIntCodeUnit + kIntCodeDeltaOffset + caRange[i]) * kSpeedOfLight;
    return true;
  });
}

bool JAVAD_Base::CA_Code_Smooth_Correction() { return Code_Smooth_Correction(OBS_CODE_CA); }
bool JAVAD_Base::L1P_Code_Smooth_Correction() { return Code_Smooth_Correction(OBS_CODE_P1); }
bool JAVAD_Base::L2P_Code_Smooth_Correction() { return Code_Smooth_Correction(OBS_CODE_P2); }

bool JAVAD_Base::Code_Smooth_Correction(ObsDataTypes type) {
  if (currentEpoch == nullptr) return true;
  const DataSets<6> sets(record_body(), visited_sets(data_sets(6), satelliteCount));
  add_to_codes(*currentEpoch, type, sets.count(), slotOfEntry, [sets](unsigned i, double& metres) {
    const double correction = sets.f4(i);
    // Receivers mark a missing correction with NaN: adding it would destroy
    // the code value, so such a satellite keeps its code unchanged.
    if (std::isnan(correction)) return false;
    metres = correction * kSpeedOfLight;
    return true;
  });
  return true;
}

bool JAVAD_Base::CA_Code_Int_Smooth_Correction() { return Code_Int_Smooth_Correction(OBS_CODE_CA); }
bool JAVAD_Base::L1P_Code_Int_Smooth_Correction() { return Code_Int_Smooth_Correction(OBS_CODE_P1); }
bool JAVAD_Base::L2P_Code_Int_Smooth_Correction() { return Code_Int_Smooth_Correction(OBS_CODE_P2); }

bool JAVAD_Base::Code_Int_Smooth_Correction(ObsDataTypes type) {
  if (currentEpoch == nullptr) return true;
  const DataSets<2> sets(record_body(), visited_sets(data_sets(2), satelliteCount));
  add_to_codes(*currentEpoch, type, sets.count(), slotOfEntry, [sets](unsigned i, double& metres) {
    const std::int16_t raw = sets.i2(i);
    if (raw == kMissingI2) return false;
    metres = raw * kIntSmoothUnitMetres;
    return true;
  });
  return true;
}

// ---------------------------------------------------------------------------
// Carrier phases

bool JAVAD_Base::CA_Phase() { return Phase(OBS_PHASE_CA); }
bool JAVAD_Base::L1P_Phase() { return Phase(OBS_PHASE_P1); }
bool JAVAD_Base::L2P_Phase() { return Phase(OBS_PHASE_P2); }

bool JAVAD_Base::Phase(ObsDataTypes type) {
  return store_band<8>(type, type - OBS_PHASE_CA, [](unsigned i, const DataSets<8>& sets, double& value) {
    const std::uint64_t u = sets.u8(i);
    if (u == kMissingF8) return false;
    value = BodyReader::double_of_bits(u);
    return true;
  });
}

bool JAVAD_Base::CA_Phase_Int() { return Phase_Int(OBS_PHASE_CA); }
bool JAVAD_Base::L1P_Phase_Int() { return Phase_Int(OBS_PHASE_P1); }
bool JAVAD_Base::L2P_Phase_Int() { return Phase_Int(OBS_PHASE_P2); }

bool JAVAD_Base::Phase_Int(ObsDataTypes type) {
  EPO_DATA* const epoch = currentEpoch;
  if (epoch == nullptr) return true;
  const int band = type - OBS_PHASE_CA;
  const std::int32_t jump = msJump;
  const double time = epochTime;
  RowFill phase(*epoch, type);
  const DataSets<4> sets(record_body(), visited_sets(data_sets(4), satelliteCount));
  const unsigned n = sets.count();
  // Two copies of the loop: the usual epoch has no clock jump, and its copy
  // then carries no per-entry test of the jump term.
  const auto unwrap = [&](auto with_jump) {
    for (unsigned i = 0; i < n; ++i) {
      const int slot = slot_of(slotOfEntry[i]);
      if (slot < 0) continue;
      const unsigned s = satelliteList[i];
      const std::uint32_t raw = sets.u4(i);
      std::uint32_t& prev_raw = prevRawPhase[s][band];
      std::int32_t& wraps_of_band = phaseWraps[s][band];
      if (raw == kMissingPhase) {
        phase.set(slot, 0.0);
        bandStatus[i][band] = kBandMissing;
        prev_raw = 0;
        wraps_of_band = 0;
        continue;
      }
      std::int64_t w;
      if (!with_jump || jump_carrier(s, band) == 0.0) {
        // Without a clock term, floor((raw - prev) * 2^-32 + 0.5) is one of -1,
        // 0, 1 and follows from the difference of the raw values alone (the
        // double arithmetic below gives the same, exactly).
        const std::int64_t d = static_cast<std::int64_t>(raw) - static_cast<std::int64_t>(prev_raw);
        // Without a branch: whether a band wraps is not predictable.
        w = static_cast<std::int64_t>(d >= kHalfRange) - static_cast<std::int64_t>(d < -kHalfRange);
      } else {
        const double prev = prev_raw * kPhaseUnit;
        const double cur = raw * kPhaseUnit - jump * jump_carrier(s, band) * 0.001;
        w = static_cast<std::int64_t>(std::floor((cur - prev) / kWrapCycles + 0.5));
      }
      // |w| stays far below 2^31 for any input (|cur - prev| < 2^22 cycles plus a
      // clock term bounded by the jump vote); wrap-around arithmetic keeps a
      // hostile stream from overflowing the counter.
      const auto wraps =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(wraps_of_band) - static_cast<std::uint32_t>(w));
      wraps_of_band = wraps;
      phase.set(slot, (wraps * 4294967296.0 + raw) * kPhaseUnit);
      prev_raw = raw;
      // Tells the completion of this epoch that the band's state already holds
      // this epoch's value: the restart after a gap must not undo it, or the
      // next epoch would be unwrapped against a reset state.
      phaseStateTime[s][band] = time;
    }
  };
  if (jump == 0) {
    unwrap(std::false_type{});
  } else {
    unwrap(std::true_type{});
  }
  return true;
}

bool JAVAD_Base::CA_Phase_Delta() { return Phase_Delta(OBS_PHASE_CA); }
bool JAVAD_Base::L1P_Phase_Delta() { return Phase_Delta(OBS_PHASE_P1); }
bool JAVAD_Base::L2P_Phase_Delta() { return Phase_Delta(OBS_PHASE_P2); }

bool JAVAD_Base::Phase_Delta(ObsDataTypes type) {
  const int band = type - OBS_PHASE_CA;
  return store_band<4>(type, band, [this, band](unsigned i, const DataSets<4>& sets, double& value) {
    const std::uint32_t u = sets.u4(i);
    if (u == kMissingF4) return false;
    value = (BodyReader::float_of_bits(u) + caRange[i]) * delta_carrier(satelliteList[i], band);
    return true;
  });
}

bool JAVAD_Base::CA_Phase_Int_Delta() { return Phase_Int_Delta(OBS_PHASE_CA); }
bool JAVAD_Base::L1P_Phase_Int_Delta() { return Phase_Int_Delta(OBS_PHASE_P1); }
bool JAVAD_Base::L2P_Phase_Int_Delta() { return Phase_Int_Delta(OBS_PHASE_P2); }

bool JAVAD_Base::Phase_Int_Delta(ObsDataTypes type) {
  const int band = type - OBS_PHASE_CA;
  return store_band<4>(type, band, [this, band](unsigned i, const DataSets<4>& sets, double& value) {
    const std::int32_t raw = sets.i4(i);
    if (raw == kMissingI4) return false;
    value = (raw * kPhaseDeltaUnit + caRange[i]) * delta_carrier(satelliteList[i], band);
    return true;
  });
}

// ---------------------------------------------------------------------------
// Doppler, signal-to-noise

bool JAVAD_Base::CA_Doppler() { return Doppler(OBS_DOPPLER_CA); }
bool JAVAD_Base::L1P_Doppler() { return Doppler(OBS_DOPPLER_P1); }
bool JAVAD_Base::L2P_Doppler() { return Doppler(OBS_DOPPLER_P2); }

bool JAVAD_Base::Doppler(ObsDataTypes type) {
  EPO_DATA* const epoch = currentEpoch;
  if (epoch == nullptr) return true;
  RowFill doppler(*epoch, type);
  const DataSets<4> sets(record_body(), visited_sets(data_sets(4), satelliteCount));
  for (unsigned i = 0; i < sets.count(); ++i) {
    const int slot = slot_of(slotOfEntry[i]);
    if (slot < 0) continue;
    const std::int32_t raw = sets.i4(i);
    const float hz = raw == kMissingI4 ? 0.0F : static_cast<float>(-(raw * kDopplerUnit));
    doppler.set(slot, hz);
  }
  return true;
}

bool JAVAD_Base::CA_Energy_Potential() { return Energy_Potential(OBS_SNR_CA); }
bool JAVAD_Base::L1P_Energy_Potential() { return Energy_Potential(OBS_SNR_P1); }
bool JAVAD_Base::L2P_Energy_Potential() { return Energy_Potential(OBS_SNR_P2); }

bool JAVAD_Base::Energy_Potential(ObsDataTypes type) { return store_snr(type, kSnrWholeUnit); }

bool JAVAD_Base::CA_Energy_Potential_Fine() { return Energy_Potential_Fine(OBS_SNR_CA); }
bool JAVAD_Base::L1P_Energy_Potential_Fine() { return Energy_Potential_Fine(OBS_SNR_P1); }
bool JAVAD_Base::L2P_Energy_Potential_Fine() { return Energy_Potential_Fine(OBS_SNR_P2); }

bool JAVAD_Base::Energy_Potential_Fine(ObsDataTypes type) { return store_snr(type, kSnrFineUnit); }

bool JAVAD_Base::store_snr(ObsDataTypes type, float unit) {
  if (currentEpoch == nullptr) return true;
  // The L1 P value is taken from the C/A record; "E1" and "1E" are accepted
  // and unused.
  if (type == OBS_SNR_P1) return true;
  EPO_DATA& epoch = *currentEpoch;
  const DataSets<1> sets(record_body(), visited_sets(data_sets(1), satelliteCount));
  const unsigned n = sets.count();
  if (type == OBS_SNR_CA) {
    RowFill p1(epoch, OBS_SNR_P1), p2(epoch, OBS_SNR_P2), ca(epoch, OBS_SNR_CA);
    for (unsigned i = 0; i < n; ++i) {
      const int slot = slot_of(slotOfEntry[i]);
      if (slot < 0) continue;
      const unsigned char v = sets.u1(i);
      const float snr = v == kMissingU1 ? 0.0F : static_cast<float>(v) * unit;
      p1.set(slot, snr);
      p2.set(slot, snr);
      ca.set(slot, snr);
    }
  } else {
    RowFill snrs(epoch, type);
    for (unsigned i = 0; i < n; ++i) {
      const int slot = slot_of(slotOfEntry[i]);
      if (slot < 0) continue;
      const unsigned char v = sets.u1(i);
      snrs.set(slot, v == kMissingU1 ? 0.0F : static_cast<float>(v) * unit);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Loss of lock from the C/A tracking time

bool JAVAD_Base::CA_Code_Tracking_Time() {
  const DataSets<2> sets(record_body(), data_sets(2));
  for (unsigned i = 0; i < sets.count(); ++i) {
    const int slot = slot_of_entry(i);
    if (slot < 0) continue;
    const unsigned s = satelliteList[i];
    const std::uint16_t t = sets.u2(i);
    if ((lastTrackingTime[s] > t || t == 0) && t != kTrackingTimeUnknown) {
      const unsigned m = satNumberOfSlot[slot];
      for (int b = 0; b < 3; ++b) {
        bandStatus[i][b] |= kLockLost;
        if (m <= kMaxEpochSatNumber) lockLossBySatNumber[m][b] = 1;
      }
    }
    lastTrackingTime[s] = t;
  }
  if (static_cast<long>(number) == kTrackingTimeEndsEpoch && (requiredMask & ~receivedMask) == 0) CheckForSend();
  return true;
}
