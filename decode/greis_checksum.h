// The GREIS checksum: an 8-bit rotate-left-by-2-and-xor fold over a byte
// sequence, with a final rotation (records and command lines alike).
//
// The fold is linear: its value is the XOR over the bytes of each byte rotated
// left by 2 * k mod 8, where k counts the bytes from that byte to the end, itself
// included. Since the rotation repeats every four bytes, the bytes can be
// gathered four lanes at a time (one lane per position modulo 4) with wide XORs
// and rotated only once per lane at the end, instead of one dependent step per
// byte. Both functions below give the same value as the plain byte-by-byte fold.
//
// The record checksum runs for every record: it is defined here, inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace greis {

// Checksum of one contiguous byte range.
std::uint8_t greis_checksum(const std::uint8_t* data, std::size_t size);

// Checksum of a record: the five header characters (the two id characters and
// the length in three upper-case hexadecimal digits, as "%c%c%03X" writes them)
// followed by the body bytes that precede the checksum. The header is never
// materialised as text.
inline std::uint8_t greis_record_checksum(char id0, char id1, unsigned length, const std::uint8_t* body,
                                          std::size_t body_size);
// The same from the body's lanes (checksum_detail::lane_xor or
// copy_and_lane_xor of its body_size bytes), gathered beforehand.
inline std::uint8_t greis_record_checksum_of_lanes(char id0, char id1, unsigned length, std::uint32_t body_lanes,
                                                   std::size_t body_size);

// The plain byte-by-byte fold, kept as the reference for tests and benchmarks.
std::uint8_t greis_checksum_bytewise(const std::uint8_t* data, std::size_t size);

// The same fold in pieces, for a text sent in several parts: greis_fold folds
// the bytes onto a running state (0 to begin with), greis_fold_end gives the
// checksum of everything folded.
std::uint8_t greis_fold(std::uint8_t state, const std::uint8_t* data, std::size_t size);
inline std::uint8_t greis_fold_end(std::uint8_t state);

namespace checksum_detail {

inline std::uint8_t rotl8(std::uint8_t c, unsigned r) {
  r &= 7U;
  return static_cast<std::uint8_t>((c << r) | (c >> ((8U - r) & 7U)));
}

inline std::uint32_t rotl32(std::uint32_t v, unsigned r) {
  r &= 31U;
  return (v << r) | (v >> ((32U - r) & 31U));
}

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline void store64(std::uint8_t* p, std::uint64_t w) { std::memcpy(p, &w, sizeof w); }

// The four byte lanes of a 64-bit word loaded at a multiple of 4 (byte q + 4
// folds onto byte q).
inline std::uint32_t lanes_of(std::uint64_t w) {
  return static_cast<std::uint32_t>(w) ^ static_cast<std::uint32_t>(w >> 32);
}

// Bytes of a 16-byte block per step (two words, two accumulators).
constexpr std::size_t kBlock = 16;

// The lanes of [p + i, p + n), i a multiple of 8 and n - i < 16, with at
// most one full word and one load for the last bytes: when the range holds
// eight bytes before its end, the word ending at n shifted down leaves its
// last bytes alone in their lanes (they begin at a multiple of 8), in place
// of a loop over them whose length changes from record to record.
inline std::uint32_t tail_lanes(const std::uint8_t* p, std::size_t i, std::size_t n) {
  std::uint32_t acc = 0;
  if (i + 8 <= n) {
    acc = lanes_of(load64(p + i));
    i += 8;
  }
  const std::size_t rest = n - i;  // 0 .. 7
  if (rest == 0) return acc;
  if (n >= 8) return acc ^ lanes_of(load64(p + n - 8) >> (64U - 8U * rest));
  for (; i < n; ++i) acc ^= static_cast<std::uint32_t>(p[i]) << (8U * (i & 3U));
  return acc;
}

// XOR of the bytes of [p, p + n) gathered into four byte lanes: byte q of the
// result (q = 0 least significant) is the XOR of every p[i] with i % 4 == q.
inline std::uint32_t lane_xor(const std::uint8_t* p, std::size_t n) {
  if (!kLittleEndian) {
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc ^= static_cast<std::uint32_t>(p[i]) << (8U * (i & 3U));
    return acc;
  }
  std::size_t i = 0;
  std::uint64_t a0 = 0, a1 = 0;
  for (; i + kBlock <= n; i += kBlock) {
    a0 ^= load64(p + i);
    a1 ^= load64(p + i + 8);
  }
  return lanes_of(a0 ^ a1) ^ tail_lanes(p, i, n);
}

#if defined(__SSE2__)
// The four byte lanes of 16 bytes loaded at a multiple of 4.
inline std::uint32_t lanes_of(__m128i v) {
  v = _mm_xor_si128(v, _mm_shuffle_epi32(v, 0x4E));  // the upper 8 bytes onto the lower
  v = _mm_xor_si128(v, _mm_shuffle_epi32(v, 0xB1));  // and the upper word onto the lower
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

// copy_and_lane_xor for at least 16 folded bytes, 16 at a time: the last
// folded bytes that fill no block of 16 are taken from the 16 that end with
// them (the bytes before them masked off, their lanes turned to where they
// lie), and the bytes after the folded ones copied with the 16 that end the
// range, so that no load or store leaves it.
inline std::uint32_t copy_and_lane_xor_16(std::uint8_t* to, const std::uint8_t* from, std::size_t size,
                                          std::size_t folded) {
  std::size_t i = 0;
  __m128i acc = _mm_setzero_si128();
  for (; i + 16 <= folded; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
    acc = _mm_xor_si128(acc, v);
  }
  std::uint32_t lanes = lanes_of(acc);
  const std::size_t rest = folded - i;  // 0 .. 15
  if (rest > 0) {
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + folded - 16));
    // Bytes 16 - rest .. 15 of the 16: those the blocks left.
    const __m128i position = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i keep = _mm_cmpgt_epi8(position, _mm_set1_epi8(static_cast<char>(15 - rest)));
    // Byte t of the 16 lies at folded - 16 + t: in lane (t + folded) % 4.
    lanes ^= rotl32(lanes_of(_mm_and_si128(last, keep)), 8U * static_cast<unsigned>(folded & 3U));
  }
  if (size > i) {
    if (size - i > 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size - 16)));
  }
  return lanes;
}
#endif

// Copies the `size` bytes at `from` to `to` (the ranges apart) and answers
// the lanes of the first `folded` of them (folded <= size), as lane_xor of
// the copy would: a body that is copied anyway is folded in the same pass,
// each word loaded once.
inline std::uint32_t copy_and_lane_xor(std::uint8_t* to, const std::uint8_t* from, std::size_t size,
                                       std::size_t folded) {
#if defined(__SSE2__)
  if (folded >= 16) return copy_and_lane_xor_16(to, from, size, folded);
#endif
  if (!kLittleEndian) {
    std::memcpy(to, from, size);
    return lane_xor(to, folded);
  }
  std::size_t i = 0;
  std::uint64_t a0 = 0, a1 = 0;
  for (; i + kBlock <= folded; i += kBlock) {
    const std::uint64_t w0 = load64(from + i);
    const std::uint64_t w1 = load64(from + i + 8);
    store64(to + i, w0);
    store64(to + i + 8, w1);
    a0 ^= w0;
    a1 ^= w1;
  }
  // The rest (fewer than 16 folded bytes and the bytes after them) copied in
  // words, the last one overlapping, and folded from where it came from: a
  // load from the copy just stored, in other words than the stores, would
  // wait for the stores to complete.
  const std::size_t rest = size - i;
  if (rest >= 8) {
    std::size_t k = i;
    for (; k + 8 <= size; k += 8) store64(to + k, load64(from + k));
    if (k < size) store64(to + size - 8, load64(from + size - 8));
  } else if (rest > 0 && size >= 8) {
    store64(to + size - 8, load64(from + size - 8));  // over bytes copied already, with the same values
  } else if (rest > 0) {
    std::memcpy(to + i, from + i, rest);
  }
  return lanes_of(a0 ^ a1) ^ tail_lanes(from, i, folded);
}

// Final step: lane q holds the bytes at absolute positions j with j % 4 == q;
// such a byte is rotated by 2 * (total - j) mod 8, that is by 2 * k with
// k = (total - q) mod 4. Taken in the order k = 3, 2, 1, 0 the lanes fold in
// three steps of one rotation by 2 each (the rotation distributes over XOR).
inline std::uint8_t finish(std::uint32_t lanes, std::size_t total) {
  // Rotated so that lane k of the fold is byte (4 - k) mod 4.
  const std::uint32_t r = rotl32(lanes, 32U - 8U * static_cast<unsigned>(total & 3U));
  std::uint8_t c = static_cast<std::uint8_t>(r >> 8);                               // k = 3
  c = static_cast<std::uint8_t>(rotl8(c, 2) ^ static_cast<std::uint8_t>(r >> 16));  // k = 2
  c = static_cast<std::uint8_t>(rotl8(c, 2) ^ static_cast<std::uint8_t>(r >> 24));  // k = 1
  c = static_cast<std::uint8_t>(rotl8(c, 2) ^ static_cast<std::uint8_t>(r));        // k = 0
  return c;
}

}  // namespace checksum_detail

inline std::uint8_t greis_fold_end(std::uint8_t state) { return checksum_detail::rotl8(state, 2); }

inline std::uint8_t greis_record_checksum_of_lanes(char id0, char id1, unsigned length, std::uint32_t body_lanes,
                                                   std::size_t body_size) {
  using namespace checksum_detail;
  // The header's five characters in their lanes: positions 0 to 3 in lanes 0
  // to 3, position 4 in lane 0. The three length digits are made as
  // upper-case hexadecimal digits all at once, each in its own byte (a static
  // table inside an inline function would become a process-unique symbol
  // that keeps the loaded module from ever being unloaded): a nibble v gives
  // '0' + v, and 7 more from 'A' on, where v + 6 carries into bit 4. No byte
  // carries into the next (each stays below 0x47), and byte 1 stays 0.
  const std::uint32_t nibbles = ((length >> 8) & 0xFU) << 16 | ((length >> 4) & 0xFU) << 24 | (length & 0xFU);
  const std::uint32_t letters = ((nibbles + 0x06060606U) >> 4) & 0x01010101U;
  const std::uint32_t digits = (nibbles + 0x30303030U + letters * 7U) & 0xFFFF00FFU;
  std::uint32_t lanes = (static_cast<std::uint32_t>(static_cast<std::uint8_t>(id0)) |
                         static_cast<std::uint32_t>(static_cast<std::uint8_t>(id1)) << 8) ^
                        digits;
  // The body starts at absolute position 5: its lane q is absolute lane (q + 5) % 4.
  lanes ^= rotl32(body_lanes, 8U * (5U & 3U));
  return finish(lanes, 5 + body_size);
}

inline std::uint8_t greis_record_checksum(char id0, char id1, unsigned length, const std::uint8_t* body,
                                          std::size_t body_size) {
  if (body == nullptr) body_size = 0;
  const std::uint32_t lanes = body_size > 0 ? checksum_detail::lane_xor(body, body_size) : 0;
  return greis_record_checksum_of_lanes(id0, id1, length, lanes, body_size);
}

}  // namespace greis
