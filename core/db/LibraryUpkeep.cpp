// Background upkeep: work too long for the opening or the ingest (index builds, exact group
// statistics, filling newer search tables), queued in the upkeep table and done in short
// steps, each its own transaction, so that an interrupted task resumes where it stopped.
#include <climits>

#include "core/db/Database.h"
#include "core/db/QuerySupport.h"
#include "core/db/SearchBackfill.h"

namespace plimsa {
namespace {

using query::ResetOnExit;

// indexStatement cuts this text at each semicolon, so a statement must not contain one inside. The
// condition of sets_complete_date is the same test as in countCompleteExpr.
constexpr const char* kIndexText =
    "CREATE INDEX IF NOT EXISTS sets_name ON sets(group_id, name COLLATE NOCASE, id);\nCREATE INDEX IF NOT EXISTS "
    "sets_complete_date ON sets(group_id, date_max DESC, id DESC)\n  WHERE files_seen > 0 AND files_complete = "
    "files_seen AND files_seen >= file_total;\nCREATE INDEX IF NOT EXISTS sets_par2_date ON sets(group_id, date_max "
    "DESC, id DESC) WHERE par2_files > 0;\n";

// Bounds for the size of one recount batch, measured in set ids or in files. groupCountStep
// adjusts the span within them.
constexpr std::int64_t kMinSpan = 2000;
constexpr std::int64_t kMaxSpan = 2000000;

struct TaskRow {
  std::string task;
  std::int64_t done = 0;
  std::int64_t total = 0;
};

// Copies the rows out and resets the statement before a task runs, because the tasks change and
// delete rows of this same table.
std::vector<TaskRow> taskRows(Database& db) {
  Statement& s = db.prepared("SELECT task, done, total FROM upkeep ORDER BY rowid");
  ResetOnExit guard(s);
  std::vector<TaskRow> rows;
  while (s.step()) rows.push_back({s.columnText(0), s.columnInt(1), s.columnInt(2)});
  return rows;
}

// The statement of the index file that builds `name`, or nothing.
std::string indexStatement(const std::string& name) {
  const std::string text = kIndexText;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find(';', start);
    const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The added space keeps a name from matching a longer one that starts with it: "sets_name " is
    // not found in "sets_name_old ON".
    if (piece.find(name + " ") != std::string::npos) return piece;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// Runs inside the caller's transaction, so the index and the removal of its task commit together.
// An empty statement, from a name the index text lacks, only removes the task.
void runIndexTask(Database& db, const std::string& sql, const std::string& task) {
  if (!blank(sql)) db.execute(sql);
  removeUpkeepTask(db, task);
}

std::string countCompleteExpr(const std::string& a) {
  return "(" + a + ".files_seen > 0 AND " + a + ".files_complete = " + a + ".files_seen AND " + a +
         ".files_seen >= " + a + ".file_total)";
}

// True for a row of the counted group that lies beyond the cursor, that is, one the recount has
// yet to reach. A NULL cursor means nothing was counted so far, so even the lowest key is still
// ahead.
std::string countCursorCondition(const std::string& a, const std::string& key, const std::string& cursor) {
  return a + ".group_id = (SELECT grp FROM temp.count_at) AND ((SELECT " + cursor + " FROM temp.count_at) IS NULL OR " +
         a + "." + key + " > (SELECT " + cursor + " FROM temp.count_at))";
}

// Temporary triggers that undo the permanent statistics triggers for rows the recount has
// not reached yet, so that such a row is counted once, by the recount.
std::string countTriggersSQL(bool create) {
  // The drops come first for either value of `create`, so new triggers can be made over leftovers
  // of an earlier count.
  std::string sql;
  for (const char* name : {"count_set_ins", "count_set_del", "count_set_flags", "count_file_ins", "count_file_del"}) {
    sql += std::string("DROP TRIGGER IF EXISTS temp.") + name + ";";
  }
  sql += "DROP TABLE IF EXISTS temp.count_at;";
  if (!create) return sql;
  const auto W = countCursorCondition;
  const auto C = countCompleteExpr;
  // For a set beyond the cursor, the permanent trigger adds 1 on insertion, the temporary one
  // takes it off, and the batch that later reaches the row adds the 1 that stays. Deletion works
  // with the signs reversed.
  sql += "CREATE TEMP TABLE count_at(grp INTEGER, sets INTEGER, files INTEGER);\nCREATE TEMP TRIGGER count_set_ins AFTER "
         "INSERT ON main.sets WHEN " +
         W("new", "id", "sets") +
         " BEGIN\n  UPDATE group_stats SET sets = sets - 1, complete_sets = complete_sets - " + C("new");
  sql += ", par2_sets = par2_sets - (new.par2_files > 0),\n    picture_sets = picture_sets - (new.kind = 1) WHERE "
         "group_id = new.group_id; END;\nCREATE TEMP TRIGGER count_set_del AFTER DELETE ON main.sets WHEN " +
         W("old", "id", "sets") +
         " BEGIN\n  UPDATE group_stats SET sets = sets + 1, complete_sets = complete_sets + " + C("old");
  // On an update the new flags are taken off and the old ones put back: a set that turns complete
  // gives -1 + 0 here, cancelling the permanent trigger's +1.
  sql += ", par2_sets = par2_sets + (old.par2_files > 0),\n    picture_sets = picture_sets + (old.kind = 1) WHERE "
         "group_id = old.group_id; END;\nCREATE TEMP TRIGGER count_set_flags AFTER UPDATE OF files_seen, "
         "files_complete, file_total, par2_files, kind ON main.sets\n  WHEN " +
         W("new", "id", "sets") + " BEGIN\n  UPDATE group_stats SET complete_sets = complete_sets - " + C("new") +
         " + " + C("old");
  sql += ",\n    par2_sets = par2_sets - (new.par2_files > 0) + (old.par2_files > 0), picture_sets = picture_sets - "
         "(new.kind = 1) + (old.kind = 1)\n  WHERE group_id = new.group_id; END;\nCREATE TEMP TRIGGER count_file_ins "
         "AFTER INSERT ON main.files WHEN " +
         W("new", "key_hash", "files");
  sql += " BEGIN\n  UPDATE group_stats SET files = files - 1 WHERE group_id = new.group_id; END;\nCREATE TEMP TRIGGER "
         "count_file_del AFTER DELETE ON main.files WHEN " +
         W("old", "key_hash", "files") +
         " BEGIN\n  UPDATE group_stats SET files = files + 1 WHERE group_id = old.group_id; END;";
  return sql;
}

// Swallows failures because it is also called from catch blocks that rethrow, where the first
// exception has to reach the caller.
void dropCountTriggers(Database& db) noexcept {
  try {
    db.execute(countTriggersSQL(false));
  } catch (...) {
    // Best effort: the triggers are temporary and go with the connection at the latest.
  }
}

}  // namespace

// SQLite moves this number when another connection commits to the database, not when this
// connection does, so the recount can use it to notice outside writes.
std::optional<std::int64_t> Database::dataVersion() {
  Statement s(connection(), "PRAGMA data_version");
  if (!s.step()) return std::nullopt;
  return s.columnInt(0);
}

// A missing or unparsable stored mark reads as 0, and that 0 is cached too.
std::int64_t Database::searchMark() {
  if (searchMarkCache_) return *searchMarkCache_;
  const auto text = query::firstText(prepared("SELECT value FROM meta WHERE key='search3_mark'"));
  const std::int64_t mark = text ? query::parseDecimal(*text).value_or(0) : 0;
  searchMarkCache_ = mark;
  return mark;
}

void Database::setSearchMark(std::int64_t mark) {
  Statement& s = prepared(
      "INSERT INTO meta(key,value) VALUES('search3_mark',?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  ResetOnExit guard(s);
  s.bindText(1, query::decimal(mark));
  s.run();
  // Inside an outer transaction this runs before the commit. After a rollback the cache would hold
  // a mark the database lacks, which is why upkeepStep clears it when the search step throws.
  searchMarkCache_ = mark;
}

double Database::secondsSince(Clock::TimePoint start) const {
  return std::chrono::duration<double>(clock_->now() - start).count();
}

// Runs one step of the first eligible task and reports progress, or nothing when the queue is
// empty. The last field is true when no work could be completed: only index tasks are left and
// they are not allowed, or a group count was abandoned.
std::optional<UpkeepProgress> Database::upkeepStep(bool allowIndexes) {
  const auto rows = taskRows(*this);
  if (rows.empty()) return std::nullopt;
  const auto left = static_cast<int>(rows.size());
  auto eligible = [&](const TaskRow& row) { return allowIndexes || row.task.rfind("index_", 0) != 0; };
  const TaskRow* chosen = nullptr;
  for (const auto& row : rows) {
    if (eligible(row)) {
      chosen = &row;
      break;
    }
  }
  if (chosen == nullptr) return UpkeepProgress{rows[0].task, rows[0].done, rows[0].total, left, true};
  const std::string task = chosen->task;
  if (task == "count_group_stats") {
    // The count lives in counting_ across calls. A call that finds none starts one and runs its
    // first batch at once; if no group needs counting, the task is finished.
    if (!counting_ && !startGroupCount()) {
      removeUpkeepTask(*this, task);
    } else if (!groupCountStep()) {
      return UpkeepProgress{task, chosen->done, chosen->total, left, true};
    }
  } else if (task.rfind("index_", 0) == 0 && task != "index_") {
    const std::string sql = indexStatement(task.substr(6));
    transaction([&] { runIndexTask(*this, sql, task); });
  } else if (task == "backfill_set_keys_t") {
    backfillSetKeysStep(5000);
  } else if (task == "backfill_search_tri") {
    backfillSearchTriStep(10000);
  } else if (task == "backfill_search3") {
    try {
      searchBackfillStep(10000);
    } catch (...) {
      searchMarkCache_.reset();
      throw;
    }
  } else {
    // An unknown task is removed, since it would otherwise be chosen again on each call and block
    // those behind it.
    removeUpkeepTask(*this, task);
  }
  // Read again because the step may have removed its task; the progress returned can therefore
  // belong to the next one.
  const auto after = taskRows(*this);
  if (after.empty()) return UpkeepProgress{task, 1, 1, 0, false};
  return UpkeepProgress{after[0].task, after[0].done, after[0].total, static_cast<int>(after.size()), false};
}

// Picks a group that has sets but no exact statistics, zeroes its row and sets up triggers and
// cursor. Returns false when no such group is left.
bool Database::startGroupCount() {
  if (counting_) return true;
  std::int64_t group = 0;
  {
    Statement& s = prepared(
        "SELECT g.id FROM groups g WHERE NOT EXISTS (SELECT 1 FROM group_stats x WHERE x.group_id=g.id AND "
        "x.exact=1)\n  AND EXISTS (SELECT 1 FROM sets s WHERE s.group_id=g.id) LIMIT 1");
    ResetOnExit guard(s);
    if (!s.step()) return false;
    group = s.columnInt(0);
  }
  GroupCount count;
  count.group = group;
  {
    Statement& s = prepared("SELECT coalesce(min(id),0), coalesce(max(id),0) FROM sets");
    ResetOnExit guard(s);
    s.step();
    // With ids from 1 to 80001 the threshold is 10000: a group with more sets than that is read by
    // id ranges, a smaller one through sets_date. The LIMIT of f + 1 stops the test as soon as the
    // answer is known.
    const std::int64_t f = std::min<std::int64_t>((s.columnInt(1) - s.columnInt(0)) / 8, 200000);
    Statement& c = prepared("SELECT count(*) FROM (SELECT 1 FROM sets INDEXED BY sets_date WHERE group_id=? LIMIT ?)");
    ResetOnExit cGuard(c);
    c.bind({group, f + 1});
    count.byNumber = c.step() && f < c.columnInt(0);
  }
  try {
    // Zeroing, triggers, cursor and the noted version belong in one transaction: a write between
    // the zeroing and the triggers would be counted by the permanent triggers and again by the
    // recount.
    transaction([&] {
      Statement& s = prepared(
          "INSERT INTO group_stats(group_id, exact) VALUES(?, 0)\nON CONFLICT(group_id) DO UPDATE SET sets=0, files=0, "
          "oldest_date=NULL, newest_date=NULL, exact=0,\n  complete_sets=0, par2_sets=0, picture_sets=0");
      ResetOnExit guard(s);
      s.bindInt(1, group);
      s.run();
      execute(countTriggersSQL(true));
      // Can be compiled only after the line above has created temp.count_at.
      Statement at(connection(), "INSERT INTO temp.count_at(grp, sets, files) VALUES(?, 0, NULL)");
      at.bindInt(1, group);
      at.run();
      count.version = dataVersion().value_or(0);
      count.truncations = checkpointer().snapshot().emptyings;
    });
  } catch (...) {
    dropCountTriggers(*this);
    throw;
  }
  counting_ = count;
  return true;
}

// Counts one batch, sets first and then files. True ends the count of this group; false means more
// batches, or, with `changed` set, that the count must start over.
bool Database::groupCountBatch(GroupCount& c, bool& changed) {
  const auto v = dataVersion();
  const std::int64_t t = checkpointer().snapshot().emptyings;
  // Temporary triggers fire only for writes of this connection, so a commit from another one would
  // upset the count. A moved version is accepted only if the number of emptyings moved too; both
  // new values are then adopted.
  if (v == c.version || t != c.truncations) {
    c.version = v.value_or(0);
    c.truncations = t;
  } else {
    changed = true;
    return false;
  }
  {
    Statement& s = prepared("SELECT exact FROM group_stats WHERE group_id=?");
    ResetOnExit guard(s);
    s.bindInt(1, c.group);
    // The count also ends when the group's statistics row is gone or already marked exact.
    if (!s.step() || s.columnInt(0) != 0) return true;
  }
  if (!c.setsDone) {
    const std::int64_t e = intValue("SELECT coalesce(max(id),0) FROM sets");
    std::int64_t upper = e;
    // Compared by subtraction so that sets + span is formed only when it cannot pass e. With e =
    // 5000 and a span of 2000 the upper ends are 2000, 4000 and 5000. A group read through the
    // index takes everything up to e in one batch.
    if (c.byNumber && e - c.span >= c.sets) upper = c.sets + c.span;
    Statement& s = prepared(
        std::string("SELECT count(*), coalesce(sum((files_seen > 0 AND files_complete = files_seen AND files_seen >= "
                    "file_total)), 0),\n  coalesce(sum((par2_files > 0)), 0), coalesce(sum((kind = 1)), 0), "
                    "min(date_min), max(date_max)\nFROM sets ") +
        (c.byNumber ? "NOT INDEXED" : "INDEXED BY sets_date") + " WHERE id > ? AND id <= ? AND group_id = ?");
    ResetOnExit guard(s);
    s.bind({c.sets, upper, c.group});
    if (s.step() && s.columnInt(0) > 0) {
      auto value = [&](int column) -> SQLValue {
        if (s.isNull(column)) return SQLNull{};
        return s.columnInt(column);
      };
      // SQLite's two-argument min and max give NULL if either side is NULL, so each side falls
      // back on the other: a stored NULL and a batch date of 500 become min(500, 500).
      Statement& u = prepared(
          "UPDATE group_stats SET sets=sets+?, complete_sets=complete_sets+?, par2_sets=par2_sets+?, "
          "picture_sets=picture_sets+?,\n  oldest_date=min(coalesce(oldest_date, ?), coalesce(?, oldest_date)),\n  "
          "newest_date=max(coalesce(newest_date, ?), coalesce(?, newest_date))\nWHERE group_id=?");
      ResetOnExit uGuard(u);
      u.bind({s.columnInt(0), s.columnInt(1), s.columnInt(2), s.columnInt(3), value(4), value(4), value(5), value(5),
              c.group});
      u.run();
    }
    c.sets = upper;
    c.setsDone = upper >= e;
    Statement at(connection(), "UPDATE temp.count_at SET sets=?");
    // Once the sets are done no id lies beyond the cursor, so later sets are counted by the
    // permanent triggers alone. With `upper` here they would be cancelled and no batch would add
    // them.
    at.bindInt(1, c.setsDone ? INT64_MAX : upper);
    at.run();
    return false;
  }
  std::string tail = c.files ? " AND key_hash > ?" : "";
  std::optional<std::int64_t> boundary;
  {
    Statement& s =
        prepared("SELECT key_hash FROM files INDEXED BY files_key WHERE group_id=?" + tail + " ORDER BY key_hash LIMIT 1 OFFSET ?");
    ResetOnExit guard(s);
    int i = 1;
    s.bindInt(i++, c.group);
    if (c.files) s.bindInt(i++, *c.files);
    // Finds the hash of the last file in a full batch: a span of 2000 skips 1999 rows. No row
    // means that fewer than `span` files remain.
    s.bindInt(i, c.span - 1);
    if (s.step()) boundary = s.columnInt(0);
  }
  const std::int64_t b = boundary.value_or(INT64_MAX);
  std::int64_t n = 0;
  {
    // Counts up to and including the boundary hash, so files sharing it stay in one batch, even if
    // that exceeds the span. The next batch starts strictly above it and would miss any left
    // behind.
    Statement& s = prepared("SELECT count(*) FROM files INDEXED BY files_key WHERE group_id=?" + tail + " AND key_hash <= ?");
    ResetOnExit guard(s);
    int i = 1;
    s.bindInt(i++, c.group);
    if (c.files) s.bindInt(i++, *c.files);
    s.bindInt(i, b);
    if (s.step()) n = s.columnInt(0);
  }
  {
    Statement& s = prepared("UPDATE group_stats SET files=files+? WHERE group_id=?");
    ResetOnExit guard(s);
    s.bind({n, c.group});
    s.run();
  }
  c.files = b;
  {
    Statement at(connection(), "UPDATE temp.count_at SET files=?");
    at.bindInt(1, b);
    at.run();
  }
  if (boundary) return false;
  {
    // Set in the same transaction as the last files, so a row marked exact is never short of a
    // batch.
    Statement& s = prepared("UPDATE group_stats SET exact=1 WHERE group_id=?");
    ResetOnExit guard(s);
    s.bindInt(1, c.group);
    s.run();
  }
  execute("UPDATE upkeep SET done=done+1 WHERE task='count_group_stats'");
  return true;
}

bool Database::groupCountStep() {
  if (!counting_) return true;
  const auto start = clock_->now();
  // The batch works on a copy, which replaces counting_ only after its transaction has committed.
  GroupCount copy = *counting_;
  bool changed = false;
  bool done = false;
  try {
    done = transaction([&] { return groupCountBatch(copy, changed); });
  } catch (...) {
    counting_.reset();
    dropCountTriggers(*this);
    throw;
  }
  // An abandoned count leaves the row with exact = 0, so startGroupCount can find the group again
  // and zero it.
  if (changed || done) {
    counting_.reset();
    dropCountTriggers(*this);
    return done;
  }
  const double elapsed = secondsSince(start);
  longestCountStep_ = std::max(longestCountStep_, elapsed);
  // Quick batches double the span and slow ones halve it: 4002 becomes 2001, while anything below
  // that becomes kMinSpan.
  if (elapsed < 0.05) {
    copy.span = std::min(2 * copy.span, kMaxSpan);
  } else if (elapsed > 0.2) {
    copy.span = copy.span < 2 * kMinSpan + 2 ? kMinSpan : copy.span / 2;
  }
  counting_ = copy;
  return true;
}

bool Database::searchBackfillStep(std::int64_t limit) {
  const std::string task = "backfill_search3";
  return transaction([&] {
    const SearchBatch done = indexFilesAfter(*this, SearchTable::words, upkeepCursor(*this, task), limit);
    advanceUpkeep(*this, task, done);
    // A full batch may have more behind it. A short one is the last, and the mark, the task's
    // removal and the legacy flag then commit together with it.
    if (done.rows >= limit) return false;
    // The maximum keeps the mark from moving back.
    setSearchMark(std::max(searchMark(), done.last));
    removeUpkeepTask(*this, task);
    execute("INSERT INTO meta(key,value) VALUES('search_legacy','0') ON CONFLICT(key) DO UPDATE SET value='0'");
    return true;
  });
}

}  // namespace plimsa
