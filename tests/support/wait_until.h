// Waiting for another thread in a test: poll the state the test can observe
// until it holds, with a deadline that fails the test instead of hanging it.
//
//     ASSERT_TRUE(greis_test::wait_until([&] { return server.IsWaitingForEnable(); }))
//         << "the reader never paused";
#pragma once

#include <chrono>
#include <thread>

namespace greis_test {

// Generous for a loaded machine under a sanitizer: reached only when the
// awaited state never comes.
constexpr std::chrono::milliseconds kWaitLimit{20000};

// Polls holds() until it answers true (true) or limit has passed (false).
template <class Predicate>
bool wait_until(Predicate holds, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return holds();
    std::this_thread::yield();
  }
  return true;
}

}  // namespace greis_test
