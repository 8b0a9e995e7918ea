// Running the built programs (greis-sim, greis-host) from GREIS_BIN_DIR in
// the end-to-end tests: a scratch folder per test, a command with captured
// standard output and error, and the exit code.
#pragma once

#include "tests/support/output_lines.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace greis_tools_test {

inline std::string bin(const std::string& name) { return std::string(GREIS_BIN_DIR) + "/" + name; }

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

using greis_test::read_file;

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/greis-tools-XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made ? made : "/tmp";
  }
  ~ScratchDir() {
    const std::string cmd = "rm -r -- '" + path_ + "'";
    if (path_ != "/tmp" && std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs program with args; standard input from stdin_path (or /dev/null),
// standard output to out_path when given (else captured in the result).
inline RunResult run(const std::string& program, const std::vector<std::string>& args, const ScratchDir& dir,
                     const std::string& out_path = "", const std::string& stdin_path = "/dev/null") {
  static int serial = 0;
  const std::string tag = std::to_string(++serial);
  const std::string out = out_path.empty() ? dir.file("stdout." + tag) : out_path;
  const std::string err = dir.file("stderr." + tag);
  std::string cmd = quote(program);
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " <" + quote(stdin_path) + " >" + quote(out) + " 2>" + quote(err);
  RunResult r;
  const int status = std::system(cmd.c_str());
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (out_path.empty()) r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

}  // namespace greis_tools_test
