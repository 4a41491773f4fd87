// The engine's archive operations, second part: fetching a group's headers into its
// archive, the list-window operations over archived groups, go to date and coverage.
#include <asio/co_spawn.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/base/Clock.h"
#include "core/archive/order/ArchiveSorts.h"
#include "core/archive/order/ArchiveTitles.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/archive/store/LibraryArchiveSink.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/engine/Engine.h"
#include "core/engine/HeaderMove.h"
#include "core/lists/ArchiveBand.h"
#include "core/lists/ReadStore.h"
#include "core/net/door/DoorError.h"
#include "core/refresh/ArticleProbes.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

constexpr double kShortestPeriod = 0.05;
constexpr double kGoToDatePeriod = 30;

// high - low + 1 of numbers a server told; held within 64 bits.
std::int64_t countBetween(std::int64_t low, std::int64_t high) {
  const __int128 count = static_cast<__int128>(high) - low + 1;
  return static_cast<std::int64_t>(
      std::clamp<__int128>(count, 0, static_cast<__int128>(std::numeric_limits<std::int64_t>::max())));
}

bool isProtocolError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DoorError& e) {
    return e.kind() == DoorError::Kind::protocolError;
  } catch (...) {
    // Any other failure is not a protocol error.
    return false;
  }
}

// Lands the window at a date in what its list holds: recentred on the position, with the
// position relative to the returned band's start. A date that lands nowhere leaves the
// landing as it was.
Task<ArchiveLanding> landInList(ReadStore& reader, ArchiveLanding landing, std::int64_t date) {
  const auto position = co_await reader.inspect([view = landing.handle.id, date](ReadStore& store) {
    ArchiveBand& band = store.bandOf(view);
    return band.list ? band.list->land(date).position : std::nullopt;
  });
  if (!position) co_return landing;
  landing.handle = co_await reader.rebaseWindow(landing.handle, *position);
  landing.position = *position;
  landing.row = *position - (landing.handle.band ? landing.handle.band->start : 0);
  co_return landing;
}

}  // namespace

Task<ArchiveFetchReport> Engine::fetchArchive(std::int64_t group, ArchiveFetchOptions options, double every,
                                              ArchiveFetchProgress progress, CancelToken token) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  const auto row = co_await db->perform([group](Database& d) { return d.group(group); });
  if (!row) throw PlimsaError::notFound("group " + query::decimal(group));
  co_await settleRemoval(group);
  std::unique_ptr<ArchiveStore> store = co_await openArchive(group, false);
  co_await settleClearing(group, *store, token);

  const fs::path folder = store->folder();
  const std::string archiveLibrary = store->meta().libraryID;
  if (!options.freeSpace) options.freeSpace = probeOf(config_.freeSpace, folder);
  const auto placed = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  if (placed && placed->keepMessageIDDays && !options.dropIDsBefore) {
    options.dropIDsBefore = unixSeconds() - *placed->keepMessageIDDays * kSecondsPerDay;
  }

  auto fetch = ArchiveFetch::make(pool_, row->name, std::move(store), std::move(options),
                                  std::make_shared<LibraryArchiveSink>(db, group, LibraryArchiveSink::kTextCap), config_.clock,
                                  executors_->landing());

  // The reports go out from a task of their own, one period apart; it is ended and awaited
  // before this call returns, so none arrives after it.
  CancelSource ticking;
  OneShot<void> ticked;
  const auto period = std::chrono::duration_cast<Clock::Duration>(
      std::chrono::duration<double>(std::max(std::isfinite(every) ? every : kShortestPeriod, kShortestPeriod)));
  asio::co_spawn(
      executors_->work(),
      [fetch, progress = std::move(progress), clock = config_.clock, period,
       stop = ticking.token()]() -> Task<void> {
        try {
          while (!stop.cancelled()) {
            co_await clock->sleepFor(period, stop);
            if (stop.cancelled()) break;
            const auto report = co_await fetch->progress();
            if (stop.cancelled()) break;
            if (progress) progress(report);
          }
        } catch (const Cancelled&) {
        }
      },
      [ticked](std::exception_ptr error) {
        if (error) reportDetachedFailure(error);
        ticked.settle();
      });

  // The caller's cancellation only asks the fetch to stop; the fetch then ends its run. The
  // engine's shut-down ends it at once, windows in flight and all.
  auto stopping = token.onCancel([fetch] { fetch->stop(); });
  std::optional<ArchiveFetchReport> report;
  std::exception_ptr failure;
  try {
    report = co_await fetch->run(life_.token());
  } catch (...) {
    failure = std::current_exception();
  }
  stopping.reset();
  ticking.cancel();
  co_await ticked.wait();
  // The archive closes with the fetch: the sort and title builders wait for its writer, and
  // what is measured of the archive from here on is its closed files.
  const OneShot<void> closed = fetch->closed();
  fetch.reset();
  co_await closed.wait();
  co_await giveBackIdleMemory();
  if (failure) std::rethrow_exception(failure);

  const std::int64_t finishedAt = unixSeconds();
  if (report->high >= 1) {
    co_await db->perform([group, low = report->low, high = report->high](Database& d) {
      query::runWith(d.prepared("UPDATE groups SET low=?, high=?, count_est=? WHERE id=?"),
                     {low, high, countBetween(low, high), group});
    });
  }
  if (report->outcome.kind == ArchiveFetchOutcome::Kind::finished) {
    co_await db->perform([group, finishedAt](Database& d) {
      query::runWith(d.prepared("UPDATE groups SET refreshed_at=? WHERE id=?"), {finishedAt, group});
    });
  }
  if (config_.prepareArchiveOrders) {
    registries_->sorts.prepare(folder, archiveLibrary, group, ArchiveSortOrders::byDefault);
    registries_->titles.prepare(folder, archiveLibrary, group);
  }
  co_return *report;
}

// ---- List windows

Task<std::optional<ListBand>> Engine::bandInfo(RowWindowHandle handle) {
  const auto self = holdUntilAnswered();
  if (closed_.load()) co_return std::nullopt;
  auto db = db_;
  try {
    co_return co_await db->reader().bandInfo(handle);
  } catch (...) {
    // A band that cannot be read is not known yet.
    co_return std::nullopt;
  }
}

Task<RowWindowHandle> Engine::rebaseWindow(RowWindowHandle handle, std::int64_t around) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().rebaseWindow(handle, around);
}

Task<RowWindowHandle> Engine::moveWindow(RowWindowHandle handle, std::int64_t toStart) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().moveWindow(handle, toStart);
}

Task<std::map<std::int64_t, std::int64_t>> Engine::listPositions(RowWindowHandle handle, std::vector<std::int64_t> sets) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().listPositions(handle, std::move(sets));
}

Task<std::vector<std::int64_t>> Engine::listIDs(RowWindowHandle handle, IndexSet rows) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().listIDs(handle, std::move(rows));
}

Task<std::optional<std::int64_t>> Engine::listPosition(RowWindowHandle handle, std::optional<std::int64_t> date) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  co_return co_await db->reader().inspect([view = handle.id, date](ReadStore& store) -> std::optional<std::int64_t> {
    ArchiveBand& band = store.bandOf(view);
    if (!date || !band.list) return std::nullopt;
    return band.list->land(*date).position;
  });
}

// ---- Go to date

Task<ArchiveLanding> Engine::goToDate(RowWindowHandle handle, std::int64_t group, std::int64_t date, bool askServer,
                                      CancelToken token) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  const auto row = co_await db->perform([group](Database& d) { return d.group(group); });
  std::unique_ptr<ArchiveStore> store = co_await openArchive(group, true);
  // Read and closed on the pool: closing checkpoints its journal to disk.
  const auto cleared = co_await Offload::run(
      [archive = std::move(store)](const Offload::CancelCheck&) { return archive->clearedBelow(); }, {},
      executors_->offload());
  const std::int64_t low = std::max<std::int64_t>(row ? row->low : 0, cleared.value_or(0));
  const std::int64_t high = row ? row->high : 0;

  ReadStore& reader = db->reader();
  const bool lookForGap = row && high >= low && high >= 1;
  const auto gap = co_await reader.inspect(
      [view = handle.id, date, low, high, lookForGap](ReadStore& s) -> std::optional<ArchiveStore::Range> {
        ArchiveBand& band = s.bandOf(view);
        if (!lookForGap || !band.list) return std::nullopt;
        return band.list->unfetched(date, low, high);
      });

  ArchiveLanding landing;
  landing.handle = handle;
  if (!askServer || !gap) co_return co_await landInList(reader, std::move(landing), date);

  // Which article number the server has at the date; a garbled answer is asked once more.
  std::int64_t first = 0;
  auto pool = pool_;
  for (int attempt = 0;; ++attempt) {
    auto client = co_await pool->acquire(std::nullopt, ConnectionPool::Priority::normal, false, std::nullopt, token);
    std::exception_ptr failure;
    try {
      co_await client->group(row->name, token);
      ArticleProbes probes(client, token);
      first = co_await probes.firstNumber(date, gap->lo, gap->hi);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await pool->release(client);
    if (!failure) break;
    if (attempt == 0 && isProtocolError(failure)) continue;
    std::rethrow_exception(failure);
  }

  // Every post the probe saw was older than the date: the server holds nothing at it inside
  // the gap, so the landing is made in what the archive holds.
  if (first > gap->hi) co_return co_await landInList(reader, std::move(landing), date);
  const std::int64_t count = std::max<std::int64_t>(config_.goToDateCount, 1);
  const std::int64_t last = first > std::numeric_limits<std::int64_t>::max() - (count - 1)
                                ? gap->hi
                                : std::min(first + (count - 1), gap->hi);
  ArchiveFetchOptions options;
  options.only = std::vector<ArchiveStore::Range>{{first, last}};
  options.update = false;
  const auto report = co_await fetchArchive(group, std::move(options), kGoToDatePeriod, {}, token);
  landing.askedServer = true;
  landing.fetchedRows = report.received;
  landing.handle = co_await reader.refreshBand(handle);
  co_return co_await landInList(reader, std::move(landing), date);
}

// ---- Coverage

Task<ArchiveCoverage> Engine::archiveCoverage(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  const auto [row, moveCopying] = co_await db->perform([group](Database& d) {
    const auto phase = HeaderMove::metaValue(d, group);
    return std::pair{d.group(group), phase == "copy"};
  });
  const std::int64_t low = row ? row->low : 0;
  const std::int64_t high = row ? row->high : 0;
  if (moveCopying) {
    ArchiveCoverage coverage;
    coverage.low = low;
    coverage.high = high;
    co_return coverage;
  }
  std::shared_ptr<ArchiveStore> store = co_await openArchive(group, true);
  co_return co_await Offload::run(
      [store = std::move(store), low, high](const Offload::CancelCheck&) {
        std::vector<ArchiveCoverage::Block> blocks;
        for (const auto& block : store->blocks()) blocks.push_back({block.id, block.expired});
        std::vector<ClosedRange> covered;
        for (const auto& range : store->covered(false)) covered.push_back({range.lo, range.hi});
        const auto cleared = store->clearedBelow();
        const std::int64_t holes = store->intValue("SELECT coalesce(sum(hi - lo + 1), 0) FROM holes");
        return ArchiveCoverage::compute(low, high, blocks, covered, cleared, holes);
      },
      {}, executors_->offload());
}

}  // namespace plimsa
