/*
 * Computes the checksum either byte by byte or through four XOR lanes, with equal results.
 */
#include "decode/greis_checksum.h"

namespace greis {

std::uint8_t greis_fold(std::uint8_t state, const std::uint8_t* data, std::size_t size) {
  // The newest byte enters unrotated; greis_fold_end supplies the last rotation, so it is called
  // once, after all parts.
  for (std::size_t i = 0; i < size; ++i) state = static_cast<std::uint8_t>(checksum_detail::rotl8(state, 2) ^ data[i]);
  return state;
}

std::uint8_t greis_checksum_bytewise(const std::uint8_t* data, std::size_t size) {
  return greis_fold_end(greis_fold(0, data, size));
}

std::uint8_t greis_checksum(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return 0;
  return checksum_detail::finish(checksum_detail::lane_xor(data, size), size);
}

}  // namespace greis
