// The receiver variants JAVAD and JAVAD_9600.
#include "decode/JAVAD.h"

#include <algorithm>
#include <new>

namespace {

// Records an epoch must have: date, time, C/A, L1 P and L2 P code and phase,
// C/A signal-to-noise and tracking time.
constexpr std::uint32_t kRequiredRecords = 0x91C73;
constexpr unsigned long kMinInterval = 100;
constexpr unsigned long kSlowLineWaitMs = 50;
constexpr double kDateIntervalFactor = 5.0;
constexpr double kDateIntervalFloor = 10.0;  // s

// The date comes five times as slowly as the epochs below 2 s, otherwise
// every 10 s, or at the epoch interval when that is longer.
double date_interval(double sample_interval) {
  return std::min(kDateIntervalFactor * sample_interval, std::max(kDateIntervalFloor, sample_interval));
}

}  // namespace

const char* const JAVAD::Name = "JAVAD";
const char* const JAVAD_9600::Name = "JAVAD_9600";

JAVAD::JAVAD()
    : Object(Name),
      Client_Server(Name),
      String_Byte_Server(Name, kCommandChannelSize, nullptr),
      // code and phase on all three bands, GPS and GLONASS; no Doppler, RTCM or met data
      Type_Code_Phase(Name, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, kMinInterval),
      JAVAD_Base(Name, Decoder::DECODER_JAVAD) {
  requiredMask = kRequiredRecords;
}

JAVAD::~JAVAD() = default;

JAVAD* JAVAD::Construct() { return new (std::nothrow) JAVAD(); }

bool JAVAD::IsInheritedFrom(const char* name) const {
  if (is_class_name(name, Name)) return true;
  return JAVAD_Base::IsInheritedFrom(name);
}

bool JAVAD::Get_Data() {
  if (sampleInterval == 0.0) return false;
  SendString("dm,,/msg/jps");
  SendString(
      "em,,/msg/jps/{RT,RD:%.1f,SI,NN,rc,r1,r2,pc,p1,p2,DC,D1,D2,EC,E2,EL,AZ,PO,TC,ET,JP:3600,MF:3600,PM:3600,UO,IO,"
      "GE,NE,GA,NA}:%.1f",
      date_interval(sampleInterval), sampleInterval);
  return true;
}

JAVAD_9600::JAVAD_9600()
    : Object(Name),
      Client_Server(Name),
      String_Byte_Server(Name, kCommandChannelSize, nullptr),
      // code and phase on all three bands, GPS and GLONASS; no Doppler, RTCM or met data
      Type_Code_Phase(Name, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, kMinInterval),
      JAVAD_Base(Name, Decoder::DECODER_JAVAD_9600) {
  requiredMask = kRequiredRecords;
}

JAVAD_9600::~JAVAD_9600() = default;

JAVAD_9600* JAVAD_9600::Construct() { return new (std::nothrow) JAVAD_9600(); }

bool JAVAD_9600::IsInheritedFrom(const char* name) const {
  if (is_class_name(name, Name)) return true;
  return JAVAD_Base::IsInheritedFrom(name);
}

bool JAVAD_9600::Get_Data() {
  if (sampleInterval == 0.0) return false;
  Sleep(kSlowLineWaitMs, 0);
  SendString("dm,,/msg/jps");
  SendString(
      "em,,/msg/jps/{RT,RD:%.1f,SI,NN,rc,r1,r2,pc,p1,p2,EC,E2,TC,ET,JP:3600,MF:3600,PM:3600,UO,IO,GE,NE,GA,NA}:%.1f",
      date_interval(sampleInterval), sampleInterval);
  return true;
}
