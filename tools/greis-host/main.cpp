// greis-host: a host for the GREIS decoder module. Loads the module as a host
// application does and replays a recorded receiver file, or reads a live
// receiver, through a raw decoder, printing every data block and report it
// produces.
#include "tools/greis-host/live.h"
#include "tools/greis-host/options.h"
#include "tools/greis-host/replay.h"

int main(int argc, char** argv) {
  greis_host::Options options;
  int exit_code = 0;
  if (!greis_host::parse_options(argc, argv, options, exit_code)) return exit_code;
  if (options.command == "live") return greis_host::run_live(options);
  return greis_host::run_replay(options);
}
