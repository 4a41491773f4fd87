// The test's own thread as the models' main executor: every model call and every task a
// model starts runs on `context` when the test runs it, so the order of events is the
// test's. Delays and timers sleep on `clock`, which only the test moves; decoding goes to a
// work pool of the loop's own and comes back through `context`. The pool goes first when the
// loop goes, after the work it runs has ended: no decoding outlives its test (one still
// running when the process ends would meet the image decoders' statics already gone).
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <functional>
#include <memory>
#include <string_view>

#include "core/base/Clock.h"
#include "core/base/Executors.h"
#include "support/RunTask.h"
#include "support/WaitUntil.h"
#include "ui/model/base/ModelRuntime.h"

namespace plimsa::ui::test {

class MainLoop {
 public:
  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  Executors pools{Executors::Sizes{1, 2, 1}};

  ModelRuntime runtime() { return ModelRuntime{context.get_executor(), pools.work(), clock}; }

  // Runs the task to its end on the context.
  template <class T>
  T run(Task<T> task) {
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
    context.restart();
    context.poll();
  }

  // Runs the context until `done` holds; fails the test with a sentence naming `what` when
  // it does not within the tests' limit.
  bool until(const std::function<bool()>& done, std::string_view what) {
    return plimsa::test::runUntil(context, done, what);
  }
};

}  // namespace plimsa::ui::test
