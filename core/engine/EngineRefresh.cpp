// The engine's header refreshes: the one runner behind every refresh of a group (into its
// archive, or into the library with the job's pauses and network waits around it), the
// entry points that start refreshes, and the operations that look after the stored fetch
// jobs so that a refresh cut short by a quit, a crash or a lost network is taken up again.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "core/base/Clock.h"
#include "core/base/IdleMemory.h"
#include "core/base/concurrency/Offload.h"
#include "core/article/ThumbnailStore.h"
#include "core/base/Error.h"
#include "core/base/PlimsaError.h"
#include "core/base/concurrency/RunOn.h"
#include "core/db/Database.h"
#include "core/engine/Engine.h"
#include "core/engine/RefreshRules.h"
#include "core/ingest/LibraryIngest.h"
#include "core/net/door/DoorError.h"
#include "core/platform/DiskFull.h"
#include "core/platform/KeepAwake.h"
#include "core/refresh/library/FetchAwake.h"
#include "core/refresh/library/FetchJobs.h"
#include "core/refresh/library/HeaderRefresher.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;

// The boxes of one refresh call. The relay runs on the refresher's threads, the rest of the
// call on the caller's: both go through the lock, and hold it only to copy a record.
struct RefreshCall {
  std::mutex lock;
  HeaderProgress box;
  IngestCounts carried;  // counts of the passes that ended in a network wait
  AwakeHold hold;
};

// Writes a job's state; a failing write changes nothing of the refresh's outcome.
Task<void> noteJob(std::shared_ptr<Database> db, std::int64_t id, FetchJobState state,
                   std::optional<std::string> reason, bool release) {
  try {
    co_await db->perform([id, state, reason, release](Database& d) {
      setFetchJobState(d, id, state, reason, unixSeconds());
      if (release) releaseFetchJob(d, id);
    });
  } catch (...) {
    // A failing write changes nothing of the refresh's outcome.
  }
}

Task<void> releaseJob(std::shared_ptr<Database> db, std::int64_t id) {
  try {
    co_await db->perform([id](Database& d) { releaseFetchJob(d, id); });
  } catch (...) {
    // A job not released frees itself when its lease runs out.
  }
}

std::int64_t spanNumbers(const std::vector<RefreshSpan>& spans) {
  std::int64_t n = 0;
  for (const auto& span : spans) n = ArticleNumbers::add(n, ArticleNumbers::count(span.lo, span.hi));
  return n;
}

// The plan of what a job still lacks.
RefreshPlan planOfJob(const FetchJob& job, std::vector<RefreshSpan> spans) {
  RefreshPlan plan;
  plan.groupID = job.groupID;
  plan.mode = job.mode;
  plan.total = spanNumbers(spans);
  plan.spans = std::move(spans);
  plan.jobID = job.id;
  plan.leftReachable = true;
  return plan;
}

}  // namespace

Task<HeaderProgress> Engine::runRefresh(std::int64_t group, std::optional<RefreshMode> mode,
                                        std::optional<RefreshPlan> plan, HeaderProgressFn progress,
                                        CancelToken token) {
  const auto self = holdUntilAnswered();
  if (!progress) progress = [](const HeaderProgress&) {};
  if (closed_.load()) {
    // A refresh asked of a shut-down engine ends as the running ones did: cancelled.
    HeaderProgress ended;
    ended.phase = HeaderProgress::Phase::cancelled();
    progress(ended);
    co_return ended;
  }
  if (!onOwnThread()) {
    // The refresh's timers (its store loop's among them) run on the engine's own threads: on
    // the caller's executor they would leave their descriptors with it.
    co_return co_await runOn(executors_->work(), [self, group, mode, plan = std::move(plan), progress, token] {
      return self->runRefresh(group, mode, plan, progress, token);
    });
  }
  bool intoArchive = false;
  try {
    intoArchive = co_await fetchesIntoArchive(group);
  } catch (...) {
    // A question that cannot be answered sends the refresh into the library.
  }
  if (intoArchive) co_return co_await fetchHeadersIntoArchive(group, mode, std::move(plan), progress, token);

  auto db = db_;
  const HeaderRefresher refresher(db, pool_, RefreshRules::settings(config_, executors_->work()), activity_);
  auto call = std::make_shared<RefreshCall>();
  std::atomic<std::int64_t>* holds = &awakeHolds_;
  std::atomic<bool>* keepAwake = &keepAwake_;
  const auto switchHold = [call, holds](bool on) {
    if (call->hold.set(on, FetchAwake::reason)) holds->fetch_add(on ? 1 : -1);
  };
  const HeaderRefresher::Progress relay = [call, keepAwake, switchHold, progress](const HeaderProgress& reported) {
    HeaderProgress summed = reported;
    {
      std::lock_guard lock(call->lock);
      summed.counts += call->carried;
      call->box = summed;
    }
    if (keepAwake->load()) {
      if (summed.phase.kind == Phase::Kind::running && summed.total > FetchAwake::longFetch) switchHold(true);
    } else {
      switchHold(false);
    }
    progress(summed);
  };
  const auto box = [call] {
    std::lock_guard lock(call->lock);
    return call->box;
  };
  const auto setBox = [call](const std::function<void(HeaderProgress&)>& change) {
    std::lock_guard lock(call->lock);
    change(call->box);
    return call->box;
  };

  std::optional<RefreshPlan> current = std::move(plan);
  const RefreshMode asked = mode.value_or(RefreshMode::update());
  std::int64_t attempts = 0;
  bool settled = false;
  for (;;) {
    std::exception_ptr failure;
    try {
      if (!settled) {
        settled = true;
        co_await settleRemoval(group);
      }
      HeaderProgress result;
      if (current) {
        auto row = co_await db->perform([id = current->groupID](Database& d) { return d.group(id); });
        if (!row) throw PlimsaError::notFound("group");
        result = co_await refresher.run(std::move(*row), *current, relay, token);
      } else {
        result = co_await refresher.refresh(group, asked, relay, token);
      }
      setBox([&](HeaderProgress& b) {
        result.counts += call->carried;
        b = result;
      });
      break;
    } catch (...) {
      failure = std::current_exception();
    }

    if (isCancelled(failure) || token.cancelled()) {
      progress(setBox([](HeaderProgress& b) { b.phase = Phase::cancelled(); }));
      break;
    }
    const HeaderProgress seen = box();
    if (seen.jobID && seen.total >= config_.networkWaitMinHeaders && RefreshRules::isNetworkFailure(failure)) {
      // The network wait: the job stays leased to this process and is taken up again after
      // the delay, unless someone paused or cancelled it meanwhile.
      const std::int64_t job = *seen.jobID;
      const double delay = RefreshRules::networkDelay(config_.networkRetryDelays, attempts++);
      const std::string why = message(failure);
      bool written = false;
      try {
        co_await db->perform([job, why](Database& d) {
          setFetchJobState(d, job, FetchJobState::pausedNetwork, why, unixSeconds());
        });
        written = true;
      } catch (...) {
        // The job stays running under this process's lease: still its own after the wait.
      }
      const auto waiting = setBox([&](HeaderProgress& b) {
        call->carried = b.counts;
        b.phase = Phase::waitingForNetwork(unixSeconds() + static_cast<std::int64_t>(std::ceil(delay)));
      });
      progress(waiting);
      switchHold(false);
      bool cancelled = false;
      try {
        co_await config_.clock->sleepFor(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(delay)),
                                         token);
      } catch (...) {
        cancelled = true;
      }
      if (cancelled || token.cancelled()) {
        co_await releaseJob(db, job);
        progress(setBox([](HeaderProgress& b) { b.phase = Phase::cancelled(); }));
        break;
      }
      std::optional<RefreshPlan> next;
      std::exception_ptr unread;
      try {
        const auto server = pool_->server().id;
        next = co_await db->perform([job, written, server](Database& d) -> std::optional<RefreshPlan> {
          try {
            d.useNumberingServer(server);
          } catch (...) {
            // Numbered as before: the job's spans are read all the same.
          }
          // Paused or cancelled meanwhile, or taken over by another process: not taken up.
          const auto row = fetchJob(d, job);
          if (!row) return std::nullopt;
          const bool waited = written ? row->state == FetchJobState::pausedNetwork
                                      : row->state == FetchJobState::running && row->owner == fetchJobOwner();
          if (!waited) return std::nullopt;
          return planOfJob(*row, remainingSpans(d, *row));
        });
      } catch (...) {
        unread = std::current_exception();
      }
      if (!unread) {
        if (!next) {
          progress(setBox([](HeaderProgress& b) { b.phase = Phase::cancelled(); }));
          break;
        }
        current = std::move(next);
        setBox([](HeaderProgress& b) { b.phase = Phase::running(); });
        continue;
      }
      // A job that cannot be read back fails the refresh with the library's sentence, as
      // any other failure does below; the job keeps what it stored.
      failure = unread;
    }

    // A pass that failed before its first report still names its job through the plan.
    std::optional<std::int64_t> job = seen.jobID;
    if (!job && current) job = current->jobID;
    if (isDiskFull(failure)) {
      std::int64_t free = 0;
      if (auto space = config_.spaceOf(config_.dataDirectory)) free = space->free;
      const auto ended = setBox([free](HeaderProgress& b) { b.phase = Phase::diskLow(free); });
      if (job) co_await noteJob(db, *job, FetchJobState::pausedDisk, FetchJobReasons::diskFull, true);
      progress(ended);
      break;
    }
    const std::string why = message(failure);
    const bool noSuchGroup = DoorError::kindOf(failure) == DoorError::Kind::noSuchGroup;
    const auto ended = setBox([&](HeaderProgress& b) {
      b.phase = Phase::failed(why);
      if (noSuchGroup) b.noSuchGroup = true;
    });
    if (job) {
      co_await noteJob(db, *job, ended.noSuchGroup ? FetchJobState::cancelled : FetchJobState::pausedByUser, why,
                       true);
    }
    progress(ended);
    break;
  }

  // Card pictures of sets the refresh merged away go, however it ended.
  try {
    auto orphans = co_await db->perform([](Database& d) { return LibraryIngest::of(d).takeOrphanPictures(); });
    if (!orphans.empty()) co_await thumbs_->removeFiles(std::move(orphans));
  } catch (...) {
    // Best effort: pictures left now go with the next refresh's orphans.
  }
  switchHold(false);
  co_await giveBackIdleMemory();
  co_return box();
}

Task<void> Engine::giveBackIdleMemory() {
  // The writer's caches first, so that what they free is among what goes back. The caller
  // may be on any thread, while the engine shuts down.
  const auto db = libraryIfOpen();
  try {
    if (db) co_await db->perform([](Database& d) { d.releaseIdleMemory(); });
  } catch (...) {
    // A library that cannot answer keeps its caches; the rest still goes back.
  }
  // On the offload pool: trimming a heap of hundreds of megabytes takes milliseconds, and the
  // caller may be anywhere.
  if (!config_.handBackMemory) co_return;
  co_await Offload::run([back = config_.handBackMemory](const Offload::CancelCheck&) { back(); }, {},
                        executors_->offload());
}

Task<RefreshPlan> Engine::planRefresh(std::int64_t group, RefreshMode mode, CancelToken token) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  // Kept for the whole wait: the source carries the link to the caller's token.
  const auto source = linkedSource(std::move(token));
  const HeaderRefresher refresher(db_, pool_, RefreshRules::settings(config_, executors_->work()), activity_,
                                  [self](std::int64_t g) { return self->archiveCoveredRanges(g); });
  co_return co_await refresher.plan(group, mode, source.token());
}

AsyncQueue<HeaderProgress> Engine::refreshHeaders(std::int64_t group, RefreshMode mode, CancelToken token) {
  return startRefresh(group, mode, std::nullopt, std::move(token));
}

AsyncQueue<HeaderProgress> Engine::refreshHeaders(std::int64_t group, RefreshPlan plan, CancelToken token) {
  return startRefresh(group, std::nullopt, std::move(plan), std::move(token));
}

AsyncQueue<HeaderProgress> Engine::startRefresh(std::int64_t group, std::optional<RefreshMode> mode,
                                                std::optional<RefreshPlan> plan, CancelToken token) {
  AsyncQueue<HeaderProgress> queue;
  if (closed_.load()) {
    HeaderProgress ended;
    ended.phase = HeaderProgress::Phase::cancelled();
    queue.push(ended);
    queue.close();
    return queue;
  }
  const auto source = linkedSource(token);
  // The refresh's task holds the engine until it has closed the queue.
  const auto self = holdUntilAnswered();
  detach([self, group, mode, plan = std::move(plan), queue, source]() mutable -> Task<void> {
    // A queue closed from the reading side takes no more records: the reader has gone, and
    // the refresh is cancelled.
    const auto yield = [queue, source](const HeaderProgress& p) {
      if (!queue.push(p)) source.cancel();
    };
    co_await self->runRefresh(group, mode, std::move(plan), yield, source.token());
    queue.close();
  });
  return queue;
}

Task<HeaderProgress> Engine::refreshHeadersAndWait(std::int64_t group, RefreshMode mode, CancelToken token) {
  const auto self = holdUntilAnswered();
  const auto source = linkedSource(token);
  co_return co_await self->runRefresh(group, mode, std::nullopt, nullptr, source.token());
}

Task<void> Engine::setFetchAmount(std::int64_t group, std::optional<FetchAmount> amount) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_await db_->perform([group, amount](Database& d) { d.setFetchAmount(group, amount); });
}

Task<std::vector<FetchJob>> Engine::fetchesToResume() {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await db_->perform([](Database& d) {
    const std::int64_t now = unixSeconds();
    std::vector<FetchJob> kept;
    for (auto& job : fetchJobs(d)) {
      if (job.state != FetchJobState::running && job.state != FetchJobState::pausedNetwork) continue;
      if (d.intValue("SELECT subscribed FROM groups WHERE id=?", {SQLValue(job.groupID)}) != 1) continue;
      if (FetchJob::heldElsewhere(job, now)) continue;
      kept.push_back(std::move(job));
    }
    return kept;
  });
}

Task<std::optional<std::int64_t>> Engine::secondsUntilHeldFetchesFree() {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return std::nullopt;
  std::vector<FetchJob> jobs;
  try {
    jobs = co_await db_->perform([](Database& d) { return fetchJobs(d); });
  } catch (...) {
    // No jobs read: nothing is known to be held elsewhere.
  }
  const std::int64_t now = unixSeconds();
  std::optional<std::int64_t> longest;
  for (const auto& job : jobs) {
    if (job.state != FetchJobState::running && job.state != FetchJobState::pausedNetwork) continue;
    if (!FetchJob::heldElsewhere(job, now)) continue;
    const std::int64_t wait = std::max<std::int64_t>(1, job.updatedAt + FetchJob::lease - now + 1);
    longest = std::max(longest.value_or(wait), wait);
  }
  co_return longest;
}

Task<std::optional<RefreshPlan>> Engine::resumePlan(std::int64_t job) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  co_return co_await db_->perform([job, server = pool_->server().id](Database& d) -> std::optional<RefreshPlan> {
    d.useNumberingServer(server);
    const auto row = fetchJob(d, job);
    if (!row || row->state == FetchJobState::done || row->state == FetchJobState::cancelled) return std::nullopt;
    auto spans = remainingSpans(d, *row);
    if (spans.empty()) {
      setFetchJobState(d, job, FetchJobState::done, std::nullopt, unixSeconds());
      return std::nullopt;
    }
    return planOfJob(*row, std::move(spans));
  });
}

Task<void> Engine::pauseFetches(std::int64_t group) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return;
  // Read beside the writer: a stop of a group without jobs (every group whose headers go
  // into an archive) never waits for the library's other work.
  std::vector<FetchJob> jobs;
  bool read = false;
  try {
    jobs = co_await unfinishedJobsAside();
    read = true;
  } catch (...) {
    // The side reader failed: the writer is asked below.
  }
  // A job that would go on by itself (running, or waiting for the network) and could not be
  // paused is the caller's to say: the stop did not hold. The other jobs are paused all the same.
  std::exception_ptr unkept;
  if (!read) {
    try {
      jobs = co_await db_->perform([](Database& d) { return fetchJobs(d); });
    } catch (...) {
      unkept = std::current_exception();
    }
  }
  for (const auto& job : jobs) {
    if (job.groupID != group || job.state == FetchJobState::pausedByUser) continue;
    try {
      co_await db_->perform([id = job.id](Database& d) {
        setFetchJobState(d, id, FetchJobState::pausedByUser, std::nullopt, unixSeconds());
      });
    } catch (...) {
      // A job paused for a full disk stays paused and waits for the user as before.
      if (!unkept && job.state != FetchJobState::pausedDisk) unkept = std::current_exception();
    }
    co_await releaseJob(db_, job.id);
  }
  if (unkept) std::rethrow_exception(unkept);
}

Task<void> Engine::cancelFetch(std::int64_t job) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return;
  try {
    co_await db_->perform([job](Database& d) {
      setFetchJobState(d, job, FetchJobState::cancelled, std::nullopt, unixSeconds());
    });
  } catch (...) {
    // A job whose state cannot be written stays as it was, as the library shows it.
  }
}

Task<std::optional<UpkeepProgress>> Engine::upkeepStep(bool allowIndexes) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  Database::WaitNotice notice;
  notice.post = [activity = activity_](const std::string& text) { activity->post(text); };
  notice.clear = [activity = activity_](const std::string& text) { activity->clearEvent(text); };
  co_await db->waitForLibrary(std::move(notice), life_.token());
  co_return co_await db->perform([allowIndexes](Database& d) { return d.upkeepStep(allowIndexes); });
}

}  // namespace plimsa
