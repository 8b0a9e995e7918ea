// One run of greis-host: load the module, open a raw decoder on the input,
// pump the host window until the input is used up and every block has been
// handled, close everything, print the summary. Answers the exit code.
#pragma once

#include "tools/greis-host/options.h"

namespace greis_host {

int run_replay(const Options& options);

}  // namespace greis_host
