/*
 * Checks that a library file ends up with one and the same schema whichever way it came about:
 * newly created, migrated from an older version, or brought up to date on opening. Tests build an
 * old file with LibrarySchema::migrate, alter it over a raw connection, close that, and open the
 * file as a Database, whose constructor does the work under test. Results are read back as one
 * text or number per query, or as a map of the whole schema. Further tests cover the triggers that
 * keep counts and the filling and emptying of the word indexes.
 */
#include "core/db/LibrarySchema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <regex>
#include <set>
#include <vector>

#include "core/db/DBError.h"
#include "core/db/Database.h"
#include "core/db/SQLiteHandle.h"
#include "core/db/SearchRows.h"
#include "core/db/Statement.h"
#include "core/headers/FileKey.h"
#include "core/headers/SetKey.h"
#include "support/BoundedSteps.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::ScratchFolder;

// The layout of a library at the current version, written out from the format's
// description: each table with its columns in order.
const std::map<std::string, std::vector<std::string>> kTables = {
    {"meta", {"key", "value"}},
    {"groups", {"id", "name", "low", "high", "count_est", "subscribed", "refreshed_at", "segments", "fetch_amount",
                "header_cap", "store"}},
    {"fetched_ranges", {"group_id", "lo", "hi", "lo_date", "hi_date", "rows"}},
    {"posters", {"id", "name"}},
    {"sets", {"id", "group_id", "key_hash", "key_text", "name", "poster_id", "kind", "file_total", "files_seen",
              "files_complete", "par2_files", "archive_files", "bytes_sum", "parts_seen", "parts_total", "date_min",
              "date_max"}},
    {"set_keys", {"group_id", "key_hash", "set_id", "key_text"}},
    {"set_changes", {"n", "history"}},
    {"files", {"id", "group_id", "set_id", "key_hash", "subject_tmpl", "name", "kind", "poster_id", "file_no",
               "total_parts", "parts_seen", "parts_bad", "dup_parts", "bytes_sum", "date_min", "date_max",
               "first_artnum", "last_artnum"}},
    {"segments", {"file_id", "part_no", "message_id", "bytes", "artnum"}},
    {"dup_segments", {"file_id", "part_no", "artnum", "message_id", "bytes", "date"}},
    {"search", {"name", "subject", "poster"}},
    {"downloads", {"id", "set_id", "title", "dest_dir", "state", "created_at", "finished_at", "message", "source",
                   "source_key", "archive_password", "post_options", "post_stage", "post_message", "post_done",
                   "post_total", "post_rounds", "unpack_dir", "post_starts", "queue_pos", "cleared_at", "post_once",
                   "unpack_more"}},
    {"download_files", {"id", "download_id", "file_id", "group_name", "name", "folder", "final_path", "total_parts",
                        "bytes_total", "bytes_done", "state", "missing_parts", "crc_bad_parts", "failed_parts",
                        "error", "role", "held", "recovery_blocks"}},
    {"download_segments", {"download_file_id", "part_no", "message_id", "bytes", "state"}},
    {"thumbs", {"set_id", "state", "file_id", "key", "bytes", "files_seen", "tried_at", "used_at"}},
    {"gone_articles", {"server", "article"}},
    {"gone_parts", {"file_id", "part_no", "article"}},
    {"gone_sets", {"set_id", "files", "parts", "dead_files"}},
    {"fetch_jobs", {"id", "group_id", "mode", "spans", "total", "stored", "state", "created_at", "updated_at",
                    "paused_reason", "attempts", "owner", "rows"}},
    {"upkeep", {"task", "cursor", "state", "done", "total", "started_at", "finished_at"}},
    {"group_stats", {"group_id", "sets", "files", "oldest_date", "newest_date", "exact", "complete_sets", "par2_sets",
                     "picture_sets"}},
    {"set_keys_t", {"group_id", "tb", "key_hash", "set_id"}},
    {"set_keys_pending", {"group_id", "key_hash", "set_id", "key_text"}},
    {"search2", {"name", "subject", "poster"}},
    {"search3", {"name", "subject", "poster", "g"}},
    {"empty_ranges", {"group_id", "lo", "hi", "tries", "code", "at"}},
    {"text_posts", {"group_id", "artnum", "date", "bytes", "message_id", "subject", "poster", "msg_h", "parent_h",
                    "root_h", "lines", "flags"}},
    {"group_ingest", {"group_id", "asked", "rows", "stored", "duplicates", "known", "text_posts", "descriptions",
                      "malformed", "long_lines", "bad_parts", "undated", "empty_replies", "bad_ids"}},
    {"arch_groups", {"group_id", "path", "path_bookmark", "volume_uuid", "volume_name", "format", "library_id",
                     "state", "keep_mids_days", "created_at"}},
    {"arch_items", {"group_id", "set_ref", "set_id"}},
    {"removals", {"group_id", "phase", "cursor"}},
    {"search_values", {"file_id", "name", "subject", "poster", "g"}},
};

const std::set<std::string> kWithoutRowid = {"meta",          "fetched_ranges", "set_keys",     "segments",
                                             "dup_segments",  "download_segments", "gone_articles", "gone_parts",
                                             "set_keys_t",    "empty_ranges",   "text_posts",   "arch_items"};

const std::set<std::string> kIndexes = {
    "groups_sub",     "sets_date",        "files_key",        "files_set",          "download_files_dl",
    "download_segments_pending", "download_files_file", "groups_count", "sets_size", "sets_kind_date",
    "downloads_source", "fetch_jobs_group", "sets_name",      "sets_complete_date", "sets_par2_date",
    "arch_items_set", "text_posts_date",  "text_posts_msg"};

const std::set<std::string> kPartialIndexes = {"download_segments_pending", "downloads_source", "sets_complete_date",
                                               "sets_par2_date"};

const std::set<std::string> kTriggers = {"gs_group_ins", "gs_set_ins",  "gs_set_del",  "gs_set_dates",
                                         "gs_set_flags", "gs_file_ins", "gs_file_del", "sk_old_writer",
                                         "sc_set_ins",   "sc_set_upd",  "sc_set_del",  "sc_gone_ins",
                                         "sc_gone_upd",  "sc_gone_del"};

// Indexes that opening builds at once in a small library but leaves in a large one to upkeep
// tasks, each named index_ and the index's name.
const std::set<std::string> kLateIndexes = {"sets_name", "sets_complete_date", "sets_par2_date"};

// FTS5 keeps each index in helper tables named after it. The whole name has to match:
// search3_docsize does, search_values does not, so that one is still checked as a table of the
// layout.
bool isFtsShadow(const std::string& name) {
  static const std::regex shadow("search[0-9]?_(data|idx|docsize|config|content)");
  return std::regex_match(name, shadow);
}

// One object of the schema. The defaulted comparison covers all four fields, the CREATE text
// letter by letter, so equal columns under differently written SQL still count as a difference.
struct Entry {
  std::string type, name, sql;
  std::vector<std::string> columns;
  bool operator==(const Entry&) const = default;
};

// Everything of the schema that a library of any history must share.
std::map<std::string, Entry> schemaOf(sqlite3* db) {
  std::map<std::string, Entry> out;
  Statement s(db, "SELECT type, name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name");
  while (s.step()) {
    Entry e{s.columnText(0), s.columnText(1), s.columnText(2), {}};
    if (e.type == "table") {
      Statement info(db, "PRAGMA table_info(" + e.name + ")");
      while (info.step()) e.columns.push_back(info.columnText(1));
    }
    out[e.type + ":" + e.name] = e;
  }
  return out;
}

// Leaves out the indexes SQLite makes itself and the FTS5 helper tables. Anything else passes, so
// an unplanned table such as sqlite_sequence, which AUTOINCREMENT brings along, shows up as an
// extra name.
std::set<std::string> namesOf(const std::map<std::string, Entry>& schema, const std::string& type) {
  std::set<std::string> names;
  for (const auto& [key, e] : schema) {
    if (e.type == type && e.name.rfind("sqlite_autoindex", 0) != 0 && !isFtsShadow(e.name)) names.insert(e.name);
  }
  return names;
}

std::int64_t intOf(sqlite3* db, const std::string& sql) {
  Statement s(db, sql);
  return s.step() ? s.columnInt(0) : -1;
}

std::string textOf(sqlite3* db, const std::string& sql) {
  Statement s(db, sql);
  return s.step() ? s.columnText(0) : "<no row>";
}

class LibrarySchemaTest : public ::testing::Test {
 protected:
  ScratchFolder folder;

  // A library file brought up to `version` by the migration itself.
  std::string fixture(int version, const std::string& name = "old.sqlite") {
    const std::string path = folder.file(name);
    // The handle is local, so the file is closed again on return and the caller opens it afresh.
    // For version 0 the file stays marked 0.
    SQLiteHandle db = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    LibrarySchema::migrate(db.get(), version);
    EXPECT_EQ(LibrarySchema::version(db.get()), version);
    return path;
  }

  std::map<std::string, Entry> freshSchema() {
    Database db(folder.file("fresh.sqlite"));
    return schemaOf(db.connection());
  }

  // Opens the file without a Database around it, so no migration runs and a test can change an old
  // library as it likes. Without the CREATE flag a wrong path fails here and leaves no empty file.
  SQLiteHandle raw(const std::string& path) { return openConnection(path, SQLITE_OPEN_READWRITE); }
};

TEST_F(LibrarySchemaTest, NewLibraryHasExactlyTheDescribedLayout) {
  Database db(folder.file("plimsa.sqlite"));
  const auto schema = schemaOf(db.connection());

  EXPECT_EQ(namesOf(schema, "table").size(), kTables.size());
  for (const auto& [table, columns] : kTables) {
    const auto it = schema.find("table:" + table);
    ASSERT_NE(it, schema.end()) << table;
    EXPECT_EQ(it->second.columns, columns) << table;
    // SQLite keeps the CREATE text as written, so this is a plain text search that depends on the
    // capitals in the schema's SQL. Comparing two booleans catches a missing clause as well as an
    // unwanted one.
    EXPECT_EQ(it->second.sql.find("WITHOUT ROWID") != std::string::npos, kWithoutRowid.count(table) == 1) << table;
    EXPECT_EQ(it->second.sql.find("REFERENCES"), std::string::npos) << table;
  }
  std::set<std::string> tables;
  for (const auto& [table, columns] : kTables) tables.insert(table);
  EXPECT_EQ(namesOf(schema, "table"), tables);
  EXPECT_EQ(namesOf(schema, "index"), kIndexes);
  EXPECT_EQ(namesOf(schema, "trigger"), kTriggers);
  EXPECT_TRUE(namesOf(schema, "view").empty());
  for (const auto& name : kIndexes) {
    const bool partial = schema.at("index:" + name).sql.find(" WHERE ") != std::string::npos;
    EXPECT_EQ(partial, kPartialIndexes.count(name) == 1) << name;
  }
  for (const char* fts : {"search", "search2", "search3"}) {
    const std::string& sql = schema.at(std::string("table:") + fts).sql;
    EXPECT_NE(sql.find("USING fts5("), std::string::npos) << fts;
    // With content='' an index stores no texts, so a query gets rowids out of it but no words;
    // search3 reads its texts from search_values. std::string is needed because two char pointers
    // would compare addresses.
    EXPECT_NE(sql.find(fts == std::string("search3") ? "content='search_values'" : "content=''"), std::string::npos)
        << fts;
    EXPECT_NE(sql.find("tokenize='unicode61'"), std::string::npos) << fts;
  }
  EXPECT_EQ(schema.at("table:search").sql.find("detail=column"), std::string::npos);
  // detail=column records which column a word stands in but not its position there, which saves
  // space and rules out phrase queries.
  EXPECT_NE(schema.at("table:search3").sql.find("detail=column"), std::string::npos);
}

TEST_F(LibrarySchemaTest, EveryOlderVersionMigratesToTheSameSchema) {
  const auto fresh = freshSchema();
  for (int version = 0; version < LibrarySchema::kVersion; ++version) {
    SCOPED_TRACE("from version " + std::to_string(version));
    const std::string path = fixture(version, "v" + std::to_string(version) + ".sqlite");
    Database db(path);
    EXPECT_EQ(LibrarySchema::version(db.connection()), LibrarySchema::kVersion);
    const auto migrated = schemaOf(db.connection());
    // Equal sizes, together with every fresh key being found below, mean that the migrated schema
    // has nothing extra.
    EXPECT_EQ(migrated.size(), fresh.size());
    for (const auto& [key, entry] : fresh) {
      const auto it = migrated.find(key);
      ASSERT_NE(it, migrated.end()) << key;
      EXPECT_EQ(it->second, entry) << key;
    }
    EXPECT_EQ(textOf(db.connection(), "SELECT length(value) FROM meta WHERE key='library_id'"), "32");
  }
}

TEST_F(LibrarySchemaTest, LargeLibraryLeavesItsIndexesToBackgroundTasks) {
  // Size is judged by the highest set id and not by counting rows: a single set with the id
  // kLargeLibrarySets makes the library large, while the same set with an id one lower gets its
  // indexes during opening.
  struct Case {
    std::int64_t largestSet;
    bool indexesNow;
  };
  for (const Case c : {Case{LibrarySchema::kLargeLibrarySets - 1, true}, Case{LibrarySchema::kLargeLibrarySets, false}}) {
    SCOPED_TRACE(c.largestSet);
    const std::string path = fixture(10, "v10-" + std::to_string(c.largestSet) + ".sqlite");
    {
      SQLiteHandle db = raw(path);
      execute(db.get(),
              "INSERT INTO groups(id, name) VALUES(1, 'a.b'), (2, 'c.d');"
              "INSERT INTO sets(id, group_id, key_hash, key_text, name, poster_id, kind, files_seen, files_complete,"
              " file_total, par2_files, date_min, date_max) VALUES(" +
                  std::to_string(c.largestSet) + ", 1, 0, 'k', 'n', 1, 1, 2, 2, 2, 1, 100, 200);");
    }
    Database db(path);
    sqlite3* h = db.connection();
    const auto schema = schemaOf(h);
    for (const auto& name : kLateIndexes) EXPECT_EQ(schema.count("index:" + name), c.indexesNow ? 1u : 0u) << name;
    std::set<std::string> tasks;
    Statement s(h, "SELECT task FROM upkeep WHERE task NOT LIKE 'backfill%'");
    while (s.step()) tasks.insert(s.columnText(0));
    if (c.indexesNow) {
      EXPECT_TRUE(tasks.empty());
      // Read as an integer, the joined text gives its leading number, so this looks at the count
      // of sets alone; the next check compares the whole row.
      EXPECT_EQ(intOf(h, "SELECT sets || '/' || exact || '/' || complete_sets || '/' || par2_sets || '/' ||"
                         " picture_sets || '/' || oldest_date || '/' || newest_date FROM group_stats WHERE group_id=1"),
                1);
      // One set, exact, complete with 2 of 2 files, with a par2 file, of kind 1 and so counted
      // under picture_sets, dated 100 to 200.
      EXPECT_EQ(textOf(h, "SELECT sets || '/' || exact || '/' || complete_sets || '/' || par2_sets || '/' ||"
                          " picture_sets || '/' || oldest_date || '/' || newest_date FROM group_stats WHERE group_id=1"),
                "1/1/1/1/1/100/200");
    } else {
      EXPECT_EQ(tasks, (std::set<std::string>{"count_group_stats", "index_sets_name", "index_sets_complete_date",
                                              "index_sets_par2_date"}));
      // Group 1 has no row yet, so a reader must take a missing row as not counted, not as empty.
      EXPECT_EQ(intOf(h, "SELECT count(*) FROM group_stats WHERE group_id=1"), 0);
    }
    // A group without sets was exact from the start.
    EXPECT_EQ(intOf(h, "SELECT exact FROM group_stats WHERE group_id=2"), 1);
  }
}

TEST_F(LibrarySchemaTest, LegacySetKeysAreQueuedOnlyWhenThereAreAny) {
  for (const bool withRows : {false, true}) {
    SCOPED_TRACE(withRows);
    const std::string path = fixture(11, withRows ? "rows.sqlite" : "empty.sqlite");
    if (withRows) {
      SQLiteHandle db = raw(path);
      // Values go by position: group 1, key hash 2, set 3. A single row is enough to call for both
      // the marker in meta and the task; without rows neither is written.
      execute(db.get(), "INSERT INTO set_keys VALUES(1, 2, 3, 'key')");
    }
    Database db(path);
    sqlite3* h = db.connection();
    EXPECT_EQ(textOf(h, "SELECT value FROM meta WHERE key='legacy_set_keys'"), withRows ? "1" : "<no row>");
    EXPECT_EQ(intOf(h, "SELECT count(*) FROM upkeep WHERE task='backfill_set_keys_t'"), withRows ? 1 : 0);
  }
}

TEST_F(LibrarySchemaTest, LegacySetKeyWritesAreCopiedToThePendingTable) {
  Database db(folder.file("plimsa.sqlite"));
  // A trigger does the copying, so it also works for a writer that knows only set_keys. All four
  // values must arrive unchanged.
  db.execute("INSERT INTO set_keys VALUES(1, 2, 3, 'key')");
  EXPECT_EQ(db.intValue("SELECT count(*) FROM set_keys_pending WHERE group_id=1 AND key_hash=2 AND set_id=3 AND "
                        "key_text='key'"),
            1);
}

TEST_F(LibrarySchemaTest, OnlyMissingDownloadColumnsAreAddedInTheirOrder) {
  const std::string path = fixture(5);
  {
    SQLiteHandle db = raw(path);
    // Two of the later columns are already there, out of their usual order. SQLite rejects a
    // second ADD COLUMN of the same name, so the migration has to look before it adds each one, or
    // opening would fail.
    execute(db.get(), "ALTER TABLE downloads ADD COLUMN post_done INTEGER NOT NULL DEFAULT 0;"
                      "ALTER TABLE downloads ADD COLUMN source_key TEXT;");
  }
  Database db(path);
  std::vector<std::string> columns;
  Statement s(db.connection(), "PRAGMA table_info(downloads)");
  while (s.step()) columns.push_back(s.columnText(1));
  // ADD COLUMN appends: eight columns of version 5, the two added by hand, then the other thirteen
  // in their usual order. Code reading this table must name its columns, since positions differ
  // between libraries.
  const std::vector<std::string> expected = {
      "id",          "set_id",     "title",     "dest_dir",     "state",        "created_at",
      "finished_at", "message",    "post_done", "source_key",   "source",       "archive_password",
      "post_options", "post_stage", "post_message", "post_total", "post_rounds", "unpack_dir",
      "post_starts", "queue_pos",  "cleared_at", "post_once",    "unpack_more"};
  EXPECT_EQ(columns, expected);
}

TEST_F(LibrarySchemaTest, SearchBackfillIsQueuedAndOnlyItsTotalRaised) {
  const std::string path = folder.file("plimsa.sqlite");
  auto addFiles = [](Database& db, int from, int to) {
    db.transaction([&] {
      Statement& insert = db.prepared(
          "INSERT INTO files(id, group_id, set_id, key_hash, subject_tmpl, name, kind, poster_id, total_parts,"
          " date_min, date_max, first_artnum, last_artnum) VALUES(?, 1, 1, 0, 's', 'n', 0, 1, 1, 0, 0, 0, 0)");
      for (int id = from; id <= to; ++id) {
        // A statement that has been run takes no new values until it is reset, so this comes
        // before the bind.
        insert.reset();
        insert.bindInt(1, id);
        insert.run();
      }
    });
  };
  {
    Database db(path);
    addFiles(db, 1, 5000);
    db.execute("UPDATE meta SET value='4000' WHERE key='search3_mark'");
  }
  {
    Database db(path);
    EXPECT_EQ(textOf(db.connection(), "SELECT cursor || '/' || total FROM upkeep WHERE task='backfill_search3'"),
              "4000/5000");
    EXPECT_EQ(textOf(db.connection(), "SELECT value FROM meta WHERE key='search_legacy'"), "1");
    EXPECT_EQ(textOf(db.connection(), "SELECT typeof(cursor) || '/' || typeof(total) FROM upkeep WHERE "
                                      "task='backfill_search3'"),
              "text/integer");
    addFiles(db, 5001, 6000);
    // The task is already queued, so moving the mark to 4500 leaves its cursor at 4000; only the
    // total follows the highest file id, now 6000.
    db.execute("UPDATE meta SET value='4500' WHERE key='search3_mark'");
  }
  Database db(path);
  EXPECT_EQ(textOf(db.connection(), "SELECT cursor || '/' || total FROM upkeep WHERE task='backfill_search3'"),
            "4000/6000");
}

TEST_F(LibrarySchemaTest, InWordIndexThatLagsIsQueuedAgain) {
  const std::string path = folder.file("plimsa.sqlite");
  {
    Database db(path);
    // The index ends at rowid 3 while the highest file id is 7. A search3_mark of 7 keeps the word
    // index from lagging as well. The group is written as <g1>: trigrams need at least three
    // characters, and the closing bracket keeps group 1 from matching inside <g12>.
    db.execute(
        "CREATE VIRTUAL TABLE search_tri USING fts5(name, subject, poster, g, content='', tokenize='trigram');"
        "INSERT INTO meta(key, value) VALUES('search_tri', '1');"
        "INSERT INTO search_tri(rowid, name, subject, poster, g) VALUES(3, 'abc', 'def', 'ghi', '<g1>');"
        "INSERT INTO files(id, group_id, set_id, key_hash, subject_tmpl, name, kind, poster_id, total_parts,"
        " date_min, date_max, first_artnum, last_artnum) VALUES(7, 1, 1, 0, 's', 'n', 0, 1, 1, 0, 0, 0, 0);"
        "UPDATE meta SET value='7' WHERE key='search3_mark';");
  }
  Database db(path);
  EXPECT_EQ(textOf(db.connection(), "SELECT cursor || '/' || total FROM upkeep WHERE task='backfill_search_tri'"),
            "3/7");
}

TEST_F(LibrarySchemaTest, CurrentLibraryIsLeftAsItIs) {
  const std::string path = folder.file("plimsa.sqlite");
  std::map<std::string, Entry> before;
  {
    Database db(path);
    // Written by hand to see whether opening leaves the number alone along with every object of
    // the schema.
    db.execute("PRAGMA user_version=18");
    before = schemaOf(db.connection());
  }
  Database db(path);
  EXPECT_EQ(LibrarySchema::version(db.connection()), 18);
  EXPECT_EQ(schemaOf(db.connection()), before);
}

TEST_F(LibrarySchemaTest, VersionZeroFileThatHoldsTablesFailsToOpen) {
  const std::string path = folder.file("plimsa.sqlite");
  {
    SQLiteHandle db = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The version is still 0, so opening begins with the first step, whose CREATE TABLE meta meets
    // the existing table. The DBError has to carry SQLite's own message, with nothing added to it.
    execute(db.get(), "CREATE TABLE meta(x)");
  }
  try {
    Database db(path);
    FAIL() << "opened";
  } catch (const DBError& e) {
    EXPECT_EQ(e.message(), "table meta already exists");
  }
}

TEST_F(LibrarySchemaTest, FailedStepKeepsNeitherItsChangesNorItsVersion) {
  const std::string path = fixture(16);
  {
    SQLiteHandle db = raw(path);
    execute(db.get(), "DROP TABLE text_posts");
  }
  EXPECT_THROW(Database db(path), DBError);
  // Read over a raw connection, since a Database would start the migration again and throw.
  // Version 16 and the absent column show that a step and its version number are kept or rolled
  // back together, so the next opening resumes from 16.
  SQLiteHandle db = raw(path);
  EXPECT_EQ(LibrarySchema::version(db.get()), 16);
  EXPECT_FALSE(LibrarySchema::hasColumn(db.get(), "groups", "store"));
}

TEST_F(LibrarySchemaTest, HasColumnNeverThrows) {
  // A private database in memory, gone when the handle closes. For a missing table SQLite's
  // table_info gives no rows and no error, hence the plain false below.
  SQLiteHandle db = openConnection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  execute(db.get(), "CREATE TABLE t(a, b)");
  EXPECT_TRUE(LibrarySchema::hasColumn(db.get(), "t", "b"));
  EXPECT_FALSE(LibrarySchema::hasColumn(db.get(), "t", "c"));
  EXPECT_FALSE(LibrarySchema::hasColumn(db.get(), "missing", "a"));
  // Only the first statement of the text is ever run.
  LibrarySchema::hasColumn(db.get(), "t); DROP TABLE t; --", "a");
  EXPECT_TRUE(LibrarySchema::hasColumn(db.get(), "t", "a"));
}

TEST_F(LibrarySchemaTest, StatisticsTriggersFollowSetsAndFiles) {
  Database db(folder.file("plimsa.sqlite"));
  db.execute(
      "INSERT INTO groups(id, name) VALUES(1, 'a.b');"
      "INSERT INTO sets(id, group_id, key_hash, key_text, name, poster_id, kind, files_seen, files_complete,"
      " file_total, par2_files, date_min, date_max) VALUES"
      " (1, 1, 0, 'k', 'n', 1, 1, 2, 2, 2, 1, 100, 200), (2, 1, 0, 'k2', 'm', 1, 0, 1, 0, 1, 0, 50, 150);"
      "INSERT INTO files(id, group_id, set_id, key_hash, subject_tmpl, name, kind, poster_id, total_parts,"
      " date_min, date_max, first_artnum, last_artnum) VALUES(1, 1, 1, 0, 's', 'n', 0, 1, 1, 0, 0, 0, 0);");
  // The whole row as one text. At first set 1 is the complete one, with 2 of 2 files, a par2 file
  // and kind 1; set 2 has 0 of 1 files. The dates span both: 50 comes from set 2, 200 from set 1.
  const std::string row =
      "SELECT sets || '/' || files || '/' || complete_sets || '/' || par2_sets || '/' || picture_sets || '/' ||"
      " oldest_date || '/' || newest_date || '/' || exact FROM group_stats WHERE group_id=1";
  EXPECT_EQ(textOf(db.connection(), row), "2/1/1/1/1/50/200/1");
  // Set 2 now has its one file, so two sets are complete, and its 300 becomes the newest date. Its
  // kind was 0 before.
  db.execute("UPDATE sets SET files_complete=1, kind=0, date_max=300 WHERE id=2");
  EXPECT_EQ(textOf(db.connection(), row), "2/1/2/1/1/50/300/1");
  // The complete, par2 and picture counts each lose set 1. Its dates, 100 to 200, lay inside those
  // of set 2, so 50 and 300 stay.
  db.execute("DELETE FROM sets WHERE id=1; DELETE FROM files WHERE id=1;");
  EXPECT_EQ(textOf(db.connection(), row), "1/0/1/0/0/50/300/1");
}

// Every write of a set or a gone mark, whatever its column and whoever writes it, raises the
// library's count of changes and draws its history anew; reads and writes of other tables
// touch neither. Both live in the file, so a later run sees them where the last one left them.
TEST_F(LibrarySchemaTest, EveryWriteOfSetsAndGoneMarksRaisesTheCountOfChanges) {
  const std::string path = folder.file("plimsa.sqlite");
  // raised is the number of rows the statement writes, because the triggers run once per row:
  // inserting two sets gives 2, and so does name = name, although no value changes.
  struct Step {
    const char* sql;
    std::int64_t raised;
  };
  const Step steps[] = {
      {"INSERT INTO groups(id, name) VALUES(1, 'a.b')", 0},
      {"INSERT INTO sets(id, group_id, key_hash, key_text, name, poster_id, kind, date_min, date_max) VALUES"
       " (1, 1, 0, 'k', 'n', 1, 0, 100, 200), (2, 1, 0, 'k2', 'm', 1, 0, 50, 150)",
       2},
      {"UPDATE sets SET bytes_sum = bytes_sum + 10, date_max = 300 WHERE id = 1", 1},
      {"UPDATE sets SET name = name", 2},
      {"SELECT count(*) FROM sets", 0},
      {"UPDATE groups SET segments = 5", 0},
      {"INSERT INTO gone_sets(set_id, files, parts) VALUES(2, 0, 1)", 1},
      {"UPDATE gone_sets SET parts = 2", 1},
      {"DELETE FROM gone_sets", 1},
      {"DELETE FROM sets WHERE id = 2", 1},
  };
  // Gives rows, count and history, joined by slashes. The history comes last, so the last slash
  // splits it from the "1/" and count that are compared below.
  const auto state = [](Database& db) {
    return textOf(db.connection(), "SELECT count(*) || '/' || max(n) || '/' || max(history) FROM set_changes");
  };
  std::int64_t expected = 0;
  std::string last;
  std::set<std::string> histories;
  {
    Database db(path);
    last = state(db);
    histories.insert(last.substr(last.rfind('/') + 1));
    for (const Step& step : steps) {
      db.execute(step.sql);
      expected += step.raised;
      const std::string now = state(db);
      EXPECT_EQ(now.substr(0, now.rfind('/')), "1/" + std::to_string(expected)) << step.sql;
      EXPECT_EQ(now == last, step.raised == 0) << step.sql;
      // insert tells whether the value is new, so a history must differ from all earlier ones and
      // not just from the last.
      if (step.raised > 0) EXPECT_TRUE(histories.insert(now.substr(now.rfind('/') + 1)).second) << step.sql;
      last = now;
    }
  }
  // The first Database has closed by now; opening the file again must neither raise the count nor
  // draw a history.
  Database again(path);
  EXPECT_EQ(state(again), last);
}

// A library that counts its changes without a history (the layout before it) is brought to
// the current one in place, as a new library has it: its count is kept, a history is drawn
// at once, and every later change draws it anew.
TEST_F(LibrarySchemaTest, ACountOfChangesWithoutAHistoryGetsOneKeepingTheCount) {
  const auto fresh = freshSchema();
  const std::string path = folder.file("plimsa.sqlite");
  {
    Database db(path);
    // Only the table, and below it the triggers, go back to the older form; the file's version
    // number stays as it was. Opening therefore has to notice the old layout itself, with no
    // version step to bring it there.
    db.execute(
        "INSERT INTO groups(id, name) VALUES(1, 'a.b');\n"
        "DROP TABLE set_changes;\n"
        "CREATE TABLE IF NOT EXISTS set_changes(n INTEGER NOT NULL);\n"
        "INSERT INTO set_changes(n) VALUES(41);\n");
    for (const char* event : {"set_ins AFTER INSERT ON sets", "set_upd AFTER UPDATE ON sets",
                              "set_del AFTER DELETE ON sets", "gone_ins AFTER INSERT ON gone_sets",
                              "gone_upd AFTER UPDATE ON gone_sets", "gone_del AFTER DELETE ON gone_sets"}) {
      // The first word completes the trigger's name and the whole text its definition: "set_ins"
      // is dropped as sc_set_ins and created again as sc_set_ins AFTER INSERT ON sets, with the
      // old body.
      const std::string e = event;
      db.execute("DROP TRIGGER sc_" + e.substr(0, e.find(' ')) + ";\nCREATE TRIGGER IF NOT EXISTS sc_" + e +
                 " BEGIN UPDATE set_changes SET n = n + 1; END;");
    }
    ASSERT_FALSE(LibrarySchema::hasColumn(db.connection(), "set_changes", "history"));
  }
  Database db(path);
  // This compares the CREATE texts too, so table and triggers must read as in a new library, not
  // merely work alike.
  EXPECT_EQ(schemaOf(db.connection()), fresh);
  EXPECT_EQ(textOf(db.connection(), "SELECT count(*) || '/' || max(n) FROM set_changes"), "1/41");
  const auto history = [&] { return textOf(db.connection(), "SELECT history FROM set_changes"); };
  std::set<std::string> histories{"0", history()};
  EXPECT_EQ(histories.size(), 2u);  // drawn, not the column's default
  for (const char* sql : {"INSERT INTO sets(id, group_id, key_hash, key_text, name, poster_id, kind, date_min, "
                          "date_max) VALUES(1, 1, 0, 'k', 'n', 1, 0, 100, 200)",
                          "INSERT INTO gone_sets(set_id, files, parts) VALUES(1, 0, 1)"}) {
    db.execute(sql);
    EXPECT_TRUE(histories.insert(history()).second) << sql;
  }
  EXPECT_EQ(db.intValue("SELECT n FROM set_changes"), 43);
}

TEST_F(LibrarySchemaTest, RecountMakesARowExact) {
  Database db(folder.file("plimsa.sqlite"));
  // Inserting the group already makes its statistics row, which the UPDATE then spoils with 99
  // sets and exact 0.
  db.execute(
      "INSERT INTO groups(id, name) VALUES(4, 'a.b');"
      "UPDATE group_stats SET sets=99, exact=0 WHERE group_id=4;"
      "INSERT INTO sets(id, group_id, key_hash, key_text, name, poster_id, kind, files_seen, files_complete,"
      " file_total, par2_files, date_min, date_max) VALUES(1, 4, 0, 'k', 'n', 1, 1, 0, 0, 0, 0, 10, 20);");
  // The recount replaces what is there and does not add to it, so 99 turns into 1. A set with 0 of
  // 0 files is not counted as complete.
  db.execute(LibrarySchema::groupStatsRecountSQL(4));
  EXPECT_EQ(textOf(db.connection(), "SELECT sets || '/' || exact || '/' || complete_sets FROM group_stats"),
            "1/1/0");
  // The same repair by way of the task: countGroupStats is given no group, corrects the inexact
  // row and removes the task.
  db.execute("UPDATE group_stats SET exact=0; INSERT INTO upkeep(task) VALUES('count_group_stats');");
  LibrarySchema::countGroupStats(db.connection());
  EXPECT_EQ(db.intValue("SELECT exact FROM group_stats WHERE group_id=4"), 1);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM upkeep"), 0);
}

}  // namespace
}  // namespace plimsa

namespace plimsa {
namespace {

TEST_F(LibrarySchemaTest, SetKeyRebuildKeysEveryFileByItsTemplateAndPoster) {
  const std::string path = fixture(1);
  {
    SQLiteHandle db = raw(path);
    // The stale row must be gone after the rebuild. The file belongs to group 3 and set 7, and
    // each rebuilt row has to carry these two numbers.
    execute(db.get(),
            "INSERT INTO posters(id, name) VALUES(1, 'Poster <p@x.y>');"
            "INSERT INTO files(id, group_id, set_id, key_hash, subject_tmpl, name, kind, poster_id, total_parts,"
            " date_min, date_max, first_artnum, last_artnum) VALUES"
            " (1, 3, 7, 0, 'My.Show.S01E01 [1/5] - \"show.part01.rar\" yEnc (\x01/50)', 'show.part01.rar', 2, 1, 50,"
            " 0, 0, 0, 0);"
            "INSERT INTO set_keys VALUES(9, 9, 9, 'stale');");
  }
  Database db(path);
  // Template and poster must equal the texts inserted above, or the expected keys belong to a
  // different file.
  const SetKey::Keys keys = SetKey::keys("My.Show.S01E01 [1/5] - \"show.part01.rar\" yEnc (\x01/50)", "Poster <p@x.y>",
                                         false);
  std::vector<std::string> expected = {keys.primary};
  if (keys.alias) expected.push_back(*keys.alias);
  std::vector<std::string> stored;
  Statement s(db.connection(), "SELECT group_id, key_hash, set_id, key_text FROM set_keys");
  while (s.step()) {
    EXPECT_EQ(s.columnInt(0), 3);
    // The hash depends on nothing but the key text in the same row, so one check serves the
    // primary key and the alias alike.
    EXPECT_EQ(s.columnInt(1), FileKey::asStored(FileKey::fnv1a({std::string_view(s.columnText(3))})));
    EXPECT_EQ(s.columnInt(2), 7);
    stored.push_back(s.columnText(3));
  }
  // The query asks for no order and an alias may come first, so both lists are sorted before
  // comparing.
  std::sort(expected.begin(), expected.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, expected);
}

}  // namespace
}  // namespace plimsa

namespace plimsa {
namespace {

// The word index keeps no copy of what it indexes: search_values holds the indexed texts,
// and a row leaves through the 'delete' command given exactly those texts.
TEST_F(LibrarySchemaTest, WordIndexReadsItsTextsFromTheStoredValues) {
  Database db(folder.file("plimsa.sqlite"));
  // The subject holds a byte that is not valid UTF-8 and a control character. The removal below
  // needs the very same bytes, so search_values has to keep them unaltered.
  SearchValues values{"holiday.rar", "holiday pictures \xff\x01", "anna", 7};
  EXPECT_TRUE(addSearchRow(db, 5, values, false));
  // File 5 is already indexed, so this adds nothing and returns false; words entered twice would
  // outlast a single removal.
  EXPECT_FALSE(addSearchRow(db, 5, values, false));
  const std::string match = "SELECT count(*) FROM search3 WHERE search3 MATCH 'holiday AND g : g7'";
  EXPECT_EQ(db.intValue(match), 1);
  removeSearchRows(db, 5, false);
  EXPECT_EQ(db.intValue(match), 0);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM search_values"), 0);
  // With rank 1 FTS5 also compares the index with its content table and reports a mismatch as an
  // error, so words left over from the removed row would show.
  EXPECT_NO_THROW(db.execute("INSERT INTO search3(search3, rank) VALUES('integrity-check', 1)"));
}

// A library whose contentless word indexes hold texts nobody can read back (here subjects
// that differ from the files' templates) has them emptied and filled anew from the files;
// afterwards every row can be removed.
TEST_F(LibrarySchemaTest, ContentlessWordIndexesAreRebuiltFromTheFiles) {
  const std::string path = fixture(17);
  {
    // The new variable has the method's name and hides it even in its own initializer, hence
    // this->.
    SQLiteHandle raw = this->raw(path);
    // The indexed subjects differ from the templates in files, so the words to delete cannot be
    // worked out from there. The markers claim finished work: search_tri_done is 1 and
    // search3_mark is 2, the highest file id, so neither index looks as if it lagged and only the
    // rebuild calls for a backfill.
    execute(raw.get(),
            "INSERT INTO posters(id, name) VALUES(1, 'Ann <a@x>');"
            "INSERT INTO files(id, group_id, set_id, key_hash, subject_tmpl, name, kind, poster_id, total_parts,"
            " date_min, date_max, first_artnum, last_artnum) VALUES"
            " (1, 4, 1, 1, 'Holiday [1/2] - \"a.rar\" yEnc (\x01/9)', 'a.rar', 2, 1, 9, 0, 0, 1, 1),"
            " (2, 4, 1, 2, 'Holiday [2/2] - \"b.rar\" yEnc (\x01/9)', 'b.rar', 2, 1, 9, 0, 0, 2, 2);"
            "INSERT INTO search(rowid, name, subject, poster) VALUES(1, 'a.rar', 'something else', 'Ann');"
            "INSERT INTO search2(rowid, name, subject, poster) VALUES(1, 'a.rar', 'something else', 'Ann');"
            "INSERT INTO search3(rowid, name, subject, poster, g) VALUES(1, 'a.rar', 'Holiday cleaned', 'Ann', 'g4'),"
            " (2, 'b.rar', 'Holiday cleaned', 'Ann', 'g4');"
            "CREATE VIRTUAL TABLE search_tri USING fts5(name, subject, poster, g, content='', tokenize='trigram');"
            "INSERT INTO search_tri(rowid, name, subject, poster, g) VALUES(1, 'a.rar', 'Holiday cleaned', 'Ann', '<g4>');"
            "INSERT INTO meta(key, value) VALUES('search_tri', '1'), ('search_tri_done', '1');"
            "UPDATE meta SET value='2' WHERE key='search3_mark';");
  }
  Database db(path);
  for (const char* fts : {"search", "search2", "search3", "search_tri"}) {
    // FTS5 keeps one docsize row for each indexed row, which shows what an index holds without
    // reading its texts.
    EXPECT_EQ(db.intValue(std::string("SELECT count(*) FROM ") + fts + "_docsize"), 0) << fts;
  }
  EXPECT_EQ(textOf(db.connection(), "SELECT value FROM meta WHERE key='search3_mark'"), "0");
  EXPECT_EQ(textOf(db.connection(), "SELECT cursor || '/' || total FROM upkeep WHERE task='backfill_search3'"), "0/2");
  EXPECT_EQ(textOf(db.connection(), "SELECT cursor || '/' || total FROM upkeep WHERE task='backfill_search_tri'"),
            "0/2");
  // Goes on until upkeepStep returns no value, by which time both backfills have passed files 1
  // and 2.
  ASSERT_TRUE(test::stepWhile([&] { return db.upkeepStep(true).has_value(); }, 100, "the upkeep's last step"));
  EXPECT_EQ(db.intValue("SELECT count(*) FROM search3 WHERE search3 MATCH 'holiday'"), 2);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM search_tri WHERE search_tri MATCH 'oliday'"), 2);
  // The words now come from the files, so they can be given back exactly. The last argument is
  // true here, where the library has an in-word index.
  db.transaction([&] {
    removeSearchRows(db, 1, true);
    removeSearchRows(db, 2, true);
  });
  for (const char* fts : {"search3", "search_tri"}) {
    EXPECT_NO_THROW(db.execute(std::string("INSERT INTO ") + fts + "(" + fts + ", rank) VALUES('integrity-check', 1)"))
        << fts;
    EXPECT_EQ(db.intValue(std::string("SELECT count(*) FROM ") + fts + "_docsize"), 0) << fts;
  }
}

}  // namespace
}  // namespace plimsa
