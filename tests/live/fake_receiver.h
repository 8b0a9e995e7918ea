// A receiver on the far end of a link, for the end-to-end tests of
// greis-host live: it answers the identification print requests with "RE"
// records (or stays silent), logs every command line it gets with whether its
// checksum holds, and while its output is on sends the epochs of a recording
// made by greis-sim, one every kSendEveryMs, taking every n-th epoch so that
// the epoch times follow the period of the last "em" list.
#pragma once

#include "support/greis_writer.h"
#include "tests/live/live_util.h"

#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace greis_live_test {

// The records of a recording, grouped: what comes before the first epoch, and
// each epoch from its "~~" up to the next.
struct Recording {
  std::string preamble;
  std::vector<std::string> epochs;
  double interval = 1.0;
};

// Splits a recording into records (newline, id, three hex length digits,
// body) and groups them; false when the bytes do not parse.
inline bool split_recording(const std::string& bytes, double interval, Recording& out) {
  out = Recording{};
  out.interval = interval;
  std::size_t at = 0;
  std::string* current = &out.preamble;
  while (at < bytes.size()) {
    if (bytes[at] == '\n' || bytes[at] == '\r') {
      ++at;
      continue;
    }
    if (at + 5 > bytes.size()) return false;
    const std::string length_digits = bytes.substr(at + 2, 3);
    char* end = nullptr;
    const long length = std::strtol(length_digits.c_str(), &end, 16);
    if (*end != '\0' || length < 0 || at + 5 + static_cast<std::size_t>(length) > bytes.size()) return false;
    if (bytes.compare(at, 2, "~~") == 0) {
      out.epochs.emplace_back();
      current = &out.epochs.back();
    }
    current->append("\n").append(bytes, at, 5 + static_cast<std::size_t>(length));
    at += 5 + static_cast<std::size_t>(length);
  }
  return !out.epochs.empty();
}

struct ReceivedCommand {
  std::string text;  // between the tag and "@" (a print request: "print,NAME")
  bool checksum_ok = false;
};

class FakeReceiver {
 public:
  static constexpr int kSendEveryMs = 50;

  struct Setup {
    std::string model = "Regency GGD";
    std::string serial = "FAKE0001";
    bool silent = false;  // never answers the identification
  };

  // first_epoch: the index of the first epoch sent.
  FakeReceiver(int fd, const Recording& recording, Setup setup, int first_epoch = 0)
      : fd_(fd), recording_(recording), setup_(std::move(setup)), first_epoch_(first_epoch) {
    thread_ = std::thread([this] { run(); });
  }
  ~FakeReceiver() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::vector<ReceivedCommand> commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  // Everything received, as received.
  std::string received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  int epochs_sent() const { return sent_.load(); }
  // The index in the recording of each epoch sent, in order.
  std::vector<int> sent_indices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_indices_;
  }

 private:
  void run() {
    std::string pending;
    int next = first_epoch_;
    double period = 0.0;
    bool preamble_sent = false;
    while (!stop_.load()) {
      pollfd pfd{fd_, POLLIN, 0};
      const int r = ::poll(&pfd, 1, kSendEveryMs);
      if (r > 0) {
        char buf[4096];
        const ssize_t k = ::read(fd_, buf, sizeof buf);
        if (k <= 0) {  // the host closed its side: so does the receiver
          ::shutdown(fd_, SHUT_WR);
          return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(buf, static_cast<std::size_t>(k));
        pending.append(buf, static_cast<std::size_t>(k));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          const std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          handle(line, period);
        }
        continue;
      }
      if (period <= 0.0) continue;
      if (!preamble_sent) {
        write_all(fd_, recording_.preamble);
        preamble_sent = true;
      }
      if (next >= static_cast<int>(recording_.epochs.size())) continue;
      write_all(fd_, recording_.epochs[static_cast<std::size_t>(next)]);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_indices_.push_back(next);
      }
      ++sent_;
      next += std::max(1, static_cast<int>(std::lround(period / recording_.interval)));
    }
  }

  // One command line; period: the output period, 0 while off.
  void handle(const std::string& line, double& period) {
    if (line.size() < 2 || line[0] != '%') return;
    const std::size_t tag_end = line.find('%', 1);
    const std::size_t at = line.rfind('@');
    if (tag_end == std::string::npos || at == std::string::npos || at < tag_end) return;
    ReceivedCommand c;
    c.text = line.substr(tag_end + 1, at - tag_end - 1);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", greis_test::checksum(line.substr(0, at + 1)));
    c.checksum_ok = line.substr(at + 1) == hex;
    commands_.push_back(c);
    const std::string id = line.substr(1, tag_end - 1);
    if (c.text.rfind("print,", 0) == 0) {
      if (setup_.silent) return;
      const std::string name = c.text.substr(6);
      std::string value;
      if (name == "/par/rcvid")
        value = setup_.serial;
      else if (name == "/par/rcv/model")
        value = setup_.model;
      else if (name == "/par/rcv/ver/board")
        value = "BRD-2";
      else if (name == "/par/rcv/ver/main")
        value = "3.7";
      else
        return;
      write_all(
          fd_, greis_test::record("RE", greis_test::Body().text("%" + name + "%" + value), greis_test::Checksum::None));
      return;
    }
    if (c.text.rfind("dm,,/msg/jps", 0) == 0 && c.text.size() == 12) period = 0.0;
    if (c.text.rfind("em,,/msg/jps/{", 0) == 0) {
      const std::size_t colon = c.text.rfind(':');
      if (colon != std::string::npos) period = std::atof(c.text.c_str() + colon + 1);
    }
    write_all(fd_, greis_test::record("RE", greis_test::Body().text("%" + id + "%"), greis_test::Checksum::None));
  }

  int fd_;
  const Recording& recording_;
  Setup setup_;
  int first_epoch_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  mutable std::mutex mutex_;
  std::vector<ReceivedCommand> commands_;
  std::string received_;
  std::vector<int> sent_indices_;
};

}  // namespace greis_live_test
