// Coverage-guided fuzzing of the whole road (libFuzzer, clang only): the
// input replayed by greis-host's own session, through the module loaded as
// any host loads it, to the blocks and the JSON or text lines they become.
//
// Byte 0 chooses the configuration: bit 0 text lines instead of JSON lines,
// bit 1 the full variant, bit 2 OpenWithParameters, bit 3 the checksum
// switch, bits 4-5 a decoder number (none, 82: "TC" ends the epoch, 17 and
// 19: no voltage or met client). The rest is the recording.
//
// Every input starts from the same state: the module stays loaded (a handle
// is kept, so the coverage counters of its code stay valid), and before each
// session its process-wide remembered week is forgotten and its present week
// fixed, through the module's own exported functions.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode/JAVAD_Base.h"
#include "decode/greis_checksum.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/record_checksums.h"
#include "tools/greis-host/module_loader.h"
#include "tools/greis-host/options.h"
#include "tools/greis-host/replay.h"

namespace {

using greis_host::Options;

// The week repair of the loaded module (its own copy of the process-wide
// value, not the one of this program).
struct ModuleWeekRepair {
  void (*set_reference)(unsigned long) = nullptr;
  unsigned long (*(*set_clock)(unsigned long (*)()))() = nullptr;

  ModuleWeekRepair() {
    void* module = dlopen(greis_host::default_module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      std::fprintf(stderr, "host_fuzz: cannot load the module: %s\n", dlerror());
      std::abort();
    }
    set_reference = reinterpret_cast<void (*)(unsigned long)>(dlsym(module, "_Z25set_week_repair_referencem"));
    set_clock = reinterpret_cast<decltype(set_clock)>(dlsym(module, "_Z21set_week_repair_clockPFmvE"));
    if (set_reference == nullptr || set_clock == nullptr) {
      std::fprintf(stderr, "host_fuzz: the module exports no week repair functions\n");
      std::abort();
    }
  }
  void reset() const {
    set_clock(&greis_fuzz::present_week);
    set_reference(0);
  }
};

std::string recording_path() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/greis-host-fuzz-" + std::to_string(getpid()) +
         ".jps";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const ModuleWeekRepair week_repair;
  static const std::string path = recording_path();
  // The lines the host writes go nowhere (standard output is the host's output).
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  week_repair.reset();

  std::vector<std::uint8_t> stream(data + 1, data + size);
  if (data[0] & 8) greis_fuzz::repair_checksums(stream, greis_fuzz::checksum_kind, greis::greis_record_checksum);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (!stream.empty() && std::fwrite(stream.data(), 1, stream.size(), f) != stream.size()) std::abort();
  std::fclose(f);

  Options o;
  o.command = "replay";
  o.input = path;
  o.format = (data[0] & 1) ? greis_host::Format::Text : greis_host::Format::Jsonl;
  o.variant = (data[0] & 2) ? greis_host::Variant::Full : greis_host::Variant::Compact;
  o.open_with_parameters = (data[0] & 4) != 0;
  o.model = greis_host::Model::Legacy;
  static const int kNumbers[4] = {0, 82, 17, 19};
  const int number = kNumbers[(data[0] >> 4) & 3];
  o.decoder_number_set = number != 0;
  o.decoder_number = number;
  o.log_level = 5;  // no report lines on standard error
  o.progress = false;
  const int code = greis_host::run_replay(o);
  if (code < 0 || code > 5) FUZZ_FAIL();  // the exit codes of docs/output.md
  return 0;
}
