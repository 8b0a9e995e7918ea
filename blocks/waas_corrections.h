// SBAS (WAAS) correction state built up from raw messages in the bit layout of
// RTCA DO-229: the satellite mask (type 1), fast corrections and UDRE
// indicators (types 2 to 5 and the fast half of type 24) and the degradation
// factor indicators (type 7). Pure logic: no blocks, no kernel objects.
//
// Bit numbers below are those of DO-229, where the 8-bit preamble is bits 0 to
// 7 and the message type bits 8 to 13. A record carries the message without
// its preamble, most significant bit first, so DO-229 bit n is bit n - 8 of the
// message field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace waas {

constexpr int kMaskSize = 51;   // satellites a mask may hold
constexpr int kBlockCount = 4;  // fast-correction blocks of 13 mask indices
constexpr int kBlockSize = 13;
constexpr int kNoValue = -1;

// Reads bit fields of one message field; never reads beyond its bytes.
class MessageBits {
 public:
  MessageBits(const std::uint8_t* field, std::size_t bytes) : field_(field), bytes_(bytes) {}
  // True when DO-229 bits first .. first + width - 1 all lie inside the field.
  bool holds(unsigned first, unsigned width) const;
  // The unsigned value of DO-229 bits first .. first + width - 1 (width <= 32),
  // most significant first; 0 for bits outside the field (check holds()).
  std::uint32_t get(unsigned first, unsigned width) const;

 private:
  const std::uint8_t* field_;
  std::size_t bytes_;
};

// One SBAS record as the kernel delivers it: seconds of week (4 bytes) and week
// (2 bytes), most significant byte first, a number for the block (1 byte), then
// the message field from the message type on.
struct RecordView {
  double time = 0.0;  // week x 604800 + seconds
  int number = 0;     // byte 6, handed unchanged to the block
  int type = -1;      // top six bits of byte 7
  const std::uint8_t* message = nullptr;
  std::size_t message_bytes = 0;
};

constexpr std::size_t kRecordHeaderBytes = 7;

// False when the record is too short to hold its header and message type.
bool read_record(const std::uint8_t* record, std::size_t length, RecordView& out);

// Outcome of one message for the correction state.
enum class Applied {
  Changed,       // the state took the message
  IodpMismatch,  // a correction or degradation message of another mask issue
  TooShort,      // the message field ends before the fields of its type
  NotUsed,       // a type this state does not use (type 6 and the rest)
};

struct CorrectionState {
  CorrectionState();
  void reset();

  int iodp;
  int fast_correction[kMaskSize];  // raw 12-bit two's-complement values
  int mask[kMaskSize];             // satellite number per mask index; first -1 ends
  int udrei[kMaskSize];            // -1: no valid value
  int degradation[kMaskSize];      // fast-correction degradation factor indicator
  double block_time[kBlockCount];

  Applied apply(const RecordView& message);
};

// A raw 12-bit fast correction in metres (two's complement, 0.125 m steps):
// 0x800 is -256.0 m, 0x7FF is 255.875 m.
double fast_correction_metres(int raw12);

}  // namespace waas
