/*
 * Recognises a few decoder reports by their numbers and source name, and reads the size of a clock
 * step from the report's text.
 */
#include "tools/greis-host/decoder_reports.h"

#include <cstdlib>
#include <cstring>

namespace greis_host {
namespace {

constexpr const char* kDecoderSource = "DECODE\\JAVAD_Base";
constexpr int kIncompleteEpochLine = 1247;
constexpr int kIncompleteEpochMessage = 2008;
constexpr int kRecordTwiceLine = 999;
constexpr int kClockJumpLine = 1661;
constexpr int kClockJumpCode = 62;

}  // namespace

DecoderReport classify_report(const ReportRecord& r) {
  // By the numbers first: the source's name is compared only for a report
  // made at one of these lines.
  DecoderReport kind = DecoderReport::kOther;
  if (r.line == kIncompleteEpochLine && r.message == kIncompleteEpochMessage)
    kind = DecoderReport::kIncompleteEpoch;
  else if (r.line == kRecordTwiceLine)
    kind = DecoderReport::kRecordTwice;
  else if (r.line == kClockJumpLine && r.has_code && r.code == kClockJumpCode)
    kind = DecoderReport::kClockJump;
  // A matching line number in another source file still ends as kOther.
  if (kind == DecoderReport::kOther || std::strcmp(r.file, kDecoderSource) != 0) return DecoderReport::kOther;
  return kind;
}

int clock_jump_ms(const ReportRecord& r) {
  char* end = nullptr;
  const long ms = std::strtol(r.text, &end, 10);
  // "-3 ms jump on" parses to -3 and leaves end at " ms jump"; end == r.text means there was no
  // number.
  if (end == r.text || std::strncmp(end, " ms jump", 8) != 0) return 0;
  // Also rejects the limits strtol returns on overflow, and keeps the cast to int in range.
  if (ms < -1000000000L || ms > 1000000000L) return 0;
  return static_cast<int>(ms);
}

}  // namespace greis_host
