// Command line of greis-host.
#pragma once

#include <string>
#include <vector>

namespace greis_host {

enum class Format { Text, Jsonl, None, Json };  // Json: the quality check's summary as one object
enum class Variant { Compact, Full };
// The answer to the receiver-model selection.
enum class Model { Unset, Legacy, Regency, Odyssey, Ask };

struct Options {
  std::string command;              // "replay", "qc" or "live"
  std::string input;                // a file, or "-" for standard input; live: the link
  std::vector<std::string> inputs;  // replay: every station's file, in order (input: the first)
  std::string module;               // empty: beside the program, ../lib/libgreis_javad.so
  std::string commands_file;        // --commands
  Format format = Format::Text;
  Variant variant = Variant::Compact;
  Model model = Model::Unset;
  bool open_with_parameters = false;
  bool decoder_number_set = false;
  int decoder_number = 0;
  bool sample_interval_set = false;
  double sample_interval = 0.0;
  bool elevation_mask_set = false;
  int elevation_mask = 0;
  double speed = 0.0;    // 0: as fast as possible
  int log_level = 2;     // lowest status printed on standard error; 5: none
  bool progress = true;  // a progress bar when standard error is a terminal
  bool verbose = false;  // the host's own counts in the summary
  std::string html;      // quality check: the page to write
  // The time window: epochs from `from` to `to` (GPS seconds since the GPS
  // origin; negative: open) on multiples of `interval` seconds (0: every one).
  double from = -1.0;
  double to = -1.0;
  double interval = 0.0;
  std::string marker;                // station name; empty: from the input's file name
  std::vector<std::string> markers;  // several inputs: --marker split at its commas, one per input
  // --date: the recording's day (GPS seconds of its start; negative: none).
  double date = -1.0;
  // live
  unsigned long baud = 115200;  // serial rate
  double duration = 0.0;        // stop after this many seconds; 0: no limit
  bool reconnect = false;       // a lost link is opened again
  bool qc = false;              // the quality check instead of the blocks, every minute
  // RINEX files (--rinex DIR) and what their headers say; the marker name is
  // `marker`.
  std::string rinex_dir;
  std::string marker_number, observer, agency, antenna, country = "XXX";
  double antenna_delta[3] = {0.0, 0.0, 0.0};  // height, east, north, m
  double rinex_period = 0.0;                  // seconds; 0: one file for the run (default of a live run: 1 h)
  bool rinex_period_set = false;
  bool gzip = false;
};

// Parses argv; on a bad command line prints one line to standard error and
// answers false with exit_code set (0 after --help and --version).
bool parse_options(int argc, char** argv, Options& options, int& exit_code);

// The program's version, as --version prints it.
extern const char kVersion[];

}  // namespace greis_host
