// The GREIS decoder object: construction and destruction, the reset of all
// decoding state, the start-up dialogue with the receiver, and epoch
// completion (loss-of-lock merging, the gap rule, the P2 signal-to-noise rule,
// the reduction to 15 GPS satellites, delivery or the list of missing records).
#include <cmath>
#include <cstring>

#include "decode/JAVAD_Base.h"
#include "decode/time_in_period.h"
#include "platform/kernel/Error_Handler.h"
#include "platform/kernel/mTime.h"

namespace {

using greis::kReportSource;

constexpr int kLineInitStart = 616;
constexpr int kLineSpeedTooHigh = 625;
constexpr int kLineRateTried = 638;
constexpr int kLineRateSet = 645;
constexpr int kLineInitDoneWithSpeed = 668;
constexpr int kLineInitDone = 670;
constexpr int kLineInitFailedWithSpeed = 679;
constexpr int kLineInitFailed = 681;
constexpr int kLineIncompleteEpoch = 1247;
constexpr int kLineEndTimeTooLarge = 2422;

constexpr int kMsgInitStart = 216;
constexpr int kMsgInitDoneWithSpeed = 228;
constexpr int kMsgSpeedTooHigh = 367;
constexpr int kMsgRateTried = 2000;
constexpr int kMsgRateSet = 2001;
constexpr int kMsgInitFailedWithSpeed = 2002;
constexpr int kMsgIncompleteEpoch = 2008;
constexpr int kMsgEndTimeTooLarge = 2012;
constexpr int kMsgInitDone = 2027;
constexpr int kMsgInitFailed = 2028;

constexpr long kCommandSize = 256;
constexpr std::uint32_t kAllInfo = 15;
constexpr std::uint32_t kStartRawPhase = 0x80000000u;

constexpr int kInitAttempts = 2;
constexpr int kInfoRequests = 5;
constexpr int kInfoWaits = 40;
constexpr unsigned long kFileWaitMs = 10;  // wait per poll without a line rate
constexpr unsigned long kInfoWaitBitMs = 100000;
constexpr unsigned long kRateSwitchWaitMs = 10;
constexpr unsigned long kRateSettleBitMs = 400000;
constexpr unsigned long kRateSettleFixedMs = 100;
constexpr unsigned long kOutputOffWaitMs = 5;

constexpr double kGapLimit = 1800.0;          // s; a longer absence restarts the satellite's phase state
constexpr double kSameEpochTolerance = 0.01;  // s; an incomplete repeat of the last epoch is not reported
constexpr double kEndTimeTolerance = 0.0005;  // s; "::" names the epoch's time of day within this
constexpr double kSecondsPerDay = 86400.0;
constexpr std::uint32_t kGpsLimit = 15;
constexpr unsigned kGpsSatNumberMax = 37;
constexpr int kP2SnrLow = 15;
constexpr int kP2SnrHigh = 30;
constexpr float kP2SnrRaised = 31.0f;
constexpr float kP1SnrWeak = 30.0f;
constexpr float kSnrCeiling = 55.0f;

Error_Handler& report_at(int line) { return Error_Handler::Set(kReportSource, line); }

}  // namespace

JAVAD_Base::JAVAD_Base(const char* name, Decoder::Decoder_Number number)
    : Object(name),
      Client_Server(name),
      String_Byte_Server(name, kCommandChannelSize, nullptr),
      Type_Code_Phase("Code_Phase"),
      GPS_GLONASS_Decoder(name, number, kCommandSize),
      infoState(0),
      requiredMask(0xFFFFFFFFu),
      currentEntry(nullptr),
      recordLength(0),
      dataSetCount(0),
      msJump(0),
      dayStart(0),
      prevTimeOfDay(0.0),
      sampleInterval(0.0),
      lastSentTime(0.0),
      receivedMask(0),
      parseState(SEEK_LINE),
      epochDayStart(0),
      epochTime(0.0),
      gpsCount(0),
      glonassCount(0),
      satelliteCount(0),
      currentEpoch(nullptr),
      commandCounter(0),
      boardVersion{},
      mainVersion{} {
  std::memset(presentLastEpoch, 1, sizeof presentLastEpoch);
  std::memset(receiveBuffer, 0, sizeof receiveBuffer);
  for (auto& entry : slotOfEntry) entry = -1;
  command_tabelle_init();
  Init_Data();
}

JAVAD_Base::~JAVAD_Base() {
  Stop();
  Init_Data();
}

void JAVAD_Base::Init_Data() {
  std::memset(lastTrackingTime, 0, sizeof lastTrackingTime);
  std::memset(satelliteList, 0, sizeof satelliteList);
  std::memset(bandStatus, 0, sizeof bandStatus);
  std::memset(lockLossBySatNumber, 0, sizeof lockLossBySatNumber);
  std::memset(satNumberOfSlot, 0, sizeof satNumberOfSlot);
  for (double& r : caRange) r = 0.0;
  for (double& r : lastCaRange) r = 0.0;
  lastCaCount = 0;
  for (double& t : lastSeenTime) t = 0.0;
  std::memset(phaseWraps, 0, sizeof phaseWraps);
  for (auto& sat : prevRawPhase) {
    for (auto& band : sat) band = kStartRawPhase;
  }
  for (auto& sat : phaseStateTime) {
    for (auto& band : sat) band = -1.0;
  }
  epochTime = 0.0;
  prevTimeOfDay = 0.0;
  sampleInterval = 0.0;
  parseState = SEEK_LINE;
  recordLength = 0;
  epochDayStart = 0;
  dayStart = 0;
  receivedMask = 0;
  gpsCount = 0;
  glonassCount = 0;
  satelliteCount = 0;
  currentEntry = nullptr;
  if (currentEpoch != nullptr) Free_Obs(currentEpoch);
  currentEpoch = nullptr;
}

bool JAVAD_Base::Init(Byte_Server& source, unsigned int speed) {
  infoState = 0;
  boardVersion[0] = '\0';
  mainVersion[0] = '\0';
  const bool file_player = source.IsInheritedFrom(Simulator_File_Server::ClassName());
  if (!file_player) PrintValue("\n\n");

  unsigned long rate = speed;
  if (rate != 0 && !file_player) {
    report_at(kLineInitStart).Print_Out(ST_INFO, ERR_NONE, CST(kMsgInitStart), GetName());
    const unsigned long fastest = COM_SPEED[MAX_COM_SPEED - 1];
    if (rate > fastest) {
      report_at(kLineSpeedTooHigh)
          .Print_Out(ST_CRITICAL, ERR_LIMITS, CST(kMsgSpeedTooHigh), static_cast<unsigned>(rate), GetName(),
                     static_cast<unsigned>(fastest));
      rate = fastest;
    }
  }

  bool identified = false;
  for (int attempt = 0; attempt < kInitAttempts && !identified && !file_player; ++attempt) {
    if (rate != 0) {
      // The receiver gets the rate command at every table rate, whatever rate
      // it listens on now.
      for (int i = 0; i < MAX_COM_SPEED; ++i) {
        const unsigned long r = COM_SPEED[i];
        if (!Command_Server::Set_Speed(r)) continue;
        report_at(kLineRateTried).Print_Out(ST_INFO, ERR_NONE, CST(kMsgRateTried), i, r);
        Sleep(kRateSwitchWaitMs, 0);
        Put('\n');
        Work();
        if (!SendString("set,cur/term/rate,%lu", rate)) return false;
        Sleep(kRateSettleBitMs / r + kRateSettleFixedMs, 0);
      }
      if (!Command_Server::Set_Speed(rate)) return false;
      report_at(kLineRateSet).Print_Out(ST_INFO, ERR_NONE, CST(kMsgRateSet), static_cast<unsigned>(rate));
    }
    PutStr("\ndm\n");
    Work();
    Sleep(kOutputOffWaitMs, 0);
    const unsigned long wait = rate != 0 ? kInfoWaitBitMs / rate : kFileWaitMs;
    for (int request = 0; request < kInfoRequests && !identified; ++request) {
      Get_Info();
      for (int w = 0; w < kInfoWaits; ++w) {
        Sleep(wait, 0);
        if (infoState == kAllInfo) {
          identified = true;
          break;
        }
      }
    }
  }

  if (!identified) {
    if (rate != 0) {
      report_at(kLineInitFailedWithSpeed)
          .Print_Out(ST_CRITICAL, ERR_LIMITS, CST(kMsgInitFailedWithSpeed), GetName(), static_cast<unsigned>(rate));
    } else if (!file_player) {
      report_at(kLineInitFailed).Print_Out(ST_CRITICAL, ERR_LIMITS, CST(kMsgInitFailed), GetName());
    }
    return false;
  }
  if (rate != 0) {
    report_at(kLineInitDoneWithSpeed)
        .Print_Out(ST_INFO, ERR_NONE, CST(kMsgInitDoneWithSpeed), GetName(), static_cast<unsigned>(rate));
  } else {
    report_at(kLineInitDone).Print_Out(ST_INFO, ERR_NONE, CST(kMsgInitDone), GetName());
  }
  return true;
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

void JAVAD_Base::report_incomplete_epoch(std::uint32_t missing) {
  char list[512];
  missing_records(missing, list, sizeof list);
  std::memset(presentLastEpoch, 1, sizeof presentLastEpoch);
  const mTime t(epochTime);
  report_at(kLineIncompleteEpoch)
      .Print_Out(ST_ERROR, ERR_OBS_DATA, CST(kMsgIncompleteEpoch), t.get_day(0.001), t.get_month(0.001),
                 t.get_year(0.001), t.get_hour(0.001), t.get_min(0.001), t.get_secs(0.001), list);
}

void JAVAD_Base::CheckForSend() {
  if (currentEpoch == nullptr) return;
  const std::uint32_t missing = requiredMask & ~receivedMask;
  if (missing == 0) {
    EPO_DATA& epoch = *currentEpoch;
    const double time = epochTime;
    const std::uint32_t entries = satelliteCount < MAX_SATS ? satelliteCount : MAX_SATS;
    {
    EPO_RowFill lli_ca(epoch, OBS_LLI_CA), lli_p1(epoch, OBS_LLI_P1), lli_p2(epoch, OBS_LLI_P2);
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::int32_t k = slotOfEntry[i];
      if (k < 0 || k >= static_cast<std::int32_t>(MAX_SATS)) continue;
      const unsigned s = satelliteList[i];
      const unsigned m = satNumberOfSlot[k];
      // Satellite numbers beyond the table carry no pending marks.
      std::uint8_t* pending = m < kEpochSatNumbers ? lockLossBySatNumber[m] : nullptr;

      // Gap rule: a satellite absent for more than 1800 s (or seen for the
      // first time) starts a new arc with loss of lock on every band. A band
      // whose integer phase was already unwrapped in this epoch keeps the
      // state that unwrapping left, so that the next epoch continues this
      // epoch's phase; the others restart.
      if (std::fabs(lastSeenTime[s] - time) > kGapLimit) {
        for (unsigned b = 0; b < kBands; ++b) {
          if (phaseStateTime[s][b] != time) {
            prevRawPhase[s][b] = 0;
            phaseWraps[s][b] = 0;
          }
          bandStatus[i][b] |= 1;
          if (pending != nullptr) pending[b] = 1;
        }
      }
      lastSeenTime[s] = time;

      // Loss-of-lock marks since the last completed epoch; a mark on a band
      // without a value in this epoch waits for the next epoch with one.
      std::uint8_t* const status = bandStatus[i];
      if (pending != nullptr && (pending[0] | pending[1] | pending[2]) != 0) {
        for (unsigned b = 0; b < kBands; ++b) {
          if (pending[b] != 0 && status[b] != 255) {
            status[b] |= 1;
            pending[b] = 0;
          }
        }
      }
      lli_ca.set(static_cast<int>(k), status[0]);
      lli_p1.set(static_cast<int>(k), status[1]);
      lli_p2.set(static_cast<int>(k), status[2]);

      const int v = epoch.ReadUint8Obs(OBS_SNR_P2, k);
      if (v >= kP2SnrLow && v < kP2SnrHigh) epoch.StoreFloatObs(OBS_SNR_P2, kP2SnrRaised, k);
    }
    }

    epoch.StoreUint8Epo(EPO_NUM_SATS, static_cast<std::uint8_t>(gpsCount + glonassCount));
    epoch.StoreUint8Epo(EPO_FLAG6, 0);
    epoch.StoreUint8Epo(EPO_FLAG8, 0);

    reduce_gps_satellites();

    std::memset(presentLastEpoch, 0, sizeof presentLastEpoch);
    for (std::uint32_t k = 0; k < gpsCount + glonassCount && k < MAX_SATS; ++k) {
      const unsigned n = epoch.ReadUint8Obs(OBS_SAT_NUMBER, static_cast<int>(k));
      if (n <= kGpsSatNumberMax) presentLastEpoch[n] = 1;
    }
    lastSentTime = epoch.ReadDoubleEpo(EPO_TIME);
    Send_Obs(currentEpoch);
  } else {
    if (std::fabs(lastSentTime - currentEpoch->ReadDoubleEpo(EPO_TIME)) > kSameEpochTolerance) {
      report_incomplete_epoch(missing);
    }
    Free_Obs(currentEpoch);
  }
  receivedMask &= ~static_cast<std::uint32_t>(reset_epoch);
  currentEpoch = nullptr;
}

bool JAVAD_Base::EpochEnd() {
  CheckForSend();
  return true;
}

bool JAVAD_Base::EpochEndTime() {
  const double t = record_body().u4(0) * 0.001;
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
