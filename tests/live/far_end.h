// The far end of a live link for the host's end-to-end tests: a
// pseudo-terminal master or a loopback listener, and the receiver that
// answers on it once the host is there.
#pragma once

#include "tests/live/fake_receiver.h"
#include "tests/live/live_util.h"

#include <memory>
#include <string>
#include <utility>

namespace greis_live_test {

class Far {
 public:
  explicit Far(bool tcp) : tcp_(tcp) {}
  ~Far() { drop(); }
  std::string address() const { return tcp_ ? listener_.address() : pty_.slave_path(); }
  bool ok() const { return tcp_ ? listener_.ok() : pty_.ok(); }
  // The receiver answers on the link (for TCP once the host has connected),
  // sending the epochs of recording from first_epoch on.
  bool start(const Recording& recording, FakeReceiver::Setup setup = {}, int first_epoch = 0) {
    const int fd = tcp_ ? (conn_ = listener_.accept_one()) : pty_.master();
    if (fd < 0) return false;
    receiver_.reset(new FakeReceiver(fd, recording, std::move(setup), first_epoch));
    return true;
  }
  FakeReceiver& receiver() { return *receiver_; }
  // The receiver goes away: its thread ends, its end of the link closes.
  void drop() {
    if (receiver_) receiver_->stop();
    if (tcp_) {
      if (conn_ >= 0) ::close(conn_);
      conn_ = -1;
    } else {
      pty_.close_master();
    }
  }

 private:
  bool tcp_;
  Listener listener_;
  PtyPair pty_;
  int conn_ = -1;
  std::unique_ptr<FakeReceiver> receiver_;
};

}  // namespace greis_live_test
