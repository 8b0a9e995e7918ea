#include "tools/greis-host/replay.h"

#include "tests/support/greis_writer.h"
#include "tools/greis-host/qc_output.h"
#include "tools/greis-host/run_loop.h"
#include "tools/greis-host/sources.h"
#include "tools/greis-host/text_names.h"

#include <memory>
#include <vector>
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

// The receiver's date record ("RD") of --date, as a receiver writes it:
// year, month, day and the time base of the record's time (GPS).
std::string date_record(double date) {
  constexpr unsigned kTimeBaseGps = 0;
  int year, month, day;
  gps_date(date, year, month, day);
  greis_test::Body body;
  body.u16(static_cast<unsigned>(year)).u8(static_cast<unsigned>(month)).u8(static_cast<unsigned>(day));
  body.u8(kTimeBaseGps);
  return greis_test::record("RD", body) + "\n";
}

}  // namespace

int run_replay(const Options& options) {
  // qc: the mask is the check's, the decoder keeps every satellite.
  Options o = options;
  const bool qc = o.command == "qc";
  if (qc) o.elevation_mask_set = false;
  std::string error;
  // With --date the decoder reads the date first, as if the receiver had
  // written it, and repairs 10-bit week numbers against it.
  const std::string prefix = o.date >= 0.0 ? date_record(o.date) : std::string();
  const std::vector<std::string> inputs = o.inputs.empty() ? std::vector<std::string>{o.input} : o.inputs;
  std::vector<std::unique_ptr<FileReplaySource>> sources;
  std::vector<InputSource*> list;
  RunInfo info;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    sources.push_back(FileReplaySource::open(inputs[i], error, prefix));
    if (!sources.back()) fail(error, 3);
    list.push_back(sources.back().get());
    const std::string name = !o.markers.empty()  ? o.markers[i]
                             : !o.marker.empty() ? o.marker
                                                 : station_from_path(inputs[i]);
    add_station(info, name, inputs[i]);
  }
  OutputList outputs;
  if (qc)
    add_qc_output(options, outputs);
  else
    add_format_output(o, outputs);
  add_rinex_outputs(o, info, outputs);
  const int code = run_session(o, list, info, outputs);
  outputs.clear();
  return code;
}

}  // namespace greis_host
