// The test's own thread as the models' main executor: every model call and every task a
// model starts runs on `context` when the test runs it, so the order of events is the
// test's. Delays and timers sleep on `clock`, which only the test moves; decoding goes to a
// work pool of the loop's own and comes back through `context`. The pool goes first when the
// loop goes, after the work it runs has ended: no decoding outlives its test (one still
// running when the process ends would meet the image decoders' statics already gone).
//
// watch() sets a LoopWatchdog on the context, told when the test runs it and when it stops:
// the longest the context went without taking up a ping while it ran.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string_view>

#include "core/base/Clock.h"
#include "core/base/concurrency/Executors.h"
#include "support/RunTask.h"
#include "support/WaitUntil.h"
#include "ui/model/base/LoopWatchdog.h"
#include "ui/model/base/ModelRuntime.h"

namespace plimsa::ui::test {

class MainLoop {
 public:
  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Executors pools{Executors::Sizes{1, 2, 1}};

  ModelRuntime runtime() { return ModelRuntime{context.get_executor(), pools.work(), clock}; }

  // Watches the context's stalls from now on.
  void watch() { watchdog = std::make_unique<LoopWatchdog>(context.get_executor(), false); }
  std::unique_ptr<LoopWatchdog> watchdog;

  // Runs the task to its end on the context.
  template <class T>
  T run(Task<T> task) {
    const Running running(watchdog.get());
    return plimsa::test::runTask(context, std::move(task));
  }

  // Starts the task without waiting for it; the flag turns true when it has ended.
  std::shared_ptr<bool> start(Task<void> task) {
    auto ended = std::make_shared<bool>(false);
    asio::co_spawn(context, std::move(task), [ended](std::exception_ptr) { *ended = true; });
    poll();
    return ended;
  }

  // Runs whatever is ready now.
  void poll() {
    const Running running(watchdog.get());
    context.restart();
    context.poll();
  }

  // Runs the context until `done` holds; fails the test with a sentence naming `what` when
  // it does not within the tests' limit.
  bool until(const std::function<bool()>& done, std::string_view what) {
    const Running running(watchdog.get());
    return plimsa::test::runUntil(context, done, what);
  }

 private:
  // Tells the watchdog that the context runs while it lives (calls may nest).
  class Running {
   public:
    explicit Running(LoopWatchdog* watchdog) : watchdog_(watchdog) {
      if (watchdog_ && depth()++ == 0) watchdog_->entered();
    }
    ~Running() {
      if (watchdog_ && --depth() == 0) watchdog_->left();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    static int& depth() {
      thread_local int open = 0;
      return open;
    }
    LoopWatchdog* watchdog_;
  };
};

}  // namespace plimsa::ui::test
