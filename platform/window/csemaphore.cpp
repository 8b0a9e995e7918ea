// CSemaphore.
#include "platform/window/csemaphore.h"

#include "platform/window/cpu_pause.h"

#include <chrono>
#include <thread>

namespace {
// Tries before a Lock goes to sleep: the holders of the block accounting's
// semaphore keep it for well under a microsecond. Between tries the thread
// only pauses (a yield is a system call that costs more than the holder's
// whole stay); it yields now and then in case the holder is not running.
constexpr int kSpins = 256;
constexpr int kYieldEvery = 64;

long clamp_initial(long initial, long maximum) {
  if (initial < 0) return 0;
  return initial > maximum ? maximum : initial;
}
}  // namespace

CSemaphore::CSemaphore(long initial_count, long maximum_count)
    : count_(clamp_initial(initial_count, maximum_count < 1 ? 1 : maximum_count)),
      maximum_(maximum_count < 1 ? 1 : maximum_count) {}

bool CSemaphore::try_take() {
  long count = count_.load();
  while (count > 0) {
    if (count_.compare_exchange_weak(count, count - 1, std::memory_order_seq_cst, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

BOOL CSemaphore::Lock(DWORD timeout_ms) {
  if (try_take()) return TRUE;
  if (timeout_ms == 0) return FALSE;
  for (int i = 1; i <= kSpins; ++i) {
    if (i % kYieldEvery == 0)
      std::this_thread::yield();
    else
      cpu_pause();
    // Looked at before the swap is tried: a read leaves the holder's line
    // alone until the count is back.
    if (count_.load(std::memory_order_relaxed) > 0 && try_take()) return TRUE;
  }
  // A sleeper is counted before it looks at the count a last time, and
  // Unlock gives the count back before it looks for sleepers (both sequentially
  // consistent): either the sleeper sees the count or Unlock sees the sleeper
  // and wakes it under the mutex.
  std::unique_lock<std::mutex> lock(mutex_);
  sleepers_.fetch_add(1);
  bool taken;
  if (timeout_ms == INFINITE) {
    available_.wait(lock, [this] { return try_take(); });
    taken = true;
  } else {
    taken = available_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return try_take(); });
  }
  sleepers_.fetch_sub(1);
  return taken ? TRUE : FALSE;
}

BOOL CSemaphore::Unlock() {
  long count = count_.load(std::memory_order_relaxed);
  do {
    if (count >= maximum_) return FALSE;
  } while (!count_.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst, std::memory_order_relaxed));
  if (sleepers_.load() > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    available_.notify_one();
  }
  return TRUE;
}

long CSemaphore::Count() const { return count_.load(); }
