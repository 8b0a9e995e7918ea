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

// Names the station whose decoder the calling thread calls while it lives:
// the module's reports made meanwhile go to that station (a run of several).
class CurrentStation {
 public:
  explicit CurrentStation(int station);
  ~CurrentStation();
  CurrentStation(const CurrentStation&) = delete;
  CurrentStation& operator=(const CurrentStation&) = delete;
};

// What the module knows of the receiver behind raw (empty texts for what the
// receiver did not say).
ReceiverInfo receiver_identity(QzRawDecoder& raw);

// What a session over live receivers adds to the loop: commands while it
// runs, when to stop, lost links. Called on the loop's thread.
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  // After Open, Attach and the settings of every station: the receivers send
  // data. raws: each station's decoder, in the order of the sources.
  virtual void started(const std::vector<QzRawDecoder*>& raws, OutputList& outputs) = 0;
  // Once per turn of the loop; false ends the session.
  virtual bool running() = 0;
  // Each report of the module, after the outputs have it.
  virtual void reported(int /*station*/, const ReportRecord&) {}
  // At the end: adds its counts to the summary (of all stations, when there
  // are several) and answers the exit code.
  // stop_signal: the signal that ended the loop (SIGINT, SIGTERM), or 0.
  virtual int finish(RunSummary& summary, int stop_signal) = 0;
  // Several stations, after finish: adds a station's own counts to its
  // summary.
  virtual void finish_station(int /*station*/, RunSummary&) {}
};

// Tells every output what the receiver behind raw said of itself (after a
// start-up dialogue): files take it into their headers.
void tell_identity(OutputList& outputs, int station, QzRawDecoder& raw);

// Adds a station of name and input to info; a name taken already ends the
// program with exit code 2.
void add_station(RunInfo& info, const std::string& name, const std::string& input);

// Runs the session over source; answers the exit code (docs/output.md).
// Without a control it ends when the source is used up.
int run_session(const Options& options, InputSource& source, const RunInfo& info, OutputList& outputs,
                SessionControl* control = nullptr);
// Several stations at once, one raw decoder per source. Recordings are
// released in step and the outputs get each station's blocks and reports
// merged in time order; live receivers' come as they arrive.
int run_session(const Options& options, const std::vector<InputSource*>& sources, const RunInfo& info,
                OutputList& outputs, SessionControl* control = nullptr);

}  // namespace greis_host
