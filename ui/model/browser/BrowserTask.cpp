#include "ui/model/browser/BrowserTask.h"

#include <asio/co_spawn.hpp>

namespace plimsa::ui {

void BrowserTask::start(const asio::any_io_executor& main, Task<void> body) {
  // The end is settled whatever the body threw: a model's task handles its own failures,
  // and a waiter must never hang on one that did not.
  asio::co_spawn(main, std::move(body), [ended = ended_](const std::exception_ptr&) { ended.settle(); });
}

Task<void> BrowserTask::ended() const { co_await ended_.wait(); }

}  // namespace plimsa::ui
