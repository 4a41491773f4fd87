// Waits of tests that always end: each looks at its condition until it holds or a generous
// deadline has passed, and then fails the test with a sentence naming what never came, so
// that a hang shows as a failure of its own test instead of running into the test
// runner's timeout.
#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "support/RunTask.h"

namespace plimsa::test {

// Runs the context's handlers on this thread until `done` holds: true then. Past `limit`
// the test fails with "Gave up waiting for <what>." and the answer is false. A context that
// ran out of work is restarted, so that work posted to it later from other threads (a
// wake-up of a coroutine that waits for them) still runs.
inline bool runUntil(asio::io_context& context, const std::function<bool()>& done, std::string_view what,
                     std::chrono::milliseconds limit = kTaskLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "Gave up waiting for " << what << ".";
      return false;
    }
    if (context.stopped()) context.restart();
    context.run_one_for(std::chrono::milliseconds(10));
  }
}

// Looks at `done` every millisecond while other threads (or processes) work, until it
// holds: true then. Past `limit` the test fails with "Gave up waiting for <what>." and the
// answer is false.
inline bool waitUntil(const std::function<bool()>& done, std::string_view what,
                      std::chrono::milliseconds limit = kTaskLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "Gave up waiting for " << what << ".";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace plimsa::test
