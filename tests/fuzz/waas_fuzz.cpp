// Coverage-guided fuzzing of the SBAS message processing (libFuzzer, clang
// only): a sequence of records, each one length byte and that many record
// bytes, read and applied to one correction state in order.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "blocks/waas_corrections.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  waas::CorrectionState state;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t length = data[at++];
    const std::size_t n = length <= size - at ? length : size - at;
    // Each record in a buffer of its own size, so that ASan sees any read
    // beyond it.
    std::vector<std::uint8_t> record(data + at, data + at + n);
    at += n;
    waas::RecordView view;
    if (!waas::read_record(record.data(), record.size(), view)) continue;
    if (view.message_bytes > record.size()) FUZZ_FAIL();
    const waas::MessageBits bits(view.message, view.message_bytes);
    volatile std::uint32_t sum = 0;
    for (unsigned first = 8; first < 8 + 8 * view.message_bytes + 8; first += 7)
      if (bits.holds(first, 12)) sum = sum + bits.get(first, 12);
    state.apply(view);
    for (int i = 0; i < waas::kMaskSize; ++i) {
      if (state.udrei[i] < -1 || state.udrei[i] > 15) FUZZ_FAIL();
      if (state.fast_correction[i] < -2048 || state.fast_correction[i] > 4095) FUZZ_FAIL();
      volatile double m = waas::fast_correction_metres(state.fast_correction[i]);
      (void)m;
    }
  }
  return 0;
}
