// JSON lines: one object per block and per report (docs/output.md).
#pragma once

#include "tools/greis-host/glonass_channels.h"
#include "tools/greis-host/out_buffer.h"
#include "tools/greis-host/output.h"

#include <cstdio>
#include <string>

namespace greis_host {

class JsonOutput : public Output {
 public:
  JsonOutput(std::FILE* file, bool flush_each_epoch, bool verbose);
  void block(int station, BlockKind kind, ADataBlock& block) override;
  void report(int station, const ReportRecord& record) override;
  void begin(const RunInfo& info) override { live_ = info.live; }
  // Written in a live run only (on "info", and at its end).
  void receiver(int station, const ReceiverInfo& info) override;
  void end(const RunSummary& summary) override;
  bool ok() const override { return out_.ok(); }
  std::string error() const override { return std::string("cannot write the output: ") + out_.error(); }

 private:
  OutBuffer out_;
  bool flush_each_epoch_;
  bool verbose_;
  bool live_ = false;
  GlonassChannels channels_;
  double last_epoch_ = -1.0;  // GPS seconds of the last epoch written
};

}  // namespace greis_host
