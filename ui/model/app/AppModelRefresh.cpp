// AppModel: the one worker every header fetch of a group goes through: it plans the fetch,
// asks before a large one, runs it with its progress, and leaves the group's note; and the
// stop of running fetches.
#include <asio/post.hpp>

#include "core/engine/Engine.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {
bool AppModel::isRun(std::int64_t group, std::int64_t serial) const {
  const auto it = refreshTasks_.find(group);
  return it != refreshTasks_.end() && it->second.serial == serial;
}

void AppModel::runRefresh(std::int64_t group, std::optional<RefreshMode> mode, std::optional<RefreshPlan> plan,
                          std::optional<FetchAmount> remember) {
  if (!parts_.engine || refreshTasks_.count(group) || removing_.peek().count(group)) return;
  progress_.modify([&](std::map<std::int64_t, HeaderProgress>& all) { all[group] = HeaderProgress{}; });
  if (notes_.peek().count(group)) notes_.modify([&](std::map<std::int64_t, std::string>& all) { all.erase(group); });
  flash_.set(std::nullopt);
  if (pausedFetches_.peek().count(group)) pausedFetches_.modify([&](std::set<std::int64_t>& paused) { paused.erase(group); });
  RunOrder order{group, ++refreshSerial_, std::move(mode), std::move(plan), std::move(remember), largeFetchLimit.peek()};
  const std::int64_t serial = order.serial;
  refreshTasks_[group] = RefreshRun{
      ModelTask::start(runtime_.main,
                       [weak = weak_from_this(), parts = parts_, order = std::move(order)](CancelToken token) -> Task<void> {
                         co_await refreshRun(weak, parts, order, token);
                       }),
      serial};
}

Task<void> AppModel::refreshRun(std::weak_ptr<AppModel> weak, EngineParts parts, RunOrder order, CancelToken token) {
  const auto engine = parts.engine;
  const std::int64_t group = order.group;
  const std::int64_t serial = order.serial;
  asio::any_io_executor main;
  if (const auto self = weak.lock()) main = self->runtime_.main;
  if (!main) co_return;
  RefreshMode mode = order.mode ? *order.mode : (order.plan ? order.plan->mode : RefreshMode{});

  // The engine plans a fetch given without a plan itself, under the run's token: the
  // engine's planning takes no token of its own, and one waiting for a server that holds its
  // answer back would outlive a stopped run. The question before a large fetch therefore
  // comes only with plans made beforehand (see goesAhead).
  std::optional<RefreshPlan> plan = std::move(order.plan);
  if (order.remember && !token.cancelled()) {
    try {
      co_await engine->setFetchAmount(group, *order.remember);
    } catch (...) {
      // The fetch goes on with the amount it was given.
    }
    if (const auto self = weak.lock(); self && self->isCurrent(engine)) co_await self->reloadGroups();
  }

  // Progress comes from the engine's threads and is kept while this run is the group's.
  const auto report = [weak, main, group, serial](const HeaderProgress& progress) {
    using Kind = HeaderProgress::Phase::Kind;
    if (progress.phase.kind != Kind::running && progress.phase.kind != Kind::waitingForNetwork) return;
    asio::post(main, [weak, group, serial, progress] {
      const auto self = weak.lock();
      if (!self || !self->isRun(group, serial)) return;
      self->progress_.modify([&](std::map<std::int64_t, HeaderProgress>& all) { all[group] = progress; });
    });
  };
  HeaderProgress last = co_await engine->runRefresh(group, mode, std::move(plan), report, token);
  const auto self = weak.lock();
  if (!self) co_return;
  if (last.landedAt) self->landed_[group] = *last.landedAt;
  if (token.cancelled() && last.phase.kind == HeaderProgress::Phase::Kind::running) {
    last.phase = HeaderProgress::Phase::cancelled();
  }
  co_await self->finishRun(parts, group, serial, std::move(last), mode);
}

Task<void> AppModel::finishRun(EngineParts parts, std::int64_t group, std::int64_t serial, HeaderProgress last,
                               RefreshMode mode) {
  const auto engine = parts.engine;
  if (isRun(group, serial)) refreshTasks_.erase(group);
  if (!refreshTasks_.count(group) && progress_.peek().count(group)) {
    progress_.modify([&](std::map<std::int64_t, HeaderProgress>& all) { all.erase(group); });
  }
  // A run of an engine given up meanwhile leaves nothing on the new one.
  if (!isCurrent(engine)) co_return;
  using Kind = HeaderProgress::Phase::Kind;
  std::string note;
  switch (last.phase.kind) {
    case Kind::failed:
      co_await checkDoor(false);
      if (!isCurrent(engine)) co_return;
      if (last.noSuchGroup) missingOnServer_.modify([&](std::set<std::int64_t>& all) { all.insert(group); });
      note = door_.peek().kind != DoorState::Kind::ready ? doorSentence() : last.phase.sentence;
      break;
    case Kind::diskLow: {
      const auto space = engine->librarySpace();
      note = "Paused: " + diskSizeText(last.phase.value) + " left on \u201c" +
             (space ? space->name : std::string("the disk of the library")) +
             "\u201d. Free some space, then choose Resume Paused Fetch in the Update button's menu.";
      break;
    }
    case Kind::waitingForNetwork:
      note = "Waiting for the connection; the fetch goes on by itself.";
      break;
    case Kind::capReached: {
      std::optional<std::int64_t> cap;
      for (const auto& row : groups_.peek()) {
        if (row.id == group) {
          cap = row.headerCap;
          break;
        }
      }
      note = capNote(cap);
      break;
    }
    case Kind::cancelled:
      note = stoppedNote(last.counts.stored, mode, last.jobID.has_value());
      break;
    case Kind::running:
    case Kind::finished:
      note = summaryNote(last);
      if (missingOnServer_.peek().count(group)) missingOnServer_.modify([&](std::set<std::int64_t>& all) { all.erase(group); });
      noteFetchWorked();
      break;
  }
  notes_.modify([&](std::map<std::int64_t, std::string>& all) { all[group] = std::move(note); });
  co_await reloadGroups();
  co_await reloadCoverage(group);
  co_await reloadPausedFetches();
  if (!isCurrent(engine) || sidebar_.peek() != SidebarItem::ofGroup(group)) co_return;
  co_await browser_->refreshLive(true, viewMode() != GroupViewMode::list);
}

Task<void> AppModel::reloadPausedFetches() {
  const auto engine = parts_.engine;
  if (!engine) co_return;
  std::set<std::int64_t> paused;
  try {
    for (const auto& job : co_await engine->unfinishedFetches()) {
      if (job.state == FetchJobState::pausedByUser || job.state == FetchJobState::pausedDisk) paused.insert(job.groupID);
    }
  } catch (...) {
    paused.clear();
  }
  if (isCurrent(engine)) pausedFetches_.set(std::move(paused));
}

Task<void> AppModel::stop() {
  const auto shown = sidebar_.peek();
  if (shown && shown->isGroup() && refreshTasks_.count(shown->group)) {
    const std::int64_t group = shown->group;
    const ModelTask task = refreshTasks_.at(group).task;
    task.cancel();
    co_await task.finish();
    if (const auto engine = parts_.engine) co_await engine->pauseFetches(group);
    co_await reloadPausedFetches();
    co_return;
  }
  // The runs are stopped and paused in the order they started (their serials), one fixed order.
  std::map<std::int64_t, std::pair<std::int64_t, ModelTask>> bySerial;
  for (const auto& [group, run] : refreshTasks_) bySerial.emplace(run.serial, std::pair(group, run.task));
  std::vector<std::pair<std::int64_t, ModelTask>> runs;
  for (auto& [serial, run] : bySerial) runs.push_back(std::move(run));
  for (const auto& [group, task] : runs) task.cancel();
  for (const auto& [group, task] : runs) co_await task.finish();
  for (const auto& [group, task] : runs) {
    if (const auto engine = parts_.engine) co_await engine->pauseFetches(group);
  }
  co_await reloadPausedFetches();
}

}  // namespace plimsa::ui
