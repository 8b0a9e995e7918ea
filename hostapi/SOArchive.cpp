// SOArchive.
#include "hostapi/SOArchive.h"

namespace {
bool little_endian_machine() {
  const std::uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}
}  // namespace

// The mapping is its own inverse, so Put and Get share it: on a big-endian machine with n = 4,
// index 0 maps to 3 and 3 to 0.
std::size_t SOArchive::to_le(std::size_t i, std::size_t n) { return little_endian_machine() ? i : n - 1 - i; }

void SOArchive::Write(const void* data, std::size_t size) {
  if (!storing_ || size == 0) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + size);
}

bool SOArchive::Read(void* data, std::size_t size) {
  // position_ never passes the end, so this unsigned subtraction cannot wrap, whereas position_ +
  // size could overflow for a huge size.
  if (storing_ || bytes_.size() - position_ < size) return false;
  if (size > 0) std::memcpy(data, bytes_.data() + position_, size);
  position_ += size;
  return true;
}
