// CSemaphore: a counting semaphore of the window framework.
#pragma once

#include "platform/window/win_types.h"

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

 private:
  mutable std::mutex mutex_;
  std::condition_variable available_;
  long count_;
  long maximum_;
};
