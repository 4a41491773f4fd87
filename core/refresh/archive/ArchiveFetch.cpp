// The fetch's state and its run from start to end: the folder claim, opening the group,
// the workers and the supervisor under one task group, and the end that saves what the
// ingest holds, tells the library and turns the state into the report.
#include "core/refresh/archive/ArchiveFetch.h"

#include <algorithm>
#include <chrono>

#include "core/net/door/DoorError.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/TaskGroup.h"
#include "core/platform/DiskFull.h"
#include "core/net/ArticleNumbers.h"
#include "core/refresh/WindowReach.h"
#include "core/refresh/archive/RunningFolders.h"

namespace plimsa {

namespace {

// The smallest of the three limits, but at least 1 even when an option is zero or negative, so a
// run has a worker to spawn.
int workerCount(const ArchiveFetch::Options& options, const ConnectionPool& pool) {
  return std::max(1, std::min({options.maxConnections, pool.maxConnections(), ArchiveFetch::mostConnections}));
}

FetchAIMD connectionTarget(const ArchiveFetch::Options& options, int most) {
  FetchAIMD aimd(most, std::max(1, options.aimdStep), options.aimdGain, options.errorBurst, options.errorWindow,
                 options.startConnections, std::max(1, options.aimdReprobe), options.aimdQuiet);
  // A start of zero or less begins at one connection, and a start above the ceiling is cut to it:
  // with most 8, a start of 12 gives 8.
  aimd.target = options.startConnections <= 0 ? 1 : std::min(most, options.startConnections);
  aimd.ceiling = most;
  return aimd;
}

}  // namespace

// The later initialisers read options_, pool_, most_ and started_, not the parameters, which have
// been moved from. Members are initialised in declaration order, so those four must stay declared
// ahead of the members that use them.
ArchiveFetch::ArchiveFetch(std::shared_ptr<ConnectionPool> pool, std::string group, std::unique_ptr<ArchiveStore> store,
                           Options options, std::shared_ptr<ArchiveLibrary> library, std::shared_ptr<Clock> clock,
                           asio::any_io_executor executor)
    : Actor(executor ? std::move(executor) : Executors::current().work()),
      pool_(std::move(pool)),
      group_(std::move(group)),
      store_(std::move(store)),
      library_(std::move(library)),
      options_(std::move(options)),
      clock_(clock ? std::move(clock) : Clock::system()),
      most_(workerCount(options_, *pool_)),
      aimd_(connectionTarget(options_, most_)),
      started_(clock_->now()),
      silence_(std::max(options_.silenceFloor, 0.01), std::max(options_.windowStall, 0.01), 4),
      lastLanded_(started_),
      estimate_(60, 90, 5),
      spares_(std::make_shared<Spares<LineBatch>>(2 * static_cast<std::size_t>(most_))),
      spentRows_(std::make_shared<SpentRows>(ArchiveBlock::subBlocks)),
      backlog_(options_.landingBacklog) {}

// The fetch has to be owned by a shared_ptr, since run and progress call shared_from_this to keep
// it alive while their work is suspended.
std::shared_ptr<ArchiveFetch> ArchiveFetch::make(std::shared_ptr<ConnectionPool> pool, std::string group,
                                                 std::unique_ptr<ArchiveStore> store, Options options,
                                                 std::shared_ptr<ArchiveLibrary> library, std::shared_ptr<Clock> clock,
                                                 asio::any_io_executor executor) {
  return std::make_shared<ArchiveFetch>(std::move(pool), std::move(group), std::move(store), std::move(options),
                                        std::move(library), std::move(clock), std::move(executor));
}

double ArchiveFetch::secondsSince(TimePoint then) const {
  return std::chrono::duration<double>(clock_->now() - then).count();
}

// Only raises a flag and does not wait for the run to end; finish reads it when it chooses the
// outcome.
void ArchiveFetch::stop() noexcept { stopping_.store(true); }

ArchiveFetch::Report ArchiveFetch::snapshot() const {
  // Works on a copy, so the partial figures of windows in flight are added for this one report and
  // never enter the running totals, where they would count again at the next call.
  Report r = report_;
  const TimePoint now = clock_->now();
  r.connectionTarget = aimd_.target;
  if (ingest_) {
    r.ingest = ingest_->counts();
    r.recalled = static_cast<int>(std::min<std::int64_t>(ingest_->recalledRows(), INT32_MAX));
  }
  // The windows still in flight count what their answers brought so far (the copy that
  // brought most), so a slow server's progress moves with its lines.
  for (const auto& [lo, flight] : flying_) {
    const auto reach = WindowReach::of(flight.tallies, lo, flight.job.hi);
    r.received = ArticleNumbers::add(r.received, reach.lines);
    r.asked = ArticleNumbers::add(r.asked, reach.numbers);
  }
  r.seconds = std::chrono::duration<double>(now - started_).count();
  std::int64_t queued = ArticleNumbers::add(static_cast<std::int64_t>(groupJobs_.size() + retries_.size()),
                                            ArticleNumbers::add(newest_.size(), ArticleNumbers::add(tail_.size(), front_.size())));
  r.queued = static_cast<int>(std::min<std::int64_t>(queued, INT32_MAX));
  r.inFlight = inFlight_;
  // A pause whose end has already passed reads as 0, not as a negative time.
  r.pausedFor = pausedUntil_ ? std::max(0.0, std::chrono::duration<double>(*pausedUntil_ - now).count()) : 0.0;
  r.deadline = silence_.seconds();
  return r;
}

// Takes the snapshot on the actor, because it reads maps, queues and counters that the run changes
// there.
Task<ArchiveFetch::Report> ArchiveFetch::progress() {
  co_return co_await Actor::run([self = shared_from_this()]() -> Task<Report> { co_return self->snapshot(); });
}

// Uses low_ and high_ as they stand, so they must be set first. Texts are kept only when there is
// a library to take them; otherwise nothing but tellLibrary's early return would meet them and
// they would pile up.
void ArchiveFetch::openIngest() {
  ingest_ = std::make_unique<ArchiveIngest>(*store_, group_, low_, high_);
  ingest_->keepsText = library_ != nullptr;
  ingest_->dropIDsBefore = options_.dropIDsBefore;
  ingest_->spentRows = spentRows_;
}

// Tells the library what has changed since the last accepted report. The told fields hold the
// totals it has accepted, the pending fields what it has yet to accept, and telling_ turns away a
// second call while the first is suspended, which would otherwise send the same difference twice.
Task<void> ArchiveFetch::tellLibrary() {
  if (!library_ || !ingest_ || telling_) co_return;
  const ArchiveIngestCounts counts = ingest_->counts();
  // Taken before the await, as the totals may grow while the library stores. If asked is 700 here
  // and 800 afterwards, toldAsked_ becomes 700 and the other 100 go into the next report.
  const std::int64_t asked = report_.asked;
  const std::int64_t empty = report_.emptyVerified;
  // Texts and dropped counts are taken out of their owners here, so they go into members first;
  // held in locals, they would be lost if the store call threw.
  for (TextPost& post : ingest_->takeTexts()) pendingTexts_.push_back(std::move(post));
  const auto dropped = store_->takeDropped();
  pendingLost_.rows = ArticleNumbers::add(pendingLost_.rows, dropped.rows);
  pendingLost_.asked = ArticleNumbers::add(pendingLost_.asked, dropped.asked);

  ArchiveIngestCounts delta = counts.minus(told_);
  // Rows the store dropped are taken off the new ones. With 10 new lines and 10 dropped rows the
  // difference is 0; if the call returns early, both told_ and pendingLost_ stay as they are, so
  // the next report still adds up.
  delta.lines -= pendingLost_.rows;
  const std::int64_t newAsked = asked - toldAsked_ - pendingLost_.asked;
  const std::int64_t newEmpty = empty - toldEmpty_;
  if (delta.lines == 0 && newAsked == 0 && pendingTexts_.empty()) co_return;

  telling_ = true;
  const std::size_t sent = pendingTexts_.size();
  try {
    co_await library_->store(newAsked, newEmpty, delta, pendingTexts_);
  } catch (...) {
    // What was not accepted is told again with the next report.
    telling_ = false;
    // The flag is cleared before the rethrow, or each later call would return at the top and the
    // library would hear nothing more.
    throw;
  }
  told_ = counts;
  toldAsked_ = asked;
  toldEmpty_ = empty;
  // Erases just the texts that were sent, from the front, so one appended during the await would
  // stay for the next report.
  pendingTexts_.erase(pendingTexts_.begin(), pendingTexts_.begin() + static_cast<std::ptrdiff_t>(
                                                                      std::min(sent, pendingTexts_.size())));
  pendingLost_ = {};
  telling_ = false;
}

Task<void> ArchiveFetch::sleep(double seconds, CancelToken token) {
  try {
    co_await clock_->sleepFor(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)), token);
  } catch (const Cancelled&) {
    // Noticed at the top of the caller's loop.
  }
}

Task<void> ArchiveFetch::release(std::shared_ptr<NNTPClient>& client) {
  if (!client) co_return;
  // The caller's pointer is emptied before the await, so a second release finds null and does
  // nothing.
  auto held = std::move(client);
  co_await pool_->release(std::move(held));
}

// Plans the group in up to three attempts. The first two failures that broke off are noted and
// tried again; the third, or a failure of another kind, goes to the caller.
Task<void> ArchiveFetch::openGroup(CancelToken token) {
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr error;
    try {
      co_await plan(token);
      co_return;
    } catch (...) {
      error = std::current_exception();
    }
    // Any failure but a door error that broke off is rethrown below.
    const auto kind = DoorError::kindOf(error);
    const bool passing = kind && DoorError::brokeOff(*kind);
    if (!passing || attempt == 3) std::rethrow_exception(error);
    noteFailure(error);
  }
}

// Runs the whole fetch on the actor, in a fixed order: claim the folder, open the group, run the
// workers and the supervisor, then finish.
Task<ArchiveFetch::Report> ArchiveFetch::run(CancelToken token) {
  co_return co_await Actor::run([self = shared_from_this(), token]() -> Task<Report> {
    if (self->ran_) throw ArchiveError::badRows("an archive fetch runs only once");
    self->ran_ = true;
    // Timed again here, so that a wait between construction and the run counts neither as running
    // time nor as time without a landed window.
    self->started_ = self->clock_->now();
    self->lastLanded_ = self->started_;
    if (self->store_->readOnly()) throw ArchiveError::readOnly();
    const std::string key = RunningFolders::keyOf(self->store_->folder());
    if (!RunningFolders::shared().claim(key)) {
      throw ArchiveError::busy("a fetch is already storing headers into this archive");
    }
    // Made only after the claim succeeded, so a run turned away as busy never holds a folder that
    // belongs to another fetch. It lives until finish is done.
    RunningFolderClaim claim(key);
    // Each run tries compressed overview again, unless the server refused it.
    self->pool_->retryCompressedHeaders();
    co_await self->openGroup(token);

    co_await withTaskGroup<void>(self->executor(), token, [self](TaskGroup<void>& group) -> Task<void> {
      for (int i = 0; i < self->most_; ++i) {
        group.spawn([self, i](CancelToken t) { return self->worker(i, t); });
      }
      group.spawn([self](CancelToken t) { return self->supervise(t); });
      // Waits for the workers and the supervisor, so finish saves the ingest when none of them is
      // still changing it.
      co_await group.waitAll();
    });
    co_return co_await self->finish(token);
  });
}

// Settles the outcome once the tasks have ended. A fatal full disk becomes a pausedDisk report
// after a last try to save and tell; another fatal error is rethrown after a last try to tell.
Task<ArchiveFetch::Report> ArchiveFetch::finish(CancelToken token) {
  if (fatal_) {
    const std::exception_ptr failure = fatal_;
    if (isDiskFull(failure)) {
      if (ingest_) {
        try {
          ingest_->flushSets();
        } catch (...) {
          // The disk is full: what cannot be saved now is rebuilt by the next run's recall.
        }
      }
      try {
        co_await tellLibrary();
      } catch (...) {
        // The disk is full: what the library was not told is told by the next run.
      }
      report_.outcome = Outcome::pausedDisk();
      co_return snapshot();
    }
    try {
      co_await tellLibrary();
    } catch (...) {
      // The run's own failure is the one to report.
    }
    std::rethrow_exception(failure);
  }
  // The sets are saved before the library is told, so a failed save ends the run without a final
  // report to it.
  if (ingest_) ingest_->flushSets();
  std::exception_ptr told;
  try {
    co_await tellLibrary();
  } catch (...) {
    told = std::current_exception();
  }
  if (told) {
    if (!isDiskFull(told)) std::rethrow_exception(told);
    report_.outcome = Outcome::pausedDisk();
    co_return snapshot();
  }
  // A stop replaces only a finished outcome; one that was set earlier for another reason stays.
  if ((token.cancelled() || stopping_.load()) && report_.outcome == Outcome::finished()) {
    report_.outcome = Outcome::stopped();
  }
  // Old message-ids are dropped only after a full run, not after a stopped one. Packs are freed
  // second, since dropping the ids may be what leaves them unused.
  if (options_.dropIDsBefore && report_.outcome == Outcome::finished()) {
    store_->dropMessageIDs(*options_.dropIDsBefore);
    store_->freeUnusedPacks();
  }
  co_return snapshot();
}

}  // namespace plimsa
