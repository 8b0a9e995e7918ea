// The counts of a whole run, gathered by the host loop from what the module
// delivers (blocks and reports) and handed to every output at its end, so
// that each format prints the same numbers.
#pragma once

#include "tools/greis-host/output.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace greis_host {

struct InstanceCount {
  std::string name;  // class name
  long long created = 0;
  long long destroyed = 0;
};

struct RunSummary {
  // The input.
  long long bytes = 0;          // bytes read
  double wall_seconds = 0.0;    // time taken
  long long command_bytes = 0;  // bytes the module sent to the receiver
  // Epochs.
  long long epochs = 0;     // delivered to the outputs
  long long discarded = 0;  // thrown away by the decoder (incomplete, or a record twice)
  double first_epoch = -1.0, last_epoch = -1.0;  // GPS seconds since the GPS origin; -1: none
  // Blocks by kind name ("obs", "position_vel", ...).
  std::map<std::string, long long> blocks;
  // Reports by message number (-1: without number).
  long long report_total = 0;
  std::map<int, long long> reports;
  // The host's block instance accounting, by class name.
  std::vector<InstanceCount> instances;
};

// Counts blocks and reports as they pass; nothing is allocated per block.
class SummaryCounter {
 public:
  // t: the epoch time of an observation block (GPS seconds), else unused.
  void block(BlockKind kind, ADataBlock& block, double t);
  void report(const ReportRecord& record);
  // The counts so far (the input and instance fields are the caller's).
  RunSummary& summary();

 private:
  std::array<long long, kBlockKindCount> by_kind_{};
  long long position_vel_ = 0;
  RunSummary summary_;
};

}  // namespace greis_host
