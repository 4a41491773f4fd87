/*
 * Carries out each removal as a chain of awaited steps in which a failure costs only that
 * download's counts. removeDownloads settles an interrupted combine once, then claims, removes and
 * releases the ids in turn and adds up their reports. removeOne reads rows through the database,
 * does the file work on the pool and deletes the rows last, so a return before that step leaves
 * the download listed.
 */
#include "core/queue/DownloadRemover.h"

#include <syslog.h>

#include <set>

#include "core/base/concurrency/Offload.h"
#include "core/db/Database.h"
#include "core/queue/DownloadStore.h"

namespace plimsa {

DownloadRemover::DownloadRemover(Database& db, std::shared_ptr<HeldDownloads> held, CombineRecovery& recovery,
                                 RemovalHooks hooks, TrashAction trash, std::shared_ptr<Clock> clock,
                                 asio::any_io_executor pool)
    : db_(db),
      held_(std::move(held)),
      recovery_(recovery),
      hooks_(std::move(hooks)),
      trash_(std::move(trash)),
      clock_(std::move(clock)),
      pool_(std::move(pool)) {}

Task<RemoveReport> DownloadRemover::removeDownloads(std::span<const std::int64_t> ids, RemoveFiles files) {
  // An interrupted combine is finished or undone before anything is removed.
  co_await recovery_.finish();
  RemoveReport total;
  std::set<std::int64_t> met;
  const std::vector<std::int64_t> order(ids.begin(), ids.end());
  for (const auto id : order) {
    // A repeated id is dropped here: for 4, 4, 9 the second insert of 4 reports false, so 4 is
    // claimed and counted once.
    if (!met.insert(id).second) continue;
    const std::int64_t one[] = {id};
    if (!held_->claim(one)) continue;
    RemoveReport report;
    try {
      report = co_await removeOne(id, files);
    } catch (const std::exception&) {
      report = {};
    }
    // Reached after a failure too, because the catch above stays inside the loop; otherwise the id
    // would stay claimed.
    held_->release(id);
    total += report;
  }
  co_return total;
}

Task<bool> DownloadRemover::waitForLetGo(std::int64_t id) {
  if (!hooks_.isFetching) co_return true;
  // The limit is tested only after the hook has answered that the download is still held, so even
  // a slow first answer of "let go" counts as success.
  const auto deadline = clock_->now() + kLetGoLimit;
  while (co_await hooks_.isFetching(id)) {
    if (clock_->now() >= deadline) co_return false;
    try {
      co_await clock_->sleepFor(kLetGoPoll);
    } catch (const Cancelled&) {
      // A cut-short pause does not end the wait; the limit does.
    }
  }
  co_return true;
}

Task<RemoveReport> DownloadRemover::removeOne(std::int64_t id, RemoveFiles files) {
  RemoveReport report;
  std::optional<DownloadRow> row;
  try {
    row = co_await db_.perform([id](Database& d) { return DownloadStore(d).downloadRow(id); });
  } catch (const std::exception&) {
    co_return report;
  }
  if (!row) co_return report;

  if (hooks_.stopPostProcessing) co_await hooks_.stopPostProcessing(id);
  if (hooks_.stopFetching) co_await hooks_.stopFetching(id);
  if (!co_await waitForLetGo(id)) {
    // Its part files may still be written: leave it listed and stopped rather than pull
    // files from under the writer.
    ::syslog(LOG_WARNING,
             "Veldrian: a download was still being fetched %lld seconds after it was stopped and was left in the list: "
             "download %lld",
             static_cast<long long>(kLetGoLimit.count()), static_cast<long long>(id));
    co_return report;
  }

  // The plan is read only now, after fetching has ended, so it includes final paths stored while
  // the wait was running.
  std::optional<DownloadRemovalPlan> plan;
  try {
    plan = co_await db_.perform([id](Database& d) { return DownloadStore(d).removalPlan(id); });
  } catch (const std::exception&) {
    co_return report;
  }
  if (!plan) co_return report;

  try {
    const auto counts = co_await Offload::run(
        [&](const Offload::CancelCheck&) { return trashDownloadFiles(*plan, files, trash_); }, {}, pool_);
    report.trashed = counts.trashed;
    report.notTrashed = counts.notTrashed;
  } catch (const std::exception&) {
    report.trashed = report.notTrashed = 0;
  }
  if (hooks_.forget) {
    try {
      co_await hooks_.forget(plan->files, plan->allPaths);
    } catch (const std::exception&) {
      // The names stay reserved until the next start; the rows still go.
    }
  }

  try {
    // deleteDownload issues several statements and opens no transaction itself; this one keeps a
    // failure from leaving half of the rows behind.
    co_await db_.perform([id](Database& d) { d.transaction([&] { DownloadStore(d).deleteDownload(id); }); });
    report.removed = 1;
  } catch (const std::exception&) {
    report.removed = 0;
  }
  if (wholeFilesGo(*plan, files)) {
    report.unpackedLeft = plan->unpackMore;
    report.sharedLeft = plan->shared;
  }
  co_return report;
}

}  // namespace plimsa
