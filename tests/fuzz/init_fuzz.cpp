// Coverage-guided fuzzing of the start-up dialogue (libFuzzer, clang only):
// Init and the reply parsing, with the input as the receiver's side of the
// dialogue. Every wait of Init hands the decoder the receiver's next piece
// of bytes, so the dialogue runs on one thread, alike for every run of an
// input. After Init the identification and data commands are sent and the
// rest of the input arrives.
//
// Input: byte 0 the line rate asked for (an index into kSpeeds), byte 1 the
// rates the port refuses (bit i: table rate i), byte 2 the piece the
// receiver sends at each wait (1 to 256 bytes), byte 3 bit 0 the checksum
// switch; the rest is what the receiver sends.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "decode/JAVAD.h"
#include "decode/greis_checksum.h"
#include "platform/kernel/kernel.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/record_checksums.h"
#include "support/decoder_rig.h"
#include "timegeo/Week_Repair.h"

namespace {

constexpr unsigned kSpeeds[] = {0, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 14400, 921600, 1};
constexpr std::size_t kSpeedCount = sizeof kSpeeds / sizeof kSpeeds[0];

// The port to the receiver: takes every command and answers rate changes,
// refusing the rates of its mask.
class Port : public MemoryByteSink {
 public:
  Port() : MemoryByteSink("FuzzPort") {}
  bool Set_Speed(unsigned long baud) override {
    for (std::size_t i = 0; i < 8; ++i)
      if ((refused & (1U << i)) != 0 && baud == JAVAD_Base::COM_SPEED[i]) return false;
    speed = baud;
    return true;
  }
  unsigned long Get_Speed() override { return speed; }
  unsigned refused = 0;
  unsigned long speed = 0;
};

// The decoder whose waits are the receiver's turns.
class DialogueJavad : public greis_test::TestJavad {
 public:
  // The shared virtual bases are built by the most derived class.
  DialogueJavad()
      : Object(JAVAD::Name),
        Client_Server(JAVAD::Name),
        String_Byte_Server(JAVAD::Name, 4096, nullptr),
        Type_Code_Phase(JAVAD::Name, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 100),
        greis_test::TestJavad() {}
  void Sleep(unsigned long, int) const override {
    if (source == nullptr || at >= replies->size()) return;
    const std::size_t n = std::min(piece, replies->size() - at);
    source->FeedBytes(replies->data() + at, static_cast<long>(n));
    at += n;
  }
  MemoryByteSource* source = nullptr;
  const std::vector<std::uint8_t>* replies = nullptr;
  std::size_t piece = 1;
  mutable std::size_t at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  greis_fuzz::quiet_reports();
  set_week_repair_clock(&greis_fuzz::present_week);
  set_week_repair_reference(0);

  const unsigned speed = kSpeeds[data[0] % kSpeedCount];
  std::vector<std::uint8_t> replies(data + 4, data + size);
  if (data[3] & 1) greis_fuzz::repair_checksums(replies, greis_fuzz::checksum_kind, greis::greis_record_checksum);

  DialogueJavad decoder;
  MemoryByteSource source("FuzzReceiver", 1 << 16);
  Port port;
  port.refused = data[1];
  source.Connect(static_cast<Byte_Client*>(&decoder));
  decoder.Connect(static_cast<Byte_Client*>(&port));
  decoder.source = &source;
  decoder.replies = &replies;
  decoder.piece = static_cast<std::size_t>(data[2]) + 1;

  const bool identified = decoder.Init(source, speed);
  if (identified && decoder.infoState != 15) FUZZ_FAIL();  // success means every reply came
  decoder.Get_Info();
  decoder.Set_SampleRate(1000);
  decoder.Get_OrgFileData();
  decoder.Receiver_Set_Elevation(static_cast<unsigned short>(data[0]));
  if (decoder.at < replies.size())
    source.FeedBytes(replies.data() + decoder.at, static_cast<long>(replies.size() - decoder.at));
  source.End();
  if (source.Buffered() != 0) FUZZ_FAIL();  // the decoder stopped reading
  decoder.source = nullptr;
  source.Disconnect();
  decoder.Disconnect();
  return 0;
}
