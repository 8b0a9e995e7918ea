#include "decode/greis_checksum.h"

namespace greis {

std::uint8_t greis_checksum_bytewise(const std::uint8_t* data, std::size_t size) {
  std::uint8_t c = 0;
  for (std::size_t i = 0; i < size; ++i) c = static_cast<std::uint8_t>(checksum_detail::rotl8(c, 2) ^ data[i]);
  return checksum_detail::rotl8(c, 2);
}

std::uint8_t greis_checksum(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return 0;
  return checksum_detail::finish(checksum_detail::lane_xor(data, size), size);
}

}  // namespace greis
