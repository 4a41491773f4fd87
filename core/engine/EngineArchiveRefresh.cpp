// The archive side of a header refresh: whether a group's refresh stores into its header
// archive, the refresh into the archive (place the archive, make or take the plan, run one
// archive fetch over the plan's ranges, relay its reports, note the archive's totals in
// the library) and the numbers a ready archive holds, which the refresh planner leaves out.
//
// Placing, opening and fetching into a group's archive and noting its totals are the
// engine's archive operations; the refresh uses the small forms of them below.
#include <chrono>
#include <filesystem>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/base/Clock.h"
#include "core/archive/order/ArchiveSorts.h"
#include "core/archive/order/ArchiveTitles.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/archive/store/LibraryArchiveSink.h"
#include "core/base/Error.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/PlimsaError.h"
#include "core/base/concurrency/RunOn.h"
#include "core/db/Database.h"
#include "core/engine/ArchiveRefreshRelay.h"
#include "core/engine/Engine.h"
#include "core/engine/RefreshRules.h"
#include "core/net/door/DoorError.h"
#include "core/platform/DiskFull.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "core/refresh/library/HeaderRefresher.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;
namespace fs = std::filesystem;

constexpr const char* kNotArchived = "This group's headers are not stored as an archive.";
constexpr double kReportEvery = 0.5;
constexpr auto kRelayPace = std::chrono::milliseconds(250);

Clock::Duration seconds(double s) {
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(s));
}

// The group's archive, when its row is ready.
Task<std::unique_ptr<ArchiveStore>> openStore(std::shared_ptr<Database> db, std::int64_t group, bool readOnly) {
  const auto row = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  if (!row || row->state != "ready") throw PlimsaError::invalid(kNotArchived);
  co_return std::make_unique<ArchiveStore>(Engine::readyArchiveFolder(*row), row->libraryID, group, readOnly);
}

// What one fetch task leaves for the relay: the reports, the end, and the archive's folder
// and library id (set before the end is settled).
struct FetchRun {
  LatestReport latest;
  OneShot<ArchiveFetchReport> result;
  fs::path folder;
  std::string libraryID;
};

// A note of the archive's totals in the library, made beside the relay so that the relay
// sees the fetch's end while the library is busy; `next` is when the next may begin.
struct TotalsNote {
  OneShot<void> done;
  Clock::TimePoint next;
};

// One archive fetch over the group's archive, its reports into `run->latest` every half
// second. Cancelling `token` ends the fetch at once: the windows in flight are given up
// with their connections (a slow server would otherwise hold a stop for as long as its
// slowest window takes), and what has landed stays in the archive for the next run. The
// archive is closed before the end is settled, so that a fetch of the group taken up at
// once finds it free.
Task<void> fetchTask(std::shared_ptr<FetchRun> run, std::shared_ptr<Database> db, std::shared_ptr<ConnectionPool> pool,
                     std::shared_ptr<Clock> clock, asio::any_io_executor executor, std::int64_t group, std::string name,
                     ArchiveFetchOptions options, FreeSpaceSource freeSpace, CancelToken token) {
  try {
    auto store = co_await openStore(db, group, false);
    const fs::path folder = store->folder();
    const std::string libraryID = store->meta().libraryID;
    if (!options.freeSpace) options.freeSpace = probeOf(std::move(freeSpace), folder);
    const auto row = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
    if (row && row->keepMessageIDDays && !options.dropIDsBefore)
      options.dropIDsBefore = unixSeconds() - *row->keepMessageIDDays * kSecondsPerDay;
    auto sink = std::make_shared<LibraryArchiveSink>(db, group, LibraryArchiveSink::kTextCap);
    auto fetch = ArchiveFetch::make(pool, name, std::move(store), std::move(options), sink, clock, executor);

    // The reports, every half second until the fetch has ended.
    CancelSource pollStop;
    OneShot<void> pollEnded;
    asio::co_spawn(
        executor,
        [run, fetch, clock, stop = pollStop.token()]() -> Task<void> {
          for (;;) {
            co_await clock->sleepFor(seconds(kReportEvery), stop);
            run->latest.put(co_await fetch->progress());
          }
        },
        [pollEnded](std::exception_ptr) { pollEnded.settle(); });
    std::exception_ptr failure;
    ArchiveFetchReport report;
    try {
      report = co_await fetch->run(token);
    } catch (...) {
      failure = std::current_exception();
    }
    pollStop.cancel();
    co_await pollEnded.wait();
    const OneShot<void> closed = fetch->closed();
    fetch.reset();
    co_await closed.wait();
    if (failure) std::rethrow_exception(failure);
    run->folder = folder;
    run->libraryID = libraryID;
    run->result.settle(std::move(report));
  } catch (...) {
    run->result.fail(std::current_exception());
  }
  run->latest.finish();
}

// What the library keeps of an ended run: the group's numbers, its refresh time when the
// run finished, and the archive's sort orders and titles made ready for its lists. The
// headers are in the archive whatever happens here: a failure is reported, and the numbers
// are noted again by the group's next fetch.
Task<void> noteRun(std::shared_ptr<Database> db, std::shared_ptr<ArchiveRegistries> prepareOrders, std::int64_t group,
                   ArchiveFetchReport report, fs::path folder, std::string libraryID) {
  try {
    if (report.high >= 1) {
      co_await db->perform([group, low = report.low, high = report.high](Database& d) {
        Statement& s = d.prepared("UPDATE groups SET low=?, high=?, count_est=? WHERE id=?");
        s.bind({SQLValue(low), SQLValue(high), SQLValue(high - low + 1), SQLValue(group)});
        s.run();
      });
    }
    if (report.outcome.kind == ArchiveFetchOutcome::Kind::finished) {
      co_await db->perform([group, now = unixSeconds()](Database& d) { d.setRefreshedAt(group, static_cast<double>(now)); });
    }
  } catch (...) {
    reportDetachedFailure(std::current_exception());
  }
  if (prepareOrders) {
    prepareOrders->sorts.prepare(folder, libraryID, group, ArchiveSortOrders::byDefault);
    prepareOrders->titles.prepare(folder, libraryID, group);
  }
}

using RefreshRules::recordNumbers;

}  // namespace

Task<bool> Engine::fetchesIntoArchive(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  const auto row = co_await db_->perform([group](Database& d) { return d.archiveGroup(group); });
  co_return row ? true : config_.headersInArchives;
}

Task<std::optional<std::vector<ArticleRange>>> Engine::archiveCoveredRanges(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  const auto row = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  if (!row || row->state != "ready") co_return std::nullopt;
  auto store = co_await openArchive(group, true);
  // The index's queries and the close (a checkpoint to disk) stay off the caller's thread.
  co_return co_await Offload::run(
      [store = std::move(store)](const Offload::CancelCheck&) {
        std::vector<ArticleRange> ranges;
        for (const auto& range : store->covered(true)) ranges.push_back({range.lo, range.hi});
        if (const auto below = store->clearedBelow(); below && *below > 0) ranges.push_back({0, *below - 1});
        return std::optional<std::vector<ArticleRange>>(std::move(ranges));
      },
      {}, executors_->offload());
}

Task<HeaderProgress> Engine::fetchHeadersIntoArchive(std::int64_t group, std::optional<RefreshMode> mode,
                                                     std::optional<RefreshPlan> plan, HeaderProgressFn progress,
                                                     CancelToken token) {
  const auto self = holdUntilAnswered();
  if (!progress) progress = [](const HeaderProgress&) {};
  if (closed_.load()) {
    HeaderProgress ended;
    ended.phase = HeaderProgress::Phase::cancelled();
    progress(ended);
    co_return ended;
  }
  if (!onOwnThread()) {
    // The relay's timer runs on the engine's own threads: on the caller's executor it would
    // leave its descriptors with it.
    co_return co_await runOn(executors_->work(), [self, group, mode, plan = std::move(plan), progress, token] {
      return self->fetchHeadersIntoArchive(group, mode, plan, progress, token);
    });
  }
  auto db = db_;
  const auto orders = config_.prepareArchiveOrders ? registries_ : nullptr;
  HeaderProgress p;
  std::exception_ptr failure;
  std::shared_ptr<FetchRun> run;
  std::optional<ArchiveFetchReport> report;
  std::shared_ptr<TotalsNote> noting;
  try {
    co_await settleRemoval(group);
    // Headers the library still holds for the group go into its archive before any more come.
    co_await ensureMoved(group, token);
    // The group's name goes into commands to the server: one that would break them is
    // refused before anything is placed or asked.
    const auto row = co_await db->perform([group](Database& d) { return d.group(group); });
    const std::string name = row ? row->name : std::string();
    checkGroupName(name);
    co_await useArchive(group);
    if (!plan) {
      const HeaderRefresher planner(db, pool_, RefreshRules::settings(config_, executors_->work()), activity_,
                                    [self](std::int64_t g) { return self->archiveCoveredRanges(g); });
      plan = co_await planner.plan(group, mode.value_or(RefreshMode::update()), token);
    }
    p.total = recordNumbers(*plan);
    p.leftForLater = plan->leftForLater;
    p.gapsLeft = plan->gapsLeft;
    p.leftReachable = plan->leftReachable;
    p.landedAt = plan->landedAt;
    if (plan->landedAt) co_await db->perform([group, at = *plan->landedAt](Database& d) { d.setLanded(group, at); });
    progress(p);

    std::vector<ArchiveStore::Range> ranges;
    for (const auto& span : plan->spans)
      if (span.record && span.hi >= span.lo) ranges.push_back({span.lo, span.hi});
    if (ranges.empty()) {
      co_await db->perform([group, now = unixSeconds()](Database& d) { d.setRefreshedAt(group, static_cast<double>(now)); });
      co_await noteArchiveTotals(group);
      p.phase = Phase::finished();
      progress(p);
      co_return p;
    }

    auto options = RefreshRules::archiveOptions(pool_->maxConnections(), config_.retryDelays, std::move(ranges));
    const std::int64_t job = activity_->beginJob(name, plan->total);
    run = std::make_shared<FetchRun>();
    asio::co_spawn(executors_->work(),
                   fetchTask(run, db, pool_, config_.clock, executors_->landing(), group, name, std::move(options),
                             config_.freeSpace, token),
                   asio::detached);

    // The relay: the newest report every quarter second, with a totals note now and then
    // while rows arrive, until the fetch has ended.
    const HeaderProgress base = p;
    std::int64_t lastRows = 0;
    auto nextNote = config_.clock->now();
    while (!run->latest.done()) {
      // Not cut short by a cancel: that ends the fetch, and its end is what the relay waits
      // for.
      co_await config_.clock->sleepFor(kRelayPace);
      const auto taken = run->latest.take();
      if (!taken) continue;
      p = progressFromReport(*taken, base);
      if (noting && noting->done.settled()) {
        nextNote = noting->next;
        noting.reset();
      }
      if (!noting && p.rows != lastRows && config_.clock->now() >= nextNote) {
        lastRows = p.rows;
        noting = std::make_shared<TotalsNote>();
        asio::co_spawn(
            executors_->work(),
            [self, group, noting, clock = config_.clock]() -> Task<void> {
              const auto started = clock->now();
              try {
                co_await self->noteArchiveTotals(group);
              } catch (...) {
                // Totals are noted again with the next rows and at the end of the run.
              }
              noting->next = nextTotalsNote(started, clock->now());
              noting->done.settle();
            },
            asio::detached);
      }
      std::optional<std::pair<double, double>> left;
      if (p.timeLeft) left = std::pair{p.timeLeft->low, p.timeLeft->high};
      activity_->updateJob(job, p.scanned, p.total, p.rows, left, p.waitingNote);
      progress(p);
    }
    try {
      report = co_await run->result.wait();
    } catch (...) {
      failure = std::current_exception();
    }
    activity_->endJob(job);
    if (report) {
      p = progressFromReport(*report, base);
      switch (report->outcome.kind) {
        case ArchiveFetchOutcome::Kind::finished:
          p.phase = Phase::finished();
          break;
        case ArchiveFetchOutcome::Kind::stopped:
          p.phase = Phase::cancelled();
          break;
        case ArchiveFetchOutcome::Kind::pausedDisk: {
          const auto space = config_.spaceOf(config_.dataDirectory);
          p.phase = Phase::diskLow(space ? space->free : 0);
          break;
        }
        case ArchiveFetchOutcome::Kind::pausedServer:
          p.phase = Phase::failed(report->outcome.words);
          break;
      }
      if (token.cancelled()) p.phase = Phase::cancelled();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (isCancelled(failure) || token.cancelled()) {
      p.phase = Phase::cancelled();
    } else if (isDiskFull(failure)) {
      const auto space = config_.spaceOf(config_.dataDirectory);
      p.phase = Phase::diskLow(space ? space->free : 0);
    } else {
      p.phase = Phase::failed(message(failure));
      try {
        std::rethrow_exception(failure);
      } catch (const DoorError& e) {
        if (e.kind() == DoorError::Kind::noSuchGroup) p.noSuchGroup = true;
      } catch (...) {
        // Any other failure is told by its phase alone.
      }
    }
  }
  // The run has ended, and says so before the library notes it: that may wait behind the
  // library's other work, and a stop waits for the run's end only.
  progress(p);
  if (noting) co_await noting->done.wait();
  if (report) co_await noteRun(db, orders, group, *report, run->folder, run->libraryID);
  try {
    co_await noteArchiveTotals(group);
  } catch (...) {
    // The totals are noted again with the next run; the run's outcome stands.
  }
  // What the fetch kept to go fast and what it freed go back to the system, as at the end of
  // a refresh into the library.
  co_await giveBackIdleMemory();
  co_return p;
}

}  // namespace plimsa
