// ByteServerSend: a minimal byte server that offers one borrowed buffer to a
// single byte client. The raw decoder keeps one beside the decoder, with the
// host's byte sink as its client; within the module it stays empty.
#pragma once

#include "platform/kernel/Byte_Server.h"

class ByteServerSend : public Byte_Server {
 public:
  // The client is told about data by Request; size is kept, never read.
  ByteServerSend(Byte_Client* client, long size);
  ~ByteServerSend() override;

  // Lends the buffer (not copied, not freed); count bytes are offered.
  void SetData(const unsigned char* data, long count);

  bool Request(long n) override;
  unsigned short GetByte() override;
  unsigned short UnGetByte(unsigned char c) override;
  long GetNBytes(void* destination, long n) override;
  long MinAvail(long n) override;

 private:
  Byte_Client* client_;
  const unsigned char* data_ = nullptr;
  long count_ = 0;
  [[maybe_unused]] long size_;  // kept as given, never read
};
