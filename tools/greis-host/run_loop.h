// One decoding session of greis-host: the module loaded as a host loads it,
// a raw decoder opened on an input source, the host window pumped until the
// source is used up and every block has been handled; every block and report
// goes to each output of the list, and the summary at the end. Replaying a
// file and reading a live receiver differ only in their InputSource.
#pragma once

#include "tools/greis-host/options.h"
#include "tools/greis-host/output.h"
#include "tools/greis-host/sources.h"

#include <string>

namespace greis_host {

// One line "greis-host: MESSAGE" on standard error, and exit with code.
[[noreturn]] void fail(const std::string& message, int code);

// The readable report line on standard error (filtered by level).
void report_to_stderr(const ReportRecord& record, int level);

// The outputs --format asks for, on standard output.
void add_format_output(const Options& options, OutputList& outputs);

// Runs the session over source; answers the exit code (docs/output.md).
int run_session(const Options& options, InputSource& source, const RunInfo& info, OutputList& outputs);

}  // namespace greis_host
