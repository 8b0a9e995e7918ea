// CRawDecoder: what the host drives. Owns one GREIS decoder, attaches it to
// the host's byte source and sink, creates one client per kind of decoded
// data, and paces the replay of a recorded file by the epochs it hands on.
//
// Life: created (decoder exists) -> Open / OpenWithParameters -> Attach ->
// requests, StartDecoding / StopDecoding, Restart -> Close (decoder, clients
// and send server gone) -> Release. Close must come before Release.
#pragma once

#include "hostapi/host_interface.h"
#include "platform/kernel/SynchronReceiverSimulator.h"
#include "platform/window/cstring.h"

#include <atomic>

class JAVAD_Base;
class ByteServerSend;
class AlmClient;
class EphClient;
class EphGloClient;
class ObsClient;
class UTCClient;
class VoltageClient;
class IonoClient;
class PosClient;
class WAASClient;
class MetClient;

constexpr int kRawDecoderTypeCode = 1027;
constexpr long kSendServerCapacity = 255;
constexpr double kMaxCodeDeltaSat = 500.0;

class CRawDecoder : public QzRawDecoder, public SynchronReceiverSimulator {
 public:
  // QzDecoder / QzRawDecoder operations implemented here.
  bool Open(DecoderSettings* settings) override;
  Decoder* Attach(QzHostTarget* target) override;
  bool SetPorts(Byte_Server* source, Byte_Client* sink, DecoderSettings* settings, int unused) override;
  void Close() override;
  CString GetSettingsName() override;
  int GetTypeCode() override;
  bool RequestParameters() override;
  bool StartDecoding(int value) override;
  bool StopDecoding() override;
  bool IsDecoding() override;
  bool RequestAlmanac(int unused) override;
  bool RequestUtcIono() override;
  void Extension16() override;
  bool Restart(int unused) override;
  void OpenWithParameters(Byte_Server* source, Byte_Client* sink, int decoder_number, int model_code,
                          bool single_frequency, CString unused) override;
  int GetChannelCount() override;
  int GetFirmwareVersion(char* buffer) override;
  int GetSerialNumber(char* buffer) override;
  int SetElevationMask(int mask, int unused) override;
  int EnableSatellite(int satellite, int b) override;
  int DisableSatellite(int satellite) override;
  void EnableWaas(bool on) override;
  bool RequestIonoUtc() override;
  Decoder* GetDecoder() override;
  Decoder* GetDecoderObject() override;

  // The two hooks this class adds.
  virtual bool SelectReceiverModel(DecoderSettings* settings);
  virtual bool CreateDecoderObject(DecoderSettings* settings);

  // Replay pacing (SynchronReceiverSimulator).
  void OnEpochTime(Gps_Time t) override;
  void OnReleaseTime(Gps_Time t) override;

  // For tests.
  JAVAD_Base* decoder() const { return decoder_; }
  double release_time() const { return release_time_.load(); }
  unsigned timer_id() const { return timer_id_; }
  int client_count() const;

 protected:
  CRawDecoder();
  ~CRawDecoder() override;

  // Creates the send server (client: the sink) unless there is one.
  void ensure_send_server();

  JAVAD_Base* decoder_ = nullptr;
  Byte_Server* source_ = nullptr;
  Byte_Client* sink_ = nullptr;
  ByteServerSend* send_server_ = nullptr;
  DecoderSettings* settings_ = nullptr;
  AlmClient* alm_client_ = nullptr;
  EphClient* eph_client_ = nullptr;
  EphGloClient* eph_glo_client_ = nullptr;
  ObsClient* obs_client_ = nullptr;
  UTCClient* utc_client_ = nullptr;
  VoltageClient* voltage_client_ = nullptr;
  IonoClient* iono_client_ = nullptr;
  PosClient* pos_client_ = nullptr;
  WAASClient* waas_client_ = nullptr;
  MetClient* met_client_ = nullptr;
  CString serial_number_;
  CString firmware_version_;
  unsigned timer_id_ = 0;
  // Written by the host's thread (OnReleaseTime), read by the thread that
  // delivers epochs (OnEpochTime).
  std::atomic<double> release_time_{0.0};
  bool running_ = false;

 private:
  bool source_is_file_player() const;
  void delete_clients();
};
