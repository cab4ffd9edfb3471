#pragma once
// Waits for a condition that another thread brings about (a socket event, a posted task).
// This is not timing: the deadline is only a guard against a hang, far above any real wait.

#include <chrono>
#include <functional>
#include <thread>

namespace kv3::test {

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kv3::test
