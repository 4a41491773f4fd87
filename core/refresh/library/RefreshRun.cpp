/*
 * Carries a planned refresh from claiming its job to closing it. run() sets up, sizes the windows,
 * builds the board and opens a task group; inside it loop() starts the workers and storeLoop()
 * alternates between checks, taking a window and storing it. The phase in the progress record
 * carries the outcome: the checks set it when the run must stop, and end() chooses the job's final
 * state from it. Errors go through errorEnd() instead, except a full disk, which is turned into a
 * phase. Workers are stopped before either closing path reads its last figures from the board.
 */
#include "core/base/Clock.h"
#include "core/refresh/library/RefreshRun.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "core/base/concurrency/Executors.h"
#include "core/base/RandomUUID.h"
#include "core/db/QuerySupport.h"
#include "core/headers/IngestLine.h"
#include "core/ingest/LibraryIngest.h"
#include "core/platform/DiskFull.h"
#include "core/net/ArticleNumbers.h"
#include "core/base/concurrency/ChangeSignal.h"
#include "core/db/Coverage.h"
#include "core/refresh/library/FetchJobs.h"
#include "core/refresh/tuning/FetchRates.h"
#include "core/refresh/FetchWords.h"
#include "core/refresh/library/WindowWorker.h"

namespace plimsa {
namespace {

namespace N = ArticleNumbers;

constexpr std::chrono::seconds kReportEvery{1};
constexpr std::chrono::seconds kTickEvery{1};
// Store transactions are sized to last about this long, so the library's single writer is
// never held long and progress arrives steadily.
constexpr double kChunkSeconds = 0.25;
// Floor for a measured chunk time, so that a chunk stored in almost no time cannot divide by zero
// or blow up the next size.
constexpr double kShortestChunk = 0.02;
constexpr int kMostChunkBatches = 10;
// Fetch rates are learnt only from refreshes longer than this many lines.
constexpr std::int64_t kRateLines = 100000;

// Keeps fractions of a second, down to the clock's own tick; what is finer is cut off.
Clock::Duration runDuration(double seconds) {
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

HeaderProgress startRecord(const RefreshPlan& plan) {
  HeaderProgress record;
  record.phase = HeaderProgress::Phase::running();
  record.total = plan.total;
  record.leftForLater = plan.leftForLater;
  record.jobID = plan.jobID;
  record.gapsLeft = plan.gapsLeft;
  record.leftReachable = plan.leftReachable;
  record.landedAt = plan.landedAt;
  return record;
}

std::int64_t numbersIn(const std::vector<RefreshSpan>& spans) {
  std::int64_t n = 0;
  for (const auto& span : spans) n = N::add(n, N::count(span.lo, span.hi));
  return n;
}

}  // namespace

// Members are initialised in the order the class declares them. clock_ needs config_, and
// progress_ needs config_ and plan_, so both must stay declared ahead of them; startRecord() reads
// plan_ because the parameter has been moved from by then.
RefreshRun::RefreshRun(const HeaderRefresher& refresher, GroupRow group, RefreshPlan plan,
                       HeaderRefresher::Progress progress, CancelToken token)
    : db_(refresher.database()),
      pool_(refresher.pool()),
      config_(refresher.config()),
      activity_(refresher.activity()),
      clock_(config_.clockOrSystem()),
      group_(std::move(group)),
      plan_(std::move(plan)),
      progressOut_(std::move(progress)),
      token_(std::move(token)),
      progress_(startRecord(plan_), config_.headerEstimateWarmUp, config_.headerStallSeconds) {}

// Two early exits come before the board exists: a job that could not be resumed, whose phase
// setUp() has already set, and a plan without spans.
Task<HeaderProgress> RefreshRun::run() {
  if (!co_await setUp()) co_return progress_.record();
  if (spans_.empty()) co_return co_await nothingToFetch();

  std::optional<double> rate;
  try {
    rate = co_await library([server = pool_->server().id](Database& db) { return connectionRate(db, server); });
  } catch (...) {
    // A rate that cannot be read only means the first windows are sized without it.
  }
  const WindowSizer sizer(config_.overviewWindow, config_.headerWindowSeconds, rate);
  const std::int64_t windows = WindowBoard::windowsToCut(spans_, sizer.size);
  // One worker per window, up to the pool's connections and at least one: 3 windows with 20
  // connections give 3 workers, 50 windows give 20.
  workers_ = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(windows, pool_->maxConnections())));
  WindowBoard::Settings settings;
  settings.spans = spans_;
  settings.sizer = sizer;
  settings.rules = SchedulerRules::from(config_, workers_);
  settings.retryDelays = config_.retryDelays;
  settings.workers = workers_;
  settings.lookahead = config_.headerLookahead;
  settings.bufferBytes = config_.headerBufferBytes;
  settings.clock = clock_;
  board_ = std::make_shared<WindowBoard>(co_await asio::this_coro::executor, std::move(settings));
  if (activity_) activityJob_ = activity_->beginJob(group_.name, plan_.total);
  // Kept for end(), which compares it with a second mark to see whether downloads ran during the
  // refresh and distorted its rates.
  const auto mark = co_await pool_->downloadMark();
  downloadingAtStart_ = mark.active;
  downloadsBegunAtStart_ = mark.begun;

  std::exception_ptr error;
  HeaderProgress result;
  try {
    result = co_await withTaskGroup<void>(co_await asio::this_coro::executor, token_,
                                          [this](TaskGroup<void>& workers) -> Task<HeaderProgress> {
                                            workerTasks_ = &workers;
                                            // A coroutine cannot co_await inside a catch handler,
                                            // so the error is held here until the workers have
                                            // stopped, then thrown again. The other exception_ptr
                                            // variables in these functions serve the same purpose.
                                            std::exception_ptr ended;
                                            HeaderProgress last;
                                            try {
                                              last = co_await loop();
                                            } catch (...) {
                                              ended = std::current_exception();
                                            }
                                            // Every way out of the loop has stopped the workers;
                                            // this only guards against a fault.
                                            co_await stopWorkers();
                                            if (ended) std::rethrow_exception(ended);
                                            co_return last;
                                          });
  } catch (...) {
    error = std::current_exception();
  }
  // The entry is ended before the error goes on to the caller, so a failed loop does not leave it
  // open.
  if (activity_ && activityJob_) activity_->endJob(*activityJob_);
  if (error) std::rethrow_exception(error);
  co_return result;
}

// Leaves jobID_ set when this run has a job of its own, either just created or claimed, and fills
// spans_ with what is to be fetched. When it returns false both stay empty, and the record has
// already been handed out.
Task<bool> RefreshRun::setUp() {
  auto& record = progress_.record();
  const std::int64_t now = unixSeconds();
  const std::int64_t group = group_.id;
  if (!plan_.jobID) {
    // A job is created only if at least one span is to be recorded. A plan made up of other spans
    // runs without one, and each later step on the job is skipped through the empty jobID_.
    const bool recorded = std::any_of(plan_.spans.begin(), plan_.spans.end(), [](const RefreshSpan& s) { return s.record; });
    if (recorded) {
      jobID_ = co_await library([group, mode = plan_.mode, spans = plan_.spans, now](Database& db) {
        return createFetchJob(db, group, mode, spans, now);
      });
      record.jobID = jobID_;
    }
  } else {
    const std::int64_t id = *plan_.jobID;
    // Resumed only when no other living process holds the job's lease.
    const auto claim = co_await library([id, now](Database& db) { return claimFetchJobIfFree(db, id, now); });
    if (claim != FetchJobClaim::claimed) {
      if (claim == FetchJobClaim::heldElsewhere) {
        record.phase = HeaderProgress::Phase::failed(FetchWords::jobHeldElsewhere);
      } else {
        // The job is neither free nor held elsewhere, so its state is read for the reason it
        // ended, if one was noted.
        const auto status = co_await library([id](Database& db) { return fetchJobState(db, id); });
        record.phase = HeaderProgress::Phase::failed(status && status->reason
                                                         ? FetchWords::jobEndedBecause(*status->reason)
                                                         : std::string(FetchWords::jobEnded));
      }
      handOut();
      co_return false;
    }
    // Set only after the claim has succeeded, so the steps that write to the job through jobID_
    // cannot touch one that another process holds.
    jobID_ = id;
  }
  if (plan_.landedAt) {
    co_await library([group, at = *plan_.landedAt](Database& db) { db.setLanded(group, at); });
  }
  if (jobID_) {
    const auto job = co_await library([id = *jobID_](Database& db) { return fetchJob(db, id); });
    if (job) {
      record.jobTotal = job->total;
      // What the plan no longer asks for is done already: a job of 10000 numbers with 3000 left in
      // the plan starts at 7000. The floor of 0 holds when the plan's spans count more than the
      // job's total.
      record.jobDone = std::max<std::int64_t>(0, N::subtract(job->total, numbersIn(plan_.spans)));
    }
  }
  handOut();
  spans_ = newestFirst(plan_.spans);
  co_return true;
}

// Closes the run without end(), which reports from the board, and no board exists here. A resumed
// job with no spans left is marked done.
Task<HeaderProgress> RefreshRun::nothingToFetch() {
  const std::int64_t now = unixSeconds();
  co_await library([group = group_.id, now](Database& db) { db.setRefreshedAt(group, static_cast<double>(now)); });
  if (jobID_) {
    co_await library([id = *jobID_, now](Database& db) {
      setFetchJobState(db, id, FetchJobState::done, std::nullopt, now);
    });
  }
  progress_.finish();
  handOut();
  co_return progress_.record();
}

Task<HeaderProgress> RefreshRun::loop() {
  // One name for all workers of this run; the random part keeps two runs over the same group
  // apart.
  const std::string party = "headers " + query::decimal(group_.id) + " " + randomUUID();
  // The group's own cap goes before the general one. If the limit stays empty, loopHead() skips
  // the check.
  headerLimit_ = group_.headerCap ? group_.headerCap : config_.groupSegmentCap;
  WindowWorkerSetup setup{board_,          group_.name,        pool_,
                          activity_,       pool_->server().name, config_.readTimeout,
                          party,           config_.stopDrainSeconds, clock_,
                          config_.work ? config_.work : Executors::current().work()};
  for (int i = 0; i < workers_; ++i)
    workerTasks_->spawn([setup, i](CancelToken token) { return windowWorker(setup, i, token); });

  const auto start = now();
  started_ = start;
  nextReport_ = start;
  nextTick_ = start;
  // The earliest possible time makes the first loopHead() check the disk at once, before any
  // window is taken.
  nextDiskCheck_ = Clock::TimePoint::min();
  cycleStart_ = start;
  lastTouch_ = start;
  chunkSize_ = 2;
  std::exception_ptr readError;
  try {
    const auto fresh = co_await library([id = group_.id](Database& db) { return db.group(id); });
    // The library's present value is preferred to the copy the run was given, which serves only if
    // the group's row is gone.
    groupHigh_ = fresh ? fresh->high : group_.high;
  } catch (...) {
    readError = std::current_exception();
  }
  if (readError) {
    // Before any window is taken: the run ends with the error and none of the end steps.
    co_await stopWorkers();
    std::rethrow_exception(readError);
  }
  empty_ = std::make_unique<EmptyAnswers>(db_, board_, group_.id, groupHigh_, plan_.landedAt);

  std::exception_ptr caught;
  try {
    co_await waitForLibrary();
    co_await storeLoop();
  } catch (...) {
    caught = std::current_exception();
  }
  // A loop that ended without throwing may still have failed, so the board is asked whether
  // nothing could be fetched. The remaining empty answers are settled only while the phase is
  // still running, because a run stopped early by a limit, a low disk or an ended job has not gone
  // through all its windows.
  if (!caught) {
    caught = co_await board([](WindowBoard& b) { return b.nothingFetchedError(); });
    if (!caught && progress_.record().phase.kind == HeaderProgress::Phase::Kind::running && !token_.cancelled()) {
      try {
        co_await empty_->settleRest(progress_.record());
      } catch (...) {
        caught = std::current_exception();
      }
    }
  }
  if (caught) {
    // A full disk pauses the refresh instead of failing it.
    if (!isDiskFull(caught)) co_await errorEnd(caught);
    const auto space = volume();
    progress_.record().phase = HeaderProgress::Phase::diskLow(space ? space->free : 0);
  }
  co_return co_await end();
}

// Each pass of the outer loop handles one window, and the inner loop repeats until the board has
// one to give. The stop checks therefore run between windows, never in the middle of storing one.
Task<void> RefreshRun::storeLoop() {
  for (;;) {
    if (!co_await loopHead()) co_return;
    // Started after the checks, so that their database reads do not count as waiting for the
    // connection.
    cycleStart_ = now();
    lastTouch_ = cycleStart_;
    for (;;) {
      token_.throwIfCancelled();
      if (now() >= nextTick_) {
        nextTick_ = now() + kTickEvery;
        co_await board([](WindowBoard& b) { b.tick(); });
      }
      WindowBoard::Take take = co_await board([](WindowBoard& b) { return b.take(); });
      if (take.kind == WindowBoard::Take::Kind::done) co_return;
      if (take.kind == WindowBoard::Take::Kind::wait) {
        // Sleeps until the board changes or the earliest duty falls due. With a report due in 0.4
        // s and a tick in 0.9 s it wakes after 0.4 s at the latest. A run with a job also wakes to
        // renew its lease, which would otherwise run out during a long wait.
        std::optional<Clock::TimePoint> until = std::min(nextReport_, nextTick_);
        if (take.wake.until) until = std::min(*until, *take.wake.until);
        if (jobID_) until = std::min(*until, lastTouch_ + runDuration(config_.jobTouchSeconds));
        co_await waitForChange(take.wake.change, until, clock_, token_);
        if (now() >= nextReport_) {
          nextReport_ = now() + kReportEvery;
          co_await report();
          handOut();
        }
        if (jobID_ && secondsBetween(lastTouch_, now()) >= config_.jobTouchSeconds) {
          lastTouch_ = now();
          co_await touchJob();
        }
        continue;
      }
      const double waited = secondsBetween(cycleStart_, now());
      if (take.fetched) {
        co_await storeWindow(take, waited);
      } else {
        co_await holeWindow(take);
      }
      // Leaves the inner loop only; the next pass starts with the checks again.
      break;
    }
  }
}

// Checks the job first, then the header limit, then the disk; the first that fails sets the phase
// and skips the rest.
Task<bool> RefreshRun::loopHead() {
  auto& record = progress_.record();
  if (jobID_) {
    const auto status = co_await library([id = *jobID_](Database& db) { return fetchJobState(db, id); });
    // Other states, and a job whose row cannot be found, let the run go on.
    if (status && (status->state == FetchJobState::done || status->state == FetchJobState::cancelled)) {
      record.phase = HeaderProgress::Phase::failed(status->reason ? FetchWords::jobEndedBecause(*status->reason)
                                                                  : std::string(FetchWords::jobEnded));
      co_return false;
    }
  }
  if (headerLimit_) {
    const auto segments = co_await library([id = group_.id](Database& db) {
      return db.intValue("SELECT segments FROM groups WHERE id=?", {id});
    });
    // Reaching the limit exactly is enough to stop. As the count is read only between windows, the
    // last window stored may have carried it past the limit.
    if (segments >= *headerLimit_) {
      record.phase = HeaderProgress::Phase::capReached();
      co_return false;
    }
  }
  if (now() >= nextDiskCheck_) {
    nextDiskCheck_ = now() + runDuration(config_.diskCheckSeconds);
    // Where the free space cannot be determined the check is passed over and the run continues.
    if (const auto space = volume()) {
      record.freeBytes = space->free;
      if (isLow(*space)) {
        record.phase = HeaderProgress::Phase::diskLow(space->free);
        co_return false;
      }
    }
  }
  co_return true;
}

// Stores one window in chunks, settles what an empty answer means, then brings the job row, the
// record and the rates up to date in that order. The record must be complete before report() and
// handOut() use it.
Task<void> RefreshRun::storeWindow(const WindowBoard::Take& take, double waitSeconds) {
  auto& record = progress_.record();
  const RefreshSpan span = take.span;
  const FetchedWindow& fetched = *take.fetched;
  const std::int64_t numbers = N::count(span.lo, span.hi);
  // Dropped lines count as lines here, so a window whose lines were all dropped is not taken for
  // an empty answer.
  const std::int64_t lines = N::add(fetched.lines(), fetched.dropped);
  const std::int64_t group = group_.id;

  std::optional<EmptyAnswers::Verdict> verdict;
  std::int64_t asked = numbers;
  if (span.record) {
    empty_->taken(take.index, lines > 0);
    if (lines == 0) verdict = co_await empty_->decide(take.index, span, fetched.code);
    const bool known = co_await library([group, span](Database& db) { return db.isKnownEmpty(group, span.lo, span.hi); });
    // A range already known to be empty adds no asked numbers to the tally.
    if (known) asked = 0;
  }

  const auto storeStart = now();
  std::int64_t storedLines = 0;
  const std::size_t count = fetched.batches.size();
  // The lines the worker read, when it read every one of them.
  const std::vector<IngestLine>* read = fetched.read.get();
  // On a mismatch the positions in the read lines would drift from the batches they are cut by, so
  // the batches themselves are ingested instead.
  if (read != nullptr && static_cast<std::int64_t>(read->size()) != fetched.lines()) read = nullptr;
  std::size_t at = 0;
  std::size_t lineAt = 0;
  // Runs once even for a window without batches: k is 0 and last is true, so a recorded span still
  // gets its tally.
  do {
    const std::size_t k = std::min(static_cast<std::size_t>(std::max(chunkSize_, 1)), count - at);
    const bool last = at + k == count;
    // The window's range is recorded with its last chunk, so a window stored in several
    // transactions counts as fetched only once all of it is in.
    const bool partial = !(last && span.record && lines > 0);
    std::optional<WindowTally> tally;
    // Sent with the last chunk alone, so a window split into several is tallied once.
    if (last && span.record) tally = WindowTally{asked, lines, fetched.dropped, 0};
    const std::span<const LineBatch> chunk(fetched.batches.data() + at, k);
    std::size_t chunkLines = 0;
    for (const LineBatch& batch : chunk) chunkLines += batch.count();
    std::span<const IngestLine> chunkRead;
    if (read != nullptr) chunkRead = std::span(read->data() + lineAt, chunkLines);
    lineAt += chunkLines;
    const auto chunkStart = now();
    // The chunk is a view into batches owned by the caller's take, which stays alive until this
    // coroutine has finished.
    const IngestCounts counts = co_await library([group, chunk, chunkRead, span, partial, tally, read](Database& db) {
      LibraryIngest& ingest = LibraryIngest::of(db);
      if (read != nullptr) return ingest.ingestLines(group, chunkRead, span.lo, span.hi, partial, tally, span.record);
      return ingest.ingestBatch(group, chunk, span.lo, span.hi, partial, tally, span.record);
    });
    record.counts += counts;
    storedLines = N::add(storedLines, counts.lines);
    // Scales the batches just stored to the time wanted: 4 batches in 0.5 s give 0.25 / 0.5 * 4 =
    // 2 for the next chunk, 4 in 0.1 s give 10. The size carries over to later windows; an empty
    // chunk says nothing about speed and leaves it alone.
    if (k >= 1) {
      const double t = std::max(secondsBetween(chunkStart, now()), kShortestChunk);
      const double r = chunkSize_;
      const double next = r * kChunkSeconds / t * static_cast<double>(k) / std::max(r, 1.0);
      chunkSize_ = static_cast<int>(std::clamp(next, 1.0, static_cast<double>(kMostChunkBatches)));
    }
    at += k;
  } while (at < count);

  if (span.record) {
    // The verdict was reached before the window was stored but takes effect only now. The
    // neighbours are settled after every recorded window, with lines or without.
    if (verdict) co_await empty_->apply(*verdict, take.index, span, fetched.code, record);
    co_await empty_->settleNeighbours(take.index, record);
  } else {
    // Post dates of numbers asked again must not reach the next recorded range.
    co_await library([](Database& db) {
      IngestState& state = LibraryIngest::of(db).state();
      state.dateLo = IngestState::kNoDateLo;
      state.dateHi = IngestState::kNoDateHi;
    });
  }
  const double storeSeconds = secondsBetween(storeStart, now());
  if (span.record && jobID_) {
    // Besides adding to the counts this writes the time and the owner, so storing a window also
    // renews the lease.
    co_await library([id = *jobID_, numbers, lines](Database& db) {
      query::runWith(db.prepared("UPDATE fetch_jobs SET stored=stored+?, rows=rows+?, updated_at=?, owner=? WHERE id=?"),
                     {numbers, lines, unixSeconds(), fetchJobOwner(), id});
    });
  }
  record.scanned = N::add(record.scanned, numbers);
  record.rows = N::add(record.rows, lines);
  if (span.record) record.jobDone = N::add(record.jobDone, numbers);
  record.droppedLongLines = N::add(record.droppedLongLines, fetched.dropped);
  const auto delivered = co_await board([](WindowBoard& b) { return b.deliveredLines(); });
  progress_.storedWindow(elapsed(), waitSeconds, storeSeconds, storedLines, delivered);
  if (config_.windowStored) config_.windowStored(storedLines, waitSeconds, storeSeconds);
  // report() refreshes the unstored counts that shown() adds. Handing out first would add old ones
  // to totals that already include this window.
  co_await report();
  handOut();
  // Looked at only now, when the window is stored and counted in both the job and the record.
  token_.throwIfCancelled();
  co_await waitForLibrary();
}

// The numbers count as scanned, so progress can still reach its total. storedWindow() is not
// called, which keeps the time spent on a hole out of the rates and the waiting share.
Task<void> RefreshRun::holeWindow(const WindowBoard::Take& take) {
  // Nothing is written for a hole: its numbers stay uncovered and a later refresh asks them.
  auto& record = progress_.record();
  const std::int64_t numbers = N::count(take.span.lo, take.span.hi);
  record.scanned = N::add(record.scanned, numbers);
  if (take.span.record) record.jobDone = N::add(record.jobDone, numbers);
  co_await report();
  handOut();
  token_.throwIfCancelled();
  co_await waitForLibrary();
}

Task<void> RefreshRun::touchJob() {
  try {
    // The zeros leave both counts as they are; just the time and the owner change.
    co_await library([id = *jobID_](Database& db) {
      query::runWith(db.prepared("UPDATE fetch_jobs SET stored=stored+?, rows=rows+?, updated_at=?, owner=? WHERE id=?"),
                     {std::int64_t{0}, std::int64_t{0}, unixSeconds(), fetchJobOwner(), id});
    });
  } catch (...) {
    // A lease that cannot be renewed runs out by itself 60 seconds after the last touch.
  }
}

// Takes one snapshot of the board for the estimate, the unstored counts and the activity entry, so
// that the three agree.
Task<void> RefreshRun::report() {
  const BoardStats stats = co_await board([](WindowBoard& b) { return b.stats(); });
  progress_.report(elapsed(), stats);
  unstoredLines_ = stats.unstoredLines;
  unstoredNumbers_ = stats.unstoredNumbers;
  if (!activity_ || !activityJob_) co_return;
  const auto record = shown();
  std::optional<std::pair<double, double>> left;
  if (record.timeLeft) left = std::make_pair(record.timeLeft->low, record.timeLeft->high);
  std::optional<std::string> note = record.waitingNote;
  // A waiting note takes precedence over the one about estimating.
  if (!note && record.estimating) note = FetchWords::estimating;
  activity_->updateJob(*activityJob_, record.scanned, record.total, record.rows, left, note);
}

void RefreshRun::handOut() {
  if (progressOut_) progressOut_(shown());
}

HeaderProgress RefreshRun::shown() const {
  HeaderProgress record = progress_.record();
  record.scanned = N::add(record.scanned, unstoredNumbers_);
  // With 400 of 1000 stored and 700 unstored, 1100 is cut to 1000. If the stored count alone has
  // passed the total, as 1050 of 1000, it is shown uncut. A total of zero sets no bound.
  if (record.total > 0) record.scanned = std::min(record.scanned, std::max(record.total, progress_.record().scanned));
  record.rows = N::add(record.rows, unstoredLines_);
  return record;
}

double RefreshRun::elapsed() const { return secondsBetween(started_, now()); }

// A configured source of free space is asked first, even when no data directory is set; with
// neither there is no answer.
std::optional<DiskSpace> RefreshRun::volume() const {
  if (config_.freeSpace) return config_.freeSpace(config_.dataDirectory);
  if (config_.dataDirectory.empty()) return std::nullopt;
  return DiskSpace::of(config_.dataDirectory);
}

// Smaller disks keep a fixed reserve, large ones a fiftieth of their size: a large disk of 4000 GB
// is low below 80 GB.
bool RefreshRun::isLow(const DiskSpace& space) {
  if (space.total < DiskSpace::largeDisk) return space.free < DiskSpace::fixedReserve;
  return space.free < space.total / 50;
}

Task<void> RefreshRun::waitForLibrary() {
  Database::WaitNotice notice;
  if (activity_) {
    // Both callbacks hold the activity centre by shared pointer, not through this run.
    notice.post = [activity = activity_](const std::string& text) { activity->post(text); };
    notice.clear = [activity = activity_](const std::string& text) { activity->clearEvent(text); };
  }
  co_await db_->waitForLibrary(std::move(notice), token_);
}

// May be called again at no cost, since the pointer is cleared at the end; both closing paths and
// the guard in run() rely on that. The board is stopped before the tasks are cancelled, and the
// wait ensures that no worker is still running when the caller goes on.
Task<void> RefreshRun::stopWorkers() {
  if (!workerTasks_) co_return;
  co_await board([](WindowBoard& b) { b.stop(); });
  workerTasks_->cancelAll();
  try {
    co_await workerTasks_->waitAll();
  } catch (...) {
    // A worker failing while it is stopped changes nothing.
  }
  workerTasks_ = nullptr;
}

Task<HeaderProgress> RefreshRun::end() {
  co_await stopWorkers();
  // Must come before the unstored counts are cleared, because it fills them again; the other way
  // round the last hand-out would include lines that were never stored.
  co_await report();
  // A run that ends keeps only what it stored.
  unstoredLines_ = 0;
  unstoredNumbers_ = 0;
  auto& record = progress_.record();
  const std::int64_t now = unixSeconds();
  const std::int64_t group = group_.id;
  // A paused job can be taken up later, while the limit and a normal finish both mark it done. A
  // failed phase changes nothing here, as the job had already ended elsewhere. Only a normal
  // finish updates the group's refresh time.
  switch (record.phase.kind) {
    case HeaderProgress::Phase::Kind::diskLow:
      if (jobID_) {
        try {
          co_await library([id = *jobID_, free = record.phase.value, now](Database& db) {
            setFetchJobState(db, id, FetchJobState::pausedDisk, FetchWords::onlyBytesFree(free), now);
          });
        } catch (...) {
          // A disk this full may refuse the note too; the job then stays until its lease runs out.
        }
      }
      break;
    case HeaderProgress::Phase::Kind::capReached:
      if (jobID_) {
        co_await library([id = *jobID_, now](Database& db) {
          setFetchJobState(db, id, FetchJobState::done, std::string(FetchJobReasons::capReached), now);
        });
      }
      break;
    case HeaderProgress::Phase::Kind::running:
      co_await library([group, now](Database& db) { db.setRefreshedAt(group, static_cast<double>(now)); });
      if (jobID_) {
        co_await library([id = *jobID_, now](Database& db) {
          setFetchJobState(db, id, FetchJobState::done, std::nullopt, now);
        });
      }
      progress_.finish();
      break;
    default:
      break;
  }
  if (jobID_) {
    try {
      co_await library([group](Database& db) { pruneFetchJobs(db, group); });
    } catch (...) {
      // Tidying only: jobs left now are pruned after the next run.
    }
  }
  const double seconds = elapsed();
  const auto mark = co_await pool_->downloadMark();
  // The third test catches downloads that came and went in between: none active at either end, but
  // the number begun rose from 7 to 8.
  const bool interfered = downloadingAtStart_ || mark.active || mark.begun != downloadsBegunAtStart_;
  if (record.counts.lines > kRateLines && seconds > 0 && !interfered) {
    try {
      co_await library([lines = record.counts.lines, fetch = progress_.deliveredRate(),
                        store = progress_.storedRate()](Database& db) { noteFetchRates(db, lines, fetch, store); });
    } catch (...) {
      // The rates only guide later estimates; those noted before stand.
    }
  }
  // Noted even when downloads interfered or the run was short; it has its own minimum of timed
  // windows.
  co_await noteConnectionRate();
  db_->checkpointer().requestFold();
  handOut();
  co_return record;
}

Task<void> RefreshRun::noteConnectionRate() {
  const auto [windows, seconds, lines] = co_await board([](WindowBoard& b) {
    return std::make_tuple(b.timedWindows(), b.timedSeconds(), b.timedLines());
  });
  // At least three windows and one second are needed. With 3 windows, 30000 lines and 12 s the
  // rate noted is 2500 lines a second.
  if (windows <= 2 || seconds < 1) co_return;
  try {
    co_await library([server = pool_->server().id, rate = static_cast<double>(lines) / seconds](Database& db) {
      // The qualifier is needed because this member function hides the free function of the same
      // name.
      plimsa::noteConnectionRate(db, server, rate);
    });
  } catch (...) {
    // The rate only guides later windows; the one noted before stands.
  }
}

// Closes a run that failed or was cancelled, then throws the same error on to run(). The group's
// refresh time stays as it was, and nothing is handed out.
Task<void> RefreshRun::errorEnd(std::exception_ptr error) {
  co_await stopWorkers();
  // The token is tested too, since a cancelled run may surface as some other error. After a plain
  // failure the job is not released here and stays held until its lease runs out.
  if (jobID_ && (isCancelled(error) || token_.cancelled())) {
    // Given up at once, so that the job can be resumed without waiting for its lease.
    try {
      co_await library([id = *jobID_](Database& db) { releaseFetchJob(db, id); });
    } catch (...) {
      // A job not released frees itself when its lease runs out.
    }
  }
  co_await noteConnectionRate();
  db_->checkpointer().requestFold();
  std::rethrow_exception(error);
}

}  // namespace plimsa
