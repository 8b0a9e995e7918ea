// RawObsBlock: the host library's observation block.
#include "platform/host/raw_obs_block.h"

#include "hostapi/SOArchive.h"

#include <algorithm>
#include <cstring>

namespace {
// Serialized layout version, first value of the archive.
constexpr std::uint32_t kLayoutVersion = 1;
}  // namespace

// The one all-zero satellite that read() hands out for an index outside the started range. Its
// signals mask is 0, so a signal looked up through it is zero too.
const RawObsBlock::Satellite RawObsBlock::kEmpty{};

// The satellite table is left as it is: see start_up_to.
RawObsBlock::RawObsBlock() : RefCount("RawObsBlock") {}

// The member initializers leave an empty block; copy_from then brings in this class's own values,
// status and station id among them.
RawObsBlock::RawObsBlock(const RawObsBlock& other) : RefCount(other), ADataBlock(), ObsData(), ARawObsBlock() {
  copy_from(other);
}

RawObsBlock::~RawObsBlock() = default;

// Shared by the copy constructor and Deserialize; a new member must be added here or both lose it.
// satellite_count_ and in_use_ are separate: with a count of 10 and 8 started, satellites 8 and 9
// read as 0 in the copy as well.
void RawObsBlock::copy_from(const RawObsBlock& other) {
  status_ = other.status_;
  station_id_ = other.station_id_;
  week_ = other.week_;
  sec_ = other.sec_;
  rsec_ = other.rsec_;
  rsec_set_ = other.rsec_set_;
  aux4_ = other.aux4_;
  aux7_ = other.aux7_;
  flag8_ = other.flag8_;
  flag6_ = other.flag6_;
  dual_ = other.dual_;
  type_count_ = other.type_count_;
  std::copy(other.types_, other.types_ + kMaxObsTypes, types_);
  satellite_count_ = other.satellite_count_;
  // As bytes: the signals a satellite has not started are never read.
  std::memcpy(static_cast<void*>(satellites_), other.satellites_,
              sizeof(Satellite) * static_cast<std::size_t>(other.in_use_));
  in_use_ = other.in_use_;
}

// Needs in_use_ <= j < kMaxSatellites; a smaller j would lower the mark and drop satellites
// already started. With in_use_ 3 and j 5, satellites 3, 4 and 5 are cleared and the mark becomes
// 6. The signal values keep their old bytes, since signals = 0 already marks them as unset.
void RawObsBlock::start_up_to(int j) {
  start_ahead(j);
  for (Satellite* s = satellites_ + in_use_; s <= satellites_ + j; ++s) {
    s->number = 0;
    s->state = 0;
    s->signals = 0;
    s->channel = 0;
    s->elevation = 0.0;
    s->azimuth = 0.0;
  }
  in_use_ = j + 1;
}

int RawObsBlock::GetFreqTypeFromObsType(int obs_type) { return obs_type >= 0 && obs_type <= 2 ? obs_type : -1; }

NotifyData* RawObsBlock::Clone() { return new RawObsBlock(*this); }

int RawObsBlock::Delete() {
  delete this;
  return 1;
}

void RawObsBlock::Release() { delete this; }

// Works both ways, chosen by the archive. The order of the values here must match Deserialize, and
// their widths the sums in BinarySize; a change of layout touches all three.
int RawObsBlock::Serialize(SOArchive& archive) {
  if (archive.IsLoading()) return Deserialize(archive) ? 1 : 0;
  archive.Put(kLayoutVersion);
  archive.Put(static_cast<std::int32_t>(status_));
  archive.Put(static_cast<std::int32_t>(station_id_));
  archive.Put(static_cast<std::int32_t>(week_));
  archive.Put(sec_);
  // Written through RSec(), so a block whose receiver time was never set stores sec_ here.
  archive.Put(RSec());
  archive.Put(aux4_);
  archive.Put(aux7_);
  archive.Put(static_cast<std::int32_t>(flag8_));
  archive.Put(flag6_);
  archive.Put(static_cast<std::uint8_t>(dual_ ? 1 : 0));
  archive.Put(static_cast<std::int32_t>(type_count_));
  for (int i = 0; i < type_count_; ++i) archive.Put(static_cast<std::int32_t>(types_[i]));
  archive.Put(static_cast<std::int32_t>(satellite_count_));
  // Runs to the announced count and not to in_use_: satellites counted but never filled go out as
  // zeros, filled ones beyond the count are left out.
  for (int j = 0; j < satellite_count_; ++j) {
    const Satellite& s = read(j);
    archive.Put(static_cast<std::int32_t>(s.number));
    archive.Put(s.elevation);
    archive.Put(s.azimuth);
    archive.Put(s.state);
    archive.Put(static_cast<std::int32_t>(s.channel));
    for (int i = 0; i < type_count_; ++i) {
      const int t = types_[i];
      // A listed type outside 0 .. kMaxObsTypes - 1 has no storage, yet gets a record of zeros, so
      // that each satellite has the same length. Types 0 and 9 give two records, the second empty.
      const Signal& v = valid_type(t) ? read(j, t) : kEmpty.signal[0];
      archive.Put(static_cast<std::int32_t>(v.loss_of_lock));
      archive.Put(v.snr);
      archive.Put(v.code);
      archive.Put(v.phase);
      archive.Put(v.doppler);
    }
  }
  return 1;
}

// A short archive, another version or a count out of range returns false before copy_from, so this
// block keeps its old values; the archive has been read part of the way by then.
bool RawObsBlock::Deserialize(SOArchive& archive) {
  RawObsBlock loaded;  // filled completely before anything of this block changes
  std::uint32_t version = 0;
  std::int32_t i32 = 0;
  std::uint8_t u8 = 0;
  if (!archive.Get(version) || version != kLayoutVersion) return false;
  if (!archive.Get(i32)) return false;
  loaded.status_ = i32;
  if (!archive.Get(i32)) return false;
  loaded.station_id_ = i32;
  if (!archive.Get(i32)) return false;
  loaded.week_ = i32;
  if (!archive.Get(loaded.sec_) || !archive.Get(loaded.rsec_)) return false;
  // The archive always holds a receiver time, so it counts as set: a later SetSec on the loaded
  // block no longer changes RSec.
  loaded.rsec_set_ = true;
  if (!archive.Get(loaded.aux4_) || !archive.Get(loaded.aux7_)) return false;
  if (!archive.Get(i32)) return false;
  loaded.flag8_ = i32;
  if (!archive.Get(loaded.flag6_) || !archive.Get(u8)) return false;
  loaded.dual_ = u8 != 0;
  // Checked before the loop, because types_ has room for kMaxObsTypes values only.
  if (!archive.Get(i32) || i32 < 0 || i32 > kMaxObsTypes) return false;
  loaded.type_count_ = i32;
  for (int i = 0; i < loaded.type_count_; ++i) {
    if (!archive.Get(i32)) return false;
    loaded.types_[i] = i32;
  }
  if (!archive.Get(i32) || i32 < 0 || i32 > kMaxSatellites) return false;
  loaded.satellite_count_ = i32;
  for (int j = 0; j < loaded.satellite_count_; ++j) {
    Satellite& s = loaded.write(j);
    if (!archive.Get(i32)) return false;
    s.number = i32;
    if (!archive.Get(s.elevation) || !archive.Get(s.azimuth) || !archive.Get(s.state)) return false;
    if (!archive.Get(i32)) return false;
    s.channel = i32;
    for (int i = 0; i < loaded.type_count_; ++i) {
      Signal v{};
      if (!archive.Get(i32)) return false;
      v.loss_of_lock = i32;
      if (!archive.Get(v.snr) || !archive.Get(v.code) || !archive.Get(v.phase) || !archive.Get(v.doppler)) {
        return false;
      }
      // The record is read before its type is looked at: skipping the read for a type without
      // storage would shift everything after it.
      const int t = loaded.types_[i];
      if (valid_type(t)) loaded.write(j, t) = v;
    }
  }
  copy_from(loaded);
  return true;
}

// Counted by hand from Serialize's widths: 62 bytes, 4 per type, and 25 plus 32 per type for each
// satellite. Two types and ten satellites give 62 + 8 + 10 * 89 = 960.
long RawObsBlock::BinarySize() {
  const long per_signal = 4 + 4 + 8 + 8 + 8;
  const long per_satellite = 4 + 8 + 8 + 1 + 4 + per_signal * type_count_;
  return 4 + 4 * 3 + 8 * 4 + 4 + 1 + 1 + 4 + 4L * type_count_ + 4 + per_satellite * satellite_count_;
}

// Answers the previous status, and SetStationID the previous id; the HostBlock versions answer 0
// and the new id.
int RawObsBlock::SetStatus(int status) {
  const int previous = status_;
  status_ = status;
  return previous;
}
int RawObsBlock::GetStatus() { return status_; }
int RawObsBlock::GetStationID() { return station_id_; }
int RawObsBlock::SetStationID(int id) {
  const int previous = station_id_;
  station_id_ = id;
  return previous;
}
double RawObsBlock::Sec() { return sec_; }
// Follows sec_ until SetRSec or a load has supplied a receiver time.
double RawObsBlock::RSec() { return rsec_set_ ? rsec_ : sec_; }

int RawObsBlock::GetSatelliteCount() { return satellite_count_; }
// The lowest matching index wins. Searching for 0 finds a satellite that is counted but has no
// number yet.
int RawObsBlock::FindSatellite(int number) {
  for (int j = 0; j < satellite_count_; ++j) {
    if (read(j).number == number) return j;
  }
  return -1;
}

int RawObsBlock::GetWeek() { return week_; }
double RawObsBlock::GetSec() { return sec_; }
double RawObsBlock::GetEpochAux4() { return aux4_; }
double RawObsBlock::GetEpochAux7() { return aux7_; }
int RawObsBlock::GetEpochFlag8() { return flag8_; }
std::uint8_t RawObsBlock::GetEpochFlag6() { return flag6_; }
int RawObsBlock::GetObsTypeCount() { return type_count_; }
int RawObsBlock::GetObsType(int i) { return i >= 0 && i < type_count_ ? types_[i] : -1; }
bool RawObsBlock::GetDualFrequencyFlag() { return dual_; }

void RawObsBlock::SetDualFrequencyFlag(bool dual) { dual_ = dual; }
void RawObsBlock::SetSec(double seconds_of_week) { sec_ = seconds_of_week; }
void RawObsBlock::SetRSec(double receiver_seconds) {
  rsec_ = receiver_seconds;
  rsec_set_ = true;
}
void RawObsBlock::SetEpochAux4(double value) { aux4_ = value; }
void RawObsBlock::SetWeek(int week) { week_ = week; }
void RawObsBlock::SetEpochAux7(double value) { aux7_ = value; }
void RawObsBlock::SetEpochFlag8(int value) { flag8_ = value; }
void RawObsBlock::SetEpochFlag6(std::uint8_t value) { flag6_ = value; }
// A null list or a negative count leaves no types. The values are stored unchecked; valid_type
// filters them where signals are accessed.
void RawObsBlock::SetObsTypes(int count, const int* types) {
  if (types == nullptr || count < 0) count = 0;
  type_count_ = std::min(count, kMaxObsTypes);
  for (int i = 0; i < type_count_; ++i) types_[i] = types[i];
}
// Changes the count alone: no satellite is started or cleared, so values set beyond a lowered
// count are still there when it is raised again.
void RawObsBlock::SetSatelliteCount(int count) { satellite_count_ = std::clamp(count, 0, kMaxSatellites); }
// Starts satellite j if need be but leaves satellite_count_ alone; FindSatellite and Serialize see
// it only once SetSatelliteCount covers it.
void RawObsBlock::SetSatellite(int j, int number) {
  if (valid_index(j)) write(j).number = number;
}
void RawObsBlock::SetElevation(int j, double degrees) {
  if (valid_index(j)) write(j).elevation = degrees;
}
void RawObsBlock::SetAzimuth(int j, double degrees) {
  if (valid_index(j)) write(j).azimuth = degrees;
}
void RawObsBlock::SetSatelliteState(int j, std::uint8_t state) {
  if (valid_index(j)) write(j).state = state;
}
// Whichever of the five signal setters reaches a signal first zeroes all its values, so they may
// be called in any order and those left out read as 0.
void RawObsBlock::SetLossOfLock(int j, int t, int value) {
  if (valid_index(j) && valid_type(t)) write(j, t).loss_of_lock = value;
}
void RawObsBlock::SetSnr(int j, int t, float value) {
  if (valid_index(j) && valid_type(t)) write(j, t).snr = value;
}
void RawObsBlock::SetCode(int j, int t, double metres) {
  if (valid_index(j) && valid_type(t)) write(j, t).code = metres;
}
void RawObsBlock::SetPhase(int j, int t, double cycles) {
  if (valid_index(j) && valid_type(t)) write(j, t).phase = cycles;
}
void RawObsBlock::SetDoppler(int j, int t, double hertz) {
  if (valid_index(j) && valid_type(t)) write(j, t).doppler = hertz;
}
void RawObsBlock::SetChannel(int j, int channel) {
  if (valid_index(j)) write(j).channel = channel;
}
