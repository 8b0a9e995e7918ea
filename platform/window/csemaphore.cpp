// CSemaphore.
#include "platform/window/csemaphore.h"

#include <chrono>

CSemaphore::CSemaphore(long initial_count, long maximum_count)
    : count_(initial_count < 0 ? 0 : initial_count), maximum_(maximum_count < 1 ? 1 : maximum_count) {
  if (count_ > maximum_) count_ = maximum_;
}

BOOL CSemaphore::Lock(DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return count_ > 0; };
  if (timeout_ms == INFINITE) {
    available_.wait(lock, ready);
  } else if (!available_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return FALSE;
  }
  --count_;
  return TRUE;
}

BOOL CSemaphore::Unlock() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ >= maximum_) return FALSE;
  ++count_;
  available_.notify_one();
  return TRUE;
}

long CSemaphore::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}
