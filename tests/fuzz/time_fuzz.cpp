// Coverage-guided fuzzing of the week repair and the GPS time arithmetic
// (libFuzzer, clang only): the input is a program of operations, each an
// operation byte and its operands, run from a fresh remembered week. Every
// result is checked against what the operation promises.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/kernel/Gps_Time.h"
#include "tests/fuzz/fuzz_support.h"
#include "timegeo/Week_Repair.h"

namespace {

unsigned long g_present = 0;
unsigned long present() { return g_present; }

constexpr unsigned long kCycle = 1024;
constexpr double kWeek = 604800.0;

// A 10-bit week repaired: the same week modulo 1024, never below the week
// sent, and in the window of its reference unless the window lies below it.
void check_repair(unsigned long week, unsigned long reference, bool first, unsigned long result) {
  if (week >= kCycle) {
    if (result != week) FUZZ_FAIL();
    return;
  }
  if (result % kCycle != week || result < week) FUZZ_FAIL();
  const unsigned long back = first ? 255 : 511;
  const unsigned long ahead = first ? 768 : 512;
  if (result > week && (result + back < reference || result > reference + ahead)) FUZZ_FAIL();
  if (result == week && reference + ahead >= week + kCycle) FUZZ_FAIL();  // a later candidate was due
}

// Seconds of a normalised time lie within the week, up to the rounding of
// the seconds it was normalised from (`before`).
void check_norm(const Gps_Time& t, double before) {
  if (!std::isfinite(t.seconds) || !std::isfinite(before)) return;
  const double tolerance = 1e-6 + 4.0 * DBL_EPSILON * (std::fabs(before) + kWeek);
  if (t.seconds < -tolerance || t.seconds > kWeek + tolerance) FUZZ_FAIL();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  greis_fuzz::Reader in(data, size);
  g_present = in.u32() & 0xFFFFF;
  set_week_repair_clock(&present);
  set_week_repair_reference(0);
  Gps_Time a, b;
  while (in.left() > 0) {
    switch (in.u8() % 10) {
      case 0: {
        const unsigned long week = in.u32() % 4096;
        const unsigned long reference = week_repair_reference();
        const bool first = reference == 0;
        check_repair(week, first ? g_present : reference, first, RemoveWeek1024AmbiguityFromWeek(week));
        break;
      }
      case 1:
        set_week_repair_reference(in.u32() & 0xFFFFF);
        break;
      case 2: {
        const unsigned long s = in.u32();
        const unsigned long r = RemoveWeek1024AmbiguityFromSec(s);
        // In 32 bits, as the receiver's seconds are: exact up to week 7101 (2116).
        const bool fits = week_repair_reference() <= 7101;
        if (s >= 619315200UL ? r != s : fits && r % 604800 != s % 604800) FUZZ_FAIL();
        break;
      }
      case 3: {
        const double s = in.f64();
        const double r = RemoveWeek1024AmbiguityFromSec(s);
        if (s >= 619315200.0 && r != s) FUZZ_FAIL();
        break;
      }
      case 4: {
        const double s = in.f64();
        const unsigned long reference = in.u32() & 0xFFFFF;
        const unsigned long week = in.u32() % 2048;
        const unsigned long near = repair_week_near(week, reference);
        const unsigned long before = repair_week_not_after(week, reference);
        if (week < kCycle && (near % kCycle != week || before % kCycle != week)) FUZZ_FAIL();
        if (week < kCycle && before > reference && before != week) FUZZ_FAIL();
        a = Gps_Time(s);
        break;
      }
      case 5:
        a = Gps_Time(static_cast<unsigned short>(in.u32()), in.f64());
        break;
      case 6: {
        const double before = a.seconds;
        a.Norm();
        check_norm(a, before);
        break;
      }
      case 7: {
        const double s = in.f64();
        b = a + s;
        check_norm(b, a.seconds + s);
        const double before = a.seconds - s;
        a -= s;
        check_norm(a, before);
        break;
      }
      case 8: {
        const double d = a - b;
        const int less = a<b, greater = a> b, equal = a == b;
        if (!std::isnan(d) && less + greater + equal != 1) FUZZ_FAIL();
        if ((a <= b) != (less || equal) || (a >= b) != (greater || equal) || (a != b) == equal) FUZZ_FAIL();
        break;
      }
      default: {
        volatile double t = a.secondsSinceGPS() + b.secondsSinceGPS();
        (void)t;
        std::swap(a, b);
        break;
      }
    }
  }
  set_week_repair_clock(nullptr);
  set_week_repair_reference(0);
  return 0;
}
