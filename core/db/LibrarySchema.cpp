/*
 * Brings a library file from the version it holds to the newest layout, one numbered step at a
 * time, and then queues the index refills that are still owed. migrate reads user_version once and
 * hands each later number to runStep, which runs a fixed script or a function that builds its
 * script from what the file already has. The version and the tables in the file are the only state
 * passed between steps, and later steps alter or index tables that earlier ones made, so they must
 * run in rising order. Long work is left as rows in the upkeep table, keyed by task name.
 */
#include "core/base/text/Decimal.h"
#include "core/db/LibrarySchema.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <exception>
#include <set>
#include <vector>

#include "core/db/DBError.h"
#include "core/db/SearchRows.h"
#include "core/db/SQLiteHandle.h"
#include "core/db/Statement.h"
#include "core/headers/FileKey.h"
#include "core/headers/SetKey.h"

namespace plimsa {
namespace {

// One integer read, 0 when no row comes back.
std::int64_t readInt(sqlite3* db, std::string_view sql) {
  Statement s(db, sql);
  return s.step() ? s.columnInt(0) : 0;
}

std::set<std::string> columnsOf(sqlite3* db, std::string_view table) {
  std::set<std::string> names;
  try {
    Statement s(db, "PRAGMA table_info(" + std::string(table) + ")");
    while (s.step()) names.insert(s.columnText(1));
  } catch (const DBError&) {
    // A table that cannot be read lacks every column; the ALTER then reports the problem.
  }
  return names;
}

// Runs `body` after `begin`; when it fails the transaction is rolled back (the rollback's
// own error dropped) and the first error thrown again.
template <class F>
void inTransaction(sqlite3* db, const std::string& begin, F&& body) {
  // Stays outside the try block: when the begin fails there is no transaction of ours to roll
  // back.
  execute(db, begin);
  try {
    // The body must run its own COMMIT, since nothing here commits after it returns.
    body();
  } catch (...) {
    // SQLite may already have rolled back by itself, and then this ROLLBACK fails. Its error must
    // not replace the one that tells what went wrong.
    try {
      execute(db, "ROLLBACK;");
    } catch (const DBError&) {
    }
    throw;
  }
}

// The layout of version 1, meant for an empty file: the tables are created without IF NOT EXISTS,
// so the script fails on a file that already has them. Later steps build on these definitions, so
// a new column belongs in a new step; a file past version 1 never runs this text again.
const char* const kStep1 =
    "BEGIN;\n"
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;\n"
    "CREATE TABLE groups(\n  id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,\n  low INTEGER NOT NULL DEFAULT 0, high INTEGER NOT NULL DEFAULT 0, count_est INTEGER NOT NULL DEFAULT 0,\n  subscribed INTEGER NOT NULL DEFAULT 0, refreshed_at INTEGER, segments INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE INDEX groups_sub ON groups(subscribed, name);\n"
    "CREATE TABLE fetched_ranges(group_id INTEGER NOT NULL, lo INTEGER NOT NULL, hi INTEGER NOT NULL,\n  PRIMARY KEY(group_id, lo)) WITHOUT ROWID;\n"
    "CREATE TABLE posters(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);\n"
    "CREATE TABLE sets(\n  id INTEGER PRIMARY KEY, group_id INTEGER NOT NULL, key_hash INTEGER NOT NULL, key_text TEXT NOT NULL,\n  name TEXT NOT NULL, poster_id INTEGER NOT NULL, kind INTEGER NOT NULL,\n  file_total INTEGER NOT NULL DEFAULT 0, files_seen INTEGER NOT NULL DEFAULT 0, files_complete INTEGER NOT NULL DEFAULT 0,\n  par2_files INTEGER NOT NULL DEFAULT 0, archive_files INTEGER NOT NULL DEFAULT 0,\n  bytes_sum INTEGER NOT NULL DEFAULT 0, parts_seen INTEGER NOT NULL DEFAULT 0, parts_total INTEGER NOT NULL DEFAULT 0,\n  date_min INTEGER NOT NULL, date_max INTEGER NOT NULL);\n"
    "CREATE INDEX sets_date ON sets(group_id, date_max DESC, id DESC);\n"
    "CREATE TABLE set_keys(group_id INTEGER NOT NULL, key_hash INTEGER NOT NULL, set_id INTEGER NOT NULL, key_text TEXT NOT NULL,\n  PRIMARY KEY(group_id, key_hash, set_id, key_text)) WITHOUT ROWID;\n"
    "CREATE TABLE files(\n  id INTEGER PRIMARY KEY, group_id INTEGER NOT NULL, set_id INTEGER NOT NULL,\n  key_hash INTEGER NOT NULL, subject_tmpl TEXT NOT NULL,\n  name TEXT NOT NULL, kind INTEGER NOT NULL, poster_id INTEGER NOT NULL,\n  file_no INTEGER NOT NULL DEFAULT 0,\n  total_parts INTEGER NOT NULL, parts_seen INTEGER NOT NULL DEFAULT 0,\n  parts_bad INTEGER NOT NULL DEFAULT 0, dup_parts INTEGER NOT NULL DEFAULT 0,\n  bytes_sum INTEGER NOT NULL DEFAULT 0, date_min INTEGER NOT NULL, date_max INTEGER NOT NULL,\n  first_artnum INTEGER NOT NULL, last_artnum INTEGER NOT NULL);\n"
    "CREATE INDEX files_key ON files(group_id, key_hash);\n"
    "CREATE INDEX files_set ON files(set_id, file_no, name);\n"
    "CREATE TABLE segments(\n  file_id INTEGER NOT NULL, part_no INTEGER NOT NULL,\n  message_id TEXT NOT NULL, bytes INTEGER NOT NULL, artnum INTEGER NOT NULL,\n  PRIMARY KEY(file_id, part_no)) WITHOUT ROWID;\n"
    "CREATE TABLE dup_segments(file_id INTEGER NOT NULL, part_no INTEGER NOT NULL, artnum INTEGER NOT NULL,\n  message_id TEXT NOT NULL, bytes INTEGER NOT NULL, date INTEGER NOT NULL,\n  PRIMARY KEY(file_id, part_no, artnum)) WITHOUT ROWID;\n"
    // SQLite 3.40 has no contentless_delete: rows leave these tables through the FTS5
    // 'delete' command with the values that were indexed.
    "CREATE VIRTUAL TABLE search USING fts5(name, subject, poster, content='', tokenize='unicode61');\n"
    "CREATE TABLE downloads(id INTEGER PRIMARY KEY, set_id INTEGER, title TEXT NOT NULL, dest_dir TEXT NOT NULL,\n  state INTEGER NOT NULL, created_at INTEGER NOT NULL, finished_at INTEGER, message TEXT);\n"
    "CREATE TABLE download_files(id INTEGER PRIMARY KEY, download_id INTEGER NOT NULL, file_id INTEGER,\n  group_name TEXT NOT NULL, name TEXT NOT NULL, folder TEXT NOT NULL, final_path TEXT, total_parts INTEGER NOT NULL,\n  bytes_total INTEGER NOT NULL, bytes_done INTEGER NOT NULL DEFAULT 0,\n  state INTEGER NOT NULL, missing_parts INTEGER NOT NULL DEFAULT 0, crc_bad_parts INTEGER NOT NULL DEFAULT 0,\n  failed_parts INTEGER NOT NULL DEFAULT 0, error TEXT);\n"
    "CREATE INDEX download_files_dl ON download_files(download_id);\n"
    "CREATE TABLE download_segments(download_file_id INTEGER NOT NULL, part_no INTEGER NOT NULL,\n  message_id TEXT NOT NULL, bytes INTEGER NOT NULL, state INTEGER NOT NULL DEFAULT 0,\n  PRIMARY KEY(download_file_id, part_no)) WITHOUT ROWID;\n"
    "CREATE INDEX download_segments_pending ON download_segments(download_file_id, part_no) WHERE state = 0;\n"
    "PRAGMA user_version=1; COMMIT;";

// The transaction is split over two scripts because the refill between them computes its keys and
// hashes in C++, not in SQL.
void step2(sqlite3* db) {
  // A failing begin is thrown as it is; anything after it rolls back.
  execute(db, "BEGIN;CREATE INDEX IF NOT EXISTS download_files_file ON download_files(file_id);\n");
  try {
    // Opens no transaction of its own and relies on the one begun above.
    LibrarySchema::rebuildSetKeys(db);
    // The version rises in the same transaction as the refill, so version 2 is never recorded with
    // set_keys emptied or half filled.
    execute(db, "PRAGMA user_version=2; COMMIT;");
  } catch (...) {
    try {
      execute(db, "ROLLBACK;");
    } catch (const DBError&) {
    }
    throw;
  }
}

// SQLite has no IF NOT EXISTS for ADD COLUMN and fails on a column that is already there, so the
// table is asked first. With the column present, the script only raises the version.
void step4(sqlite3* db) {
  std::string sql = "BEGIN;";
  if (!LibrarySchema::hasColumn(db, "groups", "fetch_amount")) sql += "ALTER TABLE groups ADD COLUMN fetch_amount TEXT;\n";
  sql += "PRAGMA user_version=4; COMMIT;";
  execute(db, sql);
}

// The indexes end in id DESC so that sets with an equal size or date still have one fixed order,
// and a sorted list can be read straight from the index.
const char* const kStep5 =
    "BEGIN;\n"
    "CREATE INDEX IF NOT EXISTS sets_size ON sets(group_id, bytes_sum DESC, id DESC);\n"
    "CREATE INDEX IF NOT EXISTS sets_kind_date ON sets(group_id, kind, date_max DESC, id DESC);\n"
    "CREATE TABLE IF NOT EXISTS thumbs(set_id INTEGER PRIMARY KEY, state INTEGER NOT NULL, file_id INTEGER, key TEXT,\n  bytes INTEGER NOT NULL DEFAULT 0, files_seen INTEGER NOT NULL DEFAULT 0, tried_at INTEGER NOT NULL, used_at INTEGER NOT NULL);\n"
    "PRAGMA user_version=5; COMMIT;";

// One column that an ALTER step adds when its table lacks it. The type text is pasted in after the
// column name, so it also carries constraints and defaults; SQLite refuses a NOT NULL column
// without a non-null default on a table that has rows.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* type;
};

// The size must match the number of rows: a spare entry would hold null pointers, which step6
// would turn into a string_view. Columns without a default read as NULL in downloads that already
// exist.
constexpr std::array<AddedColumn, 13> kStep6Columns = {{
    {"downloads", "source", "TEXT"},
    {"downloads", "source_key", "TEXT"},
    {"downloads", "archive_password", "TEXT"},
    {"downloads", "post_options", "INTEGER"},
    {"downloads", "post_stage", "INTEGER NOT NULL DEFAULT 0"},
    {"downloads", "post_message", "TEXT"},
    {"downloads", "post_done", "INTEGER NOT NULL DEFAULT 0"},
    {"downloads", "post_total", "INTEGER NOT NULL DEFAULT 0"},
    {"downloads", "post_rounds", "INTEGER NOT NULL DEFAULT 0"},
    {"downloads", "unpack_dir", "TEXT"},
    {"download_files", "role", "INTEGER NOT NULL DEFAULT 0"},
    {"download_files", "held", "INTEGER NOT NULL DEFAULT 0"},
    {"download_files", "recovery_blocks", "INTEGER NOT NULL DEFAULT 0"},
}};

// Builds one script from the columns still missing in the two tables. A table named in
// kStep6Columns but not in this loop would be passed over without an error.
void step6(sqlite3* db) {
  std::string sql = "BEGIN;";
  for (const char* table : {"downloads", "download_files"}) {
    const auto present = columnsOf(db, table);
    for (const auto& c : kStep6Columns) {
      // The string_view makes this a comparison of text; comparing the two char pointers would
      // depend on where the literals are stored.
      if (std::string_view(c.table) != table || present.count(c.column) != 0) continue;
      sql += std::string("ALTER TABLE ") + table + " ADD COLUMN " + c.column + " " + c.type + ";";
    }
  }
  // Comes after the ALTERs because source_key may have been added only by them. The WHERE keeps
  // downloads without a source key out of the index.
  sql += "CREATE INDEX IF NOT EXISTS downloads_source ON downloads(source_key) WHERE source_key IS NOT NULL;\n";
  sql += "PRAGMA user_version=6; COMMIT;";
  execute(db, sql);
}

// "BEGIN;", an ALTER for each column the table lacks, the fixed statements, the version.
void alterStep(sqlite3* db, int version, std::initializer_list<AddedColumn> columns, const std::string& fixed = {}) {
  std::string sql = "BEGIN;";
  for (const auto& c : columns) {
    // A missing table also counts as lacking the column, so the ALTER is still written and the
    // step fails instead of passing over it.
    if (LibrarySchema::hasColumn(db, c.table, c.column)) continue;
    sql += std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column + " " + c.type + ";";
  }
  // The fixed statements follow the ALTERs so that they may use the new columns, as step 17 does
  // with its index on text_posts.msg_h. They must hold no BEGIN or COMMIT, since this function
  // supplies both.
  sql += fixed;
  sql += "PRAGMA user_version=" + decimal(version) + "; COMMIT;";
  execute(db, sql);
}

// gone_sets keeps one row of totals per set, while gone_parts has one row per part and
// gone_articles one per server and article.
const char* const kStep8 =
    "BEGIN;\n"
    "CREATE TABLE IF NOT EXISTS gone_articles(server INTEGER NOT NULL, article INTEGER NOT NULL, PRIMARY KEY(server, article)) WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS gone_parts(file_id INTEGER NOT NULL, part_no INTEGER NOT NULL, article INTEGER NOT NULL,\n  PRIMARY KEY(file_id, part_no)) WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS gone_sets(set_id INTEGER PRIMARY KEY, files INTEGER NOT NULL, parts INTEGER NOT NULL,\n  dead_files INTEGER NOT NULL DEFAULT 0);\n"
    "PRAGMA user_version=8; COMMIT;";

// Handed to alterStep as its fixed part, hence without BEGIN, version or COMMIT.
const char* const kStep10Tables =
    "CREATE TABLE IF NOT EXISTS fetch_jobs(id INTEGER PRIMARY KEY, group_id INTEGER NOT NULL, mode TEXT NOT NULL,\n  spans TEXT NOT NULL, total INTEGER NOT NULL, stored INTEGER NOT NULL DEFAULT 0, state INTEGER NOT NULL,\n  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, paused_reason TEXT, attempts INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE INDEX IF NOT EXISTS fetch_jobs_group ON fetch_jobs(group_id, state);\n"
    "CREATE TABLE IF NOT EXISTS upkeep(task TEXT PRIMARY KEY, cursor TEXT, state INTEGER NOT NULL DEFAULT 0,\n  done INTEGER NOT NULL DEFAULT 0, total INTEGER NOT NULL DEFAULT 0, started_at INTEGER, finished_at INTEGER);\n";

// Opens a transaction that step11 closes. Groups without sets get an exact row of zeros at once; a
// trigger that makes a row for another group leaves exact at 0 until a recount. Comparisons yield
// 1 or 0, so the flag trigger adds new minus old: a set of 5 files going from 4 to 5 complete adds
// 1 - 0 to complete_sets. The dates only widen: deleting a set lowers the counts but leaves
// oldest_date and newest_date alone.
const char* const kStep11Stats =
    "BEGIN;\n"
    "CREATE TABLE IF NOT EXISTS group_stats(group_id INTEGER PRIMARY KEY, sets INTEGER NOT NULL DEFAULT 0,\n  files INTEGER NOT NULL DEFAULT 0, oldest_date INTEGER, newest_date INTEGER, exact INTEGER NOT NULL DEFAULT 0,\n  complete_sets INTEGER NOT NULL DEFAULT 0, par2_sets INTEGER NOT NULL DEFAULT 0, picture_sets INTEGER NOT NULL DEFAULT 0);\n"
    "INSERT OR IGNORE INTO group_stats(group_id, exact) SELECT id, 1 FROM groups g WHERE NOT EXISTS (SELECT 1 FROM sets s WHERE s.group_id = g.id);\n"
    "CREATE TRIGGER IF NOT EXISTS gs_group_ins AFTER INSERT ON groups BEGIN\n  INSERT OR IGNORE INTO group_stats(group_id, exact) VALUES(new.id, 1); END;\n"
    "CREATE TRIGGER IF NOT EXISTS gs_set_ins AFTER INSERT ON sets BEGIN\n  INSERT INTO group_stats(group_id, sets, oldest_date, newest_date, complete_sets, par2_sets, picture_sets)\n  VALUES(new.group_id, 1, new.date_min, new.date_max, (new.files_seen > 0 AND new.files_complete = new.files_seen AND new.files_seen >= new.file_total), (new.par2_files > 0), (new.kind = 1))\n  ON CONFLICT(group_id) DO UPDATE SET sets = sets + 1,\n    oldest_date = min(coalesce(oldest_date, excluded.oldest_date), excluded.oldest_date),\n    newest_date = max(coalesce(newest_date, excluded.newest_date), excluded.newest_date),\n    complete_sets = complete_sets + excluded.complete_sets, par2_sets = par2_sets + excluded.par2_sets,\n    picture_sets = picture_sets + excluded.picture_sets; END;\n"
    "CREATE TRIGGER IF NOT EXISTS gs_set_del AFTER DELETE ON sets BEGIN\n  UPDATE group_stats SET sets = sets - 1, complete_sets = complete_sets - (old.files_seen > 0 AND old.files_complete = old.files_seen AND old.files_seen >= old.file_total), par2_sets = par2_sets - (old.par2_files > 0),\n    picture_sets = picture_sets - (old.kind = 1) WHERE group_id = old.group_id; END;\n"
    "CREATE TRIGGER IF NOT EXISTS gs_set_dates AFTER UPDATE OF date_min, date_max ON sets\n  WHEN new.date_min < old.date_min OR new.date_max > old.date_max BEGIN\n  UPDATE group_stats SET oldest_date = min(coalesce(oldest_date, new.date_min), new.date_min),\n    newest_date = max(coalesce(newest_date, new.date_max), new.date_max) WHERE group_id = new.group_id; END;\n"
    "CREATE TRIGGER IF NOT EXISTS gs_set_flags AFTER UPDATE OF files_seen, files_complete, file_total, par2_files, kind ON sets\n  WHEN (new.files_seen > 0 AND new.files_complete = new.files_seen AND new.files_seen >= new.file_total) != (old.files_seen > 0 AND old.files_complete = old.files_seen AND old.files_seen >= old.file_total) OR (new.par2_files > 0) != (old.par2_files > 0) OR (new.kind = 1) != (old.kind = 1) BEGIN\n  UPDATE group_stats SET complete_sets = complete_sets + (new.files_seen > 0 AND new.files_complete = new.files_seen AND new.files_seen >= new.file_total) - (old.files_seen > 0 AND old.files_complete = old.files_seen AND old.files_seen >= old.file_total), par2_sets = par2_sets + (new.par2_files > 0) - (old.par2_files > 0),\n    picture_sets = picture_sets + (new.kind = 1) - (old.kind = 1) WHERE group_id = new.group_id; END;\n"
    "CREATE TRIGGER IF NOT EXISTS gs_file_ins AFTER INSERT ON files BEGIN\n  INSERT INTO group_stats(group_id, files) VALUES(new.group_id, 1)\n  ON CONFLICT(group_id) DO UPDATE SET files = files + 1; END;\n"
    "CREATE TRIGGER IF NOT EXISTS gs_file_del AFTER DELETE ON files BEGIN\n  UPDATE group_stats SET files = files - 1 WHERE group_id = old.group_id; END;\n";

// The complete-sets index repeats the condition the triggers use, and SQLite uses a partial index
// only when a query's own terms imply its WHERE. The task is queued although step11 counts right
// after the commit: if that count is interrupted, the version is already 11 and this row is what
// remains of the work.
const char* const kStep11SmallIndexes =
    "CREATE INDEX IF NOT EXISTS sets_name ON sets(group_id, name COLLATE NOCASE, id);\n"
    "CREATE INDEX IF NOT EXISTS sets_complete_date ON sets(group_id, date_max DESC, id DESC)\n  WHERE files_seen > 0 AND files_complete = files_seen AND files_seen >= file_total;\n"
    "CREATE INDEX IF NOT EXISTS sets_par2_date ON sets(group_id, date_max DESC, id DESC) WHERE par2_files > 0;\n"
    "INSERT OR IGNORE INTO upkeep(task) VALUES('count_group_stats');\n";

// Only queues the work by name; none of the three indexes exists after this step on a large
// library. OR IGNORE leaves the cursor of a task that is already queued untouched.
const char* const kStep11LargeTasks =
    "INSERT OR IGNORE INTO upkeep(task) VALUES('count_group_stats');\n"
    "INSERT OR IGNORE INTO upkeep(task) VALUES('index_sets_name');\n"
    "INSERT OR IGNORE INTO upkeep(task) VALUES('index_sets_complete_date');\n"
    "INSERT OR IGNORE INTO upkeep(task) VALUES('index_sets_par2_date');\n";

// Size is judged by the largest id, which SQLite finds without walking the table, and not by the
// number of sets. A library with 1000 sets left, the last with id 200000, counts as large because
// 200000 < 200000 is false. An empty table gives 0 and is small.
void step11(sqlite3* db) {
  const bool small = readInt(db, "SELECT coalesce(max(id),0) FROM sets") < LibrarySchema::kLargeLibrarySets;
  std::string sql = kStep11Stats;
  sql += small ? kStep11SmallIndexes : kStep11LargeTasks;
  sql += "PRAGMA user_version=11; COMMIT;";
  execute(db, sql);
  // Must come after the step's COMMIT: it begins a transaction per group, and SQLite does not nest
  // BEGIN.
  if (small) LibrarySchema::countGroupStats(db);
}

// Sets up the keyed table set_keys_t beside the older set_keys. From here on the trigger
// sk_old_writer copies each row inserted into set_keys to set_keys_pending, text included, so a
// later refill of set_keys fills that table too.
void step12(sqlite3* db) {
  const bool legacy = readInt(db, "SELECT EXISTS(SELECT 1 FROM set_keys)") != 0;
  std::string sql =
      "BEGIN;\n"
      "CREATE TABLE IF NOT EXISTS set_keys_t(group_id INTEGER NOT NULL, tb INTEGER NOT NULL, key_hash INTEGER NOT NULL,\n  set_id INTEGER NOT NULL, PRIMARY KEY(group_id, tb, key_hash, set_id)) WITHOUT ROWID;\n"
      "CREATE TABLE IF NOT EXISTS set_keys_pending(group_id INTEGER NOT NULL, key_hash INTEGER NOT NULL, set_id INTEGER NOT NULL,\n  key_text TEXT NOT NULL);\n"
      "CREATE TRIGGER IF NOT EXISTS sk_old_writer AFTER INSERT ON set_keys BEGIN\n  INSERT INTO set_keys_pending(group_id, key_hash, set_id, key_text) VALUES(new.group_id, new.key_hash, new.set_id, new.key_text); END;\n"
      "CREATE VIRTUAL TABLE IF NOT EXISTS search2 USING fts5(name, subject, poster, content='',\n  detail=column, tokenize='unicode61');\n";
  // The backfill is queued only for a file that has old keys to carry over. The task row depends
  // on the value in meta and not just on this flag: if legacy_set_keys is already stored with
  // another value, OR IGNORE keeps it and no task is added.
  if (legacy) {
    sql +=
        "INSERT OR IGNORE INTO meta(key,value) VALUES('legacy_set_keys','1');\n"
        "INSERT OR IGNORE INTO upkeep(task) SELECT 'backfill_set_keys_t' WHERE (SELECT value FROM meta WHERE key='legacy_set_keys')='1';\n";
  }
  sql += "PRAGMA user_version=12; COMMIT;";
  execute(db, sql);
}

// The word indexes become indexes over stored texts (search_values). What the older,
// contentless tables hold cannot be read back, so no row of theirs could ever be deleted
// safely: the older word tables are emptied whole, the word and in-word indexes are made
// anew, and the closing checks queue their background fill from the first file.
void step18(sqlite3* db) {
  // Asked before the script runs, because the answer decides whether the in-word table is dropped
  // and made again or left out.
  const bool inWord = readInt(db, "SELECT count(*) FROM sqlite_master WHERE name='search_tri'") > 0;
  // FTS5 fixes its content option at creation, so search3 has to be dropped and created again. The
  // mark and the old tasks must go as well: the closing checks insert with OR IGNORE, so a kept
  // task with cursor 700 would stay as it is, and files 1 to 700 would never reach the new index.
  std::string sql =
      "BEGIN;\n"
      "CREATE TABLE IF NOT EXISTS search_values(file_id INTEGER PRIMARY KEY, name TEXT NOT NULL, subject TEXT NOT NULL,\n"
      "  poster TEXT NOT NULL, g TEXT NOT NULL);\n"
      "INSERT INTO search(search) VALUES('delete-all');\n"
      "INSERT INTO search2(search2) VALUES('delete-all');\n"
      "DROP TABLE IF EXISTS search3;\n"
      "CREATE VIRTUAL TABLE search3 USING fts5(name, subject, poster, g, content='search_values',\n"
      "  content_rowid='file_id', detail=column, tokenize='unicode61');\n"
      "INSERT INTO meta(key,value) VALUES('search3_mark','0') ON CONFLICT(key) DO UPDATE SET value='0';\n"
      "DELETE FROM upkeep WHERE task IN ('backfill_search3', 'backfill_search_tri');\n"
      "DELETE FROM meta WHERE key='search_tri_done';\n";
  // A file without the in-word index does not get one here; only an existing one is replaced.
  if (inWord) {
    sql += "DROP TABLE search_tri;\n";
    sql += inWordTableSQL();
  }
  sql += "PRAGMA user_version=18; COMMIT;";
  execute(db, sql);
}

// Each case must leave user_version at its own number in the transaction that does its work. A new
// step needs both a case here and a higher kVersion; a number without a case does nothing and
// leaves the version as it was.
void runStep(sqlite3* db, int step) {
  switch (step) {
    case 1: execute(db, kStep1); break;
    case 2: step2(db); break;
    case 3: execute(db, "BEGIN;CREATE INDEX IF NOT EXISTS groups_count ON groups(count_est DESC, name);\nPRAGMA user_version=3; COMMIT;"); break;
    case 4: step4(db); break;
    case 5: execute(db, kStep5); break;
    case 6: step6(db); break;
    case 7: alterStep(db, 7, {{"downloads", "post_starts", "INTEGER NOT NULL DEFAULT 0"}}); break;
    case 8: execute(db, kStep8); break;
    // kStep8 already creates gone_sets with dead_files, so the ALTER runs only for a table that
    // was made without it.
    case 9: alterStep(db, 9, {{"gone_sets", "dead_files", "INTEGER NOT NULL DEFAULT 0"}}); break;
    case 10:
      alterStep(db, 10,
                {{"groups", "header_cap", "INTEGER"},
                 {"fetched_ranges", "lo_date", "INTEGER"},
                 {"fetched_ranges", "hi_date", "INTEGER"}},
                kStep10Tables);
      break;
    case 11: step11(db); break;
    case 12: step12(db); break;
    case 13:
      // A file coming from an older version still passes through this form of search3; step 18
      // then replaces it with one that reads search_values.
      alterStep(db, 13, {{"fetch_jobs", "owner", "TEXT"}},
                "CREATE VIRTUAL TABLE IF NOT EXISTS search3 USING fts5(name, subject, poster, g, content='',\n  detail=column, tokenize='unicode61');\n"
                "INSERT OR IGNORE INTO meta(key,value) VALUES('search3_mark','0');\n");
      break;
    case 14:
      alterStep(db, 14,
                {{"downloads", "queue_pos", "INTEGER"},
                 {"downloads", "cleared_at", "INTEGER"},
                 {"downloads", "post_once", "INTEGER"},
                 {"downloads", "unpack_more", "INTEGER"}});
      break;
    case 15:
      // Ranges fetched before this step keep NULL in rows, so they can be told from ranges with a
      // count of 0, while existing fetch jobs start at 0.
      alterStep(db, 15,
                {{"fetched_ranges", "rows", "INTEGER"}, {"fetch_jobs", "rows", "INTEGER NOT NULL DEFAULT 0"}},
                "CREATE TABLE IF NOT EXISTS empty_ranges(group_id INTEGER NOT NULL, lo INTEGER NOT NULL, hi INTEGER NOT NULL,\n  tries INTEGER NOT NULL DEFAULT 1, code INTEGER NOT NULL DEFAULT 0, at INTEGER NOT NULL DEFAULT 0,\n  PRIMARY KEY(group_id, lo)) WITHOUT ROWID;\n"
                "CREATE TABLE IF NOT EXISTS text_posts(group_id INTEGER NOT NULL, artnum INTEGER NOT NULL, date INTEGER NOT NULL,\n  bytes INTEGER NOT NULL, message_id TEXT NOT NULL, subject TEXT NOT NULL, poster TEXT NOT NULL,\n  PRIMARY KEY(group_id, artnum)) WITHOUT ROWID;\n"
                "CREATE TABLE IF NOT EXISTS group_ingest(group_id INTEGER PRIMARY KEY, asked INTEGER NOT NULL DEFAULT 0,\n  rows INTEGER NOT NULL DEFAULT 0, stored INTEGER NOT NULL DEFAULT 0, duplicates INTEGER NOT NULL DEFAULT 0,\n  known INTEGER NOT NULL DEFAULT 0, text_posts INTEGER NOT NULL DEFAULT 0, descriptions INTEGER NOT NULL DEFAULT 0,\n  malformed INTEGER NOT NULL DEFAULT 0, long_lines INTEGER NOT NULL DEFAULT 0, bad_parts INTEGER NOT NULL DEFAULT 0,\n  undated INTEGER NOT NULL DEFAULT 0, empty_replies INTEGER NOT NULL DEFAULT 0);\n");
      break;
    case 16: alterStep(db, 16, {{"group_ingest", "bad_ids", "INTEGER NOT NULL DEFAULT 0"}}); break;
    case 17:
      // Text posts stored earlier get 0 in the hash columns. The library id is 16 random bytes
      // written as 32 hex digits, and OR IGNORE keeps an id the file already has.
      alterStep(db, 17,
                {{"groups", "store", "TEXT"},
                 {"text_posts", "msg_h", "INTEGER NOT NULL DEFAULT 0"},
                 {"text_posts", "parent_h", "INTEGER NOT NULL DEFAULT 0"},
                 {"text_posts", "root_h", "INTEGER NOT NULL DEFAULT 0"},
                 {"text_posts", "lines", "INTEGER NOT NULL DEFAULT 0"},
                 {"text_posts", "flags", "INTEGER NOT NULL DEFAULT 0"}},
                "CREATE TABLE IF NOT EXISTS arch_groups(group_id INTEGER PRIMARY KEY, path TEXT NOT NULL, path_bookmark BLOB,\n  volume_uuid TEXT, volume_name TEXT, format INTEGER NOT NULL DEFAULT 1, library_id TEXT NOT NULL,\n  state TEXT NOT NULL DEFAULT 'ready', keep_mids_days INTEGER, created_at INTEGER NOT NULL DEFAULT 0);\n"
                "CREATE TABLE IF NOT EXISTS arch_items(group_id INTEGER NOT NULL, set_ref INTEGER NOT NULL, set_id INTEGER NOT NULL,\n  PRIMARY KEY(group_id, set_ref)) WITHOUT ROWID;\n"
                "CREATE INDEX IF NOT EXISTS arch_items_set ON arch_items(set_id);\n"
                "CREATE TABLE IF NOT EXISTS removals(group_id INTEGER PRIMARY KEY, phase TEXT NOT NULL, cursor INTEGER NOT NULL DEFAULT 0);\n"
                "CREATE INDEX IF NOT EXISTS text_posts_date ON text_posts(group_id, date);\n"
                "CREATE INDEX IF NOT EXISTS text_posts_msg ON text_posts(group_id, msg_h);\n"
                "INSERT OR IGNORE INTO meta(key, value) VALUES('library_id', lower(hex(randomblob(16))));\n");
      break;
    case 18: step18(db); break;
    default: break;
  }
}

}  // namespace

// migrate takes a 0 from here for a new file and starts at step 1, which fails on its first CREATE
// TABLE if the tables are in fact there.
int LibrarySchema::version(sqlite3* db) noexcept {
  try {
    Statement s(db, "PRAGMA user_version");
    return s.step() ? static_cast<int>(s.columnInt(0)) : 0;
  } catch (const DBError&) {
    return 0;
  }
}

// Names are compared with exact case, although SQLite itself ignores case in column names, so pass
// the name as the schema spells it.
bool LibrarySchema::hasColumn(sqlite3* db, std::string_view table, std::string_view column) noexcept {
  try {
    // Building this string can throw as well, which is why everything is caught below: the
    // function is noexcept, and an escaping exception would end the program.
    Statement s(db, "PRAGMA table_info(" + std::string(table) + ")");
    while (s.step()) {
      if (s.columnText(1) == column) return true;
    }
  } catch (...) {
    // A table that cannot be read has no such column.
  }
  return false;
}

// A file at version 9 runs steps 10 to 18. One at 18 or above runs none, yet still gets the
// closing checks, so these happen on every full call and must be cheap when nothing is owed.
void LibrarySchema::migrate(sqlite3* db, int upTo) {
  const int from = version(db);
  // The lower bound of 1 covers a negative user_version, which SQLite can store. An exception from
  // a step leaves the loop, so no step runs on top of a failed one.
  for (int step = std::max(from + 1, 1); step <= std::min(upTo, kVersion); ++step) runStep(db, step);
  if (upTo < kVersion) return;
  // The three checks come after the steps because they read and write tables such as gone_sets,
  // meta and upkeep, and because step 18 resets the marks that decide what is queued.
  countSetChanges(db);
  prepareSearchBackfill(db);
  requeueSearchTriBackfill(db);
}

// Needs a transaction around it, as step2 provides; without one, a failure midway would leave the
// table partly filled. Files whose poster row is missing drop out through the join.
void LibrarySchema::rebuildSetKeys(sqlite3* db) {
  execute(db, "DELETE FROM set_keys;");
  Statement select(db,
                   "SELECT f.group_id, f.set_id, f.subject_tmpl, p.name FROM files f JOIN posters p ON p.id = f.poster_id "
                   "ORDER BY f.id");
  // Files of one set often yield the same key. OR IGNORE stores it once, so 40 files sharing a
  // primary key leave a single row.
  Statement insert(db, "INSERT OR IGNORE INTO set_keys(group_id,key_hash,set_id,key_text) VALUES(?,?,?,?)");
  while (select.step()) {
    const std::int64_t group = select.columnInt(0);
    const std::int64_t set = select.columnInt(1);
    const SetKey::Keys keys = SetKey::keys(select.columnText(2), select.columnText(3), false);
    auto store = [&](const std::string& key) {
      // SQLite rejects new bindings on a statement that has been stepped and not reset, so the
      // reset comes first in each round.
      insert.reset();
      insert.bindInt(1, group);
      // The hash only narrows the lookup. The text is stored beside it and is part of the primary
      // key, so two different keys with the same hash both keep their rows.
      insert.bindInt(2, FileKey::asStored(FileKey::fnv1a({std::string_view(key)})));
      insert.bindInt(3, set);
      insert.bindText(4, key);
      insert.step();
    };
    store(keys.primary);
    // A set can thus be found under two keys, both pointing to the same set id.
    if (keys.alias) store(*keys.alias);
  }
}

// Because each group commits alone, an interrupted run keeps what it has counted, and the next one
// picks up only the groups still not exact.
void LibrarySchema::countGroupStats(sqlite3* db) {
  // The list is read to the end and the statement closed before the first recount, since the
  // recounts change group_stats, the very table this query tests.
  std::vector<std::int64_t> groups;
  {
    Statement s(db,
                "SELECT id FROM groups g WHERE NOT EXISTS (SELECT 1 FROM group_stats x WHERE x.group_id=g.id AND "
                "x.exact=1)");
    while (s.step()) groups.push_back(s.columnInt(0));
  }
  for (const std::int64_t group : groups) {
    // IMMEDIATE takes the write lock at the start, so no other connection can change sets or files
    // between the count and the commit.
    inTransaction(db, "BEGIN IMMEDIATE;", [&] {
      execute(db, groupStatsRecountSQL(group));
      execute(db, "COMMIT;");
    });
  }
  // Reached only when every listed group was recounted; an error on the way leaves the task
  // queued.
  execute(db, "DELETE FROM upkeep WHERE task='count_group_stats';");
}

// Without GROUP BY the SELECT returns one row even for a group with no sets: the sums are NULL
// there and become 0, while the dates stay NULL. The test for a complete set must match the one in
// the kStep11Stats triggers, or their later additions would drift from this base. For sets with
// seen, complete and total of 5/5/5, 5/4/5 and 0/0/0 it counts one. The WHERE also keeps SQLite
// from reading ON CONFLICT as a join's ON.
std::string LibrarySchema::groupStatsRecountSQL(std::int64_t group) {
  const std::string g = decimal(group);
  return "INSERT INTO group_stats(group_id, sets, files, oldest_date, newest_date, exact, complete_sets, par2_sets, "
         "picture_sets)\nSELECT " +
         g + ", count(*), (SELECT count(*) FROM files WHERE group_id=" + g +
         "), min(s.date_min), max(s.date_max), 1,\n  coalesce(sum((s.files_seen > 0 AND s.files_complete = "
         "s.files_seen AND s.files_seen >= s.file_total)), 0), coalesce(sum((s.par2_files > 0)), 0), "
         "coalesce(sum((s.kind = 1)), 0) FROM sets s WHERE s.group_id=" +
         g +
         "\nON CONFLICT(group_id) DO UPDATE SET sets=excluded.sets, files=excluded.files, "
         "oldest_date=excluded.oldest_date,\n  newest_date=excluded.newest_date, exact=1, "
         "complete_sets=excluded.complete_sets, par2_sets=excluded.par2_sets,\n  picture_sets=excluded.picture_sets;";
}

void LibrarySchema::countSetChanges(sqlite3* db) {
  // The column and the triggers are committed together, so finding the column proves the triggers
  // were made too. This first look takes no write lock, which keeps the usual call cheap.
  if (hasColumn(db, "set_changes", "history")) return;
  // Every row written, whatever its column, counts: a list's order or filter may read any of
  // them, and a change that moves no row only costs a kept position index one walk. Each
  // change also draws the history anew: a file put back from a copy returns to an earlier
  // count and climbs back to the same counts by other changes, which the count alone cannot
  // tell apart. The first draw is made here, so a library made or brought to this layout
  // names a history of its own from the start.
  inTransaction(db, "BEGIN IMMEDIATE;", [&] {
    // Another connection may have done it while this one waited for the write lock.
    if (hasColumn(db, "set_changes", "history")) {
      // Returning from the body does not end the transaction, so it is closed here even though
      // nothing was changed.
      execute(db, "COMMIT;");
      return;
    }
    // hasColumn is also false for a missing table, so this one test tells the earlier layout,
    // which gets the column added, from no table at all.
    std::string sql = hasColumn(db, "set_changes", "n")
                          ? "ALTER TABLE set_changes ADD COLUMN history INTEGER NOT NULL DEFAULT 0;\n"
                          : "CREATE TABLE set_changes(n INTEGER NOT NULL, history INTEGER NOT NULL DEFAULT 0);\n";
    // The table holds a single row, which is why the triggers can update it without a WHERE. The
    // row is added only to an empty table, so an earlier count of 42 stays 42 while its history
    // changes from the default 0 to a random number.
    sql += "INSERT INTO set_changes(n) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM set_changes);\n"
           "UPDATE set_changes SET history = random();\n";
    struct Counted {
      const char* trigger;
      const char* event;
    };
    for (const Counted c : {Counted{"sc_set_ins", "INSERT ON sets"}, Counted{"sc_set_upd", "UPDATE ON sets"},
                            Counted{"sc_set_del", "DELETE ON sets"}, Counted{"sc_gone_ins", "INSERT ON gone_sets"},
                            Counted{"sc_gone_upd", "UPDATE ON gone_sets"}, Counted{"sc_gone_del", "DELETE ON gone_sets"}}) {
      // Dropped first because an earlier trigger of the same name would raise n without drawing a
      // new history. SQLite fires triggers once per row, so an UPDATE that touches 3 sets raises n
      // by 3.
      sql += std::string("DROP TRIGGER IF EXISTS ") + c.trigger + ";\nCREATE TRIGGER " + c.trigger + " AFTER " +
             c.event + " BEGIN UPDATE set_changes SET n = n + 1, history = random(); END;\n";
    }
    execute(db, sql + "COMMIT;");
  });
}

// Compares the largest file id with the id up to which search3 is marked as filled. With mark 700
// and largest id 900 it queues a task with cursor 700 and total 900; with no files, or a mark at
// 900, it writes nothing. A missing mark reads as 0 and means a fill from the start.
void LibrarySchema::prepareSearchBackfill(sqlite3* db) {
  const std::int64_t files = readInt(db, "SELECT coalesce(max(id),0) FROM files");
  const std::int64_t mark =
      readInt(db, "SELECT coalesce((SELECT CAST(value AS INTEGER) FROM meta WHERE key='search3_mark'), 0)");
  if (mark >= files) return;
  const std::string f = decimal(files);
  // A task already queued keeps its cursor, so finished work is not repeated; only its total is
  // raised, say from 800 to 900, and max() never lowers it. search_legacy is set in the same
  // transaction as the task.
  execute(db, "BEGIN IMMEDIATE;\nINSERT OR IGNORE INTO upkeep(task, cursor, total) VALUES('backfill_search3', '" +
                  decimal(mark) + "', " + f + ");\nUPDATE upkeep SET total=max(total, " + f +
                  ") WHERE task='backfill_search3';\nINSERT INTO meta(key,value) VALUES('search_legacy','1') ON "
                  "CONFLICT(key) DO UPDATE SET value='1';\nCOMMIT;");
}

void LibrarySchema::requeueSearchTriBackfill(sqlite3* db) {
  // The index must be switched on in meta; a table that merely exists does not count.
  if (readInt(db, "SELECT count(*) FROM meta WHERE key='search_tri' AND value='1'") < 1) return;
  // Checked before the table is read below, since a query on a missing table is an error in
  // SQLite.
  if (readInt(db, "SELECT count(*) FROM sqlite_master WHERE name='search_tri_docsize'") < 1) return;
  const std::int64_t files = readInt(db, "SELECT coalesce(max(id),0) FROM files");
  // FTS5 keeps one docsize row per indexed row, so the largest id here is the last file in the
  // index. With 300 here and 900 in files, the task starts at cursor 300 with total 900; an empty
  // index starts at 0.
  const std::int64_t indexed = readInt(db, "SELECT coalesce(max(id),0) FROM search_tri_docsize");
  if (indexed >= files) return;
  const std::string f = decimal(files);
  // As with search3, an existing task keeps its cursor and can only have its total raised.
  execute(db, "BEGIN IMMEDIATE;\nINSERT OR IGNORE INTO upkeep(task, cursor, total) VALUES('backfill_search_tri', '" +
                  decimal(indexed) + "', " + f + ");\nUPDATE upkeep SET total=max(total, " + f +
                  ") WHERE task='backfill_search_tri';\nCOMMIT;");
}

}  // namespace plimsa
