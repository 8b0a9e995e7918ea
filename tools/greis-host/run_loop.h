// One decoding session of greis-host: the module loaded as a host loads it,
// a raw decoder opened on an input source, the host window pumped until the
// source is used up and every block has been handled; every block and report
// goes to each output of the list, and the summary at the end. Replaying a
// file and reading a live receiver differ only in their InputSource.
#pragma once

#include "hostapi/host_interface.h"
#include "tools/greis-host/options.h"
#include "tools/greis-host/output.h"
#include "tools/greis-host/sources.h"
#include "tools/greis-host/summary.h"

#include <string>
#include <vector>

namespace greis_host {

// One line "greis-host: MESSAGE" on standard error, and exit with code.
[[noreturn]] void fail(const std::string& message, int code);

// The readable report line on standard error (filtered by level); station:
// its name first when a run has several.
void report_to_stderr(const ReportRecord& record, int level, const char* station = nullptr);

// The outputs --format asks for, on standard output.
void add_format_output(const Options& options, OutputList& outputs);

// The RINEX writers --rinex DIR asks for, one pair per station; an unusable
// folder ends the program with exit code 4.
void add_rinex_outputs(const Options& options, const RunInfo& info, OutputList& outputs);

// What a session over a live receiver adds to the loop: commands while it
// runs, when to stop, a lost link. Called on the loop's thread.
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  // After Open, Attach and the settings: the receiver sends data.
  virtual void started(QzRawDecoder& raw) = 0;
  // Once per turn of the loop; false ends the session.
  virtual bool running(QzRawDecoder& raw, OutputList& outputs) = 0;
  // Each report of the module, after the outputs have it.
  virtual void reported(const ReportRecord&) {}
  // At the end: adds its counts to the summary and answers the exit code.
  // stop_signal: the signal that ended the loop (SIGINT, SIGTERM), or 0.
  virtual int finish(RunSummary& summary, int stop_signal) = 0;
};

// Runs the session over source; answers the exit code (docs/output.md).
// Without a control it ends when the source is used up.
int run_session(const Options& options, InputSource& source, const RunInfo& info, OutputList& outputs,
                SessionControl* control = nullptr);
// Several stations at once, one raw decoder per source, released in step;
// the outputs get each station's blocks and reports merged in time order.
// The control (a live run) sees the first station's decoder.
int run_session(const Options& options, const std::vector<InputSource*>& sources, const RunInfo& info,
                OutputList& outputs, SessionControl* control = nullptr);

}  // namespace greis_host
