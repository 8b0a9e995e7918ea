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

namespace greis {

// Checksum of one contiguous byte range.
std::uint8_t greis_checksum(const std::uint8_t* data, std::size_t size);

// Checksum of a record: the five header characters (the two id characters and
// the length in three upper-case hexadecimal digits, as "%c%c%03X" writes them)
// followed by the body bytes that precede the checksum. The header is never
// materialised as text.
inline std::uint8_t greis_record_checksum(char id0, char id1, unsigned length, const std::uint8_t* body,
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
  return r == 0 ? c : static_cast<std::uint8_t>((c << r) | (c >> (8U - r)));
}

inline std::uint32_t rotl32(std::uint32_t v, unsigned r) {
  r &= 31U;
  return r == 0 ? v : (v << r) | (v >> (32U - r));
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
inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// XOR of the bytes of [p, p + n) gathered into four byte lanes: byte q of the
// result (q = 0 least significant) is the XOR of every p[i] with i % 4 == q.
inline std::uint32_t lane_xor(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  std::uint32_t acc = 0;
  if (kLittleEndian) {
    // Words of 8 and 4 bytes keep every byte in its lane: lane q of a word
    // loaded at a multiple of 4 is byte q, and byte q + 4 of an 8-byte word
    // folds onto byte q.
    std::uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    for (; i + 32 <= n; i += 32) {
      a0 ^= load64(p + i);
      a1 ^= load64(p + i + 8);
      a2 ^= load64(p + i + 16);
      a3 ^= load64(p + i + 24);
    }
    for (; i + 8 <= n; i += 8) a0 ^= load64(p + i);
    const std::uint64_t a = a0 ^ a1 ^ a2 ^ a3;
    acc = static_cast<std::uint32_t>(a) ^ static_cast<std::uint32_t>(a >> 32);
    if (i + 4 <= n) {
      acc ^= load32(p + i);
      i += 4;
    }
  }
  for (; i < n; ++i) acc ^= static_cast<std::uint32_t>(p[i]) << (8U * (i & 3U));
  return acc;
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

inline std::uint8_t greis_record_checksum(char id0, char id1, unsigned length, const std::uint8_t* body,
                                          std::size_t body_size) {
  using namespace checksum_detail;
  // Upper-case hex digits computed, not looked up: a static table inside an
  // inline function becomes a process-unique symbol that keeps the loaded
  // module from ever being unloaded.
  const auto kHex = [](unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + (v - 10)); };
  // The header's five characters in their lanes: positions 0 to 3 in lanes 0
  // to 3, position 4 in lane 0.
  std::uint32_t lanes = static_cast<std::uint32_t>(static_cast<std::uint8_t>(id0)) |
                        static_cast<std::uint32_t>(static_cast<std::uint8_t>(id1)) << 8 |
                        static_cast<std::uint32_t>(static_cast<std::uint8_t>(kHex((length >> 8) & 0xFU))) << 16 |
                        static_cast<std::uint32_t>(static_cast<std::uint8_t>(kHex((length >> 4) & 0xFU))) << 24;
  lanes ^= static_cast<std::uint8_t>(kHex(length & 0xFU));
  if (body != nullptr && body_size > 0) {
    // The body starts at absolute position 5: its lane q is absolute lane (q + 5) % 4.
    lanes ^= rotl32(lane_xor(body, body_size), 8U * (5U & 3U));
  }
  return finish(lanes, 5 + (body != nullptr ? body_size : 0));
}

}  // namespace greis
