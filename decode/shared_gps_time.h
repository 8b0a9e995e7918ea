// A Gps_Time that one thread writes and any thread reads.
//
// The decoder notes the time of every epoch it delivers on the thread that
// decodes the stream; the host's replay pacing reads it on its own thread.
// The week and the seconds are two atomics inside a sequence count: the
// count is odd while a store is under way, and a reader that saw it change
// (or odd) reads again, so it never sees the week of one epoch with the
// seconds of another. The writer never waits and takes no lock.
//
// One writer at a time: stores come from the decoding thread only (and from
// the decoder's construction, before any thread reads).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/Gps_Time.h"

class SharedGpsTime {
 public:
  explicit SharedGpsTime(const Gps_Time& t = Gps_Time()) : week_(t.week), seconds_(t.seconds) {}
  SharedGpsTime(const SharedGpsTime&) = delete;
  SharedGpsTime& operator=(const SharedGpsTime&) = delete;

  void store(const Gps_Time& t) {
    const std::uint32_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    // Release: a reader that sees either new value also sees the odd count.
    week_.store(t.week, std::memory_order_release);
    seconds_.store(t.seconds, std::memory_order_release);
    sequence_.store(s + 2, std::memory_order_release);
  }

  Gps_Time load() const {
    for (;;) {
      const std::uint32_t before = sequence_.load(std::memory_order_acquire);
      // Acquire: the second look at the count cannot move before these.
      const unsigned short week = week_.load(std::memory_order_acquire);
      const double seconds = seconds_.load(std::memory_order_acquire);
      const std::uint32_t after = sequence_.load(std::memory_order_relaxed);
      if (before == after && (before & 1u) == 0) return Gps_Time(week, seconds);
    }
  }

 private:
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<unsigned short> week_;
  std::atomic<double> seconds_;
};
