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

  int j = 0;
  const int slots = epoch.ReadUint8Epo(EPO_NUM_SATS);
  for (int s = 0; s < slots && s < epoch.Capacity() && j < RawObsBlock::kMaxSatellites; ++s) {
    const int number = epoch.ReadUint8Obs(OBS_SAT_NUMBER, s);
    if (number < kFirstSatellite || number > kLastSatellite) continue;
    // The block's combined setters: the same values as SetSatellite ..
    // SetChannel and SetLossOfLock .. SetDoppler, one call each.
    block.SetSatelliteValues(j, number, epoch.ReadUint8Obs(OBS_SAT_STATE, s), epoch.ReadDoubleObs(OBS_ELEVATION, s),
                             epoch.ReadDoubleObs(OBS_AZIMUTH, s), epoch.ReadUint8Obs(OBS_CHANNEL, s));
    for (int i = 0; i < type_count; ++i) {
      const int t = types[i];
      const int f = RawObsBlock::GetFreqTypeFromObsType(t);
      if (f < 0 || f > 2) continue;  // no signal of ours behind this type
      const float doppler = epoch.ReadFloatObs(kDopplerItem + f, s);
      block.SetSignalValues(
          j, t, epoch.ReadUint8Obs(kLossOfLockItem + f, s), or_zero(epoch.ReadFloatObs(kSnrItem + f, s)),
          or_zero(epoch.ReadDoubleObs(kCodeItem + f, s)), or_zero(epoch.ReadDoubleObs(kPhaseItem + f, s)),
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

  auto* obs_server = dynamic_cast<Obs_Server*>(&server);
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
