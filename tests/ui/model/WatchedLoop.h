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
#include <string>
#include <thread>

#include "support/WaitUntil.h"
#include "ui/model/base/LoopWatchdog.h"

namespace plimsa::ui::test {

// The time and the loop thread's times (on a processor, waiting for one, blocked), moved only
// by the test's tasks. It
// tells the pings apart by thread: the watchdog's thread reads the time once per ping it
// sends, the loop's thread once per ping it runs (outside the test's tasks).
class MadeUpTiming {
 public:
  LoopWatchdog::Timing timing() {
    return {[this] { return now(); }, [this](long) -> std::optional<LoopWatchdog::ThreadTimes> { return times(); }, {}};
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

  // The loop's thread works for `time`, `waiting` of it for a processor and `blocked` of it
  // off one; the rest it runs.
  void pass(std::chrono::nanoseconds time, std::chrono::nanoseconds waiting = std::chrono::nanoseconds(0),
            std::chrono::nanoseconds blocked = std::chrono::nanoseconds(0)) {
    std::lock_guard hold(lock_);
    elapsed_ += time;
    queued_ += waiting;
    running_ += time - waiting - blocked;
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
  LoopWatchdog::ThreadTimes times() {
    std::lock_guard hold(lock_);
    return {running_, queued_};
  }

  std::mutex lock_;
  std::condition_variable changed_;
  const std::thread::id loopThread_ = std::this_thread::get_id();
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::nanoseconds elapsed_{0};
  std::chrono::nanoseconds queued_{0};
  std::chrono::nanoseconds running_{0};
  std::int64_t sent_ = 0;
  std::int64_t ran_ = 0;
  std::int64_t sentByTaskEnd_ = 0;
  bool inTask_ = false;
};

// A loop on the test's thread and its watchdog over made-up timing.
struct WatchedLoop {
  // `blockedIn`: what the watchdog is told the loop's thread is blocked in when it looks while
  // a task of runBlocked() waits; at other times it runs (or waits for a processor), and the
  // watchdog is told nothing.
  explicit WatchedLoop(std::function<std::string()> blockedIn = {})
      : answer_(std::move(blockedIn)), watchdog(context.get_executor(), true, lookedAt()) {}

  // Notes `where` for the stalls to come: a ping already on its way may have read the note
  // before, so one is let by first.
  void note(std::string where) {
    watchdog.note(std::move(where));
    run([] {});
  }

  // Runs `work` as a task on the loop, and the loop until the watchdog has counted it.
  void run(std::function<void()> work) {
    timing.posted();
    asio::post(context, [this, work] { timing.task(work); });
    plimsa::test::runUntil(context, [&] { return timing.counted(); }, "the task's ping to be counted");
  }

  // A task that passes `time`, `blocked` of it off a processor, and stays on the loop (for
  // real) until the watchdog has looked at the loop `looks` times while its ping waited.
  void runBlocked(std::chrono::nanoseconds time, std::chrono::nanoseconds blocked, int looks) {
    run([this, time, blocked, looks] {
      timing.pass(time, std::chrono::nanoseconds(0), blocked);
      std::unique_lock hold(lookLock_);
      blocking_ = true;
      const int before = looks_;
      if (!looked_.wait_for(hold, plimsa::test::kTaskLimit, [&] { return looks_ >= before + looks; }))
        ADD_FAILURE() << "Gave up waiting for the watchdog to look at the loop.";
      blocking_ = false;
    });
  }

  // From now on the watchdog is told this when it looks.
  void answer(std::function<std::string()> blockedIn) {
    std::lock_guard hold(lookLock_);
    answer_ = std::move(blockedIn);
  }

 private:
  std::mutex lookLock_;
  std::condition_variable looked_;
  int looks_ = 0;
  bool blocking_ = false;
  std::function<std::string()> answer_;

  LoopWatchdog::Timing lookedAt() {
    auto made = timing.timing();
    if (answer_) {
      made.blockedIn = [this](long) {
        std::lock_guard hold(lookLock_);
        if (!blocking_) return std::string();
        ++looks_;
        looked_.notify_all();
        return answer_ ? answer_() : std::string();
      };
    }
    return made;
  }

 public:
  MadeUpTiming timing;
  asio::io_context context;
  LoopWatchdog watchdog;
};

}  // namespace plimsa::ui::test
