#include "ui/model/base/ModelTask.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/concurrency/OneShot.h"

namespace plimsa::ui {

struct ModelTask::State {
  CancelSource source;
  OneShot<void> ended;
};

namespace {

// The body's own errors are its business: a model's task words its failures into the
// model, so whatever still escapes (its cancellation) only ends it.
Task<void> runBody(ModelTask::Body body, CancelToken token, OneShot<void> ended) {
  try {
    co_await body(token);
  } catch (...) {
    // The body words its own failures; what escapes only ends the task.
  }
  body = nullptr;
  ended.settle();
}

}  // namespace

ModelTask ModelTask::start(const asio::any_io_executor& main, Body body) {
  ModelTask task;
  task.state_ = std::make_shared<State>();
  asio::co_spawn(main, runBody(std::move(body), task.state_->source.token(), task.state_->ended), asio::detached);
  return task;
}

void ModelTask::cancel() const noexcept {
  if (state_) state_->source.cancel();
}

bool ModelTask::cancelled() const noexcept { return state_ && state_->source.cancelled(); }

bool ModelTask::finished() const { return !state_ || state_->ended.settled(); }

Task<void> ModelTask::finish() const {
  if (!state_) co_return;
  const auto state = state_;
  co_await state->ended.wait();
}

Task<void> yieldOnce() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace plimsa::ui
