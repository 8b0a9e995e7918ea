// Running the built programs from a benchmark: fork and exec with the output
// to a file or /dev/null, the child's wall time, processor time (user and
// system, all its threads) and peak resident memory (from wait4), and the
// file helpers around it.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace greis_bench {

// The folder of the running benchmark, where the programs are built too.
inline std::string bin_dir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  std::string dir = buf;
  return dir.substr(0, dir.rfind('/'));
}

// -1 when the file is not there.
inline long long file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

struct RunResult {
  int status = -1;    // the exit status; -1 when it did not exit normally
  double wall = 0.0;  // s, from start() to its end
  double cpu = 0.0;   // user + system, s
  long peak_kib = 0;
};

// Starts argv (argv[0] the program's path) with its standard input and error
// on /dev/null and its output into out (empty: /dev/null). With preload set,
// the child runs with it preloaded and GREIS_ALLOC_COUNT_FILE=count_file.
inline pid_t start(const std::vector<std::string>& argv, const std::string& out = "", const char* preload = nullptr,
                   const char* count_file = nullptr) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    const int o = out.empty() ? null : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(o, 1);
    dup2(null, 2);
    if (preload != nullptr) {
      setenv("LD_PRELOAD", preload, 1);
      setenv("GREIS_ALLOC_COUNT_FILE", count_file, 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child started at started.
inline RunResult finish(pid_t pid, std::chrono::steady_clock::time_point started) {
  RunResult r;
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.peak_kib = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// start() and finish() in one.
inline RunResult run(const std::vector<std::string>& argv, const std::string& out = "", const char* preload = nullptr,
                     const char* count_file = nullptr) {
  const auto started = std::chrono::steady_clock::now();
  return finish(start(argv, out, preload, count_file), started);
}

}  // namespace greis_bench
