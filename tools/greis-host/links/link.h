// A connection to a live receiver, opened from one text: "tcp://HOST:PORT"
// (a receiver's own port or a terminal server) or a serial device path.
//
// Every kind of link is one file that registers itself with
// register_link_kind (see tcp_link.cpp, serial_link.cpp); open_link picks the
// kind that accepts the address. The host reads and writes the link's
// descriptor and never knows which kind it is.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace greis_host {

// Why a link could not be opened (or was lost); the text says it in words.
enum class LinkFault {
  None,
  Refused,       // nobody listens at that address
  UnknownHost,   // the host name does not resolve
  Missing,       // no such device
  Permission,    // the device may not be opened by this user
  NotATerminal,  // the path is no serial line
  BadAddress,    // the text names no link kind, or is malformed
  BadRate,       // a rate the line cannot be set to
  Other,
};

struct LinkError {
  LinkFault fault = LinkFault::None;
  std::string text;  // one line, without the program's name
};

// Serial rates a link can be set to: those the receiver knows, ascending.
constexpr unsigned long kLinkRates[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
constexpr unsigned long kDefaultLinkRate = 115200;
bool is_link_rate(unsigned long baud);

class Link {
 public:
  virtual ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Non-blocking descriptor, read by the link's reader and written by write().
  int fd() const { return fd_; }
  const std::string& address() const { return address_; }

  // Writes all n bytes, waiting while the line is busy (at most timeout_ms in
  // all); false with a reason when the link fails or stays busy.
  bool write(const void* bytes, std::size_t n, std::string& error, int timeout_ms = kWriteTimeoutMs);

  // The line's rate. A link without one (TCP) accepts every rate of
  // kLinkRates without effect and answers the last one it accepted.
  virtual bool set_speed(unsigned long baud) = 0;
  virtual unsigned long speed() const = 0;

  // What has been written reaches the other end (as far as the kind can
  // tell), then the descriptor is closed. Called once; the destructor does it
  // otherwise.
  virtual void close() = 0;

  static constexpr int kWriteTimeoutMs = 5000;

 protected:
  Link(int fd, std::string address) : fd_(fd), address_(std::move(address)) {}
  void close_fd();
  // One write of the descriptor, as write(2) answers.
  virtual long put(const void* bytes, std::size_t n);
  int fd_;

 private:
  std::string address_;
};

struct LinkKind {
  const char* name;
  // True when the address is of this kind (the kinds never overlap).
  bool (*accepts)(const std::string& address);
  // Opens the link at the given rate; null with the error filled in.
  std::unique_ptr<Link> (*open)(const std::string& address, unsigned long baud, LinkError& error);
};

// For a kind's file, at static initialisation: answers true.
bool register_link_kind(const LinkKind& kind);

// Opens the link the address names, at baud where the kind has a rate.
std::unique_ptr<Link> open_link(const std::string& address, unsigned long baud, LinkError& error);

}  // namespace greis_host
