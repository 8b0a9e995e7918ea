#include "decode/greis_checksum.h"

#include <cstring>

namespace greis {
namespace {

inline std::uint8_t rotl8(std::uint8_t c, unsigned r) {
  r &= 7U;
  return r == 0 ? c : static_cast<std::uint8_t>((c << r) | (c >> (8U - r)));
}

inline std::uint32_t rotl32(std::uint32_t v, unsigned r) {
  r &= 31U;
  return r == 0 ? v : (v << r) | (v >> (32U - r));
}

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

// XOR of the bytes of [p, p + n) gathered into four byte lanes: byte q of the
// result (q = 0 least significant) is the XOR of every p[i] with i % 4 == q.
std::uint32_t lane_xor(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  std::uint32_t acc = 0;
  if (kLittleEndian) {
    std::uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    for (; i + 32 <= n; i += 32) {
      std::uint64_t w0, w1, w2, w3;
      std::memcpy(&w0, p + i, 8);
      std::memcpy(&w1, p + i + 8, 8);
      std::memcpy(&w2, p + i + 16, 8);
      std::memcpy(&w3, p + i + 24, 8);
      a0 ^= w0;
      a1 ^= w1;
      a2 ^= w2;
      a3 ^= w3;
    }
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      a0 ^= w;
    }
    const std::uint64_t a = a0 ^ a1 ^ a2 ^ a3;
    acc = static_cast<std::uint32_t>(a) ^ static_cast<std::uint32_t>(a >> 32);
  }
  for (; i < n; ++i) acc ^= static_cast<std::uint32_t>(p[i]) << (8U * (i & 3U));
  return acc;
}

// Final step: lane q holds the bytes at absolute positions j with j % 4 == q;
// such a byte is rotated by 2 * (total - j) mod 8.
std::uint8_t finish(std::uint32_t lanes, std::size_t total) {
  std::uint8_t c = 0;
  for (unsigned q = 0; q < 4; ++q) {
    const auto lane = static_cast<std::uint8_t>(lanes >> (8U * q));
    const unsigned k = static_cast<unsigned>((total - q) & 3U);
    c ^= rotl8(lane, 2U * k);
  }
  return c;
}

}  // namespace

std::uint8_t greis_checksum_bytewise(const std::uint8_t* data, std::size_t size) {
  std::uint8_t c = 0;
  for (std::size_t i = 0; i < size; ++i) c = static_cast<std::uint8_t>(rotl8(c, 2) ^ data[i]);
  return rotl8(c, 2);
}

std::uint8_t greis_checksum(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return 0;
  return finish(lane_xor(data, size), size);
}

std::uint8_t greis_record_checksum(char id0, char id1, unsigned length, const std::uint8_t* body,
                                   std::size_t body_size) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::uint8_t header[5] = {static_cast<std::uint8_t>(id0), static_cast<std::uint8_t>(id1),
                                  static_cast<std::uint8_t>(kHex[(length >> 8) & 0xFU]),
                                  static_cast<std::uint8_t>(kHex[(length >> 4) & 0xFU]),
                                  static_cast<std::uint8_t>(kHex[length & 0xFU])};
  std::uint32_t lanes = lane_xor(header, sizeof header);
  if (body != nullptr && body_size > 0) {
    // The body starts at absolute position 5: its lane q is absolute lane (q + 5) % 4.
    lanes ^= rotl32(lane_xor(body, body_size), 8U * (5U & 3U));
  }
  return finish(lanes, sizeof header + (body != nullptr ? body_size : 0));
}

}  // namespace greis
