// The GREIS decoder object: construction and destruction, the reset of all
// decoding state, and the start-up dialogue with the receiver. Epoch
// completion is in javad_epoch.cpp.
#include <cstring>

#include "decode/JAVAD_Base.h"
#include "platform/kernel/Error_Handler.h"

namespace {

using greis::kReportSource;

// Fixed line numbers handed to Error_Handler::Set through report_at; they do not follow the
// position of the calls in this file, so moving code does not change them.
constexpr int kLineInitStart = 616;
constexpr int kLineSpeedTooHigh = 625;
constexpr int kLineRateTried = 638;
constexpr int kLineRateSet = 645;
constexpr int kLineInitDoneWithSpeed = 668;
constexpr int kLineInitDone = 670;
constexpr int kLineInitFailedWithSpeed = 679;
constexpr int kLineInitFailed = 681;

constexpr int kMsgInitStart = 216;
constexpr int kMsgInitDoneWithSpeed = 228;
constexpr int kMsgSpeedTooHigh = 367;
constexpr int kMsgRateTried = 2000;
constexpr int kMsgRateSet = 2001;
constexpr int kMsgInitFailedWithSpeed = 2002;
constexpr int kMsgInitDone = 2027;
constexpr int kMsgInitFailed = 2028;

constexpr long kCommandSize = 256;
// The sum of the four bits that ASCII_Decode sets in infoState: model 1, id 2, board 4 and main 8.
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

Error_Handler& report_at(int line) { return Error_Handler::Set(kReportSource, line); }

}  // namespace

JAVAD_Base::JAVAD_Base(const char* name, Decoder::Decoder_Number decoder_number)
    : Object(name),
      Client_Server(name),
      String_Byte_Server(name, kCommandChannelSize, nullptr),
      Type_Code_Phase("Code_Phase"),
      GPS_GLONASS_Decoder(name, decoder_number, kCommandSize),
      GreisFramer(command_tabelle),
      infoState(0),
      requiredMask(0xFFFFFFFFu),
      msJump(0),
      dayStart(0),
      lastDate(0),
      lastDateStart(0),
      prevTimeOfDay(0.0),
      sampleInterval(0.0),
      lastSentTime(0.0),
      receivedMask(0),
      epochDayStart(0),
      epochTime(0.0),
      gpsCount(0),
      glonassCount(0),
      satelliteCount(0),
      currentEpoch(nullptr),
      commandCounter(0),
      boardVersion{},
      mainVersion{},
      snrFormsReceived(0),
      lengthenedNoticed(0),
      glonassAlmanacConversions{},
      almanacPeriodDay(kNoAlmanacDay),
      almanacPeriod(0) {
  std::memset(presentLastEpoch, 1, sizeof presentLastEpoch);
  std::memset(receiveBuffer, 0, sizeof receiveBuffer);
  for (auto& entry : slotOfEntry) entry = -1;
  command_tabelle_init();
  // Needs currentEpoch to be null already, because Init_Data passes a non-null epoch to Free_Obs.
  Init_Data();
}

JAVAD_Base::~JAVAD_Base() {
  Stop();
  Init_Data();
}

// Drops everything tied to the current stream, but keeps lastDate and lastDateStart: they only
// cache a date conversion, so the next "RD" with the same date restores dayStart without computing
// it again. With dayStart at 0, ReceiverTime opens no epoch until that record arrives.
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
  snrFormsReceived = 0;
  gpsCount = 0;
  glonassCount = 0;
  satelliteCount = 0;
  currentEntry = nullptr;
  // An epoch still open is given back without being sent. The pointer must then become null, or
  // open_epoch would free the same epoch again.
  if (currentEpoch != nullptr) Free_Obs(currentEpoch);
  currentEpoch = nullptr;
}

bool JAVAD_Base::Init(Byte_Server& source, unsigned int speed) {
  // ASCII_Decode stores an identification text only while its bit is clear, so old bits would keep
  // the previous receiver's texts and end the wait at once.
  infoState = 0;
  // set_firmware_part joins both parts at each version reply; without this reset the first reply
  // would be paired with the other part of an earlier receiver.
  boardVersion[0] = '\0';
  mainVersion[0] = '\0';
  const bool file_player = source.IsInheritedFrom(Simulator_File_Server::ClassName());
  if (!file_player) PrintValue("\n\n");
  const unsigned long rate = init_rate(speed, file_player);
  bool identified = false;
  // A file player cannot answer commands, so the loop is skipped for it and the result stays
  // false. Bits gained in the first attempt stay set for the second, which needs only the missing
  // replies.
  for (int attempt = 0; attempt < kInitAttempts && !identified && !file_player; ++attempt) {
    if (rate != 0 && !set_line_rate(rate)) return false;
    switch_output_off();
    identified = await_identification(rate);
  }
  report_init_result(identified, rate, file_player);
  return identified;
}

unsigned long JAVAD_Base::init_rate(unsigned long speed, bool file_player) {
  if (speed == 0 || file_player) return speed;
  report_at(kLineInitStart).Print_Out(ST_INFO, ERR_NONE, CST(kMsgInitStart), GetName());
  const unsigned long fastest = COM_SPEED[MAX_COM_SPEED - 1];
  // Relies on COM_SPEED ascending, with the fastest rate last. A rate below that passes unchanged
  // even if the table does not contain it.
  if (speed <= fastest) return speed;
  report_at(kLineSpeedTooHigh)
      .Print_Out(ST_CRITICAL, ERR_LIMITS, CST(kMsgSpeedTooHigh), static_cast<unsigned>(speed), GetName(),
                 static_cast<unsigned>(fastest));
  return fastest;
}

// Sends the rate command once at each rate the port accepts, since only the one the receiver
// listens on gets through. The host side moves to the wanted rate last, because the loop leaves it
// at another table rate.
bool JAVAD_Base::set_line_rate(unsigned long rate) {
  // The receiver gets the rate command at every table rate, whatever rate it
  // listens on now.
  for (int i = 0; i < MAX_COM_SPEED; ++i) {
    const unsigned long r = COM_SPEED[i];
    if (!Command_Server::Set_Speed(r)) continue;
    report_at(kLineRateTried).Print_Out(ST_INFO, ERR_NONE, CST(kMsgRateTried), i, r);
    Sleep(kRateSwitchWaitMs, 0);
    // Ends whatever the receiver collected as garbage at a wrong rate, so that the command starts
    // on a fresh line.
    Put('\n');
    Work();
    if (!SendString("set,cur/term/rate,%lu", rate)) return false;
    // The wait depends on r, the rate the command is sent at, not on the target: at 9600 it is 41
    // + 100 = 141 ms. A slow line needs longer before the next Set_Speed.
    Sleep(kRateSettleBitMs / r + kRateSettleFixedMs, 0);
  }
  if (!Command_Server::Set_Speed(rate)) return false;
  report_at(kLineRateSet).Print_Out(ST_INFO, ERR_NONE, CST(kMsgRateSet), static_cast<unsigned>(rate));
  return true;
}

void JAVAD_Base::switch_output_off() {
  PutStr("\ndm\n");
  Work();
  Sleep(kOutputOffWaitMs, 0);
}

// Only sleeps and polls; ASCII_Decode sets the bits as replies are decoded. At 9600 a poll waits
// 100000 / 9600 = 10 ms, so a request gets 40 polls or 400 ms, and five requests about 2 s.
bool JAVAD_Base::await_identification(unsigned long rate) {
  const unsigned long wait = rate != 0 ? kInfoWaitBitMs / rate : kFileWaitMs;
  for (int request = 0; request < kInfoRequests; ++request) {
    Get_Info();
    for (int w = 0; w < kInfoWaits; ++w) {
      Sleep(wait, 0);
      if (infoState == kAllInfo) return true;
    }
  }
  return false;
}

void JAVAD_Base::report_init_result(bool identified, unsigned long rate, bool file_player) {
  if (!identified) {
    if (rate != 0) {
      report_at(kLineInitFailedWithSpeed)
          .Print_Out(ST_CRITICAL, ERR_LIMITS, CST(kMsgInitFailedWithSpeed), GetName(), static_cast<unsigned>(rate));
    } else if (!file_player) {
      // A file player without a rate gets no message here, as no dialogue was tried with it.
      report_at(kLineInitFailed).Print_Out(ST_CRITICAL, ERR_LIMITS, CST(kMsgInitFailed), GetName());
    }
  } else if (rate != 0) {
    report_at(kLineInitDoneWithSpeed)
        .Print_Out(ST_INFO, ERR_NONE, CST(kMsgInitDoneWithSpeed), GetName(), static_cast<unsigned>(rate));
  } else {
    report_at(kLineInitDone).Print_Out(ST_INFO, ERR_NONE, CST(kMsgInitDone), GetName());
  }
}
