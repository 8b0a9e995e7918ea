// A raw decoder interface with fixed answers, for testing clients without a
// decoder behind them. The observation types and the dual-frequency answer
// can be set; everything else answers its interface default.
#pragma once

#include "hostapi/host_interface.h"

#include <vector>

namespace greis_test {

// The fields are public and read afresh on each call, so a test can change an answer while a
// client holds the pointer. Calls leave no decoding state behind: StartDecoding returns true, yet
// IsDecoding still returns false.
class StubRawDecoder : public QzRawDecoder {
 public:
  std::vector<int> obs_types{0, 1, 2};
  bool dual_frequency = false;
  // Stays -1 until the first call; a later call overwrites the earlier kind.
  int type_count_kind = -1;  // the kind GetObsTypeCount was last asked for

  int GetObsTypeCount(int kind) override {
    type_count_kind = kind;
    // The count is the same whatever kind was asked for.
    return static_cast<int>(obs_types.size());
  }
  int GetObsType(int index) override {
    // The range check runs before the cast, which would turn a negative index into a huge one.
    // With the default list, index 1 gives 1, while -1 and 3 give 2, the same answer as index 2.
    return index >= 0 && index < static_cast<int>(obs_types.size()) ? obs_types[static_cast<std::size_t>(index)] : 2;
  }
  bool QueryDualFrequency() override { return dual_frequency; }

  // Deletes nothing, so the object stays with whoever created it and its fields can still be read
  // afterwards.
  int Release() override { return 0; }
  bool Open(DecoderSettings*) override { return true; }
  const char* GetName() override { return "stub"; }
  bool CreateNotifyWindow(QzUnknown*) override { return false; }
  Decoder* Attach(QzHostTarget*) override { return nullptr; }
  bool SetPorts(Byte_Server*, Byte_Client*, DecoderSettings*, int) override { return true; }
  void Close() override {}
  CString GetSettingsName() override { return CString(); }
  int GetTypeCode() override { return 0; }
  bool RequestParameters() override { return false; }
  bool StartDecoding(int) override { return true; }
  bool StopDecoding() override { return true; }
  bool IsDecoding() override { return false; }
  void RequestEphemeris(int) override {}
  bool RequestAlmanac(int) override { return false; }
  bool RequestUtcIono() override { return false; }
  void Extension16() override {}
  CString GetManufacturer() override { return CString(); }
  CString GetDescription() override { return CString(); }
  bool Restart(int) override { return true; }
  void OpenWithParameters(Byte_Server*, Byte_Client*, int, int, bool, CString) override {}
  int GetChannelCount() override { return 24; }
  int GetFirmwareVersion(char* buffer) override {
    // Writes just the terminator, so one char of room is enough; a null buffer is skipped and the
    // result is still 1.
    if (buffer) buffer[0] = '\0';
    return 1;
  }
  int GetSerialNumber(char* buffer) override {
    if (buffer) buffer[0] = '\0';
    return 1;
  }
  int SetSampleInterval(double) override { return 1; }
  int SetElevationMask(int, int) override { return 1; }
  int QueryOption(int) override { return 1; }
  int EnableSatellite(int, int) override { return 1; }
  int DisableSatellite(int) override { return 1; }
  void EnableWaas(bool) override {}
  bool RequestIonoUtc() override { return false; }
  Decoder* GetDecoder() override { return nullptr; }
  Decoder* GetDecoderObject() override { return nullptr; }
};

}  // namespace greis_test
