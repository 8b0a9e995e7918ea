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
  bool interrupted = false;     // stopped by a signal before the end of the input
  // Epochs.
  long long epochs = 0;                            // delivered to the outputs
  long long discarded = 0;                         // thrown away by the decoder: incomplete, or a record twice
  long long duplicates = 0;                        // of those, for a record received twice
  long long outside_window = 0;                    // left out by --from, --to, --interval
  std::map<std::string, long long> missing;        // incomplete epochs by missing record (the decoder's short name)
  double first_epoch = -1.0, last_epoch = -1.0;    // GPS seconds since the GPS origin; -1: none
  double interval = 0.0;                           // the most frequent step between epochs, s; 0: unknown
  int gps_satellites = 0, glonass_satellites = 0;  // distinct satellites in the delivered epochs
  long long loss_of_lock = 0;                      // signals marked with a loss of lock
  long long clock_jumps = 0;                       // receiver clock jumps the decoder reported
  // Blocks by kind name ("obs", "position_vel", ...).
  std::map<std::string, long long> blocks;
  // Records the decoder rejected, by record name, as its reports name them.
  std::map<std::string, long long> rejected;
  // Reports by message number (-1: without number).
  long long report_total = 0;
  std::map<int, long long> reports;
  // Positions the receiver computed (processing ok).
  long long positions = 0;
  std::array<double, 3> mean_position{};  // X, Y, Z, m
  ReceiverInfo receiver;
  // The input held no GREIS record at all.
  bool no_records = false;
  // One sentence on why nothing came out, or empty.
  std::string diagnosis;
  // The host's block instance accounting, by class name.
  std::vector<InstanceCount> instances;
  // A live receiver.
  bool live = false;
  long long reconnects = 0;
  std::string link_end;  // how the run ended: "stopped on request", "lost: REASON"
};

// A short label of a report's message number for the summary ("record too
// long"); the kernel's text for numbers without one.
std::string message_label(int message);

// Counts blocks and reports as they pass; nothing is allocated per block.
class SummaryCounter {
 public:
  // t: the epoch time of an observation block (GPS seconds), else unused.
  void block(BlockKind kind, ADataBlock& block, double t);
  void report(const ReportRecord& record);
  // An epoch the time window left out.
  void outside_window() { ++summary_.outside_window; }
  // The receiver type when a reply told it, else empty.
  const std::string& receiver_type() const { return summary_.receiver.type; }
  // The counts so far, for the caller's fields (input, receiver, instances).
  RunSummary& summary() { return summary_; }
  // The counts so far, with the diagnosis (the input and instance fields are
  // the caller's, and set before).
  RunSummary& finish();

 private:
  void epoch(ADataBlock& block, double t);
  // The records an incomplete epoch's report lists.
  void count_missing(const char* text);
  void step(double dt);
  // The whole-millisecond steps of the GPS satellites' C/A codes in an epoch.
  static constexpr std::size_t kMaxCompared = 64;
  struct Steps {
    std::array<long, kMaxCompared> ms;  // [0, count) are set
    std::size_t count = 0;
  };
  template <class Obs>
  void count_epoch(Obs& b, double dt);
  template <class Obs>
  void note_step(Obs& b, int j, int n, double dt, bool usable, Steps& steps);
  static bool jumped(const Steps& steps);

  std::array<long long, kBlockKindCount> by_kind_{};
  long long position_vel_ = 0;
  long long incomplete_ = 0;
  long long framed_ = 0;         // reports that show a record was framed
  std::array<bool, 65> seen_{};  // satellite numbers seen
  std::array<double, 3> position_sum_{};
  // The previous epoch's C/A code and Doppler by satellite number (0: none),
  // for the clock jumps the decoder takes without a report.
  std::array<double, 65> last_code_{};
  std::array<double, 65> last_doppler_{};
  bool jump_reported_ = false;  // the decoder reported a jump in the epoch coming
  // The steps between epochs and how often each came (a few distinct ones).
  static constexpr int kSteps = 8;
  std::array<std::pair<double, long long>, kSteps> steps_{};
  RunSummary summary_;
};

}  // namespace greis_host
