// greis-host live as a child process: standard input a pipe the test writes
// command lines to, standard output a pipe read line by line with deadlines,
// standard error collected in a file.
#pragma once

#include "tests/live/live_util.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace greis_live_test {

inline std::string bin(const std::string& name) { return std::string(GREIS_BIN_DIR) + "/" + name; }

class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& args, const std::string& stderr_path) : stderr_path_(stderr_path) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, STDERR_FILENO);
      std::vector<std::string> all{bin("greis-host")};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~HostProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ >= 0) ::close(stdout_);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void type(const std::string& line) { write_all(stdin_, line + "\n"); }
  void signal(int number) { ::kill(pid_, number); }

  // Reads standard output until `until` answers true for the lines so far
  // (or the output ends, or the deadline passes); answers whether it did.
  template <class Until>
  bool read_until(Until until) {
    const auto deadline = Clock::now() + kDeadline;
    while (!until(lines_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{stdout_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[8192];
      const ssize_t k = ::read(stdout_, buf, sizeof buf);
      if (k <= 0) return until(lines_);
      partial_.append(buf, static_cast<std::size_t>(k));
      std::size_t nl;
      while ((nl = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
    }
    return true;
  }
  // Lines starting with prefix so far.
  std::vector<std::string> lines_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : lines_)
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }
  bool wait_for_lines(const std::string& prefix, std::size_t n) {
    return read_until([&](const std::vector<std::string>& lines) {
      std::size_t k = 0;
      for (const std::string& l : lines) k += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
      return k >= n;
    });
  }

  // Reads the rest of standard output and waits for the exit; the exit code
  // (-1 when killed by a signal).
  int finish() {
    read_until([](const std::vector<std::string>&) { return false; });
    return wait();
  }

  const std::vector<std::string>& lines() const { return lines_; }
  std::string errors() const {
    std::ifstream in(stderr_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string stderr_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

}  // namespace greis_live_test
