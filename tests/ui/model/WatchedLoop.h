// A loop watched over made-up timing: an io_context run by the test's thread, with a
// LoopWatchdog whose own thread pings it as in the program, but whose clock and wait for a
// processor move only when a task on the loop says so. What the watchdog counts is then
// exact, whatever the machine does meanwhile.
#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "support/WaitUntil.h"
#include "ui/model/base/LoopWatchdog.h"

namespace plimsa::ui::test {

// The time and the loop thread's wait for a processor, moved only by the test's tasks. It
// tells the pings apart by thread: the watchdog's thread reads the time once per ping it
// sends, the loop's thread once per ping it runs (outside the test's tasks).
class MadeUpTiming {
 public:
  LoopWatchdog::Timing timing() {
    return {[this] { return now(); }, [this](long) -> std::optional<std::chrono::nanoseconds> { return queued(); }};
  }

  // A task on the loop: waits until a ping is waiting behind it, so that the time it passes
  // is seen by that ping, then runs `work`.
  template <class Work>
  void task(Work work) {
    {
      std::unique_lock hold(lock_);
      inTask_ = true;
      if (!changed_.wait_for(hold, plimsa::test::kTaskLimit, [&] { return sent_ > ran_; }))
        ADD_FAILURE() << "Gave up waiting for the watchdog's ping.";
    }
    work();
    std::lock_guard hold(lock_);
    inTask_ = false;
    sentByTaskEnd_ = sent_;
  }
  // A task is on its way: counted() waits for its ping.
  void posted() {
    std::lock_guard hold(lock_);
    sentByTaskEnd_ = 0;
  }
  // The ping behind the last task has been counted: the watchdog sends its next ping only
  // after it kept (or dropped) the last one's stall.
  bool counted() {
    std::lock_guard hold(lock_);
    return sentByTaskEnd_ > 0 && sent_ > sentByTaskEnd_;
  }

  // The loop's thread works for `time`, `waiting` of it for a processor.
  void pass(std::chrono::nanoseconds time, std::chrono::nanoseconds waiting = std::chrono::nanoseconds(0)) {
    std::lock_guard hold(lock_);
    elapsed_ += time;
    queued_ += waiting;
  }

 private:
  std::chrono::steady_clock::time_point now() {
    std::lock_guard hold(lock_);
    if (std::this_thread::get_id() != loopThread_) {
      ++sent_;
      changed_.notify_all();
    } else if (!inTask_) {
      ++ran_;
    }
    return start_ + elapsed_;
  }
  std::chrono::nanoseconds queued() {
    std::lock_guard hold(lock_);
    return queued_;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  const std::thread::id loopThread_ = std::this_thread::get_id();
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::nanoseconds elapsed_{0};
  std::chrono::nanoseconds queued_{0};
  std::int64_t sent_ = 0;
  std::int64_t ran_ = 0;
  std::int64_t sentByTaskEnd_ = 0;
  bool inTask_ = false;
};

// A loop on the test's thread and its watchdog over made-up timing.
struct WatchedLoop {
  // Runs `work` as a task on the loop, and the loop until the watchdog has counted it.
  void run(std::function<void()> work) {
    timing.posted();
    asio::post(context, [this, work] { timing.task(work); });
    plimsa::test::runUntil(context, [&] { return timing.counted(); }, "the task's ping to be counted");
  }

  MadeUpTiming timing;
  asio::io_context context;
  LoopWatchdog watchdog{context.get_executor(), true, timing.timing()};
};

}  // namespace plimsa::ui::test
