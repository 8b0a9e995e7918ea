// The receiver emulator (`greis-sim serve`) as a child process of a test, and
// a client link to it: the status line tells where it listens; the link
// collects what the emulator sends and lets a test wait for a condition on
// those bytes (never for a fixed time: the wait ends as soon as it holds,
// with a generous limit only so that a broken emulator fails the test).
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace greis_serve_test {

constexpr int kWaitLimitMs = 15000;

// Starts program with args; its standard output is read through a pipe.
class ServeProcess {
 public:
  ServeProcess(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) ::dup2(null, STDIN_FILENO);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~ServeProcess() { stop(); }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // The next line of standard output (without its newline); empty when the
  // program ended or said nothing within the limit.
  std::string line() {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitLimitMs);
    char c = 0;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return text;
      text += c;
    }
    return text;
  }

  // The TCP port of a "listening on tcp://ADDR:PORT" status line, 0 if none.
  int tcp_port() {
    const std::string l = line();
    const std::size_t colon = l.rfind(':');
    return l.rfind("listening on tcp://", 0) == 0 && colon != std::string::npos ? std::atoi(l.c_str() + colon + 1) : 0;
  }

  // Ends the program with SIGTERM; its exit code (-1 when it did not exit).
  int stop() {
    if (pid_ <= 0) return exit_code_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    return exit_code_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int exit_code_ = -1;
};

// One end of a link to the emulator: a TCP client or a pseudo-terminal slave.
class Link {
 public:
  Link() = default;
  ~Link() { close(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool connect_tcp(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    socket_ = true;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    // Lines go out as written, as a live host sends them.
    const int one = 1;
    return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
  }

  bool open_tty(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (fd_ < 0 || tcgetattr(fd_, &tio) != 0) return false;
    cfmakeraw(&tio);
    return tcsetattr(fd_, TCSANOW, &tio) == 0;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  bool send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A socket the other end has closed fails the send; it raises no SIGPIPE.
      const ssize_t n = socket_ ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                : ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads until holds(received()) or the link ends; true when it holds.
  bool wait_for(const std::function<bool(const std::string&)>& holds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitLimitMs);
    while (!holds(received_)) {
      if (closed_ || std::chrono::steady_clock::now() >= until) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        received_.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        closed_ = true;
      }
    }
    return true;
  }
  // Waits for the other end to close the link.
  bool wait_closed() {
    return wait_for([this](const std::string&) { return closed_; });
  }

  const std::string& received() const { return received_; }
  void clear() { received_.clear(); }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool socket_ = false;
  std::string received_;
  bool closed_ = false;
};

}  // namespace greis_serve_test
