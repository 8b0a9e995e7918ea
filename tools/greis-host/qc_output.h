// The quality check as an output of the host loop: every observation epoch,
// GLONASS ephemeris (for the frequency channels) and decoder report of a
// station goes to its engine; at the end (and, when asked, every minute of
// data) the summary goes to standard output and the page to its file.
#pragma once

#include "tools/greis-host/options.h"
#include "tools/greis-host/output.h"
#include "tools/greis-host/qc_engine.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace greis_host {

struct QcOutputSettings {
  bool json = false;          // one JSON object per summary, else text lines
  std::string html;           // the page to write; empty: none
  double update_every = 0.0;  // seconds of data between summaries before the end; 0: only at the end
  QcSettings engine;
};

class QcOutput : public Output {
 public:
  QcOutput(std::FILE* out, const QcOutputSettings& settings);

  void begin(const RunInfo& info) override;
  void block(int station, BlockKind kind, ADataBlock& block) override;
  void report(int station, const ReportRecord& record) override;
  void end(const RunSummary& summary) override;
  bool ok() const override { return error_.empty(); }
  std::string error() const override { return error_; }

 private:
  struct Station {
    std::unique_ptr<QcEngine> engine;
    double next_update = 0.0;
  };
  Station& station(int index);
  // Summary and page of one station; the engine's open arcs are closed on a
  // copy, so that a check in progress goes on unchanged.
  void publish(int index, bool final);

  std::FILE* out_;
  QcOutputSettings settings_;
  RunInfo info_;
  std::vector<Station> stations_;
  std::string text_;
  std::string error_;
};

// The quality check's output, from the command line: the summary at the end,
// and before it every update_every seconds of data (0: never).
void add_qc_output(const Options& options, OutputList& outputs, double update_every = 0.0);

}  // namespace greis_host
