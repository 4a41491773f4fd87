// Removing a group's headers from the library in short, resumable steps: files first (with
// their segments and search rows), then sets and key rows, then the closing bookkeeping.
// Each batch commits by itself; the removals row is what survives a restart.
#include <chrono>

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/db/SearchRows.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

constexpr const char* kRemovedReason = "The group's headers were removed.";
// These bounds hold the number of files one removeFilesStep deletes. A plan starts at 500 and is
// doubled or halved by how long each step took.
constexpr std::int64_t kMinPiece = 100;
constexpr std::int64_t kMaxPiece = 5000;
constexpr std::int64_t kSetBatch = 10000;
constexpr double kWindowSearchSeconds = 0.25;

// Appended to a WHERE clause, this brings one more placeholder for the group, bound after the
// group_id condition and before LIMIT.
constexpr const char* kKeepArchived = " AND set_id NOT IN (SELECT set_id FROM arch_items WHERE group_id = ?)";

}  // namespace

// Opens no transaction itself: beginHeaderRemoval calls it inside its own, so the cancelled jobs
// and the deleted rows commit together.
void Database::forgetFetchedState(std::int64_t group) {
  cancelFetchJobs(group, kRemovedReason);
  auto run = [&](const char* sql, const SQLValue& value) { query::runWith(prepared(sql), {value}); };
  run("DELETE FROM fetched_ranges WHERE group_id=?", group);
  run("DELETE FROM empty_ranges WHERE group_id=?", group);
  run("DELETE FROM group_ingest WHERE group_id=?", group);
  run("DELETE FROM meta WHERE key=?", "landed." + query::decimal(group));
  run("DELETE FROM meta WHERE key=?", "archive_cleared." + query::decimal(group));
  run("UPDATE groups SET refreshed_at=NULL WHERE id=?", group);
  // hasEmptyRanges answers from this cache first, so the entry must go with the rows. Should the
  // transaction roll back, the loss costs one fresh query.
  emptyRangesKnown_.erase(group);
}

void Database::dropEmptyRanges(std::int64_t group) {
  query::runWith(prepared("DELETE FROM empty_ranges WHERE group_id=?"), {group});
  emptyRangesKnown_.erase(group);
}

void Database::beginHeaderRemoval(std::int64_t group) {
  transaction([&] {
    // A row already there keeps its phase and cursor, so beginning twice does not restart a
    // removal under way.
    Statement& s = prepared(
        "INSERT INTO removals(group_id, phase, cursor) VALUES(?, 'headers', 0) ON CONFLICT(group_id) DO NOTHING");
    {
      ResetOnExit guard(s);
      s.bindInt(1, group);
      s.run();
    }
    forgetFetchedState(group);
  });
  // The ingest's memory of this group names rows that are about to go.
  if (writerMemory_) writerMemory_->groupRemoved(group);
}

// Plans live in memory only. The answer is nullopt before the first removeFilesStep, after a
// restart, and again once the files have run out.
std::optional<RemovalPlan> Database::removalPlan(std::int64_t group) const {
  const auto it = removals_.find(group);
  if (it == removals_.end()) return std::nullopt;
  return it->second;
}

// Relies on the caller for the transaction; without one, a failure midway could leave a file with
// only some of its dependent rows gone.
void Database::deleteFileBatch(const std::vector<std::int64_t>& ids) {
  const bool trigram = inWordSearchOn();
  auto byFile = [&](const char* sql, std::int64_t id) {
    Statement& s = prepared(sql);
    ResetOnExit guard(s);
    s.bindInt(1, id);
    s.run();
  };
  for (const std::int64_t id : ids) {
    {
      // An id that is listed twice or already deleted is passed over here.
      Statement& s = prepared("SELECT 1 FROM files WHERE id=?");
      ResetOnExit guard(s);
      s.bindInt(1, id);
      if (!s.step()) continue;
    }
    byFile("DELETE FROM gone_parts WHERE file_id=?", id);
    byFile("DELETE FROM segments WHERE file_id=?", id);
    byFile("DELETE FROM dup_segments WHERE file_id=?", id);
    // The older word tables (search, search2) were emptied when the library took its
    // stored search texts; nothing writes them since.
    removeSearchRows(*this, id, trigram);
    byFile("DELETE FROM files WHERE id=?", id);
    // The download's own row outlives the file and only loses its link to it.
    byFile("UPDATE download_files SET file_id=NULL WHERE file_id=?", id);
  }
}

// Deletes at most one piece of files and returns how many; 0 means no matching file is left. The
// first call picks the way of searching, and later calls reuse that plan.
std::int64_t Database::removeFilesStep(std::int64_t group, bool keepArchived) {
  auto planIt = removals_.find(group);
  if (planIt == removals_.end()) {
    RemovalPlan plan;
    std::int64_t lo = 0, hi = 0;
    {
      Statement& s = prepared("SELECT coalesce(min(id),0), coalesce(max(id),0) FROM files");
      ResetOnExit guard(s);
      if (s.step()) {
        lo = s.columnInt(0);
        hi = s.columnInt(1);
      }
    }
    // Walking ids pays when the group holds a good share of them. With ids 1 to 80001 an eighth is
    // 10000, so a group of 10000 files is walked by id and one of 9999 is looked up by group.
    const std::int64_t eighth = (hi - lo) / 8;
    std::optional<std::int64_t> count;
    {
      Statement& s = prepared("SELECT files FROM group_stats WHERE group_id=? AND exact=1");
      ResetOnExit guard(s);
      s.bindInt(1, group);
      if (s.step()) count = s.columnInt(0);
    }
    if (!count) {
      // Without an exact stored count, counting stops one past the threshold, since only the
      // comparison with it matters.
      count = intValue("SELECT count(*) FROM (SELECT 1 FROM files INDEXED BY files_key WHERE group_id=? LIMIT ?)",
                       {group, eighth + 1});
    }
    // In a tiny library the eighth is 0, and the first test then keeps an empty group from being
    // walked.
    plan.byNumber = *count > 0 && *count >= eighth;
    plan.after = lo - 1;
    plan.piece = 500;
    planIt = removals_.emplace(group, plan).first;
  }
  RemovalPlan& plan = planIt->second;
  const auto start = clock_->now();
  const std::string extra = keepArchived ? kKeepArchived : "";
  std::vector<std::int64_t> ids;
  std::int64_t after = plan.after;
  if (plan.byNumber) {
    // Read anew in each step, so files added since the plan was made still fall within the walk.
    const std::int64_t last = intValue("SELECT coalesce(max(id),0) FROM files");
    // NOT INDEXED keeps SQLite off the group's index, so the id bounds drive the search and each
    // window reads one stretch of the table.
    Statement& s =
        prepared("SELECT id FROM files NOT INDEXED WHERE id > ? AND id <= ? AND group_id = ?" + extra + " ORDER BY id LIMIT ?");
    // A piece of 500 gives windows of 8000 ids. At one file in eight, evenly spread, that holds
    // about 1000 of the group's files, enough to fill the piece at once.
    const std::int64_t width = 16 * plan.piece;
    while (after < last && secondsSince(start) < kWindowSearchSeconds) {
      s.reset();
      ResetOnExit guard(s);
      int i = 1;
      s.bindInt(i++, after);
      s.bindInt(i++, after + width);
      s.bindInt(i++, group);
      if (keepArchived) s.bindInt(i++, group);
      s.bindInt(i, plan.piece);
      while (s.step()) ids.push_back(s.columnInt(0));
      // A full piece may have left files in the window, so the next step resumes after the last id
      // taken. If 500 ids end at 3100, it starts at 3101. A window that gave fewer was read to its
      // end and is skipped whole.
      if (static_cast<std::int64_t>(ids.size()) == plan.piece) {
        after = ids.back();
        break;
      }
      after += width;
      if (!ids.empty()) break;
    }
  }
  // Serves groups not walked by id, and walks that ran out of time or ids. It ignores the
  // position, so it also finds files behind it, and only its empty result ends the removal.
  if (ids.empty()) {
    Statement& s = prepared("SELECT id FROM files WHERE group_id=?" + extra + " LIMIT ?");
    ResetOnExit guard(s);
    int i = 1;
    s.bindInt(i++, group);
    if (keepArchived) s.bindInt(i++, group);
    s.bindInt(i, plan.piece);
    while (s.step()) ids.push_back(s.columnInt(0));
  }
  if (ids.empty()) {
    removals_.erase(planIt);
    return 0;
  }
  transaction([&] { deleteFileBatch(ids); });
  const double elapsed = secondsSince(start);
  // The time covers the search as well as the delete. A piece of 500 done in 0.1 s becomes 1000,
  // up to 5000; a slow 300 becomes 150, and a slow 150 stops at 100.
  if (elapsed < 0.125) {
    plan.piece = std::min(plan.piece * 2, kMaxPiece);
  } else if (elapsed > 0.5) {
    plan.piece = plan.piece < 2 * kMinPiece ? kMinPiece : plan.piece / 2;
  }
  // Moved only after the commit, so a batch that throws is looked for again from the same place.
  plan.after = after;
  return static_cast<std::int64_t>(ids.size());
}

// Does one bounded piece of work per call and returns true while it should be called again. Key
// tables wait until no set is left to delete, and the closing transaction runs when both are
// exhausted, returning false.
bool Database::removeRowsStep(std::int64_t group, bool keepArchived) {
  std::vector<std::int64_t> sets;
  {
    Statement& s = prepared(keepArchived ? "SELECT id FROM sets WHERE group_id=? AND id NOT IN (SELECT set_id FROM "
                                           "arch_items WHERE group_id=?) LIMIT 10000"
                                         : "SELECT id FROM sets WHERE group_id=? LIMIT 10000");
    ResetOnExit guard(s);
    s.bindInt(1, group);
    if (keepArchived) s.bindInt(2, group);
    while (s.step()) sets.push_back(s.columnInt(0));
  }
  // The queries above spell the limit out as text, so changing the constant alone stops the build
  // here.
  static_assert(kSetBatch == 10000);
  if (!sets.empty()) {
    if (writerMemory_) writerMemory_->setsRemoved(group);
    transaction([&] {
      for (const std::int64_t set : sets) {
        for (const char* sql : {"DELETE FROM thumbs WHERE set_id=?", "DELETE FROM gone_sets WHERE set_id=?",
                                "DELETE FROM sets WHERE id=?", "UPDATE downloads SET set_id=NULL WHERE set_id=?"}) {
          Statement& s = prepared(sql);
          ResetOnExit guard(s);
          s.bindInt(1, set);
          s.run();
        }
      }
    });
    return true;
  }
  textPostCounts_.erase(group);
  struct KeyTable {
    const char* table;
    const char* column;
  };
  for (const KeyTable& t : {KeyTable{"set_keys_t", "tb"}, KeyTable{"set_keys", "key_hash"}, KeyTable{"text_posts", "artnum"}}) {
    const std::string table = t.table;
    const std::string column = t.column;
    if (keepArchived && table == "text_posts") continue;
    if (intValue("SELECT 1 FROM " + table + " WHERE group_id=? LIMIT 1", {group}) == 0) continue;
    transaction([&] {
      std::optional<std::int64_t> cut;
      {
        // Finds the 20001st key in order. Deleting strictly below it removes at most 20000 rows;
        // when there is no such key, the remainder is small enough to go in one delete.
        Statement& s = prepared("SELECT " + column + " FROM " + table + " WHERE group_id=? ORDER BY " + column +
                                " LIMIT 1 OFFSET 20000");
        ResetOnExit guard(s);
        s.bindInt(1, group);
        if (s.step()) cut = s.columnInt(0);
      }
      if (!cut) {
        Statement& s = prepared("DELETE FROM " + table + " WHERE group_id=?");
        ResetOnExit guard(s);
        s.bindInt(1, group);
        s.run();
        // Leaves only the transaction's body; the step still returns true, and the next call moves
        // on to the next table.
        return;
      }
      std::int64_t changed = 0;
      {
        Statement& s = prepared("DELETE FROM " + table + " WHERE group_id=? AND " + column + " < ?");
        ResetOnExit guard(s);
        s.bind({group, *cut});
        s.run();
        changed = intValue("SELECT changes()");
      }
      // If the first 20001 rows share one key, nothing lies below the cut. Taking the cut's own
      // rows too keeps the steps from repeating forever without progress.
      if (changed == 0) {
        Statement& s = prepared("DELETE FROM " + table + " WHERE group_id=? AND " + column + " <= ?");
        ResetOnExit guard(s);
        s.bind({group, *cut});
        s.run();
      }
    });
    return true;
  }
  // The removals row goes in the same commit as the final marks and statistics, so a restart finds
  // either the row with the work to repeat or everything closed.
  transaction([&] {
    auto run = [&](const std::string& sql, std::initializer_list<SQLValue> values) {
      query::runWith(prepared(sql), values);
    };
    run("DELETE FROM set_keys_pending WHERE group_id=?", {group});
    cancelFetchJobs(group, kRemovedReason);
    run("DELETE FROM fetched_ranges WHERE group_id=?", {group});
    run("DELETE FROM empty_ranges WHERE group_id=?", {group});
    if (!keepArchived) {
      run("DELETE FROM group_ingest WHERE group_id=?", {group});
      run("DELETE FROM meta WHERE key=?", {"landed." + query::decimal(group)});
    }
    emptyRangesKnown_.erase(group);
    run(keepArchived ? "UPDATE groups SET segments=0 WHERE id=?" : "UPDATE groups SET segments=0, refreshed_at=NULL WHERE id=?",
        {group});
    run("DELETE FROM removals WHERE group_id=? AND phase IN ('headers', 'moved')", {group});
    clampRegroupMarks();
    run("INSERT INTO group_stats(group_id, sets, files, oldest_date, newest_date, exact) VALUES(?, 0, 0, NULL, NULL, "
        "1)\nON CONFLICT(group_id) DO UPDATE SET sets=0, files=0, oldest_date=NULL, newest_date=NULL, exact=1,\n  "
        "complete_sets=0, par2_sets=0, picture_sets=0",
        {group});
  });
  return false;
}

bool Database::vacuumStep() {
  const std::int64_t free = intValue("PRAGMA freelist_count");
  const std::int64_t mode = intValue("PRAGMA auto_vacuum");
  if (free > 0 && mode == 2) {
    execute("PRAGMA incremental_vacuum(2000)");
    return true;
  }
  checkpointer().requestFold();
  return false;
}

Task<void> Database::waitForLibrary(WaitNotice notice, CancelToken token) {
  if (!checkpointer().holdsWriters()) co_return;
  // This copy keeps the clock alive while the coroutine is suspended.
  const std::shared_ptr<Clock> clock = clock_;
  do {
    if (notice.post) notice.post(kWaitingText);
    co_await clock->sleepFor(std::chrono::milliseconds(200), token);
  } while (checkpointer().holdsWriters());
  // The failure is taken first but thrown last, so the waiting notice is cleared in either case.
  auto failure = checkpointer().takeFailure();
  if (notice.clear) notice.clear(kWaitingText);
  if (failure) throw *failure;
}

}  // namespace plimsa
