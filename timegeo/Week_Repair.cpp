// Repair of 10-bit GPS week numbers (see Week_Repair.h).
#include "timegeo/Week_Repair.h"

#include "platform/kernel/mTime.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace {

constexpr std::uint32_t kWeekCycle = 1024;
constexpr std::uint32_t kSecondsPerWeek = 604800;
constexpr std::uint32_t kCycleSeconds = kWeekCycle * kSecondsPerWeek;  // 619315200
constexpr double kInvSecondsPerWeek = 1.0 / 604800.0;

// The window of the first repair: 255 weeks back to 768 weeks ahead of the
// present week; of every later repair: 511 weeks back to 512 ahead of the last
// result.
constexpr std::uint32_t kFirstRepairAhead = 768;
constexpr std::uint32_t kLaterRepairAhead = 512;

// The one process-wide remembered week (0: no repair yet). Relaxed atomic
// access: the value is shared without any ordering, as a plain word would be,
// but concurrent decoders never race on it.
std::atomic<std::uint32_t> g_remembered_week{0};
std::atomic<WeekRepairClock> g_clock{nullptr};

std::uint32_t present_gps_week() {
  const WeekRepairClock clock = g_clock.load(std::memory_order_relaxed);
  if (clock != nullptr) return static_cast<std::uint32_t>(clock());
  mTime now;
  return static_cast<std::uint32_t>(now.get_GPSweek());
}

// The candidate week + n * 1024 with n = (reference - week + ahead) / 1024,
// taken in signed arithmetic and never below 0: a reference that lies before
// the week sent (a small remembered week after a date before the first
// rollover) keeps the week as sent instead of wrapping to one near 2^32.
inline std::uint32_t place(std::uint32_t week, std::uint32_t reference, std::uint32_t ahead) {
  const std::int64_t n =
      (static_cast<std::int64_t>(reference) - static_cast<std::int64_t>(week) + static_cast<std::int64_t>(ahead)) /
      kWeekCycle;
  if (n <= 0) return week;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(n) * kWeekCycle + week);
}

}  // namespace

unsigned long RemoveWeek1024AmbiguityFromWeek(unsigned long week) {
  if (week >= kWeekCycle) return week;
  const auto w = static_cast<std::uint32_t>(week);
  const std::uint32_t remembered = g_remembered_week.load(std::memory_order_relaxed);
  const std::uint32_t result =
      remembered == 0 ? place(w, present_gps_week(), kFirstRepairAhead) : place(w, remembered, kLaterRepairAhead);
  g_remembered_week.store(result, std::memory_order_relaxed);
  return result;
}

unsigned long RemoveWeek1024AmbiguityFromSec(unsigned long seconds) {
  if (seconds >= kCycleSeconds) return seconds;
  const auto s = static_cast<std::uint32_t>(seconds);
  const auto week = static_cast<std::uint32_t>(RemoveWeek1024AmbiguityFromWeek(s / kSecondsPerWeek));
  return static_cast<std::uint32_t>(week * kSecondsPerWeek + s % kSecondsPerWeek);
}

double RemoveWeek1024AmbiguityFromSec(double seconds) {
  if (seconds >= static_cast<double>(kCycleSeconds)) return seconds;
  // A time before the GPS origin (or no number) holds no 10-bit week: as
  // given, instead of a week counted from a negative one.
  if (!(seconds >= 0.0)) return seconds;
  const auto w = static_cast<std::int32_t>(std::floor(seconds * kInvSecondsPerWeek));  // 0 .. 1023
  const auto week = static_cast<std::uint32_t>(RemoveWeek1024AmbiguityFromWeek(static_cast<std::uint32_t>(w)));
  return week * 168 * 3600.0 + (seconds - w * 604800.0);
}

void set_week_repair_reference(unsigned long full_week) {
  g_remembered_week.store(static_cast<std::uint32_t>(full_week), std::memory_order_relaxed);
}

unsigned long week_repair_reference() { return g_remembered_week.load(std::memory_order_relaxed); }

unsigned long repair_week_near(unsigned long week, unsigned long reference) {
  if (week >= kWeekCycle) return week;
  const auto w = static_cast<std::uint32_t>(week);
  const auto ref = static_cast<std::uint32_t>(reference);
  if (ref + kLaterRepairAhead < w) return w;  // a reference in the first cycle: no earlier candidate
  return place(w, ref, kLaterRepairAhead);
}

unsigned long repair_week_not_after(unsigned long week, unsigned long reference) {
  if (week >= kWeekCycle) return week;
  const auto w = static_cast<std::uint32_t>(week);
  const auto ref = static_cast<std::uint32_t>(reference);
  if (ref < w) return w;  // no candidate lies at or before the reference
  return ((ref - w) / kWeekCycle) * kWeekCycle + w;
}

WeekRepairClock set_week_repair_clock(WeekRepairClock clock) {
  return g_clock.exchange(clock, std::memory_order_relaxed);
}
