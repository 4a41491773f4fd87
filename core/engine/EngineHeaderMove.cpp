// Moving the headers a library still holds for some groups into the groups' archives.
//
// A group's move has two halves divided by one library transaction. Up to it the library's
// headers are untouched: they are copied into a spool file beside the archive, stored into
// the archive window by window, and the marks users hang on sets are carried over; a
// restart redoes whatever of that is left (the spool keeps the copy's progress, the archive
// its coverage). After it only the library's rows wait for the header removal. The phase
// between is kept in the library's meta table.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <set>

#include "core/base/Clock.h"
#include "core/archive/format/ArchiveError.h"
#include "core/archive/read/ArchiveMaterializer.h"
#include "core/archive/read/ArchivePostReader.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/Error.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/engine/Engine.h"
#include "core/engine/EngineArchiveWords.h"
#include "core/engine/GroupMove.h"
#include "core/engine/HeaderMove.h"
#include "core/engine/LibraryLines.h"
#include "core/engine/MoveMarks.h"
#include "core/engine/MoveSpool.h"
#include "core/engine/MoveWindows.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "core/refresh/archive/RunningFolders.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMovePrefix = "headers_move.";
// Stored rows read back around the windows a resumed move still stores.
constexpr std::int64_t kRecallRows = 400000;

// Groups with library headers and no store, and groups with a move under way (by their
// phase key), ascending and once each.
std::vector<std::int64_t> groupsWithHeadersToMove(Database& db) {
  std::set<std::int64_t> groups;
  {
    Statement& s = db.prepared(
        "SELECT id FROM groups g WHERE store IS NULL AND (EXISTS (SELECT 1 FROM files f WHERE f.group_id = g.id)\n"
        "  OR EXISTS (SELECT 1 FROM fetched_ranges r WHERE r.group_id = g.id))");
    while (s.step()) groups.insert(s.columnInt(0));
    s.reset();
  }
  Statement& keys = db.prepared("SELECT key FROM meta WHERE key LIKE 'headers_move.%'");
  while (keys.step()) {
    const std::string key = keys.columnText(0);
    if (key.size() <= kMovePrefix.size()) continue;
    if (const auto id = query::parseDecimal(std::string_view(key).substr(kMovePrefix.size()))) groups.insert(*id);
  }
  keys.reset();
  return {groups.begin(), groups.end()};
}

std::string groupName(Database& db, std::int64_t group) {
  const auto row = db.group(group);
  return row ? row->name : std::string();
}

// Waits for the task, cancelling it when the caller is cancelled; its error is the caller's.
Task<void> awaitMove(OneShot<void> ended, CancelSource cancel, CancelToken token) {
  auto link = token.onCancel([cancel] { cancel.cancel(); });
  co_await ended.wait();
}

// What the library side of a group's move starts from.
struct MoveFacts {
  std::optional<GroupRow> row;
  std::vector<ArticleSpan> fetched;  // ordered by lo
};

}  // namespace

// ---- The driver

Task<std::vector<std::int64_t>> Engine::listGroupsToMove() {
  auto db = db_;
  co_return co_await db->perform([](Database& d) { return groupsWithHeadersToMove(d); });
}

Task<std::vector<std::int64_t>> Engine::groupsToMove() {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  if (!config_.headersInArchives) co_return std::vector<std::int64_t>{};
  co_return co_await listGroupsToMove();
}

std::optional<Engine::MoveTask> Engine::chainMove(std::int64_t group, GroupMoveProgress progress,
                                                   std::optional<std::int64_t> stops) {
  MoveTask task{OneShot<void>{}, linkedSource({})};
  std::optional<MoveTask> previous;
  {
    std::lock_guard lock(moves_->lock);
    if (stops && *stops != moves_->stops) return std::nullopt;
    auto& tasks = moves_->tasks;
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(), [](const MoveTask& t) { return t.ended.settled(); }),
                tasks.end());
    if (!tasks.empty()) previous = tasks.back();
    tasks.push_back(task);
  }
  detach([self = shared_from_this(), previous, task, group, progress = std::move(progress)]() -> Task<void> {
    if (previous) {
      try {
        co_await previous->ended.wait();
      } catch (...) {
        // How the move before ended is its starter's concern.
      }
    }
    std::exception_ptr failure;
    try {
      task.cancel.token().throwIfCancelled();
      co_await self->moveGroup(group, progress, task.cancel.token());
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      task.ended.fail(failure);
    } else {
      task.ended.settle();
    }
  });
  return task;
}

Task<void> Engine::moveHeadersIntoArchives(HeaderMoveProgress progress, CancelToken token) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  std::int64_t stops = 0;
  {
    std::lock_guard lock(moves_->lock);
    stops = moves_->stops;
  }
  const auto groups = co_await groupsToMove();
  if (groups.empty()) co_return;
  const std::int64_t total = co_await db->perform([groups](Database& d) { return HeaderMove::segmentTotal(d, groups); });
  const auto n = static_cast<std::int64_t>(groups.size());
  const auto report = [&progress](HeaderMove record) {
    if (progress) progress(record);
  };

  std::int64_t done = 0;
  std::string name;
  for (std::int64_t i = 0; i < n; ++i) {
    token.throwIfCancelled();
    const std::int64_t group = groups[static_cast<std::size_t>(i)];
    name = co_await db->perform([group](Database& d) { return groupName(d, group); });
    report({name, i, n, done, total, false});
    const auto task = chainMove(
        group, [progress, name, i, n, done, total](std::int64_t moved) {
          if (progress) progress({name, i, n, done + moved, total, false});
        },
        stops);
    if (!task) throw Cancelled();
    co_await awaitMove(task->ended, task->cancel, token);
    done += co_await db->perform([group](Database& d) { return HeaderMove::segmentTotal(d, {&group, 1}); });
  }
  report({name, n, n, done, total, true});
}

Task<void> Engine::ensureMoved(std::int64_t group, CancelToken token) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  if (!config_.headersInArchives) co_return;
  auto db = db_;
  if (!co_await db->perform([group](Database& d) { return HeaderMove::isNeeded(d, group); })) co_return;
  const auto task = chainMove(group, {}, std::nullopt);
  co_await awaitMove(task->ended, task->cancel, token);
}

// ---- Starting fresh

Task<void> Engine::startFresh() {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  std::vector<MoveTask> running;
  {
    std::lock_guard lock(moves_->lock);
    ++moves_->stops;
    running.swap(moves_->tasks);
  }
  // Every chained move is stopped, not only the newest: a later one only waits for the one
  // before, which would otherwise go on working on its group while groups are handled here.
  for (auto& task : running) task.cancel.cancel();
  for (auto& task : running) {
    try {
      co_await task.ended.wait();
    } catch (...) {
      // A stopped move keeps what it did; the group is handled below.
    }
  }

  const auto groups = co_await listGroupsToMove();
  for (const std::int64_t group : groups) {
    const auto phase = co_await db->perform([group](Database& d) { return HeaderMove::metaValue(d, group); });
    if (phase == HeaderMove::kRows) {
      // The archive holds the group's headers already; only the library side is left.
      co_await moveGroup(group, {});
      continue;
    }
    const auto archive = co_await db->perform([group](Database& d) {
      HeaderMove::setMetaValue(d, group, std::nullopt);
      return d.archiveGroup(group);
    });
    if (!archive) {
      co_await removeHeaders(group, {});
    } else {
      MoveSpool::remove(archive->path);
      co_await removeArchive(group, true);
    }
  }
}

// ---- One group

Task<void> Engine::moveGroup(std::int64_t group, GroupMoveProgress progress, CancelToken token) {
  const auto self = holdUntilAnswered();
  throwIfClosed();
  auto db = db_;
  const auto phase = co_await db->perform([group](Database& d) -> std::optional<std::string> {
    if (!HeaderMove::isNeeded(d, group)) return std::nullopt;
    if (!HeaderMove::metaValue(d, group)) HeaderMove::setMetaValue(d, group, HeaderMove::kCopy);
    return HeaderMove::metaValue(d, group);
  });
  if (!phase) co_return;
  if (*phase == HeaderMove::kCopy) {
    bool full = false;
    try {
      co_await moveFirstHalf(group, std::move(progress), token);
    } catch (const ArchiveError& error) {
      if (error.kind() != ArchiveError::Kind::diskFull) throw;
      full = true;
    }
    // The library is untouched until the first half ends, so the move only has to say why
    // it stopped; the spool and the archive keep what was done for the next start.
    if (full) {
      const auto name = co_await db->perform([group](Database& d) { return groupName(d, group); });
      throw PlimsaError::invalid(HeaderMove::diskFull(name.empty() ? "this group" : name));
    }
  }
  co_await moveSecondHalf(group);
}

Task<void> Engine::moveFirstHalf(std::int64_t group, GroupMoveProgress progress, CancelToken token) {
  auto db = db_;
  co_await useArchive(group);
  std::shared_ptr<ArchiveStore> store = co_await openArchive(group, false);
  const fs::path folder = store->folder();
  const std::string key = RunningFolders::keyOf(folder);
  if (!RunningFolders::shared().claim(key)) throw ArchiveError::busy(EngineArchiveWords::fetchStoring);
  RunningFolderClaim claim(key);

  auto spool = co_await Offload::run(
      [folder, group](const Offload::CancelCheck&) { return std::make_shared<MoveSpool>(MoveSpool::openFor(folder, group)); },
      {}, executors_->offload());
  co_await HeaderMove::checkFreeSpace(*db, config_.freeSpace, group, folder, spool->lineCount());

  LibraryLines::CopyParts parts;
  parts.filesPerStep = config_.moveFilesPerStep;
  parts.progress = progress;
  parts.waitForLibrary = [db, activity = activity_](CancelToken t) -> Task<void> {
    Database::WaitNotice notice;
    notice.post = [activity](const std::string& text) { activity->post(text); };
    notice.clear = [activity](const std::string& text) { activity->clearEvent(text); };
    co_await db->waitForLibrary(std::move(notice), t);
  };
  co_await LibraryLines::copyIntoSpool(*db, group, *spool, std::move(parts), token);

  const MoveFacts facts = co_await db->perform([group](Database& d) {
    MoveFacts f;
    f.row = d.group(group);
    for (const auto& [lo, hi] : d.fetchedRanges(group)) f.fetched.push_back({lo, hi});
    std::sort(f.fetched.begin(), f.fetched.end(), [](const ArticleSpan& a, const ArticleSpan& b) { return a.lo < b.lo; });
    return f;
  });

  // The archive ingest, window by window, off the engine's threads.
  co_await Offload::run(
      [store, spool, facts, progress, name = facts.row ? facts.row->name : std::string()](
          const Offload::CancelCheck& cancelled) {
        // The windows are cut as they are stored: however far the spool's lines reach, only
        // the windows worth storing are ever made.
        const MoveWindows windows(facts.fetched, spool->extents(facts.fetched),
                                  [&spool](std::int64_t lo, std::int64_t hi) { return spool->firstLine(lo, hi); });
        const auto bounds = windows.bounds();
        std::int64_t low = bounds ? bounds->lo : 1;
        if (facts.row && facts.row->low > 0 && facts.row->low < low) low = facts.row->low;
        const std::int64_t high = std::max(bounds ? bounds->hi : std::int64_t{0}, facts.row ? facts.row->high : 0);
        ArchiveIngest ingest(*store, name, low, high);
        const auto covered = store->covered(true);
        const auto stored = [&covered](const ArticleSpan& window) {
          return std::any_of(covered.begin(), covered.end(), [&window](const ArchiveStore::Range& r) {
            return r.lo <= window.lo && window.hi <= r.hi;
          });
        };
        // A move stopped half-way stored some windows already: their rows are linked into
        // runs again, so that posts still to come join the files and sets stored before
        // instead of starting sets of their own.
        if (!covered.empty()) {
          std::vector<ArchiveStore::Range> todo;
          bool skipped = false;
          MoveWindows walk = windows;
          while (const auto window = walk.next()) {
            if (cancelled()) throw Cancelled();
            if (stored(*window)) {
              skipped = true;
            } else if (!todo.empty() && todo.back().hi + 1 == window->lo) {
              todo.back().hi = window->hi;
            } else {
              todo.push_back({window->lo, window->hi});
            }
          }
          if (skipped && !todo.empty()) ingest.recall(todo, 0, kRecallRows);
        }
        const std::int64_t lines = spool->lineCount();
        std::int64_t storedLines = 0;
        MoveWindows walk = windows;
        while (const auto window = walk.next()) {
          if (cancelled()) throw Cancelled();
          if (stored(*window)) continue;
          const LineBatch batch = spool->lines(window->lo, window->hi);
          ingest.ingest(window->lo, window->hi, batch, ArchiveStore::WindowState::accepted, 0);
          // Each window's sets are saved with it, so a move stopped at any point leaves
          // totals that agree with the rows stored.
          ingest.flushSets();
          storedLines += static_cast<std::int64_t>(batch.count());
          if (progress) progress(lines / 2 + storedLines / 2);
        }
      },
      token, executors_->offload());
  spool.reset();

  co_await carryMarksIntoArchive(group, store);
  store.reset();
  co_await db->perform([group](Database& d) {
    d.transaction([&d, group] { GroupMove::finishMove(d, group, unixSeconds()); });
  });
}

Task<void> Engine::moveSecondHalf(std::int64_t group) {
  auto db = db_;
  // The removal finds its row in phase 'moved' and deletes the group's library rows.
  co_await settleRemoval(group);
  const auto archive = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  if (archive) MoveSpool::remove(archive->path);
  co_await db->perform([group](Database& d) { HeaderMove::setMetaValue(d, group, std::nullopt); });
  co_await noteArchiveTotals(group);
}

// ---- Marks

Task<void> Engine::carryMarksIntoArchive(std::int64_t group, std::shared_ptr<ArchiveStore> store) {
  auto db = db_;
  const auto holders = co_await db->perform([group](Database& d) { return MoveMarks::goneMarkHolders(d, group); });
  if (holders.empty()) co_return;

  struct Leads {
    std::map<std::int64_t, std::int64_t> ofSet;                                // old set -> lead
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> ofFile;     // old file -> (lead, lowest)
    std::vector<ArchivePost> posts;
  };
  const Leads leads = co_await Offload::run(
      [store, group, holders](const Offload::CancelCheck&) {
        ArchivePostReader reader(store, group);
        // The lead of the set a stored row of a file post belongs to.
        const auto leadOf = [&reader](std::int64_t n) -> std::optional<std::int64_t> {
          const auto rows = reader.subRows(n & ~std::int64_t{GroupMove::kSubBlock - 1});
          if (!rows) return std::nullopt;
          for (const auto& row : *rows) {
            if (row.number != n) continue;
            const auto kind = static_cast<ArchiveKind>(row.kind);
            if (kind != ArchiveKind::part && kind != ArchiveKind::file) return std::nullopt;
            return n - row.setRef;
          }
          return std::nullopt;
        };
        Leads found;
        for (const auto& set : holders.sets)
          if (set.lowest)
            if (const auto lead = leadOf(*set.lowest)) found.ofSet[set.id] = *lead;
        for (const auto& file : holders.files)
          if (file.lowest)
            if (const auto lead = leadOf(*file.lowest)) found.ofFile[file.id] = {*lead, *file.lowest};
        std::set<std::int64_t> numbers;
        for (const auto& [set, lead] : found.ofSet) numbers.insert(lead);
        for (const auto& [file, lead] : found.ofFile) numbers.insert(lead.first);
        for (const std::int64_t lead : numbers)
          if (auto post = reader.post(lead)) found.posts.push_back(std::move(*post));
        return found;
      },
      {}, executors_->offload());
  if (leads.posts.empty()) co_return;

  co_await db->perform([group, &leads](Database& d) {
    const auto made = ArchiveMaterializer(d).materializeArchivePosts(group, leads.posts);
    std::map<std::int64_t, std::int64_t> sets;
    std::map<std::int64_t, MoveMarks::FileTarget> files;
    for (const auto& [old, lead] : leads.ofSet)
      if (const auto it = made.find(lead); it != made.end()) sets[old] = it->second;
    for (const auto& [old, lead] : leads.ofFile)
      if (const auto it = made.find(lead.first); it != made.end()) files[old] = {it->second, lead.second};
    MoveMarks::carryMarksInTransaction(d, sets, files);
  });
}

}  // namespace plimsa
