#include "platform/kernel/EPO_DATA.h"

#include <cstdarg>
#include <cstring>

EPO_DATA::EPO_DATA(int n) {
  // The values are set once so that a copy of a record never reads
  // indeterminate bytes; from then on the stored bits alone say what counts.
  for (auto& slot : obs_)
    for (double& v : slot) v = kAbsent;
  for (double& v : epo_) v = kAbsent;
  Reset(n);
}

void EPO_DATA::Reset(int n) {
  capacity_ = n < 1 ? 1 : (n > kMaxSlots ? kMaxSlots : n);
  std::memset(stored_, 0, sizeof stored_);
  epo_stored_ = 0;
}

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
    if (stored_[t] == 0) result = 0;  // no bits beyond the capacity are ever set
    ++listed;
    t = va_arg(args, int);
  }
  va_end(args);
  return listed > 0 ? result : 0;
}

bool EPO_DATA::RemoveEpoIndex(int i) {
  if (i < 0 || i >= capacity_) return false;
  const int later = capacity_ - 1 - i;
  const std::uint32_t below = (std::uint32_t{1} << i) - 1;  // i < 32
  for (int t = 0; t < OBS_TYPES_END; ++t) {
    const std::uint32_t bits = stored_[t];
    // Slots above i move down by one; slot capacity_ - 1 is left empty.
    stored_[t] = (bits & below) | ((bits >> 1) & ~below);
    if (later > 0) std::memmove(&obs_[t][i], &obs_[t][i + 1], sizeof obs_[t][0] * static_cast<std::size_t>(later));
  }
  if (epo_stored_ & (1u << EPO_NUM_SATS)) {
    const double n = epo_[EPO_NUM_SATS];
    if (n > i) epo_[EPO_NUM_SATS] = n - 1;
  }
  return true;
}
