/*
 * Holds what the kinds of link share: the registry, from which open_link takes the first kind that
 * accepts an address, and the owned descriptor with its write loop. A kind must be registered
 * before open_link is called, or its addresses are answered with BadAddress.
 */
#include "tools/greis-host/links/link.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace greis_host {
namespace {

std::vector<LinkKind>& kinds() {
  // Made on first use, so kinds can register during static initialisation in whatever order their
  // files run.
  static std::vector<LinkKind> registered;
  return registered;
}

}  // namespace

bool is_link_rate(unsigned long baud) {
  for (unsigned long r : kLinkRates)
    if (r == baud) return true;
  return false;
}

Link::~Link() { close_fd(); }

void Link::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call do nothing, such as the destructor's, and lets write() report a closed
  // link.
  fd_ = -1;
}

long Link::put(const void* bytes, std::size_t n) { return static_cast<long>(::write(fd_, bytes, n)); }

bool Link::write(const void* bytes, std::size_t n, std::string& error, int timeout_ms) {
  // One deadline covers all partial writes: if 3000 of 5000 ms are gone, poll waits at most 2000.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    if (fd_ < 0) {
      error = "the link is closed";
      return false;
    }
    const long k = put(p, n);
    if (k > 0) {
      p += k;
      n -= static_cast<std::size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    // A busy line, or a put() that took 0 bytes, goes on to the wait below.
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      error = std::strerror(errno);
      return false;
    }
    // The line is busy: wait until it takes more, within the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error = "the link takes no more bytes";
      return false;
    }
    pollfd pfd{fd_, POLLOUT, 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) {
      error = std::strerror(errno);
      return false;
    }
    if (r > 0 && (pfd.revents & (POLLERR | POLLNVAL))) {
      error = "the link failed";
      return false;
    }
  }
  return true;
}

bool register_link_kind(const LinkKind& kind) {
  kinds().push_back(kind);
  return true;
}

std::unique_ptr<Link> open_link(const std::string& address, unsigned long baud, LinkError& error) {
  error = LinkError{};
  for (const LinkKind& kind : kinds())
    if (kind.accepts(address)) return kind.open(address, baud, error);
  error.fault = LinkFault::BadAddress;
  error.text = "no link kind for " + address + " (tcp://HOST:PORT or a serial device path)";
  return nullptr;
}

}  // namespace greis_host
