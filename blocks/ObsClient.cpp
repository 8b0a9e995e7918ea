// ObsClient: epochs to observation blocks.
#include "blocks/ObsClient.h"

#include "hostapi/delivery.h"
#include "hostapi/host_interface.h"
#include "platform/host/raw_obs_block.h"
#include "platform/kernel/EPO_DATA.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// Two satellites' values of one item, worked on at once: a pair fills one
// vector register, so that each compare and mask serves both (the compiler's
// vector extension, on any target).
using Pair = double __attribute__((vector_size(16)));
using PairMask = std::int64_t __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));
using FloatPairMask = std::int32_t __attribute__((vector_size(8)));

constexpr Pair kAbsentPair = {kAbsent, kAbsent};
constexpr FloatPair kAbsentFloatPair = {static_cast<float>(kAbsent), static_cast<float>(kAbsent)};

// or_zero of each value (a compare yields all ones or zero per value).
Pair or_zero(Pair values) {
  return reinterpret_cast<Pair>(reinterpret_cast<PairMask>(values) & (values != kAbsentPair));
}
FloatPair or_zero(FloatPair values) {
  return reinterpret_cast<FloatPair>(reinterpret_cast<FloatPairMask>(values) & (values != kAbsentFloatPair));
}
// Doppler as a float, absent as 0, else with its sign changed.
Pair negated_or_zero(Pair hertz) {
  const Pair as_float = __builtin_convertvector(__builtin_convertvector(hertz, FloatPair), Pair);
  return reinterpret_cast<Pair>(reinterpret_cast<PairMask>(-as_float) & (as_float != kAbsentPair));
}
// Rows of items read at a time: a signal's five.
constexpr int kRowsAtOnce = 5;

struct AbsentRow {
  double values[EPO_DATA::kMaxSlots];
  constexpr AbsentRow() : values() {
    for (double& v : values) v = kAbsent;
  }
};
constexpr AbsentRow kAbsentRow;

// The item's values of every slot, with -1 wherever the epoch stored none,
// for reading the slots of read_slots: the epoch's own row when it stored
// the item in all of them, a row of absent values when in none, else a copy
// made into copy (of every slot: a pair may read one slot beyond those).
const double* readable_row(const EPO_DATA& epoch, int type, std::uint32_t read_slots, double* copy) {
  const std::uint32_t stored = epoch.StoredMask(type) & read_slots;
  if (stored == read_slots) return epoch.ObsRow(type);
  if (stored == 0) return kAbsentRow.values;
  const EPO_DATA::ItemRow row = epoch.Row(type);
  for (int s = 0; s < EPO_DATA::kMaxSlots; ++s) copy[s] = row.value(s);
  return copy;
}

// The bits of slots 0 .. n - 1.
std::uint32_t first_slots(int n) { return n < EPO_DATA::kMaxSlots ? (std::uint32_t{1} << n) - 1 : ~std::uint32_t{0}; }

// The slot of satellite j: j itself in the usual epoch, which lists a
// satellite in each of its first slots (the values of a pair of satellites
// then lie side by side, read at once), else the slot the list of
// satellites gives.
struct SlotIsIndex {
  int operator()(int j) const { return j; }
  Pair pair(const double* row, int j) const {
    Pair values;
    std::memcpy(&values, row + j, sizeof values);
    return values;
  }
};
struct SlotOfList {
  const int* slot_of;  // one more than the satellites: the last repeated
  int operator()(int j) const { return slot_of[j]; }
  Pair pair(const double* row, int j) const { return Pair{row[slot_of[j]], row[slot_of[j + 1]]}; }
};

// The satellites' own values and their signals', the satellites in the
// block's order 0 .. count - 1.
template <class SlotOf>
void fill_satellites(RawObsBlock& block, const EPO_DATA& epoch, const int* types, int type_count, int count,
                     const int* number_of, std::uint32_t read_slots, SlotOf slot_of) {
  // Every item is read from a row in which absent values are -1, so that a
  // value needs no check of its stored bit.
  double copies[kRowsAtOnce][EPO_DATA::kMaxSlots];
  const double* states = readable_row(epoch, OBS_SAT_STATE, read_slots, copies[0]);
  const double* elevations = readable_row(epoch, OBS_ELEVATION, read_slots, copies[1]);
  const double* azimuths = readable_row(epoch, OBS_AZIMUTH, read_slots, copies[2]);
  const double* channels = readable_row(epoch, OBS_CHANNEL, read_slots, copies[3]);
  block.SetSatellitesValues(count, [&](int j) {
    const int s = slot_of(j);
    return RawObsBlock::SatelliteValues{number_of[j], EPO_DATA::to_uint8(states[s]), elevations[s], azimuths[s],
                                        EPO_DATA::to_uint8(channels[s])};
  });

  // Signal by signal, each type's items looked up once.
  for (int i = 0; i < type_count; ++i) {
    const int f = RawObsBlock::GetFreqTypeFromObsType(types[i]);
    if (f < 0 || f > 2) continue;  // no signal of ours behind this type
    const double* loss_of_lock = readable_row(epoch, kLossOfLockItem + f, read_slots, copies[0]);
    const double* snr = readable_row(epoch, kSnrItem + f, read_slots, copies[1]);
    const double* code = readable_row(epoch, kCodeItem + f, read_slots, copies[2]);
    const double* phase = readable_row(epoch, kPhaseItem + f, read_slots, copies[3]);
    const double* doppler = readable_row(epoch, kDopplerItem + f, read_slots, copies[4]);
    block.SetSignalPairsOf(count, types[i], [&](int j, RawObsBlock::Signal& first, RawObsBlock::Signal& second) {
      const Pair loss_of_lock_pair = slot_of.pair(loss_of_lock, j);
      const FloatPair snr_pair = or_zero(__builtin_convertvector(slot_of.pair(snr, j), FloatPair));
      const Pair code_pair = or_zero(slot_of.pair(code, j));
      const Pair phase_pair = or_zero(slot_of.pair(phase, j));
      const Pair doppler_pair = negated_or_zero(slot_of.pair(doppler, j));
      first = {EPO_DATA::to_uint8(loss_of_lock_pair[0]), snr_pair[0], code_pair[0], phase_pair[0], doppler_pair[0]};
      second = {EPO_DATA::to_uint8(loss_of_lock_pair[1]), snr_pair[1], code_pair[1], phase_pair[1], doppler_pair[1]};
    });
  }
}

}  // namespace

ObsClient::ObsClient(QzHostTarget* target, QzRawDecoder* raw_decoder)
    : Object("ObsClient"),
      Client_Server("ObsClient"),
      Obs_Client("ObsClient"),
      target_(target),
      raw_decoder_(raw_decoder) {}

ObsClient::~ObsClient() = default;

void FillObsBlock(RawObsBlock& block, const EPO_DATA& epoch, QzRawDecoder& raw_decoder) {
  FillObsBlock(block, epoch, epoch.ReadGPSTime(), raw_decoder);
}

void FillObsBlock(RawObsBlock& block, const EPO_DATA& epoch, const Gps_Time& time, QzRawDecoder& raw_decoder) {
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

  // The satellites: the slots with a number in 1 .. 64, in slot order.
  const int slots = std::min<int>(epoch.ReadUint8Epo(EPO_NUM_SATS), epoch.Capacity());
  double numbers_copy[EPO_DATA::kMaxSlots];
  const double* numbers = readable_row(epoch, OBS_SAT_NUMBER, first_slots(slots), numbers_copy);
  int slot_of[RawObsBlock::kMaxSatellites + 1];  // one more for the pairs
  int number_of[RawObsBlock::kMaxSatellites];
  std::uint32_t read_slots = 0;
  int count = 0;
  for (int s = 0; s < slots && count < RawObsBlock::kMaxSatellites; ++s) {
    // A number read as a whole number (EPO_DATA::to_uint8) is in 1 .. 64
    // when the value is in [1, 65).
    const double number = numbers[s];
    if (!(number >= kFirstSatellite && number < kLastSatellite + 1)) continue;
    slot_of[count] = s;
    number_of[count] = static_cast<int>(number);
    read_slots |= std::uint32_t{1} << s;
    ++count;
  }
  if (read_slots == first_slots(count)) {
    fill_satellites(block, epoch, types, type_count, count, number_of, read_slots, SlotIsIndex{});
  } else {
    // Signals are filled two satellites at a time: an odd last one is paired
    // with itself (count > 0 here: an epoch without satellites is usual).
    slot_of[count] = slot_of[count - 1];
    fill_satellites(block, epoch, types, type_count, count, number_of, read_slots, SlotOfList{slot_of});
  }
  block.SetSatelliteCount(count);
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
  const Gps_Time time = epoch->ReadGPSTime();
  dispatcher_.NewTime(time);
  if (raw_decoder_ != nullptr) {
    FillObsBlock(*block, *epoch, time, *raw_decoder_);
  }
  DeliverBlock(block, target_, raw_decoder_);
  obs_server->Free_Obs(epoch);
  return true;
}
