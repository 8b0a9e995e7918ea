// Coverage-guided fuzzing of the met text and the sensor sentences
// (libFuzzer, clang only). Input: bytes 0 to 3 the GPS week of the met
// record, then the text, handed over as a fixed-size record field may be
// (without a terminator at its capacity).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "blocks/met_sentence.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check(const met::MetSentence& s) {
  switch (s.kind) {
    case met::SentenceKind::Weather:
      if (!std::isfinite(s.temperature) || !std::isfinite(s.humidity) || !std::isfinite(s.pressure))
        FUZZ_FAIL();  // a sentence is taken only with finite values
      break;
    case met::SentenceKind::Tilt:
      if (!std::isfinite(s.tilt_x) || !std::isfinite(s.tilt_y)) FUZZ_FAIL();
      break;
    case met::SentenceKind::None:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  greis_fuzz::Reader in(data, size);
  const auto week = static_cast<long>(static_cast<std::int32_t>(in.u32()));
  const std::string text = in.rest();
  // The exact size, so that a read beyond the capacity is seen by ASan.
  std::vector<char> field(text.begin(), text.end());
  met::MetTextParts parts;
  if (met::split_met_text(field.data(), field.size(), week, parts)) {
    if (!std::isfinite(parts.time)) FUZZ_FAIL();
    check(met::parse_met_sentence(parts.first));
    check(met::parse_met_sentence(parts.second));
  }
  check(met::parse_met_sentence(text));
  return 0;
}
