// A serial line (/dev/ttyUSB0, /dev/ttyS0, a pseudo-terminal /dev/pts/N):
// raw, 8 data bits, no parity, one stop bit, no flow control.
#include "tools/greis-host/links/link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace greis_host {
namespace {

// At close, how long what was written may take to leave, looked at in steps.
constexpr int kDrainTimeoutMs = 2000;
constexpr int kDrainStepMs = 5;

struct RateCode {
  unsigned long baud;
  speed_t code;
};
constexpr RateCode kRateCodes[] = {{4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
                                   {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}};
static_assert(sizeof kRateCodes / sizeof kRateCodes[0] == sizeof kLinkRates / sizeof kLinkRates[0],
              "a termios code for every link rate");

bool code_of(unsigned long baud, speed_t& code) {
  for (const RateCode& r : kRateCodes) {
    if (r.baud == baud) {
      code = r.code;
      return true;
    }
  }
  return false;
}

unsigned long baud_of(speed_t code) {
  for (const RateCode& r : kRateCodes)
    if (r.code == code) return r.baud;
  return 0;
}

// Everything that has no scheme is a device path.
bool accepts(const std::string& address) { return !address.empty() && address.find("://") == std::string::npos; }

class SerialLink : public Link {
 public:
  SerialLink(int fd, const std::string& address) : Link(fd, address) {}
  ~SerialLink() override { close(); }

  // Bytes still queued go out at the old rate first.
  bool set_speed(unsigned long baud) override {
    speed_t code;
    termios t{};
    if (fd_ < 0 || !code_of(baud, code) || ::tcgetattr(fd_, &t) != 0) return false;
    if (::cfsetispeed(&t, code) != 0 || ::cfsetospeed(&t, code) != 0) return false;
    return ::tcsetattr(fd_, TCSADRAIN, &t) == 0;
  }

  // The rate the line is set to now, as the driver reports it.
  unsigned long speed() const override {
    termios t{};
    if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0) return 0;
    return baud_of(::cfgetospeed(&t));
  }

  // Waits until the driver has sent what was written (as tcdrain would), but
  // not for ever: the other end of a pseudo-terminal may not be read.
  void close() override {
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainTimeoutMs);
    int queued = 0;
    while (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, kDrainStepMs);
    }
    close_fd();
  }
};

std::unique_ptr<Link> open(const std::string& address, unsigned long baud, LinkError& error) {
  speed_t code;
  if (!code_of(baud, code)) {
    error = {LinkFault::BadRate, "cannot set " + address + " to " + std::to_string(baud) + " bit/s"};
    return nullptr;
  }
  const int fd = ::open(address.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    error.fault = e == ENOENT || e == ENXIO || e == ENODEV ? LinkFault::Missing
                  : e == EACCES || e == EPERM              ? LinkFault::Permission
                                                           : LinkFault::Other;
    error.text = "cannot open " + address + ": " + std::strerror(e);
    return nullptr;
  }
  termios t{};
  if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    error = {LinkFault::NotATerminal, "cannot use " + address + ": not a serial line"};
    return nullptr;
  }
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, code) != 0 || ::cfsetospeed(&t, code) != 0 || ::tcsetattr(fd, TCSANOW, &t) != 0) {
    const int e = errno;
    ::close(fd);
    error = {LinkFault::Other, "cannot set up " + address + ": " + std::strerror(e)};
    return nullptr;
  }
  ::tcflush(fd, TCIFLUSH);  // what arrived before the line was set up is noise
  return std::unique_ptr<Link>(new SerialLink(fd, address));
}

const bool registered = register_link_kind({"serial", &accepts, &open});

}  // namespace
}  // namespace greis_host
