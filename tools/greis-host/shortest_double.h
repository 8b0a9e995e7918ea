// The shortest decimal that reads back to the same double, for the values an
// epoch is mostly made of (ranges, phases, Doppler: magnitudes from 1 to 2^52
// with a fractional part), written exactly as std::to_chars(first, last, v)
// writes them, in a fraction of the time. Every other double is left to
// std::to_chars.
//
// Why it is exact. v = m * 2^e with 2^52 <= m < 2^53 and -52 <= e <= -1, so
// v = 2m / D with D = 2^s, s = 1 - e. Every decimal strictly inside the
// half-ulp interval ((2m - 1) / D, (2m + 1) / D) reads back as v. Its ends
// would too for an even m, but they need s fraction digits, and a candidate
// here has fewer. With j fraction digits the candidates are N / 10^j. Let
// X = 2m * 10^j and r = X mod D: the interval, scaled by 10^j * D, is
// (X - 10^j, X + 10^j), and it holds a multiple of D exactly when r < 10^j or
// D - r < 10^j. That needs only the low 64 bits of X. The fewest digits win;
// among those the candidate nearest to v, ties to even: X / D rounded, from
// the full product (below 2^54 * 10^16 < 2^128). The whole part is that of v
// (a carry into it would end the digits in 0, and then j would not be the
// fewest), and for such a v the fixed form is always shorter than the
// scientific one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace greis_host {

namespace shortest_detail {

// The 128-bit product of two 64-bit numbers, in two words (ISO C++ has no
// 128-bit integer).
struct Wide {
  std::uint64_t high;
  std::uint64_t low;
};
inline Wide multiply_wide(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  __extension__ using Product = unsigned __int128;  // one instruction where the compiler has it
  const Product p = static_cast<Product>(a) * b;
  return Wide{static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
#else
  const std::uint64_t a0 = a & 0xFFFFFFFFull, a1 = a >> 32;
  const std::uint64_t b0 = b & 0xFFFFFFFFull, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFull) + (p10 & 0xFFFFFFFFull);
  return Wide{p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFull)};
#endif
}

constexpr std::uint64_t kPow10[17] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull};

constexpr std::uint64_t kPow5[17] = {1ull,           5ull,           25ull,        125ull,        625ull,
                                     3125ull,        15625ull,       78125ull,     390625ull,     1953125ull,
                                     9765625ull,     48828125ull,    244140625ull, 1220703125ull, 6103515625ull,
                                     30517578125ull, 152587890625ull};

// Whether some N / 10^j lies in the half-ulp interval around v = mid / 2^s
// (mask = 2^s - 1).
inline bool has_candidate(std::uint64_t mid, std::uint64_t mask, int j) {
  const std::uint64_t scale = kPow10[j];
  const std::uint64_t r = (mid * scale) & mask;  // wraps: only the low bits count
  return r < scale || mask + 1 - r < scale;
}

// The eight digits of x < 10^8 (leading zeros included) as the bytes of a
// word, first digit in the lowest byte: two, four, then eight lanes at once.
inline std::uint64_t eight_digits(std::uint32_t x) {
  std::uint64_t v = (x / 10000) | (static_cast<std::uint64_t>(x % 10000) << 32);
  const std::uint64_t hundreds = ((v * 10486) >> 20) & 0x0000007F0000007Full;  // lane / 100
  v = hundreds | ((v - hundreds * 100) << 16);
  const std::uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000Full;  // lane / 10
  v = tens | ((v - tens * 10) << 8);
  return v + 0x3030303030303030ull;
}

#if defined(__SSE2__)
// The sixteen digits of x < 10^16 as bytes 0 .. 15 of the answer, first
// digit first. Both halves of eight digits are split into fours at once
// (one multiplication by a reciprocal per half), each four is spread over
// four 16-bit lanes and divided there by 1000, 100, 10 and 1 (reciprocals,
// exact below 10^4), and the tens of each quotient are taken off.
inline __m128i sixteen_digits(std::uint64_t x) {
  constexpr std::uint32_t kEights = 100000000, kFours = 10000;
  constexpr int kReciprocal10000 = static_cast<int>(0xD1B71759u), kReciprocalShift = 45;  // x / 10^4 = x * r >> 45
  const __m128i halves = _mm_set_epi64x(static_cast<long long>(x % kEights), static_cast<long long>(x / kEights));
  const __m128i high_fours = _mm_srli_epi64(_mm_mul_epu32(halves, _mm_set1_epi32(kReciprocal10000)), kReciprocalShift);
  const __m128i low_fours = _mm_sub_epi32(halves, _mm_mul_epu32(high_fours, _mm_set1_epi32(kFours)));
  // 16-bit lanes 0 .. 3: the four fours in their order, times 4 (the
  // reciprocals below expect it).
  const __m128i fours = _mm_slli_epi16(
      _mm_shuffle_epi32(_mm_or_si128(high_fours, _mm_slli_epi32(low_fours, 16)), _MM_SHUFFLE(3, 1, 2, 0)), 2);
  const __m128i pairs = _mm_unpacklo_epi16(fours, fours);
  const __m128i reciprocals = _mm_set_epi16(-32768, 13108, 5243, 8389, -32768, 13108, 5243, 8389);
  const __m128i shifts = _mm_set_epi16(-32768, 1 << 13, 1 << 11, 1 << 7, -32768, 1 << 13, 1 << 11, 1 << 7);
  const __m128i ten = _mm_set1_epi16(10);
  const auto digits = [&](__m128i v) {
    const __m128i quotients = _mm_mulhi_epu16(_mm_mulhi_epu16(v, reciprocals), shifts);
    return _mm_sub_epi16(quotients, _mm_slli_epi64(_mm_mullo_epi16(quotients, ten), 16));
  };
  const __m128i bytes =
      _mm_packus_epi16(digits(_mm_unpacklo_epi32(pairs, pairs)), digits(_mm_unpackhi_epi32(pairs, pairs)));
  return _mm_add_epi8(bytes, _mm_set1_epi8('0'));
}
#endif

// Stores the last count (1 .. 16) of the sixteen digits of x < 10^16 at out;
// writes 16 bytes (the ones after the digits are scratch).
inline void store_digits(char* out, std::uint64_t x, int count) {
  if (count <= 8) {
    const std::uint64_t low = eight_digits(static_cast<std::uint32_t>(x)) >> (8 * (8 - count));
    std::memcpy(out, &low, 8);
    return;
  }
#if defined(__SSE2__)
  const __m128i text = sixteen_digits(x);
  const std::uint64_t high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(text));
  const std::uint64_t low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(text, text)));
#else
  const std::uint64_t high = eight_digits(static_cast<std::uint32_t>(x / 100000000));
  const std::uint64_t low = eight_digits(static_cast<std::uint32_t>(x % 100000000));
#endif
  // The sixteen digit bytes (high first in memory) moved down by the unused
  // leading digits: 0 to 56 bits.
  const int shift = 8 * (16 - count);
  const std::uint64_t first = shift == 0 ? high : (high >> shift) | (low << (64 - shift));
  const std::uint64_t second = low >> shift;
  std::memcpy(out, &first, 8);
  std::memcpy(out + 8, &second, 8);
}

// Number of decimal digits of n, which has that many bits (1 .. 52).
inline int digit_count(std::uint64_t n, int bits) {
  const int t = bits * 1233 >> 12;  // floor(bits * log10(2)) or one more
  return t - (n < kPow10[t] ? 1 : 0) + 1;
}

}  // namespace shortest_detail

// Bytes out must have room for: the value takes at most 35 of them, the ones
// after its end are scratch.
constexpr std::size_t kShortestRoom = 48;

// Writes v as to_chars would and answers the end, or answers nullptr when v is
// not one of the values handled here (|v| < 1, |v| >= 2^52, whole numbers,
// NaN, infinities): then to_chars is the one to ask.
inline char* shortest_fixed(char* out, double v) {
  using namespace shortest_detail;
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased < 1023 || biased >= 1023 + 52) return nullptr;  // |v| < 1 or no fraction bits at all
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int e = biased - 1075;  // v = m * 2^e, -52 <= e <= -1
  const std::uint64_t fraction_mask = (std::uint64_t{1} << -e) - 1;
  if ((m & fraction_mask) == 0) return nullptr;  // a whole number
  const std::uint64_t whole = m >> -e;

  char* p = out;
  if (bits >> 63) *p++ = '-';
  const int whole_digits = digit_count(whole, 53 + e);  // 1 .. 16: m has 53 bits
  const int zeros = __builtin_ctzll(m);
  const int fraction_bits = -e - zeros;
  if (fraction_bits <= 16 && kPow5[fraction_bits - 1] < (std::uint64_t{1} << (zeros + 1))) {
    // A few binary fraction digits (a phase in cycles, for instance): the
    // exact expansion, fraction_bits digits ending in 5, is the shortest, as
    // the nearest decimals with a digit less lie 5 units of its last digit
    // away, outside the interval.
    const int j = fraction_bits;
    store_digits(p, whole, whole_digits);
    p += whole_digits;
    *p++ = '.';
    store_digits(p, ((m & fraction_mask) >> zeros) * kPow5[j], j);  // its j digits, the last one not 0
    return p + j;
  }
  const int s = 1 - e;  // 2 .. 53
  const std::uint64_t mask = (std::uint64_t{1} << s) - 1;
  const std::uint64_t mid = 2 * m;
  // With 10^j > 2^(s-1) the scaled interval is wider than D: there is a
  // candidate. About half of all values need one digit less, a few two or
  // more; both tries are made at once and combined without a branch.
  int j = ((s - 1) * 78913 >> 18) + 1;  // floor((s-1) * log10(2)) + 1
  const bool one_less = has_candidate(mid, mask, j - 1);
  const bool two_less = j >= 2 && has_candidate(mid, mask, j - 2);
  j -= one_less ? 1 : 0;
  if (two_less) {
    j -= 1;
    while (j > 0 && has_candidate(mid, mask, j - 1)) --j;
    if (j == 0) return nullptr;  // a whole number reads back as v: to_chars decides the form
  }
  const Wide x = multiply_wide(mid, kPow10[j]);
  std::uint64_t n = (x.high << (64 - s)) | (x.low >> s);  // x >> s, 0 < s < 64
  const std::uint64_t r = x.low & mask;
  const std::uint64_t half = std::uint64_t{1} << (s - 1);
  const bool up = r > half || (r == half && (n & 1) != 0);
  n += up ? 1 : 0;
  // The nearest candidate is inside (it cannot be otherwise); what is left
  // after the whole part has j digits.
  const std::uint64_t away = up ? mask + 1 - r : r;
  const std::uint64_t base = whole * kPow10[j];
  if (away >= kPow10[j] || n < base || n - base >= kPow10[j]) return nullptr;
  // All digits at once (at most 17: the shortest decimal of a double has
  // no more), then the fraction moved up by one for the point.
  const int digits = whole_digits + j;
  if (digits > 17) return nullptr;
  if (digits > 16) {
    *p++ = static_cast<char>('0' + n / kPow10[16]);
    store_digits(p, n % kPow10[16], 16);
    p += whole_digits - 1;
  } else {
    store_digits(p, n, digits);
    p += whole_digits;
  }
  char moved[16];
  std::memcpy(moved, p, sizeof moved);
  *p = '.';
  std::memcpy(p + 1, moved, sizeof moved);
  return p + 1 + j;
}

}  // namespace greis_host
