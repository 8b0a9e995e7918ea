#include "tools/greis-host/links/link_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace greis_host {
namespace {

// The reader looks at its stop flag at least this often, also when the wake
// pipe could not be made.
constexpr int kPollTimeoutMs = 200;
// Bytes read from the descriptor at a time.
constexpr long kReadChunk = 4096;

}  // namespace

LinkServer::LinkServer(const char* name) : Byte_Server(name) {
  if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

LinkServer::~LinkServer() {
  close_link();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

const char* LinkServer::ClassName() { return "LinkServer"; }

bool LinkServer::IsInheritedFrom(const char* class_name) const {
  return is_class_name(class_name, ClassName()) || Byte_Server::IsInheritedFrom(class_name);
}

void LinkServer::attach(std::unique_ptr<Link> link) {
  close_link();
  std::lock_guard<std::mutex> lock(link_mutex_);
  link_ = std::move(link);
  stop_ = false;
  lost_ = false;
  std::lock_guard<std::mutex> reason_lock(reason_mutex_);
  lost_reason_.clear();
}

bool LinkServer::has_link() const {
  std::lock_guard<std::mutex> lock(link_mutex_);
  return link_ != nullptr;
}

bool LinkServer::Work() {
  std::lock_guard<std::mutex> lock(link_mutex_);
  if (!link_) return false;
  if (!reader_.joinable()) reader_ = std::thread(&LinkServer::reader_loop, this, link_->fd());
  return true;
}

void LinkServer::wake_reader() {
  if (wake_[1] < 0) return;
  const char c = 1;
  // A full pipe wakes the reader as well as one more byte would.
  if (::write(wake_[1], &c, 1) < 0) return;
}

void LinkServer::stop_reading() {
  stop_ = true;
  wake_reader();
  // Joined without the link lock: the reader's delivery may send commands,
  // which take it.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  char drain[64];
  while (wake_[0] >= 0 && ::read(wake_[0], drain, sizeof drain) > 0) {
  }
}

void LinkServer::close_link() {
  stop_reading();
  std::lock_guard<std::mutex> lock(link_mutex_);
  if (link_) link_->close();
  link_.reset();
}

void LinkServer::set_held(bool held) {
  SetPause(held);
  if (!held) wake_reader();  // delivers what waited
}

std::string LinkServer::lost_reason() const {
  std::lock_guard<std::mutex> lock(reason_mutex_);
  return lost_reason_;
}

void LinkServer::mark_lost(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(reason_mutex_);
    lost_reason_ = reason;
  }
  lost_ = true;
}

void LinkServer::reader_loop(int fd) {
  unsigned char chunk[kReadChunk];
  while (!stop_.load()) {
    {
      std::lock_guard<std::recursive_mutex> lock(Mutex());
      Deliver(false);  // what waited while held, or while the client wanted more
    }
    const long room = Space();
    // Full: only the client (its delivery after a wake-up or the timeout)
    // can change that.
    const bool reading = room > 0;
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const int r = ::poll(fds, reading ? 2 : 1, kPollTimeoutMs);
    if (r < 0) {
      if (errno == EINTR) continue;
      mark_lost(std::strerror(errno));
      return;
    }
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      continue;
    }
    if (!reading) continue;
    if (fds[1].revents & POLLNVAL) {
      mark_lost("the link was closed");
      return;
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t k = ::read(fd, chunk, static_cast<std::size_t>(room < kReadChunk ? room : kReadChunk));
    if (k > 0) {
      std::lock_guard<std::recursive_mutex> lock(Mutex());
      Append(chunk, static_cast<long>(k));
      bytes_read_ += k;
      Deliver(false);
    } else if (k == 0) {
      mark_lost("closed by the receiver");
      return;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      // EIO: the device went away (a serial adapter unplugged, the other end
      // of a pseudo-terminal closed).
      mark_lost(std::strerror(errno));
      return;
    }
  }
}

bool LinkServer::write(const void* bytes, std::size_t n) {
  std::lock_guard<std::mutex> lock(link_mutex_);
  if (!link_ || lost_.load()) return false;
  std::string error;
  return link_->write(bytes, n, error);
}

bool LinkServer::set_speed(unsigned long baud) {
  std::lock_guard<std::mutex> lock(link_mutex_);
  return link_ && link_->set_speed(baud);
}

unsigned long LinkServer::speed() const {
  std::lock_guard<std::mutex> lock(link_mutex_);
  return link_ ? link_->speed() : 0;
}

}  // namespace greis_host
