// Readable output: one line per block, the summary at the end
// (docs/output.md). Reports go to standard error from the host loop.
#pragma once

#include "tools/greis-host/out_buffer.h"
#include "tools/greis-host/output.h"

#include <cstdio>
#include <string>
#include <vector>

namespace greis_host {

class TextOutput : public Output {
 public:
  // flush_each_epoch: write out at every epoch (a terminal or a pipe), not
  // only when the buffer is full; verbose: the host's own counts in the
  // summary; blocks: a line per block (else the summary only).
  TextOutput(std::FILE* file, bool flush_each_epoch, bool verbose, bool blocks);
  void block(int station, BlockKind kind, ADataBlock& block) override;
  void begin(const RunInfo& info) override;
  // Written in a live run only (on "info", and at its end).
  void receiver(int station, const ReceiverInfo& info) override;
  void station_summary(int station, const RunSummary& summary) override;
  void end(const RunSummary& summary) override;
  bool ok() const override { return out_.ok(); }
  std::string error() const override { return std::string("cannot write the output: ") + out_.error(); }

 private:
  OutBuffer out_;
  bool flush_each_epoch_;
  bool verbose_;
  void prefix(int station);
  bool live_ = false;
  // Several stations: each line starts with its station's name.
  std::vector<std::string> stations_;
  bool blocks_;
};

}  // namespace greis_host
