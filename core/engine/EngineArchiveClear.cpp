// The engine's archive operations, fourth part: clearing old headers off an archive and
// bringing the library in line with it, the archive's totals in the group list, and where
// a group's archive lies.
//
// The archive is the reference for what clears removed: it keeps the sums of all clears,
// and the library takes in the difference to what it noted last. A clear whose library side
// was interrupted is completed by the next clear or the next fetch into the archive.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "core/archive/order/ArchiveTitleFile.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "core/archive/store/ArchiveLocation.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/concurrency/Offload.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/engine/Engine.h"
#include "core/engine/HeaderMove.h"
#include "core/engine/EngineArchiveWords.h"
#include "core/refresh/archive/RunningFolders.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

struct ArchiveTotals {
  std::int64_t sets = 0;
  std::int64_t files = 0;
  std::optional<std::int64_t> oldest;
  std::optional<std::int64_t> newest;
  std::int64_t completeSets = 0;
  std::int64_t par2Sets = 0;
  std::int64_t pictureSets = 0;
  std::int64_t segments = 0;
};

// The totals of an archive's list units and header rows.
ArchiveTotals totalsOf(ArchiveStore& store, const std::shared_ptr<ArchiveStore>& shared) {
  ArchiveTotals t;
  ArchiveStoreSource source(shared);
  for (const auto& unit : source.units()) {
    const auto& cells = unit.counts.cells;
    std::int64_t listed = 0;
    for (const auto cell : cells) listed += cell;
    t.sets += listed;
    t.completeSets += std::int64_t{cells[4]} + cells[5] + cells[6] + cells[7];
    t.par2Sets += std::int64_t{cells[2]} + cells[6];
    t.pictureSets += std::int64_t{cells[1]} + cells[5];
    if (listed > unit.counts.undated) {
      if (!t.oldest || unit.counts.dateMin < *t.oldest) t.oldest = unit.counts.dateMin;
      if (!t.newest || unit.counts.dateMax > *t.newest) t.newest = unit.counts.dateMax;
    }
  }
  t.files = t.sets;
  for (const auto& block : store.blocks()) t.segments += block.rows;
  t.segments += store.intValue("SELECT coalesce(sum(rows), 0) FROM staging");
  return t;
}

SQLValue optionalValue(const std::optional<std::int64_t>& value) {
  if (value) return SQLValue(*value);
  return SQLValue(SQLNull{});
}

// The library's group_stats and segment count of an archived group; inside the caller's
// transaction.
void saveArchiveTotals(Database& db, std::int64_t group, const ArchiveTotals& t) {
  query::runWith(db.prepared("INSERT INTO group_stats(group_id, sets, files, oldest_date, newest_date, exact, "
                             "complete_sets, par2_sets, picture_sets)\nVALUES(?, ?, ?, ?, ?, 1, ?, ?, ?)\n"
                             "ON CONFLICT(group_id) DO UPDATE SET sets=excluded.sets, files=excluded.files, "
                             "oldest_date=excluded.oldest_date,\n  newest_date=excluded.newest_date, exact=1, "
                             "complete_sets=excluded.complete_sets, par2_sets=excluded.par2_sets,\n  "
                             "picture_sets=excluded.picture_sets"),
                 {group, t.sets, t.files, optionalValue(t.oldest), optionalValue(t.newest), t.completeSets, t.par2Sets,
                  t.pictureSets});
  query::runWith(db.prepared("UPDATE groups SET segments=? WHERE id=?"), {t.segments, group});
}

}  // namespace

Task<std::optional<ArchiveClearReport>> Engine::clearArchive(std::int64_t group, std::int64_t olderThan,
                                                              CancelToken token, ArchiveWorkProgress progress) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  token.throwIfCancelled();
  co_await settleRemoval(group);
  std::unique_ptr<ArchiveStore> store = co_await openArchive(group, false);
  const std::string key = RunningFolders::keyOf(store->folder());
  if (!RunningFolders::shared().claim(key)) throw ArchiveError::busy(EngineArchiveWords::fetchStoring);
  RunningFolderClaim claim(key);
  tell(progress, 0.1);

  const auto start = std::chrono::steady_clock::now();
  // The archive's side is one transaction; once begun it is not stopped half-way.
  const auto [cleared, freed] = co_await Offload::run(
      [archive = store.get(), olderThan](const Offload::CancelCheck& cancelled) {
        if (cancelled()) throw Cancelled();
        auto amounts = archive->clearOlder(olderThan);
        const std::int64_t bytes = amounts ? archive->freeUnusedPacks() : 0;
        return std::pair{amounts, bytes};
      },
      token, executors_->offload());
  tell(progress, 0.6);
  co_await settleClearing(group, *store, {});
  tell(progress, 1);
  if (!cleared) co_return std::nullopt;
  co_return ArchiveClearReport{*cleared, freed,
                               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

Task<void> Engine::settleClearing(std::int64_t group, ArchiveStore& store, CancelToken token) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  const auto totals = co_await Offload::run(
      [archive = &store](const Offload::CancelCheck&) { return archive->clearTotals(); }, {}, executors_->offload());
  if (!totals) co_return;
  auto db = db_;
  co_await db->perform([group, totals = *totals](Database& d) { d.noteArchiveCleared(group, totals); });
  // Text posts below the mark go in batches, with the checkpointer let in between.
  auto activity = activity_;
  Database::WaitNotice notice{[activity](const std::string& text) { activity->post(text); },
                              [activity](const std::string& text) { activity->clearEvent(text); }};
  while (co_await db->perform([group, below = totals->below](Database& d) { return d.dropTextPosts(group, below); }) > 0) {
    co_await db->waitForLibrary(notice, token);
  }
}

Task<void> Engine::noteArchiveTotals(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  const auto row = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  if (!row || row->state != "ready") co_return;
  std::shared_ptr<ArchiveStore> store = co_await openArchive(group, true);
  const auto totals = co_await Offload::run(
      [store = std::move(store), registries = registries_](const Offload::CancelCheck&) {
        // A small archive gets the title file of its present rows now, as a list opened now
        // would, so that the titles the group list counts are the ones its list shows.
        const auto file = registries->titles.file(store->folder());
        if (!file || !ArchiveTitles::isFresh(*file, store->changeMark())) {
          ArchiveStoreSource source(store);
          registries->titles.buildNow(source, store->folder());
        }
        return totalsOf(*store, store);
      },
      {}, executors_->offload());
  co_await db->perform([group, totals](Database& d) { d.transaction([&] { saveArchiveTotals(d, group, totals); }); });
}

Task<std::optional<ArchiveStoredOn>> Engine::storedOn(std::int64_t group) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  const auto [copying, row] = co_await db->perform([group](Database& d) {
    const auto phase = HeaderMove::metaValue(d, group);
    return std::pair{phase == "copy", d.archiveGroup(group)};
  });
  if (copying || !row) co_return std::nullopt;
  co_return co_await Offload::run(
      [row = *row](const Offload::CancelCheck&) -> std::optional<ArchiveStoredOn> {
        const auto location = ArchiveLocation::resolve(row);
        if (location.kind != ArchiveLocation::Kind::ready) return std::nullopt;
        ArchiveStoredOn on;
        try {
          on.volume = ArchivePlace::check(location.folder).volumeName;
        } catch (const ArchivePlace::Refusal&) {
          on.volume = location.folder.filename().string();
        }
        on.bytes = folderAllocatedSize(location.folder);
        return on;
      },
      {}, executors_->offload());
}

std::int64_t Engine::folderAllocatedSize(const fs::path& folder) {
  std::int64_t bytes = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    struct stat info{};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode)) bytes += static_cast<std::int64_t>(info.st_blocks) * 512;
  }
  return bytes;
}

}  // namespace plimsa
