// The byte source of a live receiver: a kernel byte server with its own
// reader thread on the link's descriptor, and the port the module's commands
// go out through on the same descriptor.
//
// The reader waits in poll (with a timeout, and a pipe that wakes it for a
// stop), feeds what arrives to the client on its own thread, and notes when
// the link ends. A reconnection closes the link and attaches a new one to the
// same server: the client (the decoder) never changes and goes on where it
// stopped.
#pragma once

#include "platform/kernel/Byte_Server.h"
#include "tools/greis-host/links/link.h"
#include "tools/greis-host/sources.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace greis_host {

class LinkServer : public Byte_Server, public CommandPort {
 public:
  explicit LinkServer(const char* name = "greis-host link");
  ~LinkServer() override;  // stops the reader and closes the link

  static const char* ClassName();  // "LinkServer"
  bool IsInheritedFrom(const char* class_name) const override;

  // Takes a newly opened link (the previous one must be closed); the reader
  // starts with Work().
  void attach(std::unique_ptr<Link> link);
  bool has_link() const;
  // Starts the reader for the attached link (once per link); false without
  // one.
  bool Work() override;
  // Stops the reader (the client gets no more bytes); the link stays open
  // for writing. Idempotent.
  void stop_reading();
  // Stops the reader, then closes the link so that what was written reaches
  // the other end. Idempotent.
  void close_link();

  // The reader has seen the link end: closed by the other end, or failed
  // (a vanished device). Why, in words.
  bool lost() const { return lost_.load(); }
  std::string lost_reason() const;
  long long bytes_read() const { return bytes_read_.load(); }
  // Keeps received bytes back from the client (they wait in the server, and
  // in the link once it is full) until released.
  void set_held(bool held);
  bool is_held() const { return DeliveryPauseWanted(); }

  // CommandPort: the module's commands. Each write goes out whole before
  // another begins; false (the bytes dropped) without a working link.
  bool write(const void* bytes, std::size_t n) override;
  bool set_speed(unsigned long baud) override;
  unsigned long speed() const override;
  // The decoder reaches the line's rate through the command sink; a client
  // that asks the source directly gets the same.
  bool Set_Speed(unsigned long baud) override { return set_speed(baud); }
  unsigned long Get_Speed() override { return speed(); }

 private:
  void reader_loop(int fd);
  void mark_lost(const std::string& reason);
  void wake_reader();

  mutable std::mutex link_mutex_;  // the link, against writes and rate changes during a close
  std::unique_ptr<Link> link_;
  std::thread reader_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> lost_{false};
  std::atomic<long long> bytes_read_{0};
  mutable std::mutex reason_mutex_;
  std::string lost_reason_;
};

// The live receiver as the host loop sees its source.
class LiveSource : public InputSource {
 public:
  LiveSource() = default;
  LinkServer& link() { return server_; }

  Byte_Server* server() override { return &server_; }
  void hold() override { server_.set_held(true); }
  void resume() override { server_.set_held(false); }
  bool held() const override { return server_.is_held(); }
  void start() override { server_.Work(); }
  bool finished() const override { return server_.lost(); }
  // The receiver still gets what the host writes until close().
  void stop() override { server_.stop_reading(); }
  void close() { server_.close_link(); }
  long long bytes_read() const override { return server_.bytes_read(); }
  long long size() const override { return -1; }
  bool paced() const override { return false; }
  CommandPort* port() override { return &server_; }

 private:
  LinkServer server_;
};

// Waits between reconnection attempts: first_ms, doubled after every failed
// attempt up to max_ms; reset() after a link that worked.
class Backoff {
 public:
  static constexpr long kFirstMs = 1000;
  static constexpr long kMaxMs = 30000;
  explicit Backoff(long first_ms = kFirstMs, long max_ms = kMaxMs)
      : first_ms_(first_ms), max_ms_(max_ms), next_ms_(first_ms) {}
  // The wait before the next attempt; the one after it is twice as long.
  std::chrono::milliseconds next() {
    const long now = next_ms_;
    next_ms_ = next_ms_ > max_ms_ / 2 ? max_ms_ : next_ms_ * 2;
    return std::chrono::milliseconds(now < max_ms_ ? now : max_ms_);
  }
  void reset() { next_ms_ = first_ms_; }

 private:
  long first_ms_;
  long max_ms_;
  long next_ms_;
};

}  // namespace greis_host
