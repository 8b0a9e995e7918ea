// Coverage-guided fuzzing of greis-host's command line (libFuzzer, clang
// only): the input split at zero bytes into the arguments after the program
// name. A refused command line answers false with exit code 2; an accepted
// one holds a command.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tools/greis-host/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = [] {
    // --help writes its text to standard output: not wanted here.
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  std::vector<std::string> args{"greis-host"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty() || size == 0) args.push_back(current);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  greis_host::Options options;
  int exit_code = -1;
  const bool ok = greis_host::parse_options(static_cast<int>(args.size()), argv.data(), options, exit_code);
  if (!ok && exit_code != 0 && exit_code != 2) FUZZ_FAIL();
  if (ok && options.command.empty()) FUZZ_FAIL();
  return 0;
}
