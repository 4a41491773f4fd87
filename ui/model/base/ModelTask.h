// ModelTask: a task that a model started on the main executor (a page of cards asked for,
// a card picture's wait, a picture preview). It can be cancelled through the token its body
// is given, and awaited until it has ended, however it ended. The body holds its model
// weakly, so a task that outlives its model ends quietly. Copies share one task; a
// default-made ModelTask is none.
#pragma once

#include <functional>
#include <memory>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"

namespace plimsa::ui {

class ModelTask {
 public:
  using Body = std::function<Task<void>(CancelToken)>;

  ModelTask() = default;
  // Starts `body` on `main`; it begins once the caller has returned to the executor.
  static ModelTask start(const asio::any_io_executor& main, Body body);

  explicit operator bool() const noexcept { return state_ != nullptr; }
  void cancel() const noexcept;
  bool cancelled() const noexcept;
  bool finished() const;
  // Returns once the body has ended; never throws.
  Task<void> finish() const;

  friend bool operator==(const ModelTask& a, const ModelTask& b) noexcept { return a.state_ == b.state_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Lets whatever else waits on the caller's executor run once before the caller goes on.
Task<void> yieldOnce();

}  // namespace plimsa::ui
