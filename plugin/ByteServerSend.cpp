// ByteServerSend.
#include "plugin/ByteServerSend.h"

#include <algorithm>
#include <cstring>

// Offers one borrowed buffer to a byte client: SetData records pointer and count, Request notifies
// the client, and GetNBytes copies bytes out. No read position is kept, so each copy starts at the
// beginning of the buffer, which must stay valid while it is lent.
ByteServerSend::ByteServerSend(Byte_Client* client, long size)
    : Object("ByteServerSend"),
      Client_Server("ByteServerSend"),
      Server("ByteServerSend"),
      Byte_Server("ByteServerSend"),
      client_(client),
      size_(size) {}

ByteServerSend::~ByteServerSend() = default;

void ByteServerSend::SetData(const unsigned char* data, long count) {
  data_ = data;
  // A null buffer or negative count is stored as 0, so MinAvail never reports a negative length.
  count_ = data != nullptr && count > 0 ? count : 0;
}

bool ByteServerSend::Request(long) {
  if (client_ != nullptr) client_->Send(*this, CL_DATA_READY);
  return true;
}

unsigned short ByteServerSend::GetByte() { return 0xFFFF; }

unsigned short ByteServerSend::UnGetByte(unsigned char) { return 0; }

long ByteServerSend::GetNBytes(void* destination, long n) {
  if (destination == nullptr || n <= 0 || data_ == nullptr) return 0;
  const long copied = std::min(n, count_);
  std::memcpy(destination, data_, static_cast<std::size_t>(copied));
  return copied;
}

long ByteServerSend::MinAvail(long) { return count_; }
