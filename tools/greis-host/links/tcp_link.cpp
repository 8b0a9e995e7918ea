// tcp://HOST:PORT: a client connection to a receiver's own TCP port or to a
// terminal server in front of its serial port.
#include "tools/greis-host/links/link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace greis_host {
namespace {

constexpr char kScheme[] = "tcp://";
constexpr std::size_t kSchemeLength = sizeof kScheme - 1;
constexpr int kConnectTimeoutMs = 10000;
// A receiver that vanishes without closing (cable, power) is noticed by
// keep-alive probes: first after this idle time, then every interval, given
// up after this many unanswered probes.
constexpr int kKeepIdleS = 10;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 3;
// At close, how long the receiver may take to see the last commands: the
// sending side is shut first, then what still comes in is read and dropped
// until the receiver closes or this time has passed (closing with unread
// input would reset the connection and could lose the last commands).
constexpr int kCloseDrainMs = 1000;

bool accepts(const std::string& address) { return address.compare(0, kSchemeLength, kScheme) == 0; }

// "HOST:PORT", "[V6ADDR]:PORT".
bool split(const std::string& rest, std::string& host, std::string& port) {
  std::size_t colon;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return false;
    host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    host = rest.substr(0, colon);
  }
  port = rest.substr(colon + 1);
  if (host.empty() || port.empty()) return false;
  char* end = nullptr;
  const long p = std::strtol(port.c_str(), &end, 10);
  return *end == '\0' && p >= 1 && p <= 65535;
}

class TcpLink : public Link {
 public:
  TcpLink(int fd, const std::string& address, unsigned long baud) : Link(fd, address), speed_(baud) {}
  ~TcpLink() override { close(); }

  bool set_speed(unsigned long baud) override {
    if (!is_link_rate(baud)) return false;
    speed_ = baud;
    return true;
  }
  unsigned long speed() const override { return speed_; }

  // A receiver that has gone away gives an error here, not a signal.
  long put(const void* bytes, std::size_t n) override { return static_cast<long>(::send(fd_, bytes, n, MSG_NOSIGNAL)); }

  void close() override {
    if (fd_ < 0) return;
    if (::shutdown(fd_, SHUT_WR) == 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseDrainMs);
      char sink[4096];
      for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fd_, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        const ssize_t k = ::read(fd_, sink, sizeof sink);
        if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (k <= 0) break;  // the receiver closed its side
      }
    }
    close_fd();
  }

 private:
  unsigned long speed_;
};

void set_options(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
}

// Connects a non-blocking socket within the timeout; 0 or the errno.
int connect_within(int fd, const sockaddr* addr, socklen_t length) {
  if (::connect(fd, addr, length) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd pfd{fd, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&pfd, 1, kConnectTimeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return ETIMEDOUT;
  if (r < 0) return errno;
  int failure = 0;
  socklen_t size = sizeof failure;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return errno;
  return failure;
}

std::unique_ptr<Link> open(const std::string& address, unsigned long baud, LinkError& error) {
  std::string host, port;
  if (!split(address.substr(kSchemeLength), host, port)) {
    error = {LinkFault::BadAddress, "bad address " + address + " (tcp://HOST:PORT)"};
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (lookup != 0) {
    error = {LinkFault::UnknownHost,
             "cannot connect to " + address + ": unknown host " + host + " (" + ::gai_strerror(lookup) + ")"};
    return nullptr;
  }
  int failure = 0;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      failure = errno;
      continue;
    }
    failure = connect_within(fd, a->ai_addr, a->ai_addrlen);
    if (failure != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    error.fault = failure == ECONNREFUSED ? LinkFault::Refused : LinkFault::Other;
    error.text = "cannot connect to " + address + ": " + std::strerror(failure);
    return nullptr;
  }
  set_options(fd);
  return std::unique_ptr<Link>(new TcpLink(fd, address, is_link_rate(baud) ? baud : kDefaultLinkRate));
}

const bool registered = register_link_kind({"tcp", &accepts, &open});

}  // namespace
}  // namespace greis_host
