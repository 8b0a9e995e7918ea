#include "tools/greis-host/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace greis_host {
namespace {

const char kUsage[] =
    "usage: greis-host replay FILE [OPTIONS]\n"
    "Loads the GREIS decoder module as a host does and replays a recorded receiver file\n"
    "(FILE '-' reads standard input); prints every data block and report it produces.\n"
    "\n"
    "  --format text|jsonl     readable lines and a closing summary (default), or one JSON\n"
    "                          object per block and report (schema: docs/output.md)\n"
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
    "  --commands FILE         write every byte the module sends to the receiver\n"
    "  --log-level LEVEL       info|notice|warning|error|critical|none: reports of at least\n"
    "                          this status on standard error (default warning)\n"
    "  --no-progress           no progress bar\n"
    "  --module PATH           the module to load (default ../lib/libgreis_javad.so beside\n"
    "                          this program)\n"
    "  -h, --help\n";

bool bad(const char* what, const char* value, int& exit_code) {
  std::fprintf(stderr, "greis-host: %s%s%s (see --help)\n", what, value ? ": " : "", value ? value : "");
  exit_code = 2;
  return false;
}

bool to_double(const char* text, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text, &end);
  return end != text && *end == '\0' && errno == 0 && std::isfinite(out);
}

bool to_int(const char* text, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < -2147483647L - 1 || v > 2147483647L) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

bool parse_options(int argc, char** argv, Options& o, int& exit_code) {
  exit_code = 0;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const auto value = [&](const char*& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
      std::fputs(kUsage, stdout);
      return false;
    } else if (a[0] == '-' && a[1] == '-') {
      static const char* kWithValue[] = {"--format", "--variant", "--model", "--decoder-number",
                                         "--sample-interval", "--elevation-mask", "--speed", "--commands",
                                         "--module", "--log-level"};
      const bool flag = !std::strcmp(a, "--open-with-parameters") || !std::strcmp(a, "--no-progress");
      bool known = flag;
      for (const char* k : kWithValue) known = known || !std::strcmp(a, k);
      if (!known) return bad("unknown option", a, exit_code);
      if (!flag && !value(v)) return bad("missing value for", a, exit_code);
      if (!std::strcmp(a, "--format")) {
        if (!std::strcmp(v, "text")) o.format = Format::Text;
        else if (!std::strcmp(v, "jsonl")) o.format = Format::Jsonl;
        else return bad("bad --format", v, exit_code);
      } else if (!std::strcmp(a, "--variant")) {
        if (!std::strcmp(v, "compact")) o.variant = Variant::Compact;
        else if (!std::strcmp(v, "full")) o.variant = Variant::Full;
        else return bad("bad --variant", v, exit_code);
      } else if (!std::strcmp(a, "--model")) {
        if (!std::strcmp(v, "legacy")) o.model = Model::Legacy;
        else if (!std::strcmp(v, "regency")) o.model = Model::Regency;
        else if (!std::strcmp(v, "odyssey")) o.model = Model::Odyssey;
        else if (!std::strcmp(v, "ask")) o.model = Model::Ask;
        else return bad("bad --model", v, exit_code);
      } else if (!std::strcmp(a, "--open-with-parameters")) {
        o.open_with_parameters = true;
      } else if (!std::strcmp(a, "--no-progress")) {
        o.progress = false;
      } else if (!std::strcmp(a, "--decoder-number")) {
        if (!to_int(v, o.decoder_number)) return bad("bad --decoder-number", v, exit_code);
        o.decoder_number_set = true;
      } else if (!std::strcmp(a, "--sample-interval")) {
        if (!to_double(v, o.sample_interval) || o.sample_interval < 0.0 || o.sample_interval > 4.0e6)
          return bad("bad --sample-interval", v, exit_code);
        o.sample_interval_set = true;
      } else if (!std::strcmp(a, "--elevation-mask")) {
        if (!to_int(v, o.elevation_mask) || o.elevation_mask < 0 || o.elevation_mask > 90)
          return bad("bad --elevation-mask (whole degrees 0 to 90)", v, exit_code);
        o.elevation_mask_set = true;
      } else if (!std::strcmp(a, "--speed")) {
        if (!to_double(v, o.speed) || o.speed <= 0.0) return bad("bad --speed", v, exit_code);
      } else if (!std::strcmp(a, "--commands")) {
        o.commands_file = v;
      } else if (!std::strcmp(a, "--module")) {
        o.module = v;
      } else if (!std::strcmp(a, "--log-level")) {
        static const char* levels[] = {"info", "notice", "warning", "error", "critical", "none"};
        int found = -1;
        for (int k = 0; k < 6; ++k)
          if (!std::strcmp(v, levels[k])) found = k;
        if (found < 0) return bad("bad --log-level", v, exit_code);
        o.log_level = found;
      } else {
        return bad("unknown option", a, exit_code);
      }
    } else if (a[0] == '-' && a[1] != '\0') {
      return bad("unknown option", a, exit_code);
    } else {
      if (positional == 0) o.command = a;
      else if (positional == 1) o.input = a;
      else return bad("unexpected argument", a, exit_code);
      ++positional;
    }
  }
  if (o.command.empty()) return bad("missing command (replay FILE)", nullptr, exit_code);
  if (o.command != "replay") return bad("unknown command", o.command.c_str(), exit_code);
  if (o.input.empty()) return bad("missing input file", nullptr, exit_code);
  return true;
}

}  // namespace greis_host
