// AppModel: the library's background work for one engine. The regroup task matches gone
// marks to the servers, starts the upkeep task and regroups series one step at a time,
// refreshing what is shown while sets merge; the upkeep task runs the library's upkeep one
// step at a time, waits while index building must not run, and retries failed steps after
// a back-off. Both hold their engine and the model only weakly; every pause sleeps on the
// model's clock.
#include <algorithm>
#include <chrono>

#include "core/base/text/Decimal.h"
#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/app/LibrarySource.h"
#include "ui/model/base/Words.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/model/shelves/ThumbnailModel.h"

namespace plimsa::ui {
namespace {

// Sleeps `seconds` on the clock; false when the token ended the sleep.
Task<bool> pauseFor(Clock& clock, double seconds, const CancelToken& token) {
  const auto duration = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
  try {
    co_await clock.sleepFor(duration, token);
  } catch (const Cancelled&) {
    co_return false;
  }
  co_return !token.cancelled();
}

// "Preparing the library for large groups 33%…", the share left out without a total.
std::string upkeepLine(const UpkeepProgress& progress) {
  std::string line = AppModel::largeGroupsNote;
  if (progress.total >= 1) {
    const auto percent = static_cast<std::int64_t>(static_cast<double>(progress.done) * 100.0 /
                                                   static_cast<double>(progress.total));
    line += " " + decimal(percent) + "%";
  }
  return line + "\u2026";
}

}  // namespace

void AppModel::startLibraryUpkeep() {
  if (!parts_.engine) return;
  // A handle left from an earlier engine was ended by the teardown already.
  regroupTask_ = ModelTask::start(runtime_.main, [weak = weak_from_this(), parts = parts_,
                                                  clock = runtime_.clock](CancelToken token) -> Task<void> {
    co_await regroupLoop(weak, parts, clock, token);
  });
}

Task<void> AppModel::regroupLoop(std::weak_ptr<AppModel> weak, EngineParts parts, std::shared_ptr<Clock> clock,
                                 CancelToken token) {
  const auto library = parts.library;
  if (co_await library->matchGoneMarksToServers()) {
    if (const auto self = weak.lock()) co_await self->refreshGoneMarks(parts.engine, true);
  }
  if (const auto self = weak.lock()) self->startUpkeep(parts);

  auto lastRefresh = clock->now();
  std::int64_t pending = 0;
  bool refreshedOnce = false;
  for (;;) {
    if (token.cancelled()) co_return;
    RegroupStep step;
    try {
      step = co_await library->regroupSeriesStep();
    } catch (...) {
      // A failing pass ends silently; the next start begins a new one.
      co_return;
    }
    const std::int64_t total = pending + step.merged;
    // The first merge shows at once, later ones at most every few seconds, and merges not
    // shown yet when the pass ends once more.
    const bool due = total >= 1 && (step.done || !refreshedOnce ||
                                    secondsBetween(lastRefresh, clock->now()) > regroupRefreshSeconds);
    if (due) {
      lastRefresh = clock->now();
      if (const auto self = weak.lock()) co_await self->refreshAfterRegroup(parts);
      if (step.done) break;
      pending = 0;
      refreshedOnce = true;
    } else {
      if (step.done) break;
      pending = total;
    }
    co_await yieldOnce();
  }
  co_await library->tidyGoneMarks(token);
}

Task<void> AppModel::refreshAfterRegroup(EngineParts parts) {
  if (!isCurrent(parts.engine)) co_return;
  co_await reloadGroups();
  // Merged sets may have pictures where their parts had none.
  thumbnails_->forgetMisses();
  const auto shown = sidebar_.peek();
  if (shown && shown->isGroup() && !removing_.peek().count(shown->group)) {
    co_await rereadShownGroup();
  } else if (shown && shown->kind == SidebarItem::Kind::home) {
    co_await home_->reload();
  }
}

Task<void> AppModel::rereadShownGroup() {
  if (viewMode() == GroupViewMode::cards) co_await shelves_->reload();
  const auto arrived = co_await browser_->rereadHolding();
  // The cards show what came by themselves; the list says it.
  if (arrived && viewMode() == GroupViewMode::list) flash_.set(Words::newPostsShown(*arrived));
}

void AppModel::startUpkeep(EngineParts parts) {
  if (upkeepTask_) upkeepTask_.cancel();
  upkeepTask_ = ModelTask::start(runtime_.main, [weak = weak_from_this(), parts = std::move(parts),
                                                 clock = runtime_.clock](CancelToken token) -> Task<void> {
    co_await upkeepLoop(weak, parts, clock, token);
  });
}

bool AppModel::idle() const { return refreshTasks_.empty() && downloads_->runningCount() == 0; }

Task<void> AppModel::upkeepLoop(std::weak_ptr<AppModel> weak, EngineParts parts, std::shared_ptr<Clock> clock,
                                CancelToken token) {
  const auto library = parts.library;
  double failureDelay = upkeepRetrySeconds;
  int steps = 0;
  const auto note = [&weak](std::optional<std::string> text) {
    if (const auto self = weak.lock()) self->noteUpkeep(std::move(text));
  };
  for (;;) {
    if (token.cancelled()) break;
    // Without a model nobody fetches through it any more: indexes may be built.
    bool allowIndexes = true;
    if (const auto self = weak.lock()) allowIndexes = self->idle();
    std::optional<UpkeepProgress> progress;
    std::exception_ptr error;
    try {
      progress = co_await library->upkeepStep(allowIndexes);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      if (token.cancelled() || isCancelled(error)) break;
      // Shown to nobody: counted, and tried again after the back-off.
      note(std::nullopt);
      if (const auto self = weak.lock()) ++self->upkeepFailures_;
      if (!co_await pauseFor(*clock, failureDelay, token)) break;
      failureDelay = std::min(2 * failureDelay, std::max(failureDelay, longestUpkeepDelay));
      continue;
    }
    if (!progress) break;
    if (progress->waitingForIdle) {
      // Index building waits for fetches and downloads; this is no failure.
      note(std::nullopt);
      if (!co_await pauseFor(*clock, idlePollSeconds, token)) break;
      failureDelay = upkeepRetrySeconds;
      continue;
    }
    ++steps;
    if (progress->left == 0) break;
    // A single quick step never flashes a note.
    if (steps > 1) note(upkeepLine(*progress));
    co_await yieldOnce();
    if (token.cancelled()) break;
    failureDelay = upkeepRetrySeconds;
  }
  note(std::nullopt);
  if (const auto self = weak.lock(); self && self->isCurrent(parts.engine) && !token.cancelled()) {
    // A fill of the in-word index may have ended with this upkeep.
    if (self->inWordOn() && !self->inWordReady()) co_await self->loadInWordSearch();
  }
  if (steps > 1) {
    const auto self = weak.lock();
    if (self && self->isCurrent(parts.engine)) co_await self->reloadGroups();
  }
}

Task<void> AppModel::waitForUpkeep() {
  const ModelTask task = upkeepTask_;
  co_await task.finish();
}

Task<void> AppModel::waitForStartWork() {
  const std::vector<ModelTask> tasks = engineTasks_;
  for (const ModelTask& task : tasks) co_await task.finish();
}

Task<void> AppModel::waitForRegroup() {
  const ModelTask task = regroupTask_;
  co_await task.finish();
}

Task<void> AppModel::waitForAllRefreshes() {
  for (;;) {
    // A run's task outlasts its entry while it reads the library again after the run's end.
    ModelTask task;
    if (!refreshTasks_.empty()) {
      task = refreshTasks_.begin()->second.task;
    } else {
      for (const auto& ending : endingRuns_) {
        if (!ending.finished()) {
          task = ending;
          break;
        }
      }
    }
    if (!task) co_return;
    co_await task.finish();
    // An entry still there for the task just awaited has not been taken out yet.
    if (!refreshTasks_.empty() && refreshTasks_.begin()->second.task == task) co_return;
  }
}

FetchAmount AppModel::fetchAmount(const GroupRow& group) const {
  return group.fetchAmount ? *group.fetchAmount : settings_->defaultFetch();
}

void AppModel::startRefresh(std::int64_t group, RefreshMode mode) { runRefresh(group, mode, std::nullopt, std::nullopt); }

}  // namespace plimsa::ui
