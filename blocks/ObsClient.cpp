// ObsClient: epochs to observation blocks.
#include "blocks/ObsClient.h"

#include "hostapi/delivery.h"
#include "hostapi/host_interface.h"
#include "platform/host/raw_obs_block.h"
#include "platform/kernel/EPO_DATA.h"

namespace {

constexpr int kFirstSatellite = 1;
constexpr int kLastSatellite = 64;
// Item offsets of the three signals (C/A, P1, P2) are added to these.
constexpr int kLossOfLockItem = OBS_LLI_CA;
constexpr int kCodeItem = OBS_CODE_CA;
constexpr int kPhaseItem = OBS_PHASE_CA;
constexpr int kDopplerItem = OBS_DOPPLER_CA;
constexpr int kSnrItem = OBS_SNR_CA;
constexpr double kAbsent = -1.0;

double or_zero(double value) { return value == kAbsent ? 0.0 : value; }
float or_zero(float value) { return value == static_cast<float>(kAbsent) ? 0.0f : value; }

}  // namespace

ObsClient::ObsClient(QzHostTarget* target, QzRawDecoder* raw_decoder)
    : Object("ObsClient"),
      Client_Server("ObsClient"),
      Obs_Client("ObsClient"),
      target_(target),
      raw_decoder_(raw_decoder) {}

ObsClient::~ObsClient() = default;

void FillObsBlock(RawObsBlock& block, const EPO_DATA& epoch, QzRawDecoder& raw_decoder) {
  const Gps_Time time = epoch.ReadGPSTime();
  const double aux4 = or_zero(epoch.ReadDoubleEpo(EPO_AUX4));
  const std::uint8_t flag6 = epoch.ReadUint8Epo(EPO_FLAG6);
  const double aux7 = or_zero(epoch.ReadDoubleEpo(EPO_AUX7));
  const int flag8 = epoch.ReadUint8Epo(EPO_FLAG8);

  block.SetSec(time.seconds);
  block.SetWeek(static_cast<int>(time.week));
  block.SetEpochAux4(aux4);
  block.SetEpochAux7(aux7);
  block.SetEpochFlag8(flag8);
  block.SetEpochFlag6(flag6);

  // The type list lives on the stack: nothing is allocated per epoch beyond
  // the block itself.
  int type_count = raw_decoder.GetObsTypeCount(1);
  if (type_count < 0) type_count = 0;
  if (type_count > RawObsBlock::kMaxObsTypes) type_count = RawObsBlock::kMaxObsTypes;
  const bool dual = raw_decoder.QueryDualFrequency();
  int types[RawObsBlock::kMaxObsTypes];
  for (int i = 0; i < type_count; ++i) types[i] = raw_decoder.GetObsType(i);
  block.SetObsTypes(type_count, types);
  block.SetDualFrequencyFlag(dual);

  // The items' rows are looked up once per epoch, each type's signal once.
  struct SignalRows {
    int type;
    EPO_DATA::ItemRow loss_of_lock, snr, code, phase, doppler;
  };
  SignalRows signals[RawObsBlock::kMaxObsTypes];
  int signal_count = 0;
  for (int i = 0; i < type_count; ++i) {
    const int f = RawObsBlock::GetFreqTypeFromObsType(types[i]);
    if (f < 0 || f > 2) continue;  // no signal of ours behind this type
    signals[signal_count++] = SignalRows{types[i],
                                         epoch.Row(kLossOfLockItem + f),
                                         epoch.Row(kSnrItem + f),
                                         epoch.Row(kCodeItem + f),
                                         epoch.Row(kPhaseItem + f),
                                         epoch.Row(kDopplerItem + f)};
  }
  const EPO_DATA::ItemRow numbers = epoch.Row(OBS_SAT_NUMBER), states = epoch.Row(OBS_SAT_STATE),
                          elevations = epoch.Row(OBS_ELEVATION), azimuths = epoch.Row(OBS_AZIMUTH),
                          channels = epoch.Row(OBS_CHANNEL);

  int j = 0;
  const int slots = epoch.ReadUint8Epo(EPO_NUM_SATS);
  for (int s = 0; s < slots && s < epoch.Capacity() && j < RawObsBlock::kMaxSatellites; ++s) {
    const int number = numbers.uint8(s);
    if (number < kFirstSatellite || number > kLastSatellite) continue;
    // The block's combined setters: the same values as SetSatellite ..
    // SetChannel and SetLossOfLock .. SetDoppler, one call each.
    block.SetSatelliteValues(j, number, states.uint8(s), elevations.value(s), azimuths.value(s), channels.uint8(s));
    for (int k = 0; k < signal_count; ++k) {
      const SignalRows& r = signals[k];
      const float doppler = static_cast<float>(r.doppler.value(s));
      block.SetSignalValues(j, r.type, r.loss_of_lock.uint8(s), or_zero(static_cast<float>(r.snr.value(s))),
                            or_zero(r.code.value(s)), or_zero(r.phase.value(s)),
                            doppler == static_cast<float>(kAbsent) ? 0.0 : -static_cast<double>(doppler));
    }
    ++j;
  }
  block.SetSatelliteCount(j);
}

bool ObsClient::Send(Object_Server& server, CL_Mesg msg) {
  if (msg == CL_MAY_REQUEST) {
    server.Request(1);
    return true;
  }
  if (msg != CL_DATA_READY) return Obs_Client::Send(server, msg);

  // The server this client is connected to is an Obs_Server by its type:
  // only another one needs the run-time cast, not every epoch.
  Obs_Server* obs_server = &server == GetServer() ? Server() : dynamic_cast<Obs_Server*>(&server);
  if (obs_server == nullptr) return Obs_Client::Send(server, msg);
  EPO_DATA* epoch = obs_server->Get_Obs();
  if (epoch == nullptr) return true;
  RawObsBlock* block = new RawObsBlock();
  // Replay pacing sees the epoch before the host does.
  dispatcher_.NewTime(epoch->ReadGPSTime());
  if (raw_decoder_ != nullptr) {
    FillObsBlock(*block, *epoch, *raw_decoder_);
  }
  DeliverBlock(block, target_, raw_decoder_);
  obs_server->Free_Obs(epoch);
  return true;
}
