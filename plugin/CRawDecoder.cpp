// CRawDecoder: the raw decoder's operations, its Open / Attach / Close and the
// replay pacing.
#include "plugin/CRawDecoder.h"

#include "blocks/MetClient.h"
#include "blocks/ObsClient.h"
#include "blocks/PosClient.h"
#include "blocks/VoltageClient.h"
#include "blocks/WAASClient.h"
#include "blocks/nav_clients.h"
#include "decode/JAVAD_Base.h"
#include "platform/kernel/Byte_Server.h"
#include "platform/window/cwnd.h"
#include "platform/window/win_services.h"
#include "plugin/ByteServerSend.h"

#include <cstdio>
#include <cstring>

namespace {

// Decoder numbers whose hosts take neither supply voltage nor met data.
constexpr int kNoVoltageMetA = 17;
constexpr int kNoVoltageMetB = 19;
// Close waits this long between destroying the decoder and deleting the send
// server.
constexpr DWORD kCloseWaitMs = 100;
// A login client on the source survives OpenWithParameters.
constexpr const char* kLoginClientClass = "Kelvo Login";

// The buffer must hold kIdentityTextSize bytes, whatever the text's length. A null buffer is
// ignored and a null text gives an empty string.
void copy_identity(char* buffer, const char* text) {
  if (buffer == nullptr) return;
  if (text == nullptr) text = "";
  std::snprintf(buffer, kIdentityTextSize, "%s", text);  // cut to the size, always terminated
}

}  // namespace

CRawDecoder::CRawDecoder() = default;

// Frees nothing itself: the decoder, the clients and the send server are raw pointers that Close
// deletes.
CRawDecoder::~CRawDecoder() = default;

// Goes by the source's class name; with no source the answer is false, which turns both pacing
// methods into no-ops.
bool CRawDecoder::source_is_file_player() const {
  return source_ != nullptr && source_->IsInheritedFrom(Simulator_File_Server::ClassName());
}

// The sink is read only when the server is created, so callers must set sink_ first.
void CRawDecoder::ensure_send_server() {
  if (send_server_ == nullptr) send_server_ = new ByteServerSend(sink_, kSendServerCapacity);
}

// Keeps the settings pointer, not a copy, so the object must live as long as GetSettingsName may
// be called. A false return can still leave the ports, the settings and the send server set.
bool CRawDecoder::Open(DecoderSettings* settings) {
  if (settings == nullptr) return false;
  source_ = settings->source;
  sink_ = settings->sink;
  settings_ = settings;
  if (decoder_ == nullptr) CreateDecoderObject(settings);
  ensure_send_server();
  if (decoder_ == nullptr || source_ == nullptr) return false;

  // The decoder takes over the source's client place and the client it displaces is destroyed. On
  // a reopen that client can be the decoder itself, which must survive.
  if (Byte_Client* previous = source_->Switch(decoder_)) {
    if (previous != decoder_) Object::Destruct(previous);
  }
  decoder_->Connect(sink_);
  source_->Work();

  // A model code of -1 leaves the decoder's number alone. The number is settled in steps: model
  // code, then Init, then the hook. If the hook writes 17 into the settings and returns true,
  // decoder and settings both end at 17; if it returns false, whatever it wrote there is
  // overwritten with the decoder's own number.
  if (settings->model_code != -1) decoder_->number = static_cast<Decoder::Decoder_Number>(settings->model_code);
  if (decoder_->Init(*source_, 0)) settings->decoder_number = static_cast<int>(decoder_->number);
  if (SelectReceiverModel(settings)) decoder_->number = static_cast<Decoder::Decoder_Number>(settings->decoder_number);
  settings->decoder_number = static_cast<int>(decoder_->number);
  decoder_->SetDualFrequency(settings->single_frequency == 0);
  decoder_->Get_Data();
  decoder_->Get_Info();
  return true;
}

// Unlike Open, this neither starts the source nor runs Init nor requests data, and it leaves
// settings_ as it was. Failure is silent: without a decoder or source it returns after storing the
// ports.
void CRawDecoder::OpenWithParameters(Byte_Server* source, Byte_Client* sink, int decoder_number, int model_code,
                                     bool single_frequency, CString) {
  (void)model_code;  // the host's model code is not used when opening this way
  source_ = source;
  sink_ = sink;
  if (decoder_ == nullptr) {
    // This object lives on the stack, so an override of CreateDecoderObject must not keep its
    // address.
    DecoderSettings defaults(0);
    defaults.decoder_number = decoder_number;
    CreateDecoderObject(&defaults);
  }
  ensure_send_server();
  if (decoder_ == nullptr || source_ == nullptr) return;
  if (Byte_Client* previous = source_->Switch(decoder_)) {
    if (previous != decoder_ && !previous->IsInheritedFrom(kLoginClientClass)) Object::Destruct(previous);
  }
  decoder_->Connect(sink_);
  decoder_->number = static_cast<Decoder::Decoder_Number>(decoder_number);
  decoder_->SetDualFrequency(!single_frequency);
}

// Only stores the ports; the decoder is not reconnected. Restart later uses the source stored
// here.
bool CRawDecoder::SetPorts(Byte_Server* source, Byte_Client* sink, DecoderSettings* settings, int) {
  source_ = source;
  sink_ = sink;
  settings_ = settings;
  ensure_send_server();
  return true;
}

// With a null target the decoder is only disconnected; existing client objects stay allocated
// until Close. Otherwise the clients are built, connected, and only then is data requested.
Decoder* CRawDecoder::Attach(QzHostTarget* target) {
  if (decoder_ == nullptr) return nullptr;
  if (target == nullptr) {
    decoder_->Disconnect();
    return decoder_;
  }
  target->GetWindow();  // asked once, as the host expects; the clients ask again per block
  QzRawDecoder* self = this;
  eph_client_ = new EphClient(target, self);
  eph_glo_client_ = new EphGloClient(target, self);
  obs_client_ = new ObsClient(target, self);
  // Registered before the client is connected, so pacing sees epochs from the first one on.
  obs_client_->time_dispatcher().Register(this, &TimeDispatcherFunction::OnEpochTime);
  alm_client_ = new AlmClient(target, self);
  utc_client_ = new UTCClient(target, self);
  iono_client_ = new IonoClient(target, self);
  pos_client_ = new PosClient(target, self);
  waas_client_ = new WAASClient(target, self);

  decoder_->Connect(eph_client_);
  decoder_->Connect(eph_glo_client_);
  decoder_->Connect(alm_client_);
  decoder_->Connect(obs_client_);
  decoder_->Connect(utc_client_);
  decoder_->Connect(iono_client_);
  decoder_->Connect(pos_client_);
  decoder_->Connect(waas_client_);
  // Relies on the number settled when opening. For 17 and 19 the voltage and met pointers stay
  // null, leaving eight clients instead of ten.
  const int number = static_cast<int>(decoder_->number);
  if (number != kNoVoltageMetA && number != kNoVoltageMetB) {
    voltage_client_ = new VoltageClient(target, self);
    decoder_->Connect(voltage_client_);
    met_client_ = new MetClient(target, self);
    decoder_->Connect(met_client_);
  }
  // Requests follow the connections so that the clients are in place when answers arrive.
  RequestUtcIono();
  RequestEphemeris(0);
  decoder_->Get_Data();
  decoder_->Get_Info();
  return decoder_;
}

// Clearing the pointer through the reference lets Close run twice and keeps client_count right.
// The client's class must be complete here, hence the block headers included above.
template <class T>
static void delete_client(T*& client) {
  delete client;
  client = nullptr;
}

void CRawDecoder::delete_clients() {
  delete_client(met_client_);
  delete_client(voltage_client_);
  delete_client(waas_client_);
  delete_client(pos_client_);
  delete_client(iono_client_);
  delete_client(utc_client_);
  delete_client(alm_client_);
  delete_client(eph_client_);
  delete_client(eph_glo_client_);
  delete_client(obs_client_);
}

// The order matters: stop, disconnect, delete the clients, then the decoder, then the send server.
// Disconnecting first keeps the decoder from calling deleted clients. A second call finds null
// pointers and merely waits again.
void CRawDecoder::Close() {
  if (decoder_ != nullptr) {
    // Switch the receiver's output off while the command channel still
    // reaches the host's sink: the decoder's own "dm" at its destruction
    // comes after the disconnection and would be lost.
    decoder_->Stop();
    decoder_->Disconnect();
    if (source_ != nullptr) source_->Disconnect();
  }
  delete_clients();
  if (decoder_ != nullptr) {
    Object::Destruct(decoder_);
    decoder_ = nullptr;
  }
  Sleep(kCloseWaitMs);
  delete send_server_;
  send_server_ = nullptr;
  if (timer_id_ != 0) {
    // This class is no CWnd, so the cast succeeds only when the object's full type also derives
    // from it.
    if (CWnd* window = dynamic_cast<CWnd*>(this)) window->KillTimer(timer_id_);
    timer_id_ = 0;
  }
}

CString CRawDecoder::GetSettingsName() { return settings_ != nullptr ? settings_->name : CString(); }

int CRawDecoder::GetTypeCode() { return kRawDecoderTypeCode; }

bool CRawDecoder::RequestParameters() { return RequestUtcIono(); }

// Sets the running flag even without a decoder, because the result of Restart is not looked at.
bool CRawDecoder::StartDecoding(int value) {
  Restart(value);
  running_ = true;
  return true;
}

// Changes the flag only; no command goes to the decoder.
bool CRawDecoder::StopDecoding() {
  running_ = false;
  return true;
}

bool CRawDecoder::IsDecoding() { return running_; }

bool CRawDecoder::RequestAlmanac(int) { return decoder_ != nullptr && decoder_->Get_Almanac(); }

bool CRawDecoder::RequestUtcIono() { return decoder_ != nullptr && decoder_->Get_UTC_IONO(); }

void CRawDecoder::Extension16() {}

bool CRawDecoder::Restart(int) {
  if (decoder_ != nullptr) {
    // The cast makes the lookup of Init start at Command_Server, whereas Open starts it at
    // JAVAD_Base. The result is ignored and the settings are not updated.
    if (source_ != nullptr) static_cast<Command_Server*>(decoder_)->Init(*source_, 0);
    decoder_->Get_Info();
    decoder_->Get_Data();
  }
  return true;
}

int CRawDecoder::GetChannelCount() { return decoder_ != nullptr ? decoder_->max_Sats() : 24; }

// Prefers the decoder's text and falls back to the stored one without a decoder. Returns 1 in
// either case, even for a null buffer.
int CRawDecoder::GetFirmwareVersion(char* buffer) {
  copy_identity(buffer, decoder_ != nullptr ? decoder_->Get_Firmware_Version() : firmware_version_.GetString());
  return 1;
}

int CRawDecoder::GetSerialNumber(char* buffer) {
  copy_identity(buffer, decoder_ != nullptr ? decoder_->Get_Serial_Number() : serial_number_.GetString());
  return 1;
}

int CRawDecoder::SetElevationMask(int mask, int) {
  // The mask is narrowed to 16 bits, so it must lie within 0 to 65535.
  if (decoder_ != nullptr) decoder_->Receiver_Set_Elevation(static_cast<unsigned short>(mask));
  return 1;
}

int CRawDecoder::EnableSatellite(int satellite, int b) {
  if (decoder_ != nullptr)
    static_cast<Command_Server*>(decoder_)->Receiver_Sat(static_cast<unsigned short>(satellite), true, b != 0);
  return 1;
}

int CRawDecoder::DisableSatellite(int satellite) {
  if (decoder_ != nullptr)
    static_cast<Command_Server*>(decoder_)->Receiver_Sat(static_cast<unsigned short>(satellite), false, false);
  return 1;
}

void CRawDecoder::EnableWaas(bool on) {
  if (decoder_ != nullptr) decoder_->EnableWAAS(on);
}

bool CRawDecoder::RequestIonoUtc() { return RequestUtcIono(); }

Decoder* CRawDecoder::GetDecoder() { return decoder_; }

Decoder* CRawDecoder::GetDecoderObject() { return GetDecoder(); }

// An override that returns true must first write the wanted decoder_number into the settings.
bool CRawDecoder::SelectReceiverModel(DecoderSettings*) { return false; }

// An override must set decoder_ itself: both opening methods ignore the return value and test the
// pointer.
bool CRawDecoder::CreateDecoderObject(DecoderSettings*) { return false; }

// Pauses the file player once an epoch reaches the release time. With a release at week 1200,
// second 100, the epoch at 99 passes and the one at 100 pauses. The initial release time of 0
// makes the first epoch pause.
void CRawDecoder::OnEpochTime(Gps_Time t) {
  const double time = t.week * Gps_Time::kSecondsPerWeek + t.seconds;
  if (!source_is_file_player() || time < release_time_.load()) return;
  if (auto* player = dynamic_cast<Simulator_File_Server*>(source_)) player->Disable();
}

// The release time only moves forward; an equal or earlier time is ignored.
void CRawDecoder::OnReleaseTime(Gps_Time t) {
  const double time = t.week * Gps_Time::kSecondsPerWeek + t.seconds;
  if (!source_is_file_player() || !(time > release_time_.load())) return;
  // Stored before the player is enabled, so epochs delivered after the resume are compared with
  // the new limit.
  release_time_.store(time);
  // The player resumes only if the decoder is still behind the new time.
  if (decoder_ != nullptr && decoder_->Get_rtime() < time) {
    if (auto* player = dynamic_cast<Simulator_File_Server*>(source_)) player->Enable();
  }
}

int CRawDecoder::client_count() const {
  const void* clients[] = {alm_client_,     eph_client_,  eph_glo_client_, obs_client_,  utc_client_,
                           voltage_client_, iono_client_, pos_client_,     waas_client_, met_client_};
  int n = 0;
  for (const void* c : clients) n += c != nullptr ? 1 : 0;
  return n;
}
