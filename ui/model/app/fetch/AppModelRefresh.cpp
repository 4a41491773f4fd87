// AppModel: the one worker every header fetch of a group goes through: it plans the fetch,
// asks before a large one, runs it with its progress, and leaves the group's note; and the
// stop of running fetches.
#include <algorithm>
#include <chrono>
#include <limits>

#include "core/base/Error.h"
#include "core/base/concurrency/Offload.h"
#include "core/engine/Engine.h"
#include "core/net/door/DoorError.h"
#include "core/net/door/DoorStatus.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/Words.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/engine/EngineLink.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/reader/TextPostsModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/shelves/ShelvesModel.h"
#include "ui/model/shelves/ThumbnailModel.h"

namespace plimsa::ui {
namespace {

// What a failure met at the server's door says of the door, when it says it as a check would:
// the connection was not taken, not greeted in time, refused or not let in. A check made
// after it would only wait for the same answer again (a server that never greets holds it
// for the whole greeting wait).
std::optional<DoorStatus> doorAnswerOf(const std::exception_ptr& error, const ServerConfig& server) {
  try {
    std::rethrow_exception(error);
  } catch (const DoorError& e) {
    using Kind = DoorError::Kind;
    switch (e.kind()) {
      case Kind::notRunning:
      case Kind::closedWithoutGreeting:
      case Kind::refused:
      case Kind::timeout:
      case Kind::hostNotFound:
      case Kind::tlsFailed:
      case Kind::certificateNotAccepted:
      case Kind::loginRejected:
        return DoorStatus::from(error, server);
      default:
        return std::nullopt;
    }
  } catch (...) {
    // Anything but a door error says nothing about the door.
    return std::nullopt;
  }
}

}  // namespace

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
  const OneShot<HeaderProgress> ended;
  RunOrder order{group, ++refreshSerial_, ended, std::move(mode), std::move(plan), std::move(remember),
                 largeFetchLimit.peek()};
  const std::int64_t serial = order.serial;
  refreshTasks_[group] = RefreshRun{
      ModelTask::start(runtime_.main,
                       [weak = weak_from_this(), parts = parts_, order = std::move(order)](CancelToken token) -> Task<void> {
                         // However the task ends, its run has ended then (without a last record
                         // when it ended before it had one).
                         struct Ended {
                           OneShot<HeaderProgress> shot;
                           ~Ended() { shot.settle(HeaderProgress{}); }
                         } ended{order.ended};
                         co_await refreshRun(weak, parts, order, token);
                       }),
      serial, ended};
}

Task<void> AppModel::refreshRun(std::weak_ptr<AppModel> weak, EngineParts parts, RunOrder order, CancelToken token) {
  using Kind = HeaderProgress::Phase::Kind;
  const auto engine = parts.engine;
  const std::int64_t group = order.group;
  const std::int64_t serial = order.serial;
  if (!weak.lock()) co_return;
  const RefreshMode mode = order.mode ? *order.mode : (order.plan ? order.plan->mode : RefreshMode::update());
  // The rows the group's list shows before anything is fetched: the run's note counts the
  // rows it gains, as the list, the group list and the status bar count them.
  std::optional<std::int64_t> listedBefore;
  try {
    const auto row = co_await engine->group(group);
    const auto self = weak.lock();
    if (!self) co_return;
    if (row) listedBefore = self->listedCount(*row).count;
  } catch (...) {
    // Not known: the note falls back on the sets the run made.
    listedBefore.reset();
  }

  std::optional<RefreshPlan> plan = std::move(order.plan);
  if (!plan) {
    // The plan waits for the server under the run's token, so a stopped run, or a model
    // shut down meanwhile, gives the connection back at once.
    std::exception_ptr failure;
    try {
      plan = co_await engine->planRefresh(group, mode, token);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const auto self = weak.lock();
      if (!self) co_return;
      HeaderProgress last;
      std::optional<DoorStatus> door;
      if (isCancelled(failure) || token.cancelled()) {
        last.phase = HeaderProgress::Phase::cancelled();
      } else {
        last.phase = HeaderProgress::Phase::failed(engine->message(failure));
        last.noSuchGroup = DoorError::kindOf(failure) == DoorError::Kind::noSuchGroup;
        door = doorAnswerOf(failure, engine->mainServer());
      }
      if (co_await self->endRun(parts, group, serial, last, mode, std::nullopt, std::move(door))) {
        order.ended.settle(last);
        co_await self->afterRun(parts, group, last, mode);
      }
      co_return;
    }
    // A plan too large to count is as large as can be: it is asked about.
    std::int64_t count = std::numeric_limits<std::int64_t>::max();
    try {
      count = plan->newHeaders();
    } catch (...) {
      // Asked about as the largest plan could be.
    }
    const FetchEstimate estimate = co_await engine->estimate(*plan);
    if (!goesAhead(count, estimate, order.limit) && !token.cancelled()) {
      const auto self = weak.lock();
      if (!self) co_return;
      if (self->isRun(group, serial)) self->refreshTasks_.erase(group);
      if (!self->refreshTasks_.count(group) && self->progress_.peek().count(group)) {
        self->progress_.modify([&](std::map<std::int64_t, HeaderProgress>& all) { all.erase(group); });
      }
      self->pendingLargeFetch.set(
          PendingFetch{group, self->fetchGroupName(group), std::move(*plan), order.remember, count, estimate});
      co_return;
    }
  }

  if (order.remember && !token.cancelled()) {
    try {
      co_await engine->setFetchAmount(group, *order.remember);
    } catch (...) {
      // The fetch goes on with the amount it was given.
    }
    if (const auto self = weak.lock(); self && self->isCurrent(engine)) co_await self->reloadGroups();
  }

  // The records are read here, on the main executor, one at a time: while a live refresh
  // of the lists is awaited the stream waits, so a fetch never floods the main executor. A
  // cancelled token cancels the engine's refresh, whose stream then ends with its last record;
  // it also ends the wait for a live refresh, which reads the library and may wait behind its
  // other work: the refresh goes on in a task of its own, and the run's last record is read.
  HeaderProgress last;
  bool runEnded = false;
  ModelTask live;
  auto stream = engine->refreshHeaders(group, std::move(*plan), token);
  while (auto record = co_await stream.pop()) {
    last = std::move(*record);
    const auto kind = last.phase.kind;
    if (kind != Kind::running && kind != Kind::waitingForNetwork && kind != Kind::finished) {
      // The run has ended; the engine notes it in the library before the stream closes,
      // which may wait behind the library's other work. The note is left now. A run that
      // finished leaves its note once the stream has closed: the note counts the rows the
      // group's list gained, which the library knows only then.
      const auto self = weak.lock();
      if (!self) {
        stream.close();
        co_return;
      }
      if (!runEnded) {
        runEnded = true;
        if (last.landedAt) self->landed_[group] = *last.landedAt;
        co_await self->endRun(parts, group, serial, last, mode, listedBefore);
        order.ended.settle(last);
      }
      continue;
    }
    const auto self = weak.lock();
    if (!self) {
      stream.close();
      co_return;
    }
    if (!self->isRun(group, serial)) continue;
    self->progress_.modify([&](std::map<std::int64_t, HeaderProgress>& all) { all[group] = last; });
    if (kind != Kind::running || !self->isCurrent(engine) || !self->liveRefreshDue()) continue;
    co_await live.finish();
    const OneShot<void> refreshed;
    live = ModelTask::start(self->runtime_.main, [weak, group, refreshed](CancelToken) -> Task<void> {
      try {
        if (const auto model = weak.lock()) co_await model->liveRefresh(group);
      } catch (...) {
        // A list that could not be refreshed now is refreshed at the run's end.
      }
      refreshed.settle();
    });
    try {
      co_await refreshed.wait(token);
    } catch (const Cancelled&) {
    }
  }
  const auto self = weak.lock();
  if (!self) co_return;
  if (!runEnded) {
    if (last.landedAt) self->landed_[group] = *last.landedAt;
    if (token.cancelled() && last.phase.kind == Kind::running) last.phase = HeaderProgress::Phase::cancelled();
    if (!co_await self->endRun(parts, group, serial, last, mode, listedBefore)) {
      co_await live.finish();
      co_return;
    }
    order.ended.settle(last);
  }
  // A live refresh a stop left running ends before the lists are read again.
  co_await live.finish();
  co_await self->afterRun(parts, group, last, mode);
}

bool AppModel::liveRefreshDue() const {
  const auto least = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(liveSeconds));
  return !lastLiveReload_ || runtime_.clock->now() - *lastLiveReload_ >= least;
}

Task<void> AppModel::liveRefresh(std::int64_t group) {
  const auto now = runtime_.clock->now();
  const auto least = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(liveSeconds));
  if (lastLiveReload_ && now - *lastLiveReload_ < least) co_return;
  const auto shown = sidebar_.peek();
  if (!shown) co_return;
  if (shown->isGroup() && shown->group != group) {
    lastLiveReload_ = now;
    co_await browser_->refreshLive(false, viewMode() != GroupViewMode::list);
    co_return;
  }
  if (shown->kind != SidebarItem::Kind::home && !shown->isGroup()) co_return;
  lastLiveReload_ = now;
  co_await reloadGroups();
  const auto after = sidebar_.peek();
  if (after == SidebarItem::home()) {
    co_await refreshShelves(true, false);
  } else if (after == SidebarItem::ofGroup(group)) {
    if (viewMode() == GroupViewMode::list) {
      co_await browser_->refreshLive(false, false);
    } else {
      co_await refreshShelves(false, false);
      co_await browser_->refreshLive(false, true);
    }
  }
}

Task<void> AppModel::refreshShelves(bool home, bool final) {
  ShelvesModel& shelves = home ? *home_ : *shelves_;
  switch (shelves.refreshStep(final)) {
    case ShelvesModel::Refresh::reopen:
      if (home) {
        co_await home_->openHome(parts_.link, groups_.peek(), std::nullopt);
      } else {
        co_await reloadShelves(std::nullopt);
      }
      break;
    case ShelvesModel::Refresh::inPlace:
      co_await shelves.refreshInPlace();
      break;
    case ShelvesModel::Refresh::reload:
      co_await shelves.reload();
      break;
    case ShelvesModel::Refresh::nothing:
      break;
  }
}

Task<void> AppModel::finishRun(EngineParts parts, std::int64_t group, std::int64_t serial, HeaderProgress last,
                               RefreshMode mode) {
  if (co_await endRun(parts, group, serial, last, mode)) co_await afterRun(parts, group, last, mode);
}

Task<bool> AppModel::endRun(EngineParts parts, std::int64_t group, std::int64_t serial, const HeaderProgress& last,
                            RefreshMode mode, std::optional<std::int64_t> listedBefore,
                            std::optional<DoorStatus> door) {
  using Kind = HeaderProgress::Phase::Kind;
  const auto engine = parts.engine;
  // The group as the library has it after a run that finished, read while the run still
  // counts as running, so that its note is there once it no longer does.
  std::optional<GroupRow> after;
  if (engine && (last.phase.kind == Kind::running || last.phase.kind == Kind::finished)) {
    try {
      after = co_await engine->group(group);
    } catch (...) {
      after.reset();  // the note falls back on the sets the run made
    }
  }
  if (isRun(group, serial)) {
    // The group may fetch again at once; the waits for every run still cover this one's end.
    std::erase_if(endingRuns_, [](const ModelTask& task) { return task.finished(); });
    endingRuns_.push_back(refreshTasks_.at(group).task);
    refreshTasks_.erase(group);
  }
  if (!refreshTasks_.count(group) && progress_.peek().count(group)) {
    progress_.modify([&](std::map<std::int64_t, HeaderProgress>& all) { all.erase(group); });
  }
  // A run of an engine given up meanwhile leaves nothing on the new one.
  if (!isCurrent(engine)) co_return false;
  std::string note;
  switch (last.phase.kind) {
    case Kind::failed:
      // The door's state at once from what the fetch met there; else a check asks it.
      if (door) {
        co_await takeDoorAnswer(engine, std::move(*door));
      } else {
        co_await checkDoor(false);
      }
      if (!isCurrent(engine)) co_return false;
      if (last.noSuchGroup) missingOnServer_.modify([&](std::set<std::int64_t>& all) { all.insert(group); });
      if (door_.peek().kind != DoorState::Kind::ready) {
        // The door says it, in the status bar and on the page, with Try again: a note would
        // say it a second time, and still say it once the server is back.
        if (notes_.peek().count(group)) notes_.modify([&](std::map<std::int64_t, std::string>& all) { all.erase(group); });
        co_return true;
      }
      note = last.phase.sentence;
      break;
    case Kind::diskLow: {
      // statvfs on a network share or a sleeping drive can take long.
      const auto space = co_await Offload::run(
          [engine](const Offload::CancelCheck&) { return engine->librarySpace(); }, {}, runtime_.work);
      if (!isCurrent(engine)) co_return false;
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
      note = stoppedNote(last.counts.newHeaders(), mode, last.jobID.has_value());
      break;
    case Kind::running:
    case Kind::finished: {
      // The rows the group's list gained, as the group list counts them.
      note = summaryNote(last, after && listedBefore ? listedCount(*after).count - *listedBefore : last.counts.newSets);
      // A fetch of older posts that found nothing to ask for says why, in words of its own.
      if (last.total == 0 && last.counts.newHeaders() == 0 && last.leftForLater == 0) {
        if (mode.kind == RefreshMode::Kind::olderBy) note = Words::nothingOlderOnServer;
        if (mode.kind == RefreshMode::Kind::olderFrom) note = Words::olderStoredAlready;
      }
      if (missingOnServer_.peek().count(group)) missingOnServer_.modify([&](std::set<std::int64_t>& all) { all.erase(group); });
      noteFetchWorked();
      // The group's row as the note counts it, at once: until the lists are read again the
      // centre would go by the row from before the run ("No headers yet" beside "4 new
      // headers, 2 new sets.").
      if (after) {
        const auto& rows = groups_.peek();
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const GroupRow& r) { return r.id == group; });
        if (row != rows.end() && !(*row == *after)) {
          groups_.modify([&](std::vector<GroupRow>& all) {
            for (auto& r : all) {
              if (r.id == group) r = *after;
            }
          });
        }
      }
      break;
    }
  }
  notes_.modify([&](std::map<std::int64_t, std::string>& all) { all[group] = std::move(note); });
  co_return true;
}

Task<void> AppModel::afterRun(EngineParts parts, std::int64_t group, const HeaderProgress& last, RefreshMode mode) {
  co_await readAgainAfterRun(parts, group, last, mode);
  const auto engine = parts.engine;
  if (engine && isCurrent(engine) && !engine->closing()) co_await engine->giveBackIdleMemory();
}

Task<void> AppModel::readAgainAfterRun(EngineParts parts, std::int64_t group, const HeaderProgress& last,
                                       RefreshMode mode) {
  using Kind = HeaderProgress::Phase::Kind;
  const auto engine = parts.engine;
  // An engine on its way out has nothing worth reading again.
  if (!isCurrent(engine) || engine->closing()) co_return;
  co_await reloadGroups();
  co_await reloadCoverage(group);
  co_await reloadPausedFetches();
  if (!isCurrent(engine)) co_return;
  // New headers may bring pictures to sets that had none.
  thumbnails_->forgetMisses();
  if (sidebar_.peek() != SidebarItem::ofGroup(group)) {
    if (sidebar_.peek() == SidebarItem::home()) co_await refreshShelves(true, true);
    co_return;
  }
  if (viewMode() == GroupViewMode::list) {
    co_await browser_->refreshLive(true, false);
  } else {
    co_await refreshShelves(false, true);
    co_await browser_->refreshLive(true, true);
  }
  if (!isCurrent(engine)) co_return;
  if (showsList() && textPostGroups_.peek().count(group) && textPosts_->groupID() == group && !reader_->isOpen()) {
    co_await textPosts_->open(parts_.link, group);
  }
  if (mode.kind == RefreshMode::Kind::goToDate && last.phase.kind == Kind::finished) co_await jumpToDate(mode.first);
}

Task<void> AppModel::jumpToDate(std::int64_t date) {
  if (viewMode() != GroupViewMode::list || !browser_->band()) co_return;
  co_await browser_->rebuildList(true, false);
  const auto engine = parts_.engine;
  const auto handle = browser_->handle();
  if (!engine || !handle || !browser_->band()) co_return;
  std::optional<std::int64_t> row;
  try {
    row = co_await engine->listPosition(*handle, date);
  } catch (...) {
    // No jump: the list stays where the rebuild left it.
    co_return;
  }
  if (!row || !isCurrent(engine)) co_return;
  browser_->jump(*row, 40);
  co_await browser_->pageSettled();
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

Task<void> AppModel::waitForRefresh(std::int64_t group) {
  const auto it = refreshTasks_.find(group);
  if (it == refreshTasks_.end()) co_return;
  const ModelTask task = it->second.task;
  co_await task.finish();
}

Task<void> AppModel::stop() {
  std::vector<std::pair<std::int64_t, RefreshRun>> runs;
  const auto shown = sidebar_.peek();
  if (shown && shown->isGroup() && refreshTasks_.count(shown->group)) {
    runs.emplace_back(shown->group, refreshTasks_.at(shown->group));
  } else {
    // The runs are stopped and paused in the order they started (their serials), one fixed order.
    std::map<std::int64_t, std::pair<std::int64_t, RefreshRun>> bySerial;
    for (const auto& [group, run] : refreshTasks_) bySerial.emplace(run.serial, std::pair(group, run));
    for (auto& [serial, run] : bySerial) runs.push_back(std::move(run));
  }
  co_await stopRuns(std::move(runs));
}

Task<void> AppModel::stopRuns(std::vector<std::pair<std::int64_t, RefreshRun>> runs) {
  for (const auto& [group, run] : runs) run.task.cancel();
  // The runs' ends, not the lists read again after them: those may wait behind the
  // library's other work, and go on by themselves.
  std::map<std::int64_t, HeaderProgress> ends;
  for (const auto& [group, run] : runs) ends[group] = co_await run.ended.wait();
  const auto engine = parts_.engine;
  if (!engine) co_return;
  // Jobs are kept by runs into the library only; the engine finds a group's jobs without
  // waiting for the library's writer, and a group without any is done at once.
  for (const auto& [group, run] : runs) {
    std::exception_ptr failure;
    try {
      co_await engine->pauseFetches(group);
    } catch (...) {
      failure = std::current_exception();
    }
    // A stop the library could not keep: the stopped note would offer a resume that is not
    // there, while the job goes on by itself at the next start. A run that ended otherwise
    // noted its job itself, and its note stands; a run without a job has nothing to keep.
    const auto& last = ends[group];
    if (!failure || !isCurrent(engine) || last.phase.kind != HeaderProgress::Phase::Kind::cancelled || !last.jobID) {
      continue;
    }
    notes_.modify([&](std::map<std::int64_t, std::string>& all) {
      all[group] = unkeptStopNote(last.counts.newHeaders(), engine->message(failure));
    });
  }
  co_await reloadPausedFetches();
}

}  // namespace plimsa::ui
