// greis-host live: a receiver read over TCP or a serial line, with commands
// typed on standard input while it runs.
#pragma once

#include "tools/greis-host/options.h"

namespace greis_host {

// Answers the exit code (docs/output.md).
int run_live(const Options& options);

}  // namespace greis_host
