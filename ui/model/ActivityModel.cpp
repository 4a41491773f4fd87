#include "ui/model/ActivityModel.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/base/PlimsaError.h"
#include "core/engine/Engine.h"

namespace plimsa::ui {
namespace {

// Holds the engine, and the model only weakly. Each snapshot resumes on the main executor
// (the stream hands it over there); one that arrives after the task was cancelled, or after
// the model went away, is dropped.
Task<void> follow(std::weak_ptr<ActivityModel> weak, std::shared_ptr<Engine> engine, CancelToken token) {
  try {
    auto stream = engine->activity(token);
    while (auto next = co_await stream.pop(token)) {
      if (token.cancelled()) co_return;
      const auto model = weak.lock();
      if (!model) co_return;
      model->setSnapshot(std::move(*next));
    }
  } catch (const Cancelled&) {
  } catch (const PlimsaError&) {
    // The engine was shut down before the stream began: like a stream that ended, this
    // leaves the last snapshot in place until the next attachment.
  }
}

}  // namespace

std::shared_ptr<ActivityModel> ActivityModel::make(asio::any_io_executor main) {
  return std::make_shared<ActivityModel>(std::move(main));
}

ActivityModel::ActivityModel(asio::any_io_executor main) : main_(std::move(main)) {}

ActivityModel::~ActivityModel() {
  if (task_) task_->cancel();
}

void ActivityModel::attach(std::shared_ptr<Engine> engine) {
  if (task_) {
    task_->cancel();
    task_.reset();
  }
  setSnapshot(ActivitySnapshot{});
  if (!engine) return;
  setSnapshot(engine->activityNow());
  CancelSource source;
  asio::co_spawn(main_, follow(weak_from_this(), std::move(engine), source.token()), asio::detached);
  task_ = std::move(source);
}

void ActivityModel::refreshNow(const std::shared_ptr<Engine>& engine) {
  if (engine) setSnapshot(engine->activityNow());
}

}  // namespace plimsa::ui
