// A JAVAD decoder for the tests, the fuzz target and the benchmarks: built as
// the most derived class (it builds the shared bases, as JAVAD does), with the
// state the tests read and set made public.
#pragma once

#include "decode/JAVAD.h"

namespace greis_test {

class TestJavad : public JAVAD {
 public:
  TestJavad()
      : Object(JAVAD::Name),
        Client_Server(JAVAD::Name),
        String_Byte_Server(JAVAD::Name, 4096, nullptr),
        Type_Code_Phase(JAVAD::Name, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 100),
        JAVAD() {}
  using Decoder::gps_utc;
  using Decoder::gps_utc_next;
  using JAVAD_Base::bandStatus;
  using JAVAD_Base::caRange;
  using JAVAD_Base::currentEpoch;
  using JAVAD_Base::dayStart;
  using JAVAD_Base::epochDayStart;
  using JAVAD_Base::epochTime;
  using JAVAD_Base::glonassCount;
  using JAVAD_Base::gpsCount;
  using JAVAD_Base::Init_Data;
  using JAVAD_Base::lastCaRange;
  using JAVAD_Base::lastSeenTime;
  using JAVAD_Base::lastTrackingTime;
  using JAVAD_Base::lockLossBySatNumber;
  using JAVAD_Base::msJump;
  using JAVAD_Base::number;
  using JAVAD_Base::parseState;
  using JAVAD_Base::phaseStateTime;
  using JAVAD_Base::phaseWraps;
  using JAVAD_Base::prevRawPhase;
  using JAVAD_Base::prevTimeOfDay;
  using JAVAD_Base::receivedMask;
  using JAVAD_Base::requiredMask;
  using JAVAD_Base::satelliteCount;
  using JAVAD_Base::satelliteList;
  using JAVAD_Base::satNumberOfSlot;
  using JAVAD_Base::slotOfEntry;
};

}  // namespace greis_test
