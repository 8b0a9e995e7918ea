// JSON lines: one object per block and per report (docs/output.md).
#pragma once

#include "tools/greis-host/glonass_channels.h"
#include "tools/greis-host/out_buffer.h"
#include "tools/greis-host/output.h"
#include "tools/greis-host/text_names.h"

#include <cstdio>
#include <string>
#include <vector>

namespace greis_host {

class JsonOutput : public Output {
 public:
  JsonOutput(std::FILE* file, bool flush_each_epoch, bool verbose);
  void block(int station, BlockKind kind, ADataBlock& block) override;
  void report(int station, const ReportRecord& record) override;
  void begin(const RunInfo& info) override;
  // Written in a live run only (on "info", and at its end).
  void receiver(int station, const ReceiverInfo& info) override;
  void station_summary(int station, const RunSummary& summary) override;
  void end(const RunSummary& summary) override;
  bool ok() const override { return out_.ok(); }
  std::string error() const override { return std::string("cannot write the output: ") + out_.error(); }

 private:
  void station_field(int station);
  void summary_object(int station, const RunSummary& summary);
  OutBuffer out_;
  bool flush_each_epoch_;
  bool verbose_;
  bool live_ = false;
  // Several stations: each object names its own; one station: none.
  std::vector<std::string> stations_;
  // What each station's receiver told of the GLONASS frequency channels.
  std::vector<GlonassChannels> channels_ = std::vector<GlonassChannels>(1);
  // GPS seconds of the last epoch written, by station.
  std::vector<double> last_epoch_ = std::vector<double>(1, -1.0);
  double& last_epoch(int station);
  // The text of the time the last report named (any station's).
  double reached_ = -1.0;
  char reached_buffer_[kCalendarSize] = "";
  const char* reached_text_ = reached_buffer_;
  std::size_t slot(int station) const;
};

}  // namespace greis_host
