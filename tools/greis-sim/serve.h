// `greis-sim serve`: the simulated station as a receiver on a TCP port or a
// pseudo-terminal, in real time (see emulator.h for what it answers).
#pragma once

namespace greis_sim {

// argv[0] is "serve"; returns the exit code.
int serve(int argc, char** argv);

}  // namespace greis_sim
