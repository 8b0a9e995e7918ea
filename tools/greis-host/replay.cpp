#include "tools/greis-host/replay.h"

#include "tools/greis-host/run_loop.h"
#include "tools/greis-host/sources.h"

#include <memory>
#include <string>

namespace greis_host {
namespace {

// The station's name from its file: the name without folder and extension.
std::string station_from_path(const std::string& path) {
  if (path == "-") return "stdin";
  std::string name = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

int run_replay(const Options& o) {
  std::string error;
  std::unique_ptr<FileReplaySource> source = FileReplaySource::open(o.input, error);
  if (!source) fail(error, 3);
  RunInfo info;
  info.stations.push_back(station_from_path(o.input));
  info.inputs.push_back(o.input);
  OutputList outputs;
  add_format_output(o, outputs);
  const int code = run_session(o, *source, info, outputs);
  outputs.clear();
  return code;
}

}  // namespace greis_host
