// AppModel: memory given back when the program comes to rest after work. Reading a list,
// showing a page or queueing a download frees far more than stays in use, and the allocator
// keeps what was freed; a quiet second after the last such work hands it back, the same way
// a header fetch's end does.
#include "ui/model/app/AppModel.h"

#include "core/engine/Engine.h"

namespace plimsa::ui {

void AppModel::restAfterWork() {
  if (quitting_ || !parts_.engine) return;
  restAt_ = runtime_.clock->now() + Clock::seconds(restSeconds);
  // A wait under way sees the later end when it wakes.
  if (rest_ && !rest_.finished()) return;
  rest_ = ModelTask::start(runtime_.main, [weak = weak_from_this(), clock = runtime_.clock](CancelToken token) -> Task<void> {
    co_await restThenGiveBack(weak, clock, token);
  });
}

Task<void> AppModel::restThenGiveBack(std::weak_ptr<AppModel> weak, std::shared_ptr<Clock> clock, CancelToken token) {
  for (Clock::TimePoint until{};;) {
    {
      const auto self = weak.lock();
      if (!self || token.cancelled() || self->restAt_ == until) break;
      until = self->restAt_;
    }
    try {
      co_await clock->sleepUntil(until, token);
    } catch (const Cancelled&) {
      co_return;
    }
  }
  std::shared_ptr<Engine> engine;
  if (const auto self = weak.lock(); self && !token.cancelled()) engine = self->parts_.engine;
  if (!engine || engine->closing()) co_return;
  co_await engine->giveBackIdleMemory();
}

Task<void> AppModel::waitForRest() {
  const ModelTask task = rest_;
  if (task) co_await task.finish();
}

void AppModel::stopRest() {
  if (rest_) rest_.cancel();
  rest_ = ModelTask();
}

}  // namespace plimsa::ui
