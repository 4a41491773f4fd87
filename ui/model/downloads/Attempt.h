// attempt: an engine call whose error the downloads model drops. It answers the call's
// value, or none when the call threw; a call without a value answers whether it went through.
#pragma once

#include <exception>
#include <optional>

#include "core/base/concurrency/Task.h"

namespace plimsa::ui {

template <class T>
Task<std::optional<T>> attempt(Task<T> call) {
  try {
    co_return co_await std::move(call);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

inline Task<bool> attempt(Task<void> call) {
  try {
    co_await std::move(call);
    co_return true;
  } catch (const std::exception&) {
    co_return false;
  }
}

}  // namespace plimsa::ui
