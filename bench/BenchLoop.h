// The application model's main executor, run on the benchmark's thread: handlers run one at
// a time, and the longest of them can be kept while `timing` is set.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "core/base/concurrency/Task.h"

namespace plimsa::bench {

struct BenchLoop {
  asio::io_context main;
  std::chrono::duration<double, std::milli> worst{0};
  bool timing = false;
  // How long runUntil waits when given no limit of its own.
  std::chrono::steady_clock::duration limit = std::chrono::seconds(120);

  bool runUntil(const std::function<bool()>& done) { return runUntil(done, limit); }
  // Runs handlers until `done` holds; false when `within` passed first.
  bool runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      main.restart();
      const auto before = std::chrono::steady_clock::now();
      if (main.poll_one() == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      if (timing) worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before));
    }
    return true;
  }
  // Starts the task; the flag turns true when it has ended.
  template <class T>
  std::shared_ptr<bool> start(Task<T> task) {
    auto ended = std::make_shared<bool>(false);
    asio::co_spawn(main, std::move(task), [ended](auto&&...) { *ended = true; });
    return ended;
  }
  template <class T>
  bool run(Task<T> task) {
    const auto ended = start(std::move(task));
    return runUntil([&] { return *ended; });
  }
};

}  // namespace plimsa::bench
