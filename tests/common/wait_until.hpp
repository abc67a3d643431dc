// Waiting in tests for a condition that another task makes true, with a deadline instead of a
// fixed sleep: the test goes on as soon as the condition holds and fails only when it never
// does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tessivar::testing {

// True once cond() holds; false when the deadline passes first.
inline bool WaitUntil(const std::function<bool()>& cond,
                      std::chrono::steady_clock::duration deadline = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace tessivar::testing
