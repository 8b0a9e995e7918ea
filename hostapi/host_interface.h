// What a host includes to load and drive the module: the plug-in interfaces,
// the settings record, the host target and the block message. Nothing of the
// decoder's inside is needed here; the kernel classes that appear (byte
// source, byte sink, decoder) are used by pointer only.
//
// Loading, as a host does it:
//   void* module = dlopen(".../libgreis_javad.so", RTLD_NOW);
//   auto load = reinterpret_cast<LoadAppFunction>(dlsym(module, "LoadApp"));
//   load(host);                      // host->GetInterface(ID_INTERFACE_MANAGER)
//                                    // answers a QzInterMan; the factory is
//                                    // registered with it under 794
//   QzDecoderFactory* factory = ...; // the object RegisterObject received
//   QzRawDecoder* raw = factory->CreateRawDecoder(0, 0);
//                                    // (the full variant: the module's
//                                    // create_full_raw_decoder(host))
//   raw->Open(&settings) / raw->OpenWithParameters(...);
//   raw->Attach(target);             // blocks now arrive at target->GetWindow()
//   ...
//   raw->Close(); raw->Release(); factory->Release(); dlclose(module);
//
// Sources: Open and OpenWithParameters make the decoder the source's byte
// client; a client the source had before is destroyed (OpenWithParameters
// keeps a login client). Open starts the source (its Work); after
// OpenWithParameters the host starts it. Replay of a recorded file
// (Simulator_File_Server) is paced by the host through the raw decoder's
// SynchronReceiverSimulator part: the file runs up to the time given to
// OnReleaseTime and pauses at the first epoch at or after it. A host that
// wants every epoch from the first one disables the file server before Open
// and releases time after Attach.
//
// Threads: the raw decoder's hidden window (and so its ephemeris timer)
// belongs to the thread that called CreateRawDecoder; that thread must pump
// its messages. Blocks are posted to the target's window and are consumed on
// the thread that pumps it.
#pragma once

#include "hostapi/ADataBlock.h"
#include "hostapi/host_target.h"
#include "platform/window/cstring.h"
#include "platform/window/win_types.h"

#include <cstdint>

class Byte_Server;
class Byte_Client;
class Decoder;

constexpr int ID_INTERFACE_MANAGER = 102;
constexpr int ID_JAVAD_COMPACT_FACTORY = 794;

// Receiver model codes.
constexpr int RECEIVER_MODEL_LEGACY = 230;
constexpr int RECEIVER_MODEL_REGENCY = 231;
constexpr int RECEIVER_MODEL_ODYSSEY = 232;

// Buffer a host passes to GetFirmwareVersion / GetSerialNumber: the texts are
// at most 64 characters.
constexpr int kIdentityTextSize = 65;

class QzUnknown {
 public:
  virtual void* GetInterface(int id) = 0;
  virtual int Release() = 0;

 protected:
  virtual ~QzUnknown() = default;
};

// The host's interface manager (interface 102 of the host object).
class QzInterMan : public QzUnknown {
 public:
  virtual int RegisterObject(int id, QzUnknown* object) = 0;
  virtual int UnregisterObject(int id, QzUnknown* object) = 0;
};

// The host's record of decoder settings.
struct DecoderSettings {
  explicit DecoderSettings(std::uint8_t first_flag = 0) : flag(first_flag) {}

  std::uint8_t flag = 0;
  std::uint8_t option = 0;
  std::uint32_t values[5] = {0, 0, 0, 0, 0};
  Byte_Client* sink = nullptr;    // receives the decoder's receiver commands
  Byte_Server* source = nullptr;  // receiver port or recorded file
  CString name;
  int decoder_number = -1;  // written back by Open
  int model_code = -1;      // -1: ask the user; written back by Open
  std::uint8_t single_frequency = 0;
  CString text;
  std::uint32_t extra = 0;
};

class QzDecoder {
 public:
  virtual int Release() = 0;
  virtual bool Open(DecoderSettings* settings) = 0;
  virtual const char* GetName() = 0;
  virtual bool CreateNotifyWindow(QzUnknown* host) = 0;
  virtual Decoder* Attach(QzHostTarget* target) = 0;

 protected:
  virtual ~QzDecoder() = default;
};

class QzRawDecoder : public QzDecoder {
 public:
  virtual bool SetPorts(Byte_Server* source, Byte_Client* sink, DecoderSettings* settings, int unused) = 0;
  virtual void Close() = 0;
  virtual CString GetSettingsName() = 0;
  virtual int GetTypeCode() = 0;
  virtual bool RequestParameters() = 0;
  virtual bool StartDecoding(int value) = 0;
  virtual bool StopDecoding() = 0;
  virtual bool IsDecoding() = 0;
  virtual void RequestEphemeris(int unused) = 0;
  virtual bool RequestAlmanac(int unused) = 0;
  virtual bool RequestUtcIono() = 0;
  virtual void Extension16() = 0;
  virtual CString GetManufacturer() = 0;
  virtual CString GetDescription() = 0;
  virtual bool Restart(int unused) = 0;
  virtual void OpenWithParameters(Byte_Server* source, Byte_Client* sink, int decoder_number, int model_code,
                                  bool single_frequency, CString unused) = 0;
  virtual int GetObsTypeCount(int kind) = 0;
  virtual int GetObsType(int index) = 0;
  virtual int GetChannelCount() = 0;
  // buffer: at least kIdentityTextSize bytes.
  virtual int GetFirmwareVersion(char* buffer) = 0;
  virtual int GetSerialNumber(char* buffer) = 0;
  virtual int SetSampleInterval(double seconds) = 0;
  virtual int SetElevationMask(int mask, int unused) = 0;
  virtual int QueryOption(int value) = 0;
  virtual int EnableSatellite(int satellite, int b) = 0;
  virtual int DisableSatellite(int satellite) = 0;
  virtual void EnableWaas(bool on) = 0;
  virtual bool RequestIonoUtc() = 0;
  virtual Decoder* GetDecoder() = 0;
  virtual Decoder* GetDecoderObject() = 0;
  virtual int Extension35(int) { return 0; }
  virtual int Extension36(int, int) { return 0; }
  virtual int Extension37(int first, int) { return first; }
  virtual int Extension38(int first, int) { return first; }
  virtual double Extension39(int, int) { return 0.0; }
  virtual int Extension40(int) { return 0; }
  virtual void Extension41(int) {}
  virtual bool ConfigureMetInterface(CString, CString, int, unsigned long, std::uint8_t, std::uint8_t, std::uint8_t) {
    return false;
  }
  virtual void ConfigureTracking(int, int, int, int, int) {}
  virtual void SetPhaseSmoothing(bool) {}
  virtual void SetClockSteering(bool) {}
  virtual void SetCodeSmoothing(bool) {}
  virtual bool QueryDualFrequency() { return false; }
  virtual void SelectDualFrequency(bool) {}
};

class QzDecoderFactory : public QzUnknown {
 public:
  virtual QzRawDecoder* CreateDecoder(int first, int second, int third) = 0;
  virtual QzRawDecoder* CreateRawDecoder(int first, int second) = 0;
  virtual const char* GetName() = 0;
};

class QzJavadCompactFactory : public QzDecoderFactory {};

// The module's one exported function: registers the factory with the host's
// interface manager. 0 on success, -1 when the host has no interface manager.
extern "C" int LoadApp(QzUnknown* host);
using LoadAppFunction = int (*)(QzUnknown* host);

// The full raw decoder, which the factory does not offer (it makes the
// compact one): a new one, its hidden window created for host as the factory
// does; nullptr when the module's start-up failed. Found with dlsym under
// kCreateFullRawDecoderName; the host releases it with Release().
extern "C" QzRawDecoder* create_full_raw_decoder(QzUnknown* host);
using CreateFullRawDecoderFunction = QzRawDecoder* (*)(QzUnknown* host);
constexpr const char* kCreateFullRawDecoderName = "create_full_raw_decoder";
