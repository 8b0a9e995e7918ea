/*
 * Turns the command line into an Options in one pass from left to right. Words that begin with a
 * dash are looked up in a table whose rows check and store their own values; the other words are
 * the command and then its inputs. The first error ends the run through bad(), which prints one
 * line and sets the exit code. Checks that need more than one option wait for consistent(), which
 * runs last, because options may stand before the command or between the inputs.
 */
#include "tools/greis-host/options.h"

#include "tools/greis-host/links/link.h"
#include "tools/greis-host/text_names.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace greis_host {

// The extern declaration in options.h gives this constant external linkage; without that include a
// const at namespace scope would be private to this file.
const char kVersion[] = "0.9.0";

namespace {

// The defaults are spelled out by hand here, while values such as 115200 baud, country XXX and the
// warning level are set in options.h; a changed default has to be changed in both places.
const char kUsage[] =
    "usage: greis-host replay FILE [FILE...] [OPTIONS]\n"
    "       greis-host live tcp://HOST:PORT|DEVICE [SOURCE...] [OPTIONS]\n"
    "       greis-host qc FILE [--format text|json] [--html REPORT.html] [--elevation-mask D] [OPTIONS]\n"
    "Loads the GREIS decoder module as a host does and replays a recorded receiver file\n"
    "(FILE '-' reads standard input), or reads a live receiver over TCP or a serial line;\n"
    "prints every data block and report it produces.\n"
    "\n"
    "  --format text|jsonl|none\n"
    "                          readable lines and a closing summary (default), one JSON\n"
    "                          object per block and report and a closing summary object\n"
    "                          (schema: docs/output.md), or the summary only\n"
    "  --variant compact|full  the factory's compact decoder (default) or the full one\n"
    "  --model legacy|regency|odyssey|ask\n"
    "                          answer to the receiver-model selection; ask: a numbered prompt\n"
    "                          on the terminal (default when there is one, else cancel)\n"
    "  --open-with-parameters  open with OpenWithParameters instead of Open\n"
    "  --decoder-number N      decoder number for OpenWithParameters (default 81 compact, 80 full)\n"
    "                          and for the settings given to Open (default -1)\n"
    "  --sample-interval S     the raw decoder's SetSampleInterval, seconds\n"
    "  --elevation-mask D      the raw decoder's SetElevationMask, degrees\n"
    "  --speed X               replay at X times real time (default: as fast as possible)\n"
    "  --from TIME, --to TIME  only epochs in this window (ISO 8601, GPS time)\n"
    "  --interval S            only epochs on multiples of S seconds\n"
    "  --date YYYY-MM-DD       the recording's date, for records that carry no full date\n"
    "  --marker NAME[,NAME...] station name, one per input (default: the input's file name)\n"
    "  --commands FILE         write every byte the module sends to the receiver\n"
    "  --log-level LEVEL       info|notice|warning|error|critical|none: reports of at least\n"
    "                          this status on standard error (default warning)\n"
    "  --no-progress           no progress bar\n"
    "  --verbose               the host's own counts in the summary\n"
    "  --rinex DIR             also write RINEX 3.04 observation and navigation files into DIR\n"
    "  --marker-number N, --observer NAME, --agency NAME, --antenna TYPE\n"
    "                          the RINEX header's marker number, observer, agency, antenna type\n"
    "  --antenna-delta H,E,N   antenna height, east and north offsets, m (default 0,0,0)\n"
    "  --country CCC           country code of the RINEX file names (default XXX)\n"
    "  --rinex-period P        a file per period: 1m to 1d in whole minutes (15m, 1h, 1d;\n"
    "                          default: one file for a replay, 1h for a live run)\n"
    "  --gzip                  write the RINEX files gzip-compressed (.rnx.gz)\n"
    "  --module PATH           the module to load (default ../lib/libgreis_javad.so beside\n"
    "                          this program)\n"
    "live only (lines on standard input while running: interval S, elevation D, ephemeris,\n"
    "almanac, utc, info, quit; with several sources STATION: COMMAND for one station):\n"
    "  --baud N                serial rate: 4800 9600 19200 38400 57600 115200 (default)\n"
    "                          230400 460800\n"
    "  --duration S            stop S seconds after the start-up (default: on Ctrl-C, quit or\n"
    "                          a lost link)\n"
    "  --reconnect             open a lost link again (waits 1 s, doubling to 30 s)\n"
    "  (--sample-interval defaults to 1 s: it switches the receiver's output on)\n"
    "  --qc                    the quality check (as qc) instead of the blocks, every minute\n"
    "qc: a quality check of the observations instead of the blocks: completeness above the\n"
    "elevation mask (--elevation-mask, default 10 degrees, not given to the decoder), slips,\n"
    "multipath, signal-to-noise, gaps, clock steps; --format json: one JSON object;\n"
    "  --html FILE             also a page with plots (written whole)\n"
    "  -h, --help, --version\n";

// Accepts text only if strtod consumes all of it: "2.5" passes, "2.5s" and "" do not, and isfinite
// turns away "inf" and "nan". out is written even on failure, so callers must look at the answer
// first.
bool to_double(const char* text, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && std::isfinite(out);
}

// Decimal only, and out keeps its value on failure. The explicit bounds matter where long is wider
// than int: 3000000000 converts without an error there but would not survive the cast.
bool to_int(const char* text, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < -2147483647L - 1 || v > 2147483647L) return false;
  out = static_cast<int>(v);
  return true;
}

// One of names (answers its index), or -1.
template <std::size_t N>
int pick(const char* v, const char* const (&names)[N]) {
  // The match is exact, including case: "Text" is not "text". The index is what callers use,
  // either in a second array of the same order or as the value itself.
  for (std::size_t k = 0; k < N; ++k)
    if (!std::strcmp(v, names[k])) return static_cast<int>(k);
  return -1;
}

// "H,E,N" in metres.
bool parse_antenna_delta(const char* v, double (&d)[3]) {
  // A sign, eight digits, the point and four decimals fill the 14 columns.
  constexpr double kLargest = 1e8;  // what the header's F14.4 holds
  const char* p = v;
  // Collected here first so that a bad third number leaves d as it was.
  double parsed[3];
  for (int k = 0; k < 3; ++k) {
    char* end = nullptr;
    errno = 0;
    // The character after each number decides: a comma after the first two, the end of the text
    // after the third. For "1.5,0,0.02" the numbers end at ',', ',' and the terminator; "1.5,0"
    // fails at the second number, which ends where a comma is needed.
    parsed[k] = std::strtod(p, &end);
    if (end == p || errno != 0 || !std::isfinite(parsed[k]) || std::fabs(parsed[k]) >= kLargest ||
        *end != (k < 2 ? ',' : '\0'))
      return false;
    p = end + 1;
  }
  for (int k = 0; k < 3; ++k) d[k] = parsed[k];
  return true;
}

// Whole minutes up to a day: "15m", "1h", "1d"; seconds into period.
bool parse_rinex_period(const char* v, double& period) {
  constexpr long kMinutesPerDay = 1440;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  // Exactly one character must follow the digits, so "15" and "15min" both fail. The order of the
  // tests keeps end[1] from being read when end[0] is already the terminator.
  if (errno != 0 || end == v || end[0] == '\0' || end[1] != '\0') return false;
  const long unit = end[0] == 'm' ? 1 : end[0] == 'h' ? 60 : end[0] == 'd' ? kMinutesPerDay : 0;
  // Limiting n before the multiplication keeps n * unit small enough not to overflow. "15m" gives
  // 15 * 1 * 60 = 900 seconds and "1d" gives 86400, while "25h" is 1500 minutes and is refused.
  if (unit == 0 || n < 1 || n > kMinutesPerDay || n * unit > kMinutesPerDay) return false;
  period = static_cast<double>(n * unit * 60);
  return true;
}

// Three capital letters or digits.
bool valid_country(const char* v) {
  // With the length settled first, the loop only has to check the characters; lower case is
  // refused, not converted.
  if (std::strlen(v) != 3) return false;
  for (const char* p = v; *p; ++p)
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) return false;
  return true;
}

// One row per option: its name, whether a value follows, and what it does
// with the value (false: the value is bad; the row's complaint is printed).
struct OptionRow {
  // Rows hold plain function pointers, so the lambdas in the table cannot capture anything and
  // reach the outside only through o. A row without a value gets a null value and answers true,
  // which is why its complaint can be empty.
  const char* name;
  bool takes_value;
  bool (*apply)(Options& o, const char* value);
  const char* complaint;
};

// Adding an option takes a row here, a field in Options and a line in kUsage; the parser itself
// needs no change.
const OptionRow kOptions[] = {
    {"--format", true,
     [](Options& o, const char* v) {
       // kNames and kFormats are parallel: an entry added to one needs its partner at the same
       // index in the other.
       static const char* const kNames[] = {"text", "jsonl", "none", "json"};
       static const Format kFormats[] = {Format::Text, Format::Jsonl, Format::None, Format::Json};
       const int k = pick(v, kNames);
       if (k >= 0) o.format = kFormats[k];
       return k >= 0;
     },
     "bad --format"},
    {"--variant", true,
     [](Options& o, const char* v) {
       static const char* const kNames[] = {"compact", "full"};
       const int k = pick(v, kNames);
       if (k >= 0) o.variant = k == 0 ? Variant::Compact : Variant::Full;
       return k >= 0;
     },
     "bad --variant"},
    {"--model", true,
     [](Options& o, const char* v) {
       // Same pairing by index as for --format. Model::Unset has no name here, so it remains only
       // when the option was not given.
       static const char* const kNames[] = {"legacy", "regency", "odyssey", "ask"};
       static const Model kModels[] = {Model::Legacy, Model::Regency, Model::Odyssey, Model::Ask};
       const int k = pick(v, kNames);
       if (k >= 0) o.model = kModels[k];
       return k >= 0;
     },
     "bad --model"},
    {"--open-with-parameters", false, [](Options& o, const char*) { return o.open_with_parameters = true; }, ""},
    {"--no-progress", false, [](Options& o, const char*) { return !(o.progress = false); }, ""},
    {"--verbose", false, [](Options& o, const char*) { return o.verbose = true; }, ""},
    {"--decoder-number", true,
     [](Options& o, const char* v) { return o.decoder_number_set = to_int(v, o.decoder_number); },
     "bad --decoder-number"},
    {"--sample-interval", true,
     [](Options& o, const char* v) {
       // The flag records that a valid value was given, which tells an explicit 0 from the default
       // 0.0. The range is tested after the conversion, on the value already stored.
       return o.sample_interval_set =
                  to_double(v, o.sample_interval) && o.sample_interval >= 0.0 && o.sample_interval <= 4.0e6;
     },
     "bad --sample-interval"},
    {"--elevation-mask", true,
     [](Options& o, const char* v) {
       // Going through to_int makes fractions such as "10.5" an error; 0 and 90 themselves are
       // allowed.
       return o.elevation_mask_set = to_int(v, o.elevation_mask) && o.elevation_mask >= 0 && o.elevation_mask <= 90;
     },
     "bad --elevation-mask (whole degrees 0 to 90)"},
    {"--speed", true, [](Options& o, const char* v) { return to_double(v, o.speed) && o.speed > 0.0; }, "bad --speed"},
    {"--from", true, [](Options& o, const char* v) { return parse_gps_time(v, o.from); },
     "bad --from (ISO 8601 date and time, GPS time)"},
    {"--to", true, [](Options& o, const char* v) { return parse_gps_time(v, o.to); },
     "bad --to (ISO 8601 date and time, GPS time)"},
    {"--interval", true,
     [](Options& o, const char* v) { return to_double(v, o.interval) && o.interval > 0.0 && o.interval <= 86400.0; },
     "bad --interval (seconds, above 0, at most a day)"},
    {"--date", true, [](Options& o, const char* v) { return std::strlen(v) == 10 && parse_gps_time(v, o.date); },
     "bad --date (YYYY-MM-DD)"},
    {"--marker", true, [](Options& o, const char* v) { return *(o.marker = v).c_str() != '\0'; }, "bad --marker"},
    {"--rinex", true, [](Options& o, const char* v) { return !(o.rinex_dir = v).empty(); }, "bad --rinex (a folder)"},
    {"--marker-number", true, [](Options& o, const char* v) { return !(o.marker_number = v).empty(); },
     "bad --marker-number"},
    {"--observer", true, [](Options& o, const char* v) { return !(o.observer = v).empty(); }, "bad --observer"},
    {"--agency", true, [](Options& o, const char* v) { return !(o.agency = v).empty(); }, "bad --agency"},
    {"--antenna", true, [](Options& o, const char* v) { return !(o.antenna = v).empty(); }, "bad --antenna"},
    {"--antenna-delta", true, [](Options& o, const char* v) { return parse_antenna_delta(v, o.antenna_delta); },
     "bad --antenna-delta (H,E,N in metres)"},
    {"--country", true, [](Options& o, const char* v) { return valid_country(v) && !(o.country = v).empty(); },
     "bad --country (three capital letters)"},
    {"--rinex-period", true,
     [](Options& o, const char* v) { return o.rinex_period_set = parse_rinex_period(v, o.rinex_period); },
     "bad --rinex-period (whole minutes up to a day: 1m, 15m, 1h, 1d)"},
    {"--gzip", false, [](Options& o, const char*) { return o.gzip = true; }, ""},
    {"--html", true, [](Options& o, const char* v) { return !(o.html = v).empty(); }, "bad --html"},
    {"--qc", false, [](Options& o, const char*) { return o.qc = true; }, ""},
    {"--commands", true, [](Options& o, const char* v) { return !(o.commands_file = v).empty(); }, "bad --commands"},
    {"--module", true, [](Options& o, const char* v) { return !(o.module = v).empty(); }, "bad --module"},
    {"--baud", true,
     [](Options& o, const char* v) {
       // The sign is checked before the cast, since a negative number would become a huge unsigned
       // rate. The local variable keeps o.baud at its default until the rate is accepted.
       int baud = 0;
       if (!to_int(v, baud) || baud <= 0 || !is_link_rate(static_cast<unsigned long>(baud))) return false;
       o.baud = static_cast<unsigned long>(baud);
       return true;
     },
     "bad --baud (4800, 9600, 19200, 38400, 57600, 115200, 230400 or 460800)"},
    {"--duration", true, [](Options& o, const char* v) { return to_double(v, o.duration) && o.duration > 0.0; },
     "bad --duration"},
    {"--reconnect", false, [](Options& o, const char*) { return o.reconnect = true; }, ""},
    {"--log-level", true,
     [](Options& o, const char* v) {
       // The position in this list is the stored level: "warning" is 2, the default in Options,
       // and "none" is 5. Reordering the names would change what log_level means.
       static const char* const kLevels[] = {"info", "notice", "warning", "error", "critical", "none"};
       const int k = pick(v, kLevels);
       if (k >= 0) o.log_level = k;
       return k >= 0;
     },
     "bad --log-level"},
};

// Answers false so that callers can return its result directly. With a value the line reads
// "greis-host: unknown option: --foo (see --help)"; with a null value the colon is left out.
bool bad(const char* what, const char* value, int& exit_code) {
  std::fprintf(stderr, "greis-host: %s%s%s (see --help)\n", what, value ? ": " : "", value ? value : "");
  exit_code = 2;
  return false;
}

// Checks across options, once all are read.
bool consistent(Options& o, int& exit_code) {
  // Several stations: --marker names each of them, in the order of the inputs.
  if (o.inputs.size() > 1 && !o.marker.empty()) {
    // Cuts the names at the commas: "A,B" gives "A" from position 0, then "B" from position 2,
    // where no further comma ends the loop. "A,,B" and "A," produce an empty name and are refused.
    // With a single input this is skipped, so a comma there stays part of the name.
    std::size_t begin = 0;
    for (;;) {
      const std::size_t comma = o.marker.find(',', begin);
      o.markers.push_back(o.marker.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
      if (o.markers.back().empty()) return bad("bad --marker", o.marker.c_str(), exit_code);
      if (comma == std::string::npos) break;
      begin = comma + 1;
    }
    if (o.markers.size() != o.inputs.size())
      return bad("--marker names another number of stations than there are inputs:", o.marker.c_str(), exit_code);
  }
  // A negative bound is open and cannot conflict. Equal bounds are allowed.
  if (o.from >= 0.0 && o.to >= 0.0 && o.to < o.from) return bad("--to before --from", nullptr, exit_code);
  // This also refuses the flag together with the qc command.
  if (o.qc && o.command != "live") return bad("--qc is an option of live (replay a file with qc)", nullptr, exit_code);
  if (o.qc && o.inputs.size() > 1) return bad("live --qc checks one source", nullptr, exit_code);
  // From here on the qc command and live --qc count as the same thing, so both follow the same
  // rules for formats and --html.
  const bool qc = o.command == "qc" || o.qc;
  if (qc && (o.format == Format::Jsonl || o.format == Format::None))
    return bad("the quality check writes --format text or json", nullptr, exit_code);
  // --format accepts every name while parsing, because the command may not be known yet; whether
  // it suits the command is settled here.
  if (!qc && o.format == Format::Json) return bad("--format json is the quality check's", nullptr, exit_code);
  if (!qc && !o.html.empty()) return bad("--html is an option of the quality check", nullptr, exit_code);
  return true;
}

}  // namespace

bool parse_options(int argc, char** argv, Options& o, int& exit_code) {
  // Set first because --help and --version also answer false, and must leave 0 behind.
  exit_code = 0;
  // Counts only the words that are not options: number 0 is the command, the rest are inputs.
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Takes effect when reached: an earlier bad option is reported instead, and later words are
    // not looked at.
    if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
      std::fputs(kUsage, stdout);
      return false;
    }
    if (!std::strcmp(a, "--version")) {
      std::printf("greis-host %s\n", kVersion);
      return false;
    }
    // A lone "-" is not an option but the name for standard input, so it falls through to the
    // inputs.
    if (a[0] == '-' && a[1] != '\0') {
      const OptionRow* row = nullptr;
      for (const OptionRow& r : kOptions)
        if (!std::strcmp(a, r.name)) row = &r;
      if (row == nullptr) return bad("unknown option", a, exit_code);
      const char* value = nullptr;
      if (row->takes_value) {
        if (i + 1 >= argc) return bad("missing value for", a, exit_code);
        // The next word is taken whatever it looks like, which lets values begin with a dash, as
        // in "--antenna-delta -0.1,0,0". Advancing i keeps it from being read again as an option
        // or input.
        value = argv[++i];
      }
      if (!row->apply(o, value)) return bad(row->complaint, value, exit_code);
      continue;
    }
    // For qc the second further word is an error, since it checks one file; replay and live
    // collect as many inputs as are given.
    if (positional == 0)
      o.command = a;
    else if (o.command == "qc" && positional > 1)
      return bad("unexpected argument", a, exit_code);
    else
      o.inputs.push_back(a);
    ++positional;
  }
  // Tested only after the loop, so "--gzip replay FILE" works as well as "replay FILE --gzip".
  if (o.command.empty()) return bad("missing command (replay FILE or live SOURCE)", nullptr, exit_code);
  if (o.command != "replay" && o.command != "live" && o.command != "qc")
    return bad("unknown command", o.command.c_str(), exit_code);
  // input repeats the first entry of inputs, so the test below catches both no input and an empty
  // first one.
  if (!o.inputs.empty()) o.input = o.inputs.front();
  if (o.input.empty())
    return bad(o.command == "live" ? "missing source (tcp://HOST:PORT or a device)" : "missing input file", nullptr,
               exit_code);
  return consistent(o, exit_code);
}

}  // namespace greis_host
