/*
 * Hands the parts of active downloads to workers lane by lane, takes back their verdicts and
 * brings each download to an end state. Parts are paged in from the database; next gives them out,
 * and report frees their budget and queues outcomes, retries or stops. One flush loop writes
 * waiting outcomes before it takes the next operation, so completion steps read recorded results.
 * The coroutine calls enter through run, and shared state can change at a co_await, so records are
 * looked up again afterwards. Finishing and stopping both end in closeDownload, which releases the
 * waiters.
 */
#include "core/download/SegmentScheduler.h"

#include "core/base/Clock.h"
#include "core/base/concurrency/Offload.h"
#include "core/db/Database.h"
#include "core/db/GoneMarks.h"
#include "core/download/Assembler.h"
#include "core/download/PartFetch.h"
#include "core/queue/DownloadStore.h"
#include "core/net/nntp/NNTPClient.h"
#include "core/net/PlimsaMessage.h"

#include <algorithm>
#include <chrono>

namespace plimsa {
namespace {

// ?1 serves both as the new state and in the CASE. The listed numbers are values of
// DownloadStates::rawValue, so a change to that mapping must be carried over here.
constexpr const char* kStateUpdate =
    "UPDATE downloads SET state=?1, message=?2, finished_at=?3, cleared_at = CASE WHEN ?1 IN (0,1,6) THEN NULL "
    "ELSE cleared_at END WHERE id=?4";

// Joins several lambdas into one overload set, so std::visit picks the lambda by the type of the
// verdict.
template <class... F>
struct Visitor : F... {
  using F::operator()...;
};
template <class... F>
Visitor(F...) -> Visitor<F...>;

std::vector<std::int64_t> idsOf(const std::vector<DownloadFileRow>& rows) {
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

}  // namespace

// Message and finish time are overwritten along with the state: passing nullopt clears what an
// earlier state left there.
void storeDownloadState(Database& db, std::int64_t download, DownloadState state,
                        const std::optional<std::string>& message, std::optional<std::int64_t> finishedAt) {
  Statement& s = db.prepared(kStateUpdate);
  s.bind({SQLValue(DownloadStates::rawValue(state)), orNull(message),
          orNull(finishedAt), SQLValue(download)});
  s.run();
}

// At least one lane exists, because lane 0 is used without a check. Server keys are kept only when
// there is exactly one per lane; otherwise the list is empty. Members are initialised in their
// order of declaration, so laneCount_ must be declared before the vectors sized from it.
SegmentScheduler::SegmentScheduler(asio::any_io_executor executor, Database& db, std::shared_ptr<Assembler> assembler,
                                   Settings settings)
    : Actor(std::move(executor)),
      db_(db),
      assembler_(std::move(assembler)),
      tuning_(std::move(settings.tuning)),
      laneCount_(std::max(1, settings.laneCount)),
      serverKeys_(static_cast<int>(settings.serverKeys.size()) == std::max(1, settings.laneCount)
                      ? std::move(settings.serverKeys)
                      : std::vector<std::int64_t>{}),
      onClosed_(std::move(settings.onClosed)),
      clock_(settings.clock ? std::move(settings.clock) : Clock::system()),
      blocking_(settings.blocking ? std::move(settings.blocking) : Executors::current().offload()),
      lanes_(static_cast<std::size_t>(laneCount_)),
      parked_(static_cast<std::size_t>(laneCount_)),
      tickets_(static_cast<std::size_t>(laneCount_), 0) {}

SegmentScheduler::~SegmentScheduler() { timers_.cancel(); }

// Ends the sleeping wake and flush timers. The flush timer holds a shared pointer to the
// scheduler, so cancelling it also lets go of that reference early.
void SegmentScheduler::close() { timers_.cancel(); }

// ---- activation and order

Task<std::optional<int>> SegmentScheduler::activate(std::int64_t download) {
  co_return co_await run(
      [self = shared_from_this(), download]() -> Task<std::optional<int>> { co_return co_await self->activateNow(download); });
}

Task<std::optional<int>> SegmentScheduler::activateNow(std::int64_t download) {
  if (active_.count(download) || activating_.count(download)) co_return std::nullopt;
  // Marked before the first co_await, so a second call for the same download turns back while this
  // one is still loading.
  activating_.insert(download);

  struct Loaded {
    std::map<std::int64_t, std::int64_t> left;
    std::optional<std::int64_t> key;
    std::vector<SegmentJob> page;
  };
  std::optional<Loaded> loaded;
  std::string failure;
  const std::int64_t pageSize = tuning_.pageSize;
  try {
    loaded = co_await db_.perform([download, pageSize](Database& d) {
      DownloadStore store(d);
      // Reservations are released before the counts and the page are read, so both reads see the
      // result of the release.
      store.releaseReservedSegments(download);
      storeDownloadState(d, download, DownloadState::running, std::nullopt, std::nullopt);
      Loaded l;
      l.left = store.pendingSegmentCounts(download);
      const auto keys = store.queueKey(std::span<const std::int64_t>(&download, 1));
      if (auto it = keys.find(download); it != keys.end()) l.key = it->second;
      l.page = store.segmentPage(download, 0, 0, pageSize);
      return l;
    });
  } catch (...) {
    failure = plimsaMessage(std::current_exception());
  }
  if (!loaded) {
    try {
      co_await db_.perform([download, failure](Database& d) {
        storeDownloadState(d, download, DownloadState::failed, failure, std::nullopt);
      });
    } catch (...) {
      // The activation failed already; a failed note of it changes nothing.
    }
  }
  activating_.erase(download);
  if (auto it = activationWaiters_.find(download); it != activationWaiters_.end()) {
    // The list leaves the map before the waiters are settled; one that registers again goes into a
    // new list.
    auto waiters = std::move(it->second);
    activationWaiters_.erase(it);
    for (auto& w : waiters) w.settle();
  }
  if (!loaded) co_return std::nullopt;

  Active record;
  record.left = std::move(loaded->left);
  // A short page means there is nothing after it. With a page size of 100, 40 rows end the
  // reading; exactly 100 rows do not, and the following load then comes back empty and sets the
  // flag.
  record.exhausted = static_cast<std::int64_t>(loaded->page.size()) < pageSize;
  if (!loaded->page.empty()) {
    // The last row's file and part are where the next page load continues.
    record.lastFile = loaded->page.back().downloadFileID;
    record.lastPart = loaded->page.back().part;
  }
  record.page = std::move(loaded->page);
  if (loaded->key) keys_[download] = *loaded->key; else keys_.erase(download);
  active_[download] = std::move(record);
  reorder();
  // A download without any pending part gets its completion queued here, with no worker involved.
  finishIfDone(download);
  wakeAll();
  // The generation moves on with each new crew, so workers of an earlier one are told to end when
  // they next ask.
  if (!crewAlive_) {
    crewAlive_ = true;
    co_return ++generation_;
  }
  co_return std::nullopt;
}

Task<void> SegmentScheduler::waitActivated(std::int64_t download) {
  co_await run([self = shared_from_this(), download]() -> Task<void> {
    // Checked again after each wake-up, since another activation of the same download may have
    // begun by then.
    while (self->activating_.count(download)) {
      OneShot<void> w;
      self->activationWaiters_[download].push_back(w);
      co_await w.wait();
    }
  });
}

// Returns at once when the download is not active, which includes one still being activated;
// waitActivated covers that phase. Otherwise closeDownload releases the waiter, whatever the end
// state.
Task<void> SegmentScheduler::wait(std::int64_t download) {
  co_await run([self = shared_from_this(), download]() -> Task<void> {
    auto it = self->active_.find(download);
    if (it == self->active_.end()) co_return;
    OneShot<void> w;
    it->second.done.push_back(w);
    co_await w.wait();
  });
}

Task<bool> SegmentScheduler::isRunning(std::int64_t download) {
  co_return co_await run([self = shared_from_this(), download]() -> Task<bool> {
    co_return self->active_.count(download) > 0 || self->activating_.count(download) > 0;
  });
}

Task<std::vector<std::int64_t>> SegmentScheduler::order() {
  co_return co_await run([self = shared_from_this()]() -> Task<std::vector<std::int64_t>> { co_return self->order_; });
}

// Rebuilds the hand-out order from active_. A download without a stored key uses its id as key,
// and equal keys are ordered by id: ids 5 (key 2), 3 (no key) and 9 (key 2) give 5, 9, 3.
void SegmentScheduler::reorder() {
  order_.clear();
  for (const auto& [id, record] : active_) order_.push_back(id);
  const auto keyOf = [this](std::int64_t id) {
    const auto it = keys_.find(id);
    return it == keys_.end() ? id : it->second;
  };
  std::stable_sort(order_.begin(), order_.end(), [&](std::int64_t a, std::int64_t b) {
    const auto ka = keyOf(a), kb = keyOf(b);
    return ka != kb ? ka < kb : a < b;
  });
}

Task<void> SegmentScheduler::refreshOrder() {
  co_await run([self = shared_from_this()]() -> Task<void> {
    std::vector<std::int64_t> ids;
    for (const auto& [id, record] : self->active_) ids.push_back(id);
    std::map<std::int64_t, std::int64_t> keys;
    try {
      keys = co_await self->db_.perform([ids](Database& d) { return DownloadStore(d).queueKey(ids); });
    } catch (...) {
      co_return;  // the old order stays
    }
    for (const auto& [id, key] : keys)
      if (self->active_.count(id)) self->keys_[id] = key;
    self->reorder();
    self->wakeAll();
  });
}

// ---- hand-out

Task<Next> SegmentScheduler::next(int lane, int generation, int worker, std::vector<std::int64_t> holding) {
  co_return co_await run([self = shared_from_this(), lane, generation, worker,
                          holding = std::move(holding)]() -> Task<Next> {
    auto& s = *self;
    if (holding.empty()) s.fetching_.erase(worker);
    else s.fetching_[worker] = std::set<std::int64_t>(holding.begin(), holding.end());

    if (generation != s.generation_) co_return Next::end();
    // The first worker to find nothing active or activating dissolves the crew. At generation 3 it
    // sets 4, so the others end when they ask again, and the next activation hands out 5. wakeAll
    // brings parked workers back to ask.
    if (s.active_.empty() && s.activating_.empty()) {
      s.crewAlive_ = false;
      s.generation_ = generation + 1;
      s.wakeAll();
      co_return Next::end();
    }
    const auto now = s.clock_->now();
    // The other lanes serve their own queue from the front, without looking at the byte budget or
    // at the job's notBefore.
    if (lane != 0) {
      if (lane < 0 || lane >= s.laneCount_) co_return Next::end();
      auto& queue = s.lanes_[static_cast<std::size_t>(lane)];
      if (!queue.empty()) {
        PartJob job = std::move(queue.front());
        queue.pop_front();
        co_return Next::ofJob(s.handOut(std::move(job), true, worker));
      }
      // The ticket is read in the same step that found the queue empty; park compares it to notice
      // a wake in between.
      co_return Next::waitFor(false, s.tickets_[static_cast<std::size_t>(lane)]);
    }

    // The budget holds back work only while something is in flight, so a single part larger than
    // the whole budget can still be handed out.
    if (s.inflightCount_ >= 1 && s.inflightBytes_ >= s.tuning_.byteBudget) co_return Next::waitFor(true, s.tickets_[0]);

    // On lane 0 retries come before new rows. The first one that is due is taken; if none is, the
    // earliest due time sets a timer, because no report may come to wake the lane.
    auto& retries = s.lanes_[0];
    std::optional<Clock::TimePoint> earliest;
    for (auto it = retries.begin(); it != retries.end(); ++it) {
      if (it->notBefore <= now) {
        PartJob job = std::move(*it);
        retries.erase(it);
        co_return Next::ofJob(s.handOut(std::move(job), true, worker));
      }
      if (!earliest || it->notBefore < *earliest) earliest = it->notBefore;
    }
    if (earliest) s.scheduleWake(*earliest);

    // Reading ahead starts when less than a quarter page is left: with 100 rows per page, once
    // fewer than 25 are unread. Workers then seldom find the page empty.
    const std::size_t refillBelow = static_cast<std::size_t>(std::max(0, s.tuning_.pageSize / 4));
    for (const std::int64_t id : s.order_) {
      auto found = s.active_.find(id);
      if (found == s.active_.end()) continue;
      Active& r = found->second;
      if (r.stopping || r.finishing) continue;
      if (r.cursor < r.page.size()) {
        SegmentJob row = std::move(r.page[r.cursor++]);
        // A fully read page is emptied, so the cursor and the size are both 0 and later rows are
        // appended from the start.
        if (r.cursor == r.page.size()) {
          r.page.clear();
          r.cursor = 0;
        }
        if (r.page.size() - r.cursor < refillBelow && !r.exhausted && !r.loading) s.startPageLoad(id, r);
        PartJob job;
        job.download = id;
        // True for the first row of a file handed out since activation, as insert reports whether
        // the file was new to the set.
        job.probe = r.begun.insert(row.downloadFileID).second;
        job.seg = std::move(row);
        co_return Next::ofJob(s.handOut(std::move(job), false, worker));
      }
      // The loop goes on to the next download while this page loads, so a later download can fill
      // the gap.
      if (!r.exhausted && !r.loading) s.startPageLoad(id, r);
    }
    co_return Next::waitFor(false, s.tickets_[0]);
  });
}

// Books a job as in flight and returns it with its new charge. Every handed-out job must come back
// through report once, or the counts and the budget stay too high.
PartJob SegmentScheduler::handOut(PartJob job, bool fromLane, int worker) {
  const std::int64_t charge = job.statedBytes() + job.fallbackBytes();
  // Only the difference is added, because a retry already carries a charge while it waits: with
  // 500 charged and a new charge of 1200, 700 are added.
  inflightBytes_ += charge - job.charged;
  ++inflightCount_;
  peakBytes_ = std::max(peakBytes_, inflightBytes_);
  peakParts_ = std::max(peakParts_, inflightCount_);
  if (auto it = active_.find(job.download); it != active_.end()) {
    Active& r = it->second;
    ++r.inFlight;
    // Lane jobs were counted in queued when they were put back; finishIfDone needs that count to
    // return to 0.
    if (fromLane) --r.queued;
    r.inHands[job.seg.downloadFileID].insert(job.seg.part);
  }
  fetching_[worker].insert(job.download);
  job.charged = charge;
  return job;
}

// Looks at the same state as next without taking a job or starting a load. `nothing` therefore
// also covers a retry not yet due and a page still to be read.
Task<WorkOutlook> SegmentScheduler::hasWork(int generation) {
  co_return co_await run([self = shared_from_this(), generation]() -> Task<WorkOutlook> {
    auto& s = *self;
    if (generation != s.generation_) co_return WorkOutlook::stale;
    if (s.inflightCount_ > 0 && s.inflightBytes_ >= s.tuning_.byteBudget) co_return WorkOutlook::budgetFull;
    const auto now = s.clock_->now();
    for (const auto& job : s.lanes_[0])
      if (job.notBefore <= now) co_return WorkOutlook::workReady;
    for (const std::int64_t id : s.order_) {
      const auto it = s.active_.find(id);
      if (it == s.active_.end()) continue;
      const Active& r = it->second;
      if (!r.stopping && !r.finishing && r.cursor < r.page.size()) co_return WorkOutlook::workReady;
    }
    co_return WorkOutlook::nothing;
  });
}

void SegmentScheduler::startPageLoad(std::int64_t download, Active& record) {
  // Set before the spawn, so the following calls of next do not start the same load twice.
  record.loading = true;
  spawn([self = shared_from_this(), download, file = record.lastFile, part = record.lastPart,
         limit = std::int64_t{tuning_.pageSize}]() -> Task<void> {
    std::vector<SegmentJob> rows;
    std::optional<std::string> error;
    try {
      rows = co_await self->db_.perform(
          [=](Database& d) { return DownloadStore(d).segmentPage(download, file, part, limit); });
    } catch (...) {
      error = plimsaMessage(std::current_exception());
    }
    self->pageLoaded(download, std::move(rows), std::move(error));
  });
}

// Appends a loaded page to the unread rows. The record may be gone by now, in which case the rows
// are discarded.
void SegmentScheduler::pageLoaded(std::int64_t download, std::vector<SegmentJob> rows,
                                  std::optional<std::string> error) {
  auto it = active_.find(download);
  if (it == active_.end()) return;
  Active& r = it->second;
  r.loading = false;
  if (error) {
    startFailedStop(download, *error);
    return;
  }
  // The rows before the cursor were moved out already; they go first, and the cursor then points
  // at the first unread row again.
  r.page.erase(r.page.begin(), r.page.begin() + static_cast<std::ptrdiff_t>(r.cursor));
  r.cursor = 0;
  if (!rows.empty()) {
    r.lastFile = rows.back().downloadFileID;
    r.lastPart = rows.back().part;
  }
  // Judged by the rows read, not by those kept: with a page size of 100, a full page of which 60
  // rows belong to given-up files must not pass for the last one.
  r.exhausted = static_cast<std::int64_t>(rows.size()) < tuning_.pageSize;
  for (auto& row : rows)
    if (!r.givenUp.count(row.downloadFileID)) r.page.push_back(std::move(row));
  // An empty last page can be the only thing the download was still waiting for.
  finishIfDone(download);
  wake(0);
}

// ---- parking and waking

Task<void> SegmentScheduler::park(int lane, int generation, std::int64_t ticket) {
  co_await run([self = shared_from_this(), lane, generation, ticket]() -> Task<void> {
    auto& s = *self;
    // A wake between next and park has raised the ticket: if next gave 7 and the lane is now at 8,
    // the worker returns to ask again instead of sleeping through that wake.
    if (generation != s.generation_ || lane < 0 || lane >= s.laneCount_ ||
        s.tickets_[static_cast<std::size_t>(lane)] != ticket)
      co_return;
    OneShot<void> w;
    s.parked_[static_cast<std::size_t>(lane)].push_back(w);
    co_await w.wait();
  });
}

void SegmentScheduler::wake(int lane) {
  if (lane < 0 || lane >= laneCount_) return;
  ++tickets_[static_cast<std::size_t>(lane)];
  // The list is taken out before anyone is settled, so a worker that parks again waits for the
  // next wake. The clear below gives the moved-from vector a defined, empty content.
  auto waiters = std::move(parked_[static_cast<std::size_t>(lane)]);
  parked_[static_cast<std::size_t>(lane)].clear();
  for (auto& w : waiters) w.settle();
}

void SegmentScheduler::wakeAll() {
  for (int lane = 0; lane < laneCount_; ++lane) wake(lane);
}

// Wakes lane 0 when a retry falls due. An earlier wake still ahead is enough, since next computes
// the earliest time anew after it.
void SegmentScheduler::scheduleWake(Clock::TimePoint due) {
  const auto now = clock_->now();
  if (nextWake_ && *nextWake_ <= due && *nextWake_ > now) return;
  nextWake_ = due;
  // Holds a weak pointer, so this sleep does not itself keep the scheduler alive.
  spawn([weak = weak_from_this(), due, clock = clock_, token = timers_.token()]() -> Task<void> {
    try {
      // The extra millisecond puts the wake past the due time, so the retry passes the notBefore
      // test in next.
      co_await clock->sleepUntil(due + std::chrono::milliseconds(1), token);
    } catch (const Cancelled&) {
      co_return;
    }
    auto self = weak.lock();
    if (!self) co_return;
    // An earlier wake may have been scheduled meanwhile; its time must stay noted.
    if (self->nextWake_ == due) self->nextWake_.reset();
    self->wake(0);
  });
}

// Registers the hold through which stopNow reaches the worker's client and current attempt. A
// worker without a link is passed over there.
Task<void> SegmentScheduler::link(int worker, std::shared_ptr<WorkerHold> hold) {
  co_await run([self = shared_from_this(), worker, hold = std::move(hold)]() -> Task<void> {
    self->links_[worker] = hold;
    co_return;
  });
}

Task<void> SegmentScheduler::unlink(int worker) {
  co_await run([self = shared_from_this(), worker]() -> Task<void> {
    self->links_.erase(worker);
    self->fetching_.erase(worker);
    co_return;
  });
}

// Replaces a part's charge once its body size is known: 700 body bytes and 100 fallback bytes make
// 1500, and with 800 charged before, 700 are added. The job here is a copy, so the caller must
// carry the returned value in job.charged, which reportNow subtracts.
Task<std::int64_t> SegmentScheduler::charge(PartJob job, std::int64_t bodyBytes) {
  co_return co_await run([self = shared_from_this(), job = std::move(job), bodyBytes]() -> Task<std::int64_t> {
    const std::int64_t charge = 2 * bodyBytes + job.fallbackBytes();
    self->inflightBytes_ += charge - job.charged;
    self->peakBytes_ = std::max(self->peakBytes_, self->inflightBytes_);
    co_return charge;
  });
}

Task<bool> SegmentScheduler::fetching(std::int64_t download) {
  co_return co_await run([self = shared_from_this(), download]() -> Task<bool> {
    const auto it = self->active_.find(download);
    // A download that is finishing still counts as fetching; only a stop turns this false.
    co_return it != self->active_.end() && !it->second.stopping;
  });
}

Task<SegmentScheduler::Counters> SegmentScheduler::counters() {
  co_return co_await run([self = shared_from_this()]() -> Task<Counters> {
    // Filled by position, so these values must follow the order in which Counters declares its
    // fields.
    Counters c{self->inflightBytes_, self->inflightCount_, self->peakBytes_, self->peakParts_,
               self->flushes_,       self->flushedOutcomes_, self->generation_, self->crewAlive_, {}, {}, {}};
    for (const auto& lane : self->lanes_) c.queued.push_back(lane.size());
    for (const auto& lane : self->parked_) c.parked.push_back(lane.size());
    for (const auto& [worker, hold] : self->links_) c.workers.push_back(worker);
    c.unwritten = static_cast<std::int64_t>(self->pending_.size());
    co_return c;
  });
}

// ---- reports

Task<bool> SegmentScheduler::report(PartJob job, PartVerdict verdict) {
  co_return co_await run([self = shared_from_this(), job = std::move(job),
                          verdict = std::move(verdict)]() mutable -> Task<bool> {
    co_return self->reportNow(job, std::move(verdict));
  });
}

// Takes a job back and acts on its verdict. The result is true when an outcome was queued or a
// retry accepted, and false for a dropped or stopping verdict, a retry during a stop, or a
// download already closed.
bool SegmentScheduler::reportNow(const PartJob& job, PartVerdict verdict) {
  // Freed before the download is looked up, because the budget is shared and must shrink even when
  // the record is gone.
  inflightBytes_ -= job.charged;
  --inflightCount_;
  auto it = active_.find(job.download);
  if (it == active_.end()) {
    wake(0);
    return false;
  }
  const std::int64_t download = job.download;
  const std::int64_t file = job.seg.downloadFileID;
  Active& r = it->second;
  --r.inFlight;
  if (auto hands = r.inHands.find(file); hands != r.inHands.end()) {
    hands->second.erase(job.seg.part);
    if (hands->second.empty()) r.inHands.erase(hands);
  }

  bool result = false;
  bool appendedOp = false;
  std::visit(Visitor{
                 [&](Verdict::Settled& s) {
                   SegmentOutcome outcome;
                   outcome.downloadFileID = file;
                   outcome.part = job.seg.part;
                   outcome.state = s.state;
                   outcome.bytes = s.bytes;
                   outcome.article = GoneMarks::articleKey(job.seg.messageID);
                   outcome.goneOn = job.goneOn;
                   if (s.state == 1) outcome.from = job.server;
                   pending_.push_back({download, std::move(outcome)});
                   // written_ is a set, so a sink that took several parts of the batch is synced
                   // once.
                   if (s.wrote) written_.insert(std::move(s.wrote));
                   if (s.fileError) fileErrors_.emplace_back(file, *s.fileError);
                   // Counted during a stop as well, but then no further file operation is queued.
                   r.left[file] -= 1;
                   if (!r.stopping) {
                     if (s.giveUpOnFile && !r.givenUp.count(file)) {
                       // failRestPending holds back FileDone until runFailRest has dealt with the
                       // parts that were not handed out.
                       r.givenUp.insert(file);
                       r.failRestPending.insert(file);
                       dropFile(file, download, r);
                       ops_.push_back(FailRest{download, file});
                       appendedOp = true;
                     } else if (r.left[file] <= 0 && !r.failRestPending.count(file) &&
                                r.closedFiles.insert(file).second) {
                       ops_.push_back(FileDone{download, file});
                       appendedOp = true;
                     }
                   }
                   result = true;
                 },
                 [&](Verdict::Again& a) {
                   // During a stop the retry is dropped; stopNow has already emptied the lanes and
                   // would not look at them again.
                   if (r.stopping) return;
                   PartJob retry = std::move(a.job);
                   // The full charge was freed above; while the retry waits, only its fallback
                   // bytes count against the budget.
                   retry.charged = retry.fallbackBytes();
                   inflightBytes_ += retry.charged;
                   const int lane = std::clamp(retry.server, 0, laneCount_ - 1);
                   retry.server = lane;
                   lanes_[static_cast<std::size_t>(lane)].push_back(std::move(retry));
                   ++r.queued;
                   // Lane 0 is woken at the end of every report, so only the other lanes need it
                   // here.
                   if (lane != 0) wake(lane);
                   result = true;
                 },
                 [&](Verdict::Fatal& f) { startFailedStop(download, f.text); },
                 [&](Verdict::Door& d) { startDoorStop(d.text); },
                 [&](Verdict::Dropped&) {},
             },
             verdict);

  // Releases a stop that waits for the last part in flight.
  if (r.inFlight == 0) {
    auto drained = std::move(r.drained);
    r.drained.clear();
    for (auto& w : drained) w.settle();
  }
  // An operation or a full batch starts a flush at once, while fewer outcomes wait for the timer.
  // A running loop picks up new entries itself.
  if (appendedOp || static_cast<std::int64_t>(pending_.size()) >= tuning_.flushCount) {
    if (!draining_) startFlush();
  } else if (!pending_.empty()) {
    scheduleFlush();
  }
  finishIfDone(download);
  wake(0);
  return result;
}

// Removes a file's unread rows and waiting retries, with their charge and queued count. Parts in
// workers' hands are left alone and settle through their own reports.
void SegmentScheduler::dropFile(std::int64_t file, std::int64_t download, Active& r) {
  // Rows already read go first, since the filter below would shift positions under the cursor.
  r.page.erase(r.page.begin(), r.page.begin() + static_cast<std::ptrdiff_t>(r.cursor));
  r.cursor = 0;
  std::erase_if(r.page, [file](const SegmentJob& row) { return row.downloadFileID == file; });
  for (auto& lane : lanes_) {
    for (auto it = lane.begin(); it != lane.end();) {
      if (it->download == download && it->seg.downloadFileID == file) {
        inflightBytes_ -= it->charged;
        --r.queued;
        it = lane.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Queues DownloadDone when no row, retry, load or handed-out part remains. A load in progress
// counts because it may bring more rows, and `finishing` keeps the operation from being queued
// twice.
void SegmentScheduler::finishIfDone(std::int64_t download) {
  auto it = active_.find(download);
  if (it == active_.end()) return;
  Active& r = it->second;
  if (r.stopping || r.finishing || !r.exhausted || r.loading || r.cursor < r.page.size() || r.inFlight != 0 ||
      r.queued != 0)
    return;
  r.finishing = true;
  ops_.push_back(DownloadDone{download});
  if (!draining_) startFlush();
}

// Spawned rather than awaited: stopNow waits for parts in flight and for the flush loop, and the
// callers include reports and that loop itself.
void SegmentScheduler::startFailedStop(std::int64_t download, std::string message) {
  spawn([self = shared_from_this(), download, message = std::move(message)]() -> Task<void> {
    co_await self->stopNow(download, DownloadState::failed, message, true, std::nullopt);
  });
}

void SegmentScheduler::startDoorStop(std::string text) {
  spawn([self = shared_from_this(), text = std::move(text)]() -> Task<void> {
    // A copy, because each stop ends in closeDownload, which rebuilds order_ while this loop still
    // runs.
    const auto ids = self->order_;
    for (const auto id : ids) co_await self->stopNow(id, DownloadState::waitingForDoor, text, true, std::nullopt);
  });
}

// ---- flushing

void SegmentScheduler::startFlush() {
  // Set before the spawn, so callers that test it do not start a second loop.
  draining_ = true;
  spawn([self = shared_from_this()]() -> Task<void> { co_await self->flushLoop(); });
}

// Sets at most one timer at a time, and none while the loop runs, since the loop keeps going until
// pending_ is empty.
void SegmentScheduler::scheduleFlush() {
  if (flushScheduled_ || draining_) return;
  flushScheduled_ = true;
  const auto delay = Clock::seconds(std::max(tuning_.flushInterval, 0.001));
  spawn([self = shared_from_this(), delay, token = timers_.token()]() -> Task<void> {
    try {
      co_await self->clock_->sleepFor(delay, token);
    } catch (const Cancelled&) {
      self->flushScheduled_ = false;
      co_return;
    }
    self->flushScheduled_ = false;
    // Another report may have started the loop during the sleep.
    if (!self->draining_) self->startFlush();
  });
}

// Alternates between writing a batch and taking one operation. draining_ falls only when outcomes,
// file errors and operations are all used up; whatever is queued later starts a new loop.
Task<void> SegmentScheduler::flushLoop() {
  for (;;) {
    co_await writeBatch();
    // Outcomes that arrived while the batch was written may be the very ones the next
    // operation reads back (a file's last part before its FileDone): they are written first.
    if (!pending_.empty() || !fileErrors_.empty()) continue;
    if (ops_.empty()) {
      draining_ = false;
      co_return;
    }
    Op op = std::move(ops_.front());
    ops_.pop_front();
    if (auto* failRest = std::get_if<FailRest>(&op)) {
      co_await runFailRest(*failRest);
    } else if (auto* fileDone = std::get_if<FileDone>(&op)) {
      runFileDone(*fileDone);
    } else if (auto* downloadDone = std::get_if<DownloadDone>(&op)) {
      // Finishing waits for the file tasks in its own coroutine, so the loop stays free to write
      // for other downloads.
      std::vector<OneShot<void>> tasks;
      if (auto it = active_.find(downloadDone->download); it != active_.end()) tasks = it->second.fileTasks;
      spawn([self = shared_from_this(), download = downloadDone->download, tasks]() -> Task<void> {
        for (const auto& task : tasks) co_await task.wait();
        co_await self->finishDownload(download);
      });
    } else if (auto* barrier = std::get_if<Barrier>(&op)) {
      // Everything pending before the barrier has been through writeBatch by now, whether or not
      // the write succeeded.
      barrier->waiter.settle();
    }
  }
}

// Makes the data of the batch durable first, then records it in one transaction: a crash
// never leaves a part recorded as done whose bytes are not on disk.
Task<void> SegmentScheduler::writeBatch() {
  if (pending_.empty() && fileErrors_.empty()) co_return;
  // Taken out before the first co_await, so reports that come in during the write collect into
  // fresh containers.
  auto batch = std::move(pending_);
  auto errors = std::move(fileErrors_);
  auto sinks = std::move(written_);
  pending_.clear();
  fileErrors_.clear();
  written_.clear();

  std::vector<SegmentOutcome> outcomes;
  outcomes.reserve(batch.size());
  for (const auto& p : batch) outcomes.push_back(p.outcome);
  std::exception_ptr failure;
  try {
    if (!sinks.empty()) {
      // Syncing blocks, so it runs on the blocking executor instead of holding up the scheduler.
      co_await Offload::run(
          [sinks = std::move(sinks)](const Offload::CancelCheck&) {
            for (const auto& sink : sinks) sink->syncData();
          },
          {}, blocking_);
    }
    co_await db_.perform([outcomes = std::move(outcomes), keys = serverKeys_, errors](Database& d) {
      d.transaction([&] { DownloadStore(d).recordSegmentOutcomes(outcomes, keys, errors); });
    });
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed batch is not queued again. Each download with an outcome in it is stopped as failed
  // with the same message, and the counters do not move.
  if (failure) {
    const std::string message = plimsaMessage(failure);
    std::set<std::int64_t> downloads;
    for (const auto& p : batch) downloads.insert(p.download);
    for (const auto id : downloads) startFailedStop(id, message);
    co_return;
  }
  ++flushes_;
  flushedOutcomes_ += static_cast<std::int64_t>(batch.size());
}

// Fails the remaining parts of a given-up file in the database. Parts held by workers or waiting
// in pending_ are spared, because each of them brings its own outcome.
Task<void> SegmentScheduler::runFailRest(FailRest op) {
  std::vector<std::int64_t> spare;
  if (auto it = active_.find(op.download); it != active_.end()) {
    if (auto hands = it->second.inHands.find(op.file); hands != it->second.inHands.end())
      spare.assign(hands->second.begin(), hands->second.end());
  }
  for (const auto& p : pending_)
    if (p.outcome.downloadFileID == op.file) spare.push_back(p.outcome.part);
  std::optional<std::int64_t> failed;
  try {
    failed = co_await db_.perform([file = op.file, spare](Database& d) {
      return d.transaction([&] { return DownloadStore(d).failRemainingSegments(file, spare); });
    });
  } catch (...) {
    // Left as it was: the file's parts stay pending and its count does not move.
  }
  auto it = active_.find(op.download);
  if (it == active_.end()) co_return;
  Active& r = it->second;
  r.failRestPending.erase(op.file);
  // With 10 parts left and one in a worker's hands, 9 are failed here and 1 remains; its report
  // then queues FileDone.
  if (failed) r.left[op.file] -= *failed;
  // Dropped a second time because a part in hand may have come back as a retry during the database
  // call.
  dropFile(op.file, op.download, r);
  const auto left = r.left.find(op.file);
  if ((left == r.left.end() || left->second <= 0) && !r.stopping && r.closedFiles.insert(op.file).second)
    ops_.push_back(FileDone{op.download, op.file});
  finishIfDone(op.download);
}

void SegmentScheduler::runFileDone(FileDone op) {
  auto it = active_.find(op.download);
  if (it == active_.end() || it->second.stopping) return;
  OneShot<void> ended;
  // Noted before the spawn, so that finishing and stopping find the task and wait for it.
  it->second.fileTasks.push_back(ended);
  spawn([self = shared_from_this(), op, ended]() -> Task<void> {
    std::optional<std::string> failure;
    try {
      co_await finishFile(op.file, self->db_, *self->assembler_);
    } catch (...) {
      failure = plimsaMessage(std::current_exception());
    }
    if (failure) self->startFailedStop(op.download, *failure);
    // Reached after a failure too; otherwise the waiters on this task would hang.
    ended.settle();
  });
}

// Finishes files still open, derives the final state from the file rows and stores it before
// telling onClosed_. A failure closes the files and stores `failed` instead, without calling
// onClosed_.
Task<void> SegmentScheduler::finishDownload(std::int64_t download) {
  std::exception_ptr failure;
  DownloadState final = DownloadState::done;
  try {
    auto rows = co_await db_.perform([download](Database& d) { return DownloadStore(d).downloadFileRows(download); });
    for (const auto& row : rows) {
      if (row.held) continue;
      if (row.state == DownloadFileState::pending || row.state == DownloadFileState::running)
        co_await finishFile(row.id, db_, *assembler_);
    }
    // Read again, because finishing files may have changed their states. One file that is neither
    // held nor done makes the whole download doneDamaged.
    rows = co_await db_.perform([download](Database& d) { return DownloadStore(d).downloadFileRows(download); });
    for (const auto& row : rows)
      if (!row.held && row.state != DownloadFileState::done) final = DownloadState::doneDamaged;
    const std::int64_t finishedAt = unixSeconds();
    co_await db_.perform([download, final, finishedAt](Database& d) {
      storeDownloadState(d, download, final, std::nullopt, finishedAt);
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    std::vector<DownloadFileRow> rows;
    try {
      rows = co_await db_.perform([download](Database& d) { return DownloadStore(d).downloadFileRows(download); });
    } catch (...) {
      rows.clear();
    }
    co_await assembler_->closeFiles(idsOf(rows));
    const std::string message = plimsaMessage(failure);
    try {
      co_await db_.perform([download, message](Database& d) {
        storeDownloadState(d, download, DownloadState::failed, message, std::nullopt);
      });
    } catch (...) {
      // Nothing more can be stored; the download leaves the scheduler all the same.
    }
    closeDownload(download);
    co_return;
  }
  // The state is already stored, so a failing callback is only reported. The download stays active
  // until the callback has ended.
  if (onClosed_) {
    try {
      co_await onClosed_(download, final);
    } catch (...) {
      reportDetachedFailure(std::current_exception());
    }
  }
  closeDownload(download);
}

// The common end of finishing and stopping; a second call finds no record and does nothing. The
// record leaves active_ before its waiters are settled, so a later lookup finds the download gone,
// and wakeAll lets idle workers notice that nothing may be left.
void SegmentScheduler::closeDownload(std::int64_t download) {
  auto it = active_.find(download);
  if (it == active_.end()) return;
  Active record = std::move(it->second);
  active_.erase(it);
  keys_.erase(download);
  reorder();
  for (auto& w : record.drained) w.settle();
  for (auto& w : record.done) w.settle();
  wakeAll();
}

Task<void> SegmentScheduler::flushed() {
  co_await run([self = shared_from_this()]() -> Task<void> { co_await self->flushedNow(); });
}

// ---- stopping

Task<void> SegmentScheduler::storeState(std::int64_t download, DownloadState state, std::optional<std::string> message,
                                        bool force) {
  try {
    co_await db_.perform([download, state, message, force](Database& d) {
      // Without force only a queued, running, paused or waiting state is replaced, so a stop that
      // comes late does not overwrite a finished or failed download.
      if (!force) {
        std::optional<DownloadState> stored;
        try {
          stored = DownloadStore(d).downloadState(download);
        } catch (...) {
          // A state that cannot be read is not overwritten on a guess.
          return;
        }
        if (!stored || !(*stored == DownloadState::queued || *stored == DownloadState::running ||
                         *stored == DownloadState::paused || *stored == DownloadState::waitingForDoor))
          return;
      }
      storeDownloadState(d, download, state, message, std::nullopt);
    });
  } catch (...) {
    // A state that cannot be written stays as it was.
  }
}

// An empty `drain` means the configured stopDrain; a value of 0 or less closes the clients at
// once.
Task<void> SegmentScheduler::stop(std::int64_t download, DownloadState state, std::optional<std::string> message,
                                  bool force, std::optional<double> drain) {
  co_await run([self = shared_from_this(), download, state, message = std::move(message), force,
                drain]() -> Task<void> { co_await self->stopNow(download, state, message, force, drain); });
}

// Stops a download in a fixed order: block new work, interrupt workers, wait for their reports,
// flush, wait for file tasks, close the files, store the state, release the waiters.
Task<void> SegmentScheduler::stopNow(std::int64_t download, DownloadState state, std::optional<std::string> message,
                                     bool force, std::optional<double> drain) {
  // While activation is loading, no record exists that could be stopped, so its outcome is awaited
  // first.
  while (activating_.count(download)) {
    OneShot<void> w;
    activationWaiters_[download].push_back(w);
    co_await w.wait();
  }
  // The lambda is kept in a named local because the coroutine it returns reads its captures from
  // there while suspended.
  const auto fileIDs = [this, download]() -> Task<std::vector<std::int64_t>> {
    try {
      co_return idsOf(
          co_await db_.perform([download](Database& d) { return DownloadStore(d).downloadFileRows(download); }));
    } catch (...) {
      // No files read: none are closed here, and the state is still stored.
      co_return std::vector<std::int64_t>{};
    }
  };

  auto it = active_.find(download);
  if (it == active_.end()) {
    co_await assembler_->closeFiles(co_await fileIDs());
    co_await storeState(download, state, message, false);
    co_return;
  }
  // Another stop or the completion is already under way, so this call only waits for it.
  // Afterwards its own state is offered without force: pausing a download that has just finished
  // leaves it finished.
  if (it->second.stopping || it->second.finishing) {
    OneShot<void> w;
    it->second.done.push_back(w);
    co_await w.wait();
    if (!force) co_await storeState(download, state, message, false);
    co_return;
  }

  Active& r = it->second;
  // From here on next passes over the download and reportNow accepts no retries, so the number in
  // flight can only fall.
  r.stopping = true;
  // Matches the loop below, which takes this download's jobs out of every lane and frees their
  // charge.
  r.queued = 0;
  for (auto& lane : lanes_) {
    for (auto job = lane.begin(); job != lane.end();) {
      if (job->download == download) {
        inflightBytes_ -= job->charged;
        job = lane.erase(job);
      } else {
        ++job;
      }
    }
  }

  const double drainSeconds = drain.value_or(tuning_.stopDrain);
  const auto snapshot = fetching_;
  for (const auto& [worker, downloads] : snapshot) {
    if (!downloads.count(download)) continue;
    const auto link = links_.find(worker);
    if (link == links_.end()) continue;
    const auto hold = link->second;
    std::shared_ptr<NNTPClient> client;
    std::optional<CancelSource> attempt;
    {
      // The hold is shared with the worker, so both members are copied under its lock and used
      // after it is released.
      std::lock_guard g(hold->lock);
      client = hold->held;
      attempt = hold->attempt;
    }
    if (attempt) attempt->cancel();
    if (client) {
      // With drain time the client gets a deadline to complete what it is reading; without it the
      // connection is closed.
      if (drainSeconds > 0) client->setDeadline(drainSeconds);
      else client->close();
    }
  }

  // reportNow settles this when the last handed-out part has come back.
  if (auto again = active_.find(download); again != active_.end() && again->second.inFlight > 0) {
    OneShot<void> w;
    again->second.drained.push_back(w);
    co_await w.wait();
  }
  // Outcomes reported during the drain must be written before the files are closed and the state
  // is stored.
  co_await flushedNow();
  std::vector<OneShot<void>> tasks;
  if (auto again = active_.find(download); again != active_.end()) tasks = again->second.fileTasks;
  // File tasks may still be working through the assembler, so closeFiles has to wait for them.
  for (const auto& task : tasks) co_await task.wait();
  co_await assembler_->closeFiles(co_await fileIDs());
  co_await storeState(download, state, message, force);
  closeDownload(download);
}

// Queues a barrier and waits until the flush loop reaches it. FileDone operations queued earlier
// have been started by then but may still be running, which is why stopNow waits for their tasks
// separately.
Task<void> SegmentScheduler::flushedNow() {
  OneShot<void> w;
  ops_.push_back(Barrier{w});
  if (!draining_) startFlush();
  co_await w.wait();
}

}  // namespace plimsa
