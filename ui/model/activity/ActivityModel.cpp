#include "ui/model/activity/ActivityModel.h"

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <optional>

#include "core/base/concurrency/Cancel.h"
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

struct ActivityModel::Follow {
  asio::any_io_executor main;
  // Stops the follow task.
  std::optional<CancelSource> task;
};

std::shared_ptr<ActivityModel> ActivityModel::make(const asio::any_io_executor& main) {
  return std::make_shared<ActivityModel>(main);
}

ActivityModel::ActivityModel(const asio::any_io_executor& main) : follow_(new Follow{main, std::nullopt}) {}

ActivityModel::~ActivityModel() {
  if (follow_->task) follow_->task->cancel();
}

bool ActivityModel::isFollowing() const noexcept { return follow_->task.has_value(); }

void ActivityModel::attach(std::shared_ptr<Engine> engine) {
  if (auto& task = follow_->task) {
    task->cancel();
    task.reset();
  }
  setSnapshot(ActivitySnapshot{});
  if (!engine) return;
  setSnapshot(engine->activityNow());
  CancelSource source;
  asio::co_spawn(follow_->main, follow(weak_from_this(), std::move(engine), source.token()), asio::detached);
  follow_->task = std::move(source);
}

void ActivityModel::refreshNow(const std::shared_ptr<Engine>& engine) {
  if (engine) setSnapshot(engine->activityNow());
}

}  // namespace plimsa::ui
