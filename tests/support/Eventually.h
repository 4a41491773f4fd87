// Waiting for a condition that work on other threads, or another process, makes true.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace plimsa::test {

// Polls `condition` in real time until it holds: true as soon as it does, false when it
// still does not after `limit`. The limit is generous, so a loaded machine running a
// sanitized build only makes a failing test take longer, never a sound one fail.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

}  // namespace plimsa::test
