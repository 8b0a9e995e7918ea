// CSemaphore: a counting semaphore of the window framework.
//
// Taking and giving back a count are a compare-and-swap on the count when
// nobody has to wait: the block accounting takes this semaphore for every
// block made or destroyed, from the decoding thread and the host's thread at
// once. Only a Lock that finds no count (after a short spin) sleeps.
#pragma once

#include "platform/window/win_types.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

class CSemaphore {
 public:
  explicit CSemaphore(long initial_count = 1, long maximum_count = 1);
  CSemaphore(const CSemaphore&) = delete;
  CSemaphore& operator=(const CSemaphore&) = delete;

  // Takes one count, waiting up to timeout_ms (INFINITE: without limit).
  BOOL Lock(DWORD timeout_ms = INFINITE);
  // Gives one count back; false (and no change) when already at the maximum.
  BOOL Unlock();
  long Count() const;
  // Lock calls asleep now, waiting for a count.
  int Sleepers() const { return sleepers_.load(); }

 private:
  bool try_take();

  std::atomic<long> count_;
  const long maximum_;
  std::atomic<int> sleepers_{0};  // Lock calls waiting on available_
  std::mutex mutex_;
  std::condition_variable available_;
};
