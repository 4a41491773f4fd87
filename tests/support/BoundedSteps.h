// Loops of tests that repeat a step until the code under test says its work is done. Each is
// bounded by a count of steps, never by time: a slower machine takes the same steps, and a
// step that never finishes its work fails its test with a sentence naming what never came,
// instead of spinning for ever.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <source_location>
#include <string_view>

namespace plimsa::test {

namespace detail {
inline bool gaveUp(std::int64_t most, std::string_view what, const std::source_location& where) {
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
      << "Gave up after " << most << " steps waiting for " << what << ".";
  return false;
}
}  // namespace detail

// Takes `step` until `done` holds, looking before each step, at most `most` steps: true
// then; false, and the test fails, when `done` still does not hold after them.
// The failure names the caller's line.
inline bool stepUntil(const std::function<bool()>& done, const std::function<void()>& step, std::int64_t most,
                      std::string_view what, const std::source_location& where = std::source_location::current()) {
  for (std::int64_t taken = 0;; ++taken) {
    if (done()) return true;
    if (taken == most) return detail::gaveUp(most, what, where);
    step();
  }
}

// Takes `step` while it says there is more (`while (step()) {}`), at most `most` times: true
// when it said there was no more; false, and the test fails, when it still said there was.
inline bool stepWhile(const std::function<bool()>& step, std::int64_t most, std::string_view what,
                      const std::source_location& where = std::source_location::current()) {
  for (std::int64_t taken = 0; taken < most; ++taken) {
    if (!step()) return true;
  }
  return detail::gaveUp(most, what, where);
}

}  // namespace plimsa::test
