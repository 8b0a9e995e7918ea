/*
 * Builds up satellite correction data from single messages. read_record splits the raw bytes into
 * a time, a type and a view of the message field, and CorrectionState::apply reads that field
 * through MessageBits and updates its arrays. A type 1 message has to come first, because it sets
 * the iodp that the other used types must match. The arrays share one index, the position of a
 * satellite in the mask, and corrections stay raw until fast_correction_metres converts them.
 */
#include "blocks/waas_corrections.h"

namespace waas {
namespace {

constexpr double kSecondsPerWeek = 604800.0;
// Subtracted from each bit number before access: bit 14 is bit 6 of the field, just after the six
// type bits.
constexpr unsigned kFieldOffsetBits = 8;  // the preamble is not in the record
constexpr double kCorrectionStep = 0.125;

// Type 1: PRN mask.
constexpr unsigned kMaskFirstBit = 14;  // mask bit 1
// Follows the 210 mask bits: 14 + 210 = 224.
constexpr unsigned kMaskIodpBit = 224;
struct MaskRange {
  unsigned first, last;
};
// The ranges are inclusive and name 75 satellites together, more than the 51 a mask may hold, so
// the reading loop also checks its count.
constexpr MaskRange kMaskRanges[] = {{1, 32}, {38, 61}, {120, 138}};  // GPS, GLONASS, SBAS

// Types 2 to 5: fast corrections.
constexpr unsigned kFastIodpBit = 16;
constexpr unsigned kFastCorrectionBit = 18;
// Thirteen corrections of 12 bits come first: 18 + 156 = 174.
constexpr unsigned kFastUdreiBit = 174;
// Type 7: degradation factors.
constexpr unsigned kDegradationIodpBit = 18;
constexpr unsigned kDegradationBit = 22;
// Type 24: mixed fast and long-term corrections (fast half only).
constexpr int kMixedCount = 6;
constexpr unsigned kMixedCorrectionBit = 14;
constexpr unsigned kMixedUdreiBit = 86;
constexpr unsigned kMixedIodpBit = 110;
// The fields lie back to back: 14 + 6 x 12 = 86, 86 + 6 x 4 = 110, and two bits of iodp end at
// 112.
constexpr unsigned kMixedBlockIdBit = 112;

constexpr unsigned kCorrectionWidth = 12;
constexpr unsigned kIndicatorWidth = 4;

}  // namespace

bool MessageBits::holds(unsigned first, unsigned width) const {
  if (first < kFieldOffsetBits || width == 0) return false;
  // Index of the last bit wanted. For first 224 and width 2 it is 217, in byte 27, so the field
  // needs 28 bytes.
  const std::size_t last = static_cast<std::size_t>(first - kFieldOffsetBits) + width - 1;
  return last / 8 < bytes_;
}

std::uint32_t MessageBits::get(unsigned first, unsigned width) const {
  if (width > 32 || !holds(first, width)) return 0;
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    const std::size_t bit = static_cast<std::size_t>(first - kFieldOffsetBits) + i;
    const unsigned b = (field_[bit / 8] >> (7 - bit % 8)) & 1u;
    value = (value << 1) | b;
  }
  return value;
}

bool read_record(const std::uint8_t* record, std::size_t length, RecordView& out) {
  if (record == nullptr || length < kRecordHeaderBytes + 1) return false;
  // Each byte is widened before its shift, since a byte promoted to int could overflow when
  // shifted by 24.
  const std::uint32_t seconds = (std::uint32_t{record[0]} << 24) | (std::uint32_t{record[1]} << 16) |
                                (std::uint32_t{record[2]} << 8) | std::uint32_t{record[3]};
  const std::uint32_t week = (std::uint32_t{record[4]} << 8) | std::uint32_t{record[5]};
  out.time = week * kSecondsPerWeek + seconds;
  out.number = record[6];
  out.type = record[7] >> 2;
  // The view points into the caller's record, which must outlive it. The type bits stay part of
  // the field, as the bit numbers expect.
  out.message = record + kRecordHeaderBytes;
  out.message_bytes = length - kRecordHeaderBytes;
  return true;
}

CorrectionState::CorrectionState() { reset(); }

void CorrectionState::reset() {
  // A two-bit iodp is 0 to 3 and never equals -1, so corrections are refused until a mask has
  // arrived.
  iodp = kNoValue;
  for (int k = 0; k < kMaskSize; ++k) {
    fast_correction[k] = kNoValue;
    mask[k] = kNoValue;
    udrei[k] = kNoValue;
    degradation[k] = kNoValue;
  }
  for (double& t : block_time) t = -1.0;
}

Applied CorrectionState::apply(const RecordView& message) {
  const MessageBits bits(message.message, message.message_bytes);
  switch (message.type) {
    case 1: {
      // The iodp is the last field read here, so if it fits, the mask bits before it fit too.
      // Nothing is changed before this test.
      if (!bits.holds(kMaskIodpBit, 2)) return Applied::TooShort;
      int n = 0;
      for (const MaskRange& range : kMaskRanges) {
        for (unsigned m = range.first; m <= range.last && n < kMaskSize; ++m) {
          // The position of a set bit is the satellite number, and set bits fill the mask without
          // gaps: bits 3 and 38 alone give mask[0] = 3 and mask[1] = 38.
          if (bits.get(kMaskFirstBit + m - 1, 1) != 0) mask[n++] = static_cast<int>(m);
        }
      }
      // The new mask ends here: entries of an earlier, longer mask would name
      // satellites that are no longer masked.
      for (int k = n; k < kMaskSize; ++k) mask[k] = kNoValue;
      const int new_iodp = static_cast<int>(bits.get(kMaskIodpBit, 2));
      // Indicators belong to one mask issue. A repeated mask with the same iodp keeps them.
      if (new_iodp != iodp) {
        for (int& u : udrei) u = kNoValue;
      }
      iodp = new_iodp;
      return Applied::Changed;
    }
    case 2:
    case 3:
    case 4:
    case 5: {
      if (!bits.holds(kFastUdreiBit, kBlockSize * kIndicatorWidth)) return Applied::TooShort;
      if (static_cast<int>(bits.get(kFastIodpBit, 2)) != iodp) return Applied::IodpMismatch;
      const int b = message.type - 2;
      const int count = message.type == 5 ? kMaskSize - 3 * kBlockSize : kBlockSize;  // type 5: 12
      block_time[b] = message.time;
      for (int i = 0; i < count; ++i) {
        // Type 3 has b = 1, so its third correction (i = 2) lands at index 15.
        const int k = kBlockSize * b + i;
        fast_correction[k] = static_cast<int>(
            bits.get(kFastCorrectionBit + kCorrectionWidth * static_cast<unsigned>(i), kCorrectionWidth));
        udrei[k] =
            static_cast<int>(bits.get(kFastUdreiBit + kIndicatorWidth * static_cast<unsigned>(i), kIndicatorWidth));
      }
      return Applied::Changed;
    }
    case 7: {
      if (!bits.holds(kDegradationBit, kMaskSize * kIndicatorWidth)) return Applied::TooShort;
      if (static_cast<int>(bits.get(kDegradationIodpBit, 2)) != iodp) return Applied::IodpMismatch;
      for (int k = 0; k < kMaskSize; ++k) {
        degradation[k] =
            static_cast<int>(bits.get(kDegradationBit + kIndicatorWidth * static_cast<unsigned>(k), kIndicatorWidth));
      }
      return Applied::Changed;
    }
    case 24: {
      if (!bits.holds(kMixedBlockIdBit, 2)) return Applied::TooShort;
      if (static_cast<int>(bits.get(kMixedIodpBit, 2)) != iodp) return Applied::IodpMismatch;
      // The block id names the block of 13 mask indices that a type 2 to 5
      // message would carry; the six corrections are its first six.
      const int id = static_cast<int>(bits.get(kMixedBlockIdBit, 2));
      for (int i = 0; i < kMixedCount; ++i) {
        // Stays in range for each id: the highest index is 13 x 3 + 5 = 44.
        const int k = kBlockSize * id + i;
        fast_correction[k] = static_cast<int>(
            bits.get(kMixedCorrectionBit + kCorrectionWidth * static_cast<unsigned>(i), kCorrectionWidth));
        udrei[k] =
            static_cast<int>(bits.get(kMixedUdreiBit + kIndicatorWidth * static_cast<unsigned>(i), kIndicatorWidth));
      }
      block_time[id] = message.time;
      return Applied::Changed;
    }
    default:
      return Applied::NotUsed;
  }
}

double fast_correction_metres(int raw12) {
  // Keeps the low 12 bits, so 0xFFF gives -0.125 m. kNoValue would give the same result, so test
  // for it before the call.
  const int v = raw12 & 0xFFF;
  return (v >= 0x800 ? v - 0x1000 : v) * kCorrectionStep;
}

}  // namespace waas
