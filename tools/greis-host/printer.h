// Output of greis-host: every block and report, as readable lines or JSON
// lines (docs/output.md), and the counts of the closing summary.
#pragma once

#include "blocks/base/ADataBlock.h"
#include "platform/kernel/Error_Handler.h"
#include "tools/greis-host/out_buffer.h"
#include "tools/greis-host/options.h"

#include <cstdio>
#include <map>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

class ARawObsBlock;

namespace greis_host {

class Printer {
 public:
  Printer(const Options& options, OutBuffer& out);

  // Prints the block and counts it; answers the epoch time (GPS seconds since
  // the GPS origin) for an observation block, else a negative value.
  double block(ADataBlock* block);
  void report(const ReportRecord& record);
  // The readable report line on standard error (filtered by --log-level).
  static void report_to_stderr(const ReportRecord& record, int log_level);

  struct Counts {
    std::map<std::string, long long> blocks;  // by kind
    long long epochs = 0;
    long long discarded = 0;                  // epochs discarded with a report
    std::map<int, long long> reports;         // by message number, -1: without number
    long long report_total = 0;
    double first_epoch = -1.0, last_epoch = -1.0;
  };
  const Counts& counts() const;

 private:
  // The kinds of block, in the order they are told apart.
  enum class Kind {
    kObs, kAlm, kEph, kEphGlo, kIono, kUtc, kPosition, kVoltage, kWaas, kWeather, kTilt, kMetTilt, kUnknown
  };
  // A block's kind, found by its run-time type: the chain of casts runs once
  // per class of block, not once per block (a cast across the libraries
  // compares type names).
  Kind kind_of(ADataBlock* block);
  static Kind classify(ADataBlock* block);
  // Prints the epoch; answers its time.
  double obs(ADataBlock* block);
  template <class Block>
  double obs_values(Block& b);
  bool json() const { return options_.format == Format::Jsonl; }
  // Counted under kind names that are string literals: by address here, by
  // name when the counts are asked for.
  void count(const char* kind);

  const Options& options_;
  OutBuffer& out_;
  mutable Counts counts_;
  mutable std::vector<std::pair<const char*, long long>> pending_counts_;
  std::vector<std::pair<const std::type_info*, Kind>> kinds_;
};

// "2020-06-14 00:00:01.000" for a GPS time (GPS calendar, no leap seconds).
std::string gps_calendar(double gps_seconds);
// Readable satellite name: G05 for GPS, R07 for a GLONASS slot (number 38 to 61).
std::string satellite_name(int number);

}  // namespace greis_host
