// Helpers of the live-link tests: the far end of a link (a pseudo-terminal
// master, a loopback listener), a byte client that collects what it is given
// and lets a test wait for it, and reads with deadlines.
#pragma once

#include "platform/kernel/Byte_Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace greis_live_test {

using Clock = std::chrono::steady_clock;
// Only a limit for a broken program or link: every wait ends as soon as what
// it waits for has happened.
constexpr std::chrono::seconds kDeadline{30};

// Reads from fd until `until` answers true for what was read, the far end
// closes, or the deadline passes; answers what was read.
template <class Until>
std::string read_until(int fd, Until until, std::chrono::milliseconds limit = kDeadline) {
  std::string got;
  const auto deadline = Clock::now() + limit;
  while (!until(got)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t k = ::read(fd, buf, sizeof buf);
    if (k <= 0) break;
    got.append(buf, static_cast<std::size_t>(k));
  }
  return got;
}

inline std::string read_text(int fd, const std::string& wanted) {
  return read_until(fd, [&](const std::string& s) { return s.find(wanted) != std::string::npos; });
}

// Reads until the far end closes (or the deadline).
inline std::string read_to_end(int fd) {
  return read_until(fd, [](const std::string&) { return false; });
}

inline bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (k <= 0) return false;
    done += static_cast<std::size_t>(k);
  }
  return true;
}

// A pseudo-terminal pair: the test holds the master, the link opens the slave.
class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // Not inherited by a program the test starts: the link ends when the test
    // closes its end.
    if (master_ >= 0) ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
      const char* name = ::ptsname(master_);
      if (name != nullptr) slave_path_ = name;
    }
  }
  ~PtyPair() { close_master(); }
  bool ok() const { return master_ >= 0 && !slave_path_.empty(); }
  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

// A loopback TCP listener on a free port.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      close();
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(); }
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::string address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  // The next connection, or -1 after the deadline.
  int accept_one() {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // A connection waiting now, or -1.
  int try_accept() {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on which nobody listens (bound, then let go).
inline int unused_port() {
  Listener l;
  return l.port();
}

// Collects every byte a server offers; a test waits for text with a deadline.
class CollectingClient : public MemoryByteSink {
 public:
  CollectingClient() : MemoryByteSink("collecting client") {}
  bool Send(Byte_Server& from, CL_Mesg msg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool handled = MemoryByteSink::Send(from, msg);
    if (msg == CL_DATA_READY) changed_.notify_all();
    return handled;
  }
  bool wait_for(const std::string& wanted) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return Text().find(wanted) != std::string::npos; });
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Text();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

// Waits for a condition that another thread makes true (no event to wait on
// is offered): checks it at short intervals until the deadline.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = Clock::now() + kDeadline;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 5);
  }
  return true;
}

}  // namespace greis_live_test
