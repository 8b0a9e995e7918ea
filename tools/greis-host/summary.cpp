#include "tools/greis-host/summary.h"

#include "hostapi/nav_kinds.h"

#include <cstring>

namespace greis_host {
namespace {

// Where the decoder reports an epoch it throws away: incomplete at its end,
// or a measurement received twice.
constexpr const char* kEpochSource = "DECODE\\JAVAD_Base";
constexpr int kIncompleteEpochMessage = 2008;
constexpr int kIncompleteEpochLine = 1247;
constexpr int kDuplicateRecordLine = 999;

}  // namespace

void SummaryCounter::block(BlockKind kind, ADataBlock& block, double t) {
  if (kind == BlockKind::Obs) {
    if (summary_.first_epoch < 0.0) summary_.first_epoch = t;
    summary_.last_epoch = t;
    ++summary_.epochs;
  } else if (kind == BlockKind::Position && dynamic_cast<APositionVelBlock*>(&block) != nullptr) {
    ++position_vel_;
    return;
  }
  ++by_kind_[static_cast<std::size_t>(kind)];
}

void SummaryCounter::report(const ReportRecord& r) {
  ++summary_.report_total;
  ++summary_.reports[r.message];
  if (std::strcmp(r.file, kEpochSource) == 0 &&
      ((r.message == kIncompleteEpochMessage && r.line == kIncompleteEpochLine) || r.line == kDuplicateRecordLine))
    ++summary_.discarded;
}

RunSummary& SummaryCounter::summary() {
  for (int k = 0; k < kBlockKindCount; ++k)
    if (by_kind_[static_cast<std::size_t>(k)] > 0)
      summary_.blocks[block_kind_name(static_cast<BlockKind>(k))] = by_kind_[static_cast<std::size_t>(k)];
  if (position_vel_ > 0) summary_.blocks["position_vel"] = position_vel_;
  return summary_;
}

}  // namespace greis_host
