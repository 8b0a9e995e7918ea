// Epoch completion: CheckForSend, started by the end-of-epoch records "||"
// and "::", by the next time record and (decoder number 82) by "TC". A
// complete epoch gets its loss-of-lock flags (the gap rule and the marks
// pending since the last epoch), the P2 signal-to-noise rule, its satellite
// count and the reduction to 15 GPS satellites, and goes to Send_Obs; an
// incomplete one is freed with a report that names the missing records.
#include <cmath>
#include <cstring>

#include "decode/JAVAD_Base.h"
#include "platform/kernel/time_in_period.h"
#include "platform/kernel/Error_Handler.h"
#include "platform/kernel/mTime.h"

namespace {

using greis::kReportSource;

constexpr int kLineIncompleteEpoch = 1247;
constexpr int kLineEndTimeTooLarge = 2422;
constexpr int kMsgIncompleteEpoch = 2008;
constexpr int kMsgEndTimeTooLarge = 2012;

constexpr double kGapLimit = 1800.0;          // s; a longer absence restarts the satellite's phase state
constexpr double kSameEpochTolerance = 0.01;  // s; an incomplete repeat of the last epoch is not reported
constexpr double kEndTimeTolerance = 0.0005;  // s; "::" names the epoch's time of day within this
constexpr double kSecondsPerDay = 86400.0;
constexpr double kMillisecond = 0.001;
constexpr double kReportResolution = 0.001;  // s; the time in the list of missing records
constexpr std::size_t kMissingListSize = 512;
constexpr std::uint32_t kGpsLimit = 15;
constexpr unsigned kGpsSatNumberMax = 37;
constexpr int kP2SnrLow = 15;
constexpr int kP2SnrHigh = 30;
constexpr float kP2SnrRaised = 31.0f;
constexpr float kP1SnrWeak = 30.0f;
constexpr float kSnrCeiling = 55.0f;

Error_Handler& report_at(int line) { return Error_Handler::Set(kReportSource, line); }

// Loss-of-lock marks pending since the last completed epoch go to the bands
// of this epoch that have a value; a mark on a band without one waits for the
// next epoch with one.
void merge_pending_lock_loss(std::uint8_t* status, std::uint8_t* pending, unsigned bands) {
  if (pending == nullptr || (pending[0] | pending[1] | pending[2]) == 0) return;
  for (unsigned b = 0; b < bands; ++b) {
    if (pending[b] != 0 && status[b] != JAVAD_Base::kBandMissing) {
      status[b] |= JAVAD_Base::kLockLost;
      pending[b] = 0;
    }
  }
}

// P2 signal-to-noise values 15 to 29 (read as whole numbers) are raised to
// 31. p2: the epoch's P2 values as they were before any was raised (each
// slot is read once, before its own store). A value read as a whole number
// (rounded down, 255 when absent, negative or no number) lies in 15 .. 29
// exactly when the value itself lies in [15, 30): compared so, without the
// conversion.
void raise_weak_p2_snr(EPO_DATA& epoch, const EPO_DATA::ItemRow& p2, int slot) {
  const double v = p2.value(slot);
  if (v >= kP2SnrLow && v < kP2SnrHigh) epoch.StoreFloatObs(OBS_SNR_P2, kP2SnrRaised, slot);
}

}  // namespace

void JAVAD_Base::CheckForSend() {
  if (currentEpoch == nullptr) return;
  const std::uint32_t missing = requiredMask & ~receivedMask;
  if (missing == 0) {
    deliver_epoch();
  } else {
    discard_incomplete_epoch(missing);
  }
  receivedMask &= ~static_cast<std::uint32_t>(reset_epoch);
  currentEpoch = nullptr;
}

void JAVAD_Base::deliver_epoch() {
  EPO_DATA& epoch = *currentEpoch;
  finish_satellites(epoch);
  epoch.StoreUint8Epo(EPO_NUM_SATS, static_cast<std::uint8_t>(gpsCount + glonassCount));
  epoch.StoreUint8Epo(EPO_FLAG6, 0);
  epoch.StoreUint8Epo(EPO_FLAG8, 0);
  reduce_gps_satellites();
  note_delivered_gps_satellites(epoch);
  lastSentTime = epoch.ReadDoubleEpo(EPO_TIME);
  Send_Obs(currentEpoch);
}

void JAVAD_Base::finish_satellites(EPO_DATA& epoch) {
  const double time = epochTime;
  const std::uint32_t entries = satelliteCount < MAX_SATS ? satelliteCount : MAX_SATS;
  // The three loss-of-lock rows written in place and marked stored together
  // at the end (the same as a StoreUint8Obs per value).
  double* const lli[kBands] = {epoch.ObsRow(OBS_LLI_CA), epoch.ObsRow(OBS_LLI_P1), epoch.ObsRow(OBS_LLI_P2)};
  std::uint32_t lli_slots = 0;
  const EPO_DATA::ItemRow p2_snr = epoch.Row(OBS_SNR_P2);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::int32_t k = slotOfEntry[i];
    if (k < 0 || k >= static_cast<std::int32_t>(MAX_SATS)) continue;
    const unsigned s = satelliteList[i];
    const unsigned m = satNumberOfSlot[k];
    // Satellite numbers beyond the table carry no pending marks.
    std::uint8_t* pending = m < kEpochSatNumbers ? lockLossBySatNumber[m] : nullptr;
    if (std::fabs(lastSeenTime[s] - time) > kGapLimit) restart_after_gap(i, s, pending);
    lastSeenTime[s] = time;
    std::uint8_t* const status = bandStatus[i];
    merge_pending_lock_loss(status, pending, kBands);
    lli[0][k] = status[0];
    lli[1][k] = status[1];
    lli[2][k] = status[2];
    lli_slots |= std::uint32_t{1} << k;
    raise_weak_p2_snr(epoch, p2_snr, k);
  }
  epoch.MarkStored(OBS_LLI_CA, lli_slots);
  epoch.MarkStored(OBS_LLI_P1, lli_slots);
  epoch.MarkStored(OBS_LLI_P2, lli_slots);
}

void JAVAD_Base::restart_after_gap(std::uint32_t entry, unsigned sat, std::uint8_t* pending) {
  // A satellite absent for more than 1800 s (or seen for the first time)
  // starts a new arc with loss of lock on every band. A band whose integer
  // phase was already unwrapped in this epoch keeps the state that unwrapping
  // left, so that the next epoch continues this epoch's phase; the others
  // restart.
  for (unsigned b = 0; b < kBands; ++b) {
    if (phaseStateTime[sat][b] != epochTime) {
      prevRawPhase[sat][b] = 0;
      phaseWraps[sat][b] = 0;
    }
    bandStatus[entry][b] |= kLockLost;
    if (pending != nullptr) pending[b] = 1;
  }
}

void JAVAD_Base::note_delivered_gps_satellites(const EPO_DATA& epoch) {
  std::memset(presentLastEpoch, 0, sizeof presentLastEpoch);
  const EPO_DATA::ItemRow sat_numbers = epoch.Row(OBS_SAT_NUMBER);
  const std::uint32_t slots = gpsCount + glonassCount;
  for (std::uint32_t k = 0; k < slots && k < MAX_SATS; ++k) {
    // The number read as a whole number is at most 37 exactly when the value
    // lies in [0, 38) (absent, negative and no number read as 255).
    const double n = sat_numbers.value(static_cast<int>(k));
    if (n >= 0.0 && n < kGpsSatNumberMax + 1) presentLastEpoch[static_cast<unsigned>(n)] = 1;
  }
}

void JAVAD_Base::discard_incomplete_epoch(std::uint32_t missing) {
  if (std::fabs(lastSentTime - currentEpoch->ReadDoubleEpo(EPO_TIME)) > kSameEpochTolerance) {
    report_incomplete_epoch(missing);
  }
  Free_Obs(currentEpoch);
}

void JAVAD_Base::report_incomplete_epoch(std::uint32_t missing) {
  char list[kMissingListSize];
  missing_records(missing, list, sizeof list);
  std::memset(presentLastEpoch, 1, sizeof presentLastEpoch);
  const mTime t(epochTime);
  const double r = kReportResolution;
  report_at(kLineIncompleteEpoch)
      .Print_Out(ST_ERROR, ERR_OBS_DATA, CST(kMsgIncompleteEpoch), t.get_day(r), t.get_month(r), t.get_year(r),
                 t.get_hour(r), t.get_min(r), t.get_secs(r), list);
}

void JAVAD_Base::reduce_gps_satellites() {
  EPO_DATA& epoch = *currentEpoch;
  auto in_use = [&](std::uint32_t k) { return k < gpsCount + glonassCount && gpsCount > kGpsLimit; };
  auto is_gps = [&](std::uint32_t k) {
    return epoch.ReadUint8Obs(OBS_SAT_NUMBER, static_cast<int>(k)) <= kGpsSatNumberMax;
  };
  auto p1 = [&](std::uint32_t k) { return epoch.ReadFloatObs(OBS_SNR_P1, static_cast<int>(k)); };
  auto remove = [&](std::uint32_t k) {
    epoch.RemoveEpoIndex(static_cast<int>(k));
    --gpsCount;
  };

  // Pass 1: weak satellites first.
  for (std::uint32_t k = 0; in_use(k); ++k) {
    if (is_gps(k) && p1(k) < kP1SnrWeak) remove(k);
  }
  // Pass 2: satellites that were not in the last delivered epoch go next.
  float min = kSnrCeiling;
  for (std::uint32_t k = 0; in_use(k); ++k) {
    const unsigned n = epoch.ReadUint8Obs(OBS_SAT_NUMBER, static_cast<int>(k));
    if (n > kGpsSatNumberMax) continue;  // not GPS
    if (presentLastEpoch[n] == 0) {
      remove(k);
    } else if (p1(k) < min) {
      min = std::trunc(p1(k));
    }
  }
  // Pass 3: the weakest of the rest, until 15 are left. A repetition that
  // removes nothing and finds no other minimum would repeat itself forever
  // (values above the ceiling, or not whole numbers); the epoch is then
  // delivered with the satellites it has.
  while (gpsCount > kGpsLimit) {
    float newmin = kSnrCeiling;
    bool removed = false;
    for (std::uint32_t k = 0; in_use(k); ++k) {
      if (!is_gps(k)) continue;
      const float p = p1(k);
      if (p == min) {
        remove(k);
        removed = true;
      } else if (p < newmin) {
        newmin = std::trunc(p);
      }
    }
    if (!removed && newmin == min) break;
    min = newmin;
  }
}

bool JAVAD_Base::EpochEnd() {
  CheckForSend();
  return true;
}

bool JAVAD_Base::EpochEndTime() {
  const double t = record_body().u4(0) * kMillisecond;
  if (t > kSecondsPerDay) {
    report_at(kLineEndTimeTooLarge)
        .Print_Out(ST_ERROR, ERR_TIME, CST(kMsgEndTimeTooLarge), t,
                   currentEntry != nullptr ? currentEntry->description : "End of Epoch Time");
    return false;
  }
  // At intervals below one second the epoch time (a double count of seconds
  // since the GPS origin) and the time of day of "::" differ in their last
  // bits for equal times: compare within half a millisecond.
  if (currentEpoch != nullptr &&
      std::fabs(greis::time_in_period(currentEpoch->ReadDoubleEpo(EPO_TIME), kSecondsPerDay) - t) > kEndTimeTolerance) {
    drop_epoch();
    return true;
  }
  CheckForSend();
  return true;
}
