// Detection of receiver clock steps of whole milliseconds. After such a step
// every C/A pseudo-range differs from the previous epoch's by the same whole
// number of light-milliseconds; a strict majority vote over the satellites
// finds it, and the integer phase unwrapping allows for it.
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode/JAVAD_Base.h"
#include "platform/kernel/mTime.h"

namespace {

using greis::kReportSource;
constexpr int kLineMsJump = 1661;
constexpr Err_Code kErrClockJump = 62;
// Steps beyond this many milliseconds cannot come from a clock step of a
// working receiver; they are not compared (and could not be held as a count).
constexpr double kMaxStepMs = 1.0e9;

// floor(x) as a whole number of milliseconds when it lies within
// +-kMaxStepMs, that is when x lies in [-kMaxStepMs, kMaxStepMs + 1) (NaN and
// the infinities do not): the one range test of the step of every satellite
// of every epoch, and a floor without a library call (the conversion to a
// whole number is exact in that range).
inline bool step_of(double x, int& step) {
  if (!(x >= -kMaxStepMs && x < kMaxStepMs + 1.0)) return false;
  const auto t = static_cast<long long>(x);
  step = static_cast<int>(static_cast<double>(t) > x ? t - 1 : t);
  return true;
}

}  // namespace

void JAVAD_Base::CheckForMsJumps() {
  unsigned n = dataSetCount;
  if (n > MAX_SATS) n = MAX_SATS;

  int steps[MAX_SATS];
  unsigned m = 0;
  unsigned i = 0;
#if defined(__SSE2__)
  // Two satellites per step, the tests of both ranges and of the step's range
  // made on both at once, the same values as step_of below: the truncation
  // of a step within +-kMaxStepMs fits 32 bits, and it is one too high where
  // it lies above the step. The satellites that pass keep their order.
  const __m128d sign = _mm_set1_pd(-0.0);
  const __m128d zero = _mm_setzero_pd();
  const __m128d low = _mm_set1_pd(-kMaxStepMs);
  const __m128d high = _mm_set1_pd(kMaxStepMs + 1.0);
  for (; i + 2 <= n; i += 2) {
    const __m128d cur = _mm_loadu_pd(caRange + i);
    const __m128d prev = _mm_set_pd(lastCaRange[satelliteList[i + 1]], lastCaRange[satelliteList[i]]);
    const __m128d both =
        _mm_and_pd(_mm_cmpgt_pd(_mm_andnot_pd(sign, cur), zero), _mm_cmpgt_pd(_mm_andnot_pd(sign, prev), zero));
    const __m128d x = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(1000.0), _mm_sub_pd(cur, prev)), _mm_set1_pd(0.5));
    const int passed = _mm_movemask_pd(_mm_and_pd(both, _mm_and_pd(_mm_cmpge_pd(x, low), _mm_cmplt_pd(x, high))));
    if (passed == 0) continue;
    const __m128i t = _mm_cvttpd_epi32(x);
    const __m128i above = _mm_castpd_si128(_mm_cmpgt_pd(_mm_cvtepi32_pd(t), x));
    const __m128i step = _mm_add_epi32(t, _mm_shuffle_epi32(above, _MM_SHUFFLE(3, 2, 2, 0)));  // -1 where above
    if ((passed & 1) != 0) steps[m++] = _mm_cvtsi128_si32(step);
    if ((passed & 2) != 0) steps[m++] = _mm_cvtsi128_si32(_mm_srli_si128(step, 4));
  }
#endif
  for (; i < n; ++i) {
    const double cur = caRange[i];
    const double prev = lastCaRange[satelliteList[i]];
    // Both ranges there: neither 0 nor NaN (a magnitude above 0 says both).
    if (!(std::fabs(cur) > 0.0) || !(std::fabs(prev) > 0.0)) continue;
    int step;
    if (!step_of(1000.0 * (cur - prev) + 0.5, step)) continue;
    steps[m++] = step;
  }

  msJump = 0;
  unsigned votes = 0;
  for (unsigned j = 0; j < m; ++j) {
    unsigned c = 0;
    for (unsigned l = 0; l < m; ++l)
      if (steps[l] == steps[j]) ++c;
    if (2 * c > m) {
      msJump = steps[j];
      votes = c;
      break;
    }
  }

  if (msJump != 0 && votes < n) {
    char when[kRtimeTextSize];
    rtime2str(when, sizeof when, epochTime);
    Error_Handler::Set(kReportSource, kLineMsJump)
        .Print_Out(ST_WARNING, kErrClockJump, "%d ms jump on %u of %u sats detected at %s.", msJump, votes, n, when);
  }

  // Only the entries the previous epoch set can be non-zero: clearing them
  // leaves the table as a clear of all of it would, without the 2 KB pass.
  // The usual epoch lists the satellites of the last one: each of their
  // entries is then written anew, and there is nothing to clear.
  const bool same_list = lastCaCount == n && std::memcmp(lastCaSats, satelliteList, n) == 0;
  if (!same_list) {
    for (std::uint32_t k = 0; k < lastCaCount; ++k) lastCaRange[lastCaSats[k]] = 0.0;
    std::memcpy(lastCaSats, satelliteList, n);
    lastCaCount = n;
  }
  for (unsigned k = 0; k < n; ++k) lastCaRange[satelliteList[k]] = caRange[k];
}
