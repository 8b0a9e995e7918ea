#include "platform/kernel/EPO_DATA.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

namespace {
constexpr double kAbsent = -1.0;
}  // namespace

EPO_DATA::EPO_DATA(int n) { Reset(n); }

void EPO_DATA::Reset(int n) {
  capacity_ = n < 1 ? 1 : (n > kMaxSlots ? kMaxSlots : n);
  std::memset(stored_, 0, sizeof stored_);
  for (auto& slot : obs_)
    for (double& v : slot) v = kAbsent;
  epo_stored_ = 0;
  for (double& v : epo_) v = kAbsent;
}

bool EPO_DATA::valid_obs(int type, int i) const {
  return type >= 0 && type < OBS_TYPES_END && i >= 0 && i < capacity_;
}

bool EPO_DATA::StoreDoubleObs(int type, double value, int i) {
  if (!valid_obs(type, i)) return false;
  obs_[i][type] = value;
  stored_[i] |= std::uint64_t{1} << type;
  return true;
}

bool EPO_DATA::StoreFloatObs(int type, float value, int i) { return StoreDoubleObs(type, value, i); }

bool EPO_DATA::StoreUint8Obs(int type, std::uint8_t value, int i) { return StoreDoubleObs(type, value, i); }

double EPO_DATA::ReadDoubleObs(int type, int i) const {
  if (!valid_obs(type, i) || !(stored_[i] & (std::uint64_t{1} << type))) return kAbsent;
  return obs_[i][type];
}

float EPO_DATA::ReadFloatObs(int type, int i) const { return static_cast<float>(ReadDoubleObs(type, i)); }

namespace {
std::uint8_t to_uint8(double v) {
  if (!(v >= 0.0) || v >= 256.0) return 255;  // absent (-1), negative, NaN or too large
  return static_cast<std::uint8_t>(std::floor(v));
}
}  // namespace

std::uint8_t EPO_DATA::ReadUint8Obs(int type, int i) const { return to_uint8(ReadDoubleObs(type, i)); }

bool EPO_DATA::IsStoredObs(int type, int i) const {
  return valid_obs(type, i) && (stored_[i] & (std::uint64_t{1} << type)) != 0;
}

bool EPO_DATA::StoreDoubleEpo(int type, double value) {
  if (type < 0 || type >= EPO_TYPES_END) return false;
  epo_[type] = value;
  epo_stored_ |= 1u << type;
  return true;
}

bool EPO_DATA::StoreUint8Epo(int type, std::uint8_t value) { return StoreDoubleEpo(type, value); }

double EPO_DATA::ReadDoubleEpo(int type) const {
  if (type < 0 || type >= EPO_TYPES_END || !(epo_stored_ & (1u << type))) return kAbsent;
  return epo_[type];
}

std::uint8_t EPO_DATA::ReadUint8Epo(int type) const { return to_uint8(ReadDoubleEpo(type)); }

void EPO_DATA::StoreGPSTime(const Gps_Time& t) { StoreDoubleEpo(EPO_TIME, t.secondsSinceGPS()); }

Gps_Time EPO_DATA::ReadGPSTime() const { return Gps_Time(ReadDoubleEpo(EPO_TIME)); }

int EPO_DATA::is_ava_obs(int type, ...) const {
  // The list is bounded by OBS_TYPES_END; any other value outside the item
  // types also ends it, so that a list missing its end cannot run on.
  int result = 1;
  int listed = 0;
  va_list args;
  va_start(args, type);
  int t = type;
  for (int guard = 0; guard <= OBS_TYPES_END; ++guard) {
    if (t < 0 || t >= OBS_TYPES_END) break;
    bool found = false;
    for (int i = 0; i < capacity_ && !found; ++i) found = (stored_[i] & (std::uint64_t{1} << t)) != 0;
    if (!found) result = 0;
    ++listed;
    t = va_arg(args, int);
  }
  va_end(args);
  return listed > 0 ? result : 0;
}

bool EPO_DATA::RemoveEpoIndex(int i) {
  if (i < 0 || i >= capacity_) return false;
  for (int k = i; k + 1 < capacity_; ++k) {
    stored_[k] = stored_[k + 1];
    std::memcpy(obs_[k], obs_[k + 1], sizeof obs_[k]);
  }
  stored_[capacity_ - 1] = 0;
  for (double& v : obs_[capacity_ - 1]) v = kAbsent;
  if (epo_stored_ & (1u << EPO_NUM_SATS)) {
    const double n = epo_[EPO_NUM_SATS];
    if (n > i) epo_[EPO_NUM_SATS] = n - 1;
  }
  return true;
}
