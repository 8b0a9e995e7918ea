// greis-host replay: a recorded file (or standard input) through one
// decoding session (run_loop.h). Answers the exit code.
#pragma once

#include "tools/greis-host/options.h"

namespace greis_host {

int run_replay(const Options& options);

}  // namespace greis_host
