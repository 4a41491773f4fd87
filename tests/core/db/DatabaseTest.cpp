/*
 * Opens SQLite libraries, nearly all in scratch folders, and checks what an opening sets up,
 * tightens or cleans away, then how statements, transactions and errors behave. The fixture tests
 * use a Database directly on the test's thread. The later ones open it through Database::open or
 * openInFolder and hand work to perform(), with blockOn waiting for the result or the exception.
 * Tests about file modes and the temp folder call DataFolder::prepare first, and that choice of
 * temp folder is shared by the whole process.
 */
#include "core/db/Database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/db/DBError.h"
#include "core/db/DataFolder.h"
#include "core/lists/ReadStore.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::ScratchFolder;

class DatabaseTest : public ::testing::Test {
 protected:
  // Declared before path, whose initializer already asks it for a file name.
  ScratchFolder folder;
  std::string path = folder.file("plimsa.sqlite");
};

// Returns the first column of the first row. The text is copied before reset() ends the row, and
// the reset matters because the cached statement would otherwise keep its read open. A missing row
// gives a visible marker instead of an empty string.
std::string textOf(Database& db, const std::string& sql) {
  Statement& s = db.prepared(sql);
  const std::string text = s.step() ? s.columnText(0) : "<no row>";
  s.reset();
  return text;
}

TEST_F(DatabaseTest, NewLibraryHasVersionVacuumJournalAndIdentity) {
  Database db(path);
  EXPECT_EQ(db.intValue("PRAGMA user_version"), 18);
  // SQLite's 2 means incremental vacuum. The mode has to be chosen before the first table is
  // created, so a new library is the place to check it.
  EXPECT_EQ(db.intValue("PRAGMA auto_vacuum"), 2);
  EXPECT_EQ(textOf(db, "PRAGMA journal_mode"), "wal");
  // SQLite keeps this switch per connection rather than in the file, so each opening has to set
  // it.
  EXPECT_EQ(db.intValue("PRAGMA foreign_keys"), 1);
  const std::string id = textOf(db, "SELECT value FROM meta WHERE key='library_id'");
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(textOf(db, "SELECT value FROM meta WHERE key='search3_mark'"), "0");
  // The statistics were counted during the opening, so its task is gone again.
  EXPECT_EQ(db.intValue("SELECT count(*) FROM upkeep"), 0);
}

TEST_F(DatabaseTest, LibraryIdentityStaysAcrossOpenings) {
  std::string first;
  {
    // The inner scope closes the first connection, so the second opening can only find the
    // identity in the file.
    Database db(path);
    first = textOf(db, "SELECT value FROM meta WHERE key='library_id'");
  }
  Database again(path);
  EXPECT_EQ(textOf(again, "SELECT value FROM meta WHERE key='library_id'"), first);
}

TEST_F(DatabaseTest, OpeningInAMissingFolderFailsWithCantOpen) {
  // Caught by hand rather than with EXPECT_THROW, since the fields of the error are checked too.
  try {
    Database db(folder.file("missing/plimsa.sqlite"));
    FAIL() << "opened";
  } catch (const DBError& e) {
    EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
    EXPECT_EQ(e.extended(), e.code());
    EXPECT_FALSE(e.message().empty());
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // text is SQLite's own wording.
    EXPECT_EQ(std::string(e.what()).rfind("database error 14: ", 0), 0u) << e.what();
  }
}

TEST_F(DatabaseTest, UniqueViolationCarriesExtendedCodeAndDescription) {
  Database db(path);
  db.execute("INSERT INTO posters(id, name) VALUES(1, 'a@b')");
  Statement& insert = db.prepared("INSERT INTO posters(name) VALUES(?)");
  insert.bind({std::string("a@b")});
  try {
    insert.step();
    FAIL() << "inserted a duplicate";
  } catch (const DBError& e) {
    EXPECT_EQ(e.code(), 19);
    // The extended code adds the kind of constraint above the low byte: 2067 = 8 * 256 + 19,
    // SQLite's code for a UNIQUE violation.
    EXPECT_EQ(e.extended(), 2067);
    EXPECT_EQ(std::string(e.what()), "database error 19: " + e.message());
    EXPECT_NE(e.message().find("UNIQUE"), std::string::npos) << e.message();
  }
}

TEST_F(DatabaseTest, LibraryFilesArePrivate) {
  const std::string data = folder.file("data");
  DataFolder::prepare(data);
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((data + "/tmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const std::string library = data + "/plimsa.sqlite";
  Database db(library);
  // A write makes SQLite create the -wal and -shm files. They are checked while db is still open,
  // because closing the last connection normally deletes them.
  db.execute("INSERT INTO meta(key, value) VALUES('k', 'v')");
  for (const std::string& file : {library, library + "-wal", library + "-shm"}) {
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
}

TEST_F(DatabaseTest, LooseModesOfAnExistingLibraryAreTightenedAtOpen) {
  const std::string parent = folder.file("home");
  const std::string data = parent + "/data";
  const std::string library = data + "/plimsa.sqlite";
  DataFolder::prepare(data);
  {
    Database db(library);
    db.execute("PRAGMA wal_autocheckpoint=0; INSERT INTO meta(key, value) VALUES('k', 'v')");
  }
  // As an earlier version or a copy by hand might leave them; the log and shared memory
  // exist too (made here as a crashed run would leave them).
  for (const std::string& file : {library + "-wal", library + "-shm"}) {
    // Closing the library above normally removes both files, so they are put back with a single
    // zero byte to give chmod something to loosen.
    if (!std::filesystem::exists(file)) std::ofstream(file).put('\0');
  }
  const std::vector<std::pair<std::string, mode_t>> loose = {
      {parent, 0755}, {data, 0755}, {data + "/tmp", 0775}, {library, 0644}, {library + "-wal", 0664},
      {library + "-shm", 0640}};
  for (const auto& [path, mode] : loose) ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;

  DataFolder::prepare(data);
  Database db(library);
  // The parent keeps 0755: only the data folder and what lies in it are tightened, never the
  // folder around it.
  const std::vector<std::pair<std::string, mode_t>> expected = {
      {parent, 0755}, {data, 0700}, {data + "/tmp", 0700}, {library, 0600}, {library + "-wal", 0600},
      {library + "-shm", 0600}};
  for (const auto& [path, mode] : expected) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, mode) << path;
  }
  // The row written before the modes were loosened is still there, so the one-byte log did not
  // cost any data.
  EXPECT_EQ(db.intValue("SELECT count(*) FROM meta WHERE key='k'"), 1);
}

TEST_F(DatabaseTest, InMemoryLibraryLeavesNoFileBehind) {
  const auto before = std::filesystem::current_path();
  // SQLite resolves a relative name against the working directory, so a library opened by mistake
  // as a file called ":memory:" would turn up in the scratch folder.
  std::filesystem::current_path(folder.path());
  {
    Database db(":memory:");
    EXPECT_EQ(db.intValue("PRAGMA user_version"), 18);
  }
  EXPECT_FALSE(std::filesystem::exists(folder.file(":memory:")));
  // The working directory belongs to the whole process, so later tests need the old one back.
  std::filesystem::current_path(before);
}

TEST_F(DatabaseTest, TempFolderIsSetOnceForTheProcess) {
  DataFolder::prepare(folder.file("first"));
  // An earlier test in the same process may have set the folder already, so the test compares with
  // whatever is in force instead of expecting first/tmp.
  const std::string chosen = DataFolder::sqliteTempFolder();
  ASSERT_FALSE(chosen.empty());
  EXPECT_FALSE(DataFolder::prepare(folder.file("second")));
  EXPECT_EQ(DataFolder::sqliteTempFolder(), chosen);
}

TEST_F(DatabaseTest, DataFolderThatIsAFileIsRefusedWithASentence) {
  // Opening and closing a library leaves a regular file at this path, where prepare() then needs a
  // folder.
  const std::string file = folder.file("plain");
  { Database db(file); }
  EXPECT_THROW(DataFolder::prepare(file), Error);
}

TEST_F(DatabaseTest, IntValueOfNoRowOrNullIsZero) {
  Database db(path);
  EXPECT_EQ(db.intValue("SELECT id FROM groups WHERE id = ?", {std::int64_t{5}}), 0);
  EXPECT_EQ(db.intValue("SELECT NULL"), 0);
  EXPECT_EQ(db.intValue("SELECT ? + 1", {std::int64_t{41}}), 42);
}

// The failed INSERT stays in the cache, and the second call uses the same text and so the same
// statement. SQLite refuses new bindings on a statement that was stepped and not reset, so without
// the reset after the error id 2 could not be inserted.
TEST_F(DatabaseTest, IntValueResetsTheStatementAfterAFailure) {
  Database db(path);
  db.execute("INSERT INTO posters(id, name) VALUES(1, 'x')");
  const std::string sql = "INSERT INTO posters(id, name) VALUES(?, 'y') RETURNING id";
  EXPECT_THROW(db.intValue(sql, {std::int64_t{1}}), DBError);
  EXPECT_EQ(db.intValue(sql, {std::int64_t{2}}), 2);
}

TEST_F(DatabaseTest, PreparedCachesByExactText) {
  Database db(path);
  // Opening may leave statements of its own in the cache, so only the growth is checked: three
  // calls with two different texts add two entries. The extra space in the third makes it a
  // different key.
  const std::size_t before = db.cachedStatements();
  Statement& a = db.prepared("SELECT 1");
  Statement& b = db.prepared("SELECT 1");
  Statement& c = db.prepared("SELECT  1");
  EXPECT_EQ(&a, &b);
  EXPECT_NE(&a, &c);
  EXPECT_EQ(db.cachedStatements(), before + 2);
}

TEST_F(DatabaseTest, PreparedStatementComesBackReset) {
  Database db(path);
  db.execute("INSERT INTO posters(name) VALUES('a'), ('b')");
  Statement& s = db.prepared("SELECT name FROM posters ORDER BY id");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.columnText(0), "a");
  // The first use is left in the middle of its rows on purpose. Were the statement handed out as
  // it stood, the next step would give "b".
  Statement& again = db.prepared("SELECT name FROM posters ORDER BY id");
  ASSERT_TRUE(again.step());
  EXPECT_EQ(again.columnText(0), "a");
  again.reset();
}

TEST_F(DatabaseTest, PreparingBadSqlIsNotCached) {
  Database db(path);
  const std::size_t before = db.cachedStatements();
  EXPECT_THROW(db.prepared("SELEC nonsense"), DBError);
  // SQLite accepts a comment or empty text without an error but yields no statement, so this case
  // needs its own check to become a DBError.
  EXPECT_THROW(db.prepared("-- only a comment"), DBError);
  EXPECT_THROW(db.prepared(""), DBError);
  EXPECT_EQ(db.cachedStatements(), before);
}

TEST_F(DatabaseTest, UnfinishedNzbImportsAreRemovedAtOpening) {
  {
    Database db(path);
    db.execute(
        "INSERT INTO downloads(id, title, dest_dir, state, created_at, source) VALUES"
        " (1, 'importing', '/d', 0, 0, 'nzb-importing'), (2, 'kept', '/d', 0, 0, 'nzb');"
        "INSERT INTO download_files(id, download_id, group_name, name, folder, total_parts, bytes_total, state) VALUES"
        " (10, 1, 'g', 'a', 'f', 1, 1, 0), (20, 2, 'g', 'b', 'f', 1, 1, 0);"
        "INSERT INTO download_segments(download_file_id, part_no, message_id, bytes) VALUES"
        " (10, 1, 'a@b', 1), (20, 1, 'c@d', 1);");
  }
  Database db(path);
  // group_concat joins the remaining ids as text, and the integer read takes the leading number:
  // "2" gives 2, while "1,2" would give 1. One query thus checks both that the import is gone and
  // that the other download stayed.
  EXPECT_EQ(db.intValue("SELECT group_concat(id) FROM downloads"), 2);
  EXPECT_EQ(db.intValue("SELECT group_concat(id) FROM download_files"), 20);
  EXPECT_EQ(db.intValue("SELECT group_concat(download_file_id) FROM download_segments"), 20);
}

TEST_F(DatabaseTest, TransactionRollsBackAndRethrowsTheFirstError) {
  Database db(path);
  // The second INSERT fails on a table that does not exist. The first had succeeded, so the count
  // of 0 below can come only from the rollback.
  EXPECT_THROW(db.transaction([&] {
    db.execute("INSERT INTO posters(name) VALUES('kept out')");
    db.execute("INSERT INTO nowhere VALUES(1)");
  }),
               DBError);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM posters"), 0);
  // The body's return value comes back through transaction().
  EXPECT_EQ(db.transaction([&] {
    db.execute("INSERT INTO posters(name) VALUES('in')");
    return db.intValue("SELECT count(*) FROM posters");
  }),
            1);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM posters"), 1);
}

TEST_F(DatabaseTest, ReadStoreSharesTheMergeLog) {
  Database db(path);
  EXPECT_EQ(db.reader().merges(), db.merges());
  EXPECT_EQ(db.reader().path(), path);
}

}  // namespace
}  // namespace plimsa

#include <asio/thread_pool.hpp>

#include "core/base/concurrency/BlockOn.h"

namespace plimsa {
namespace {

TEST(DatabaseActorTest, OpensAndRunsOnItsOwnThread) {
  test::ScratchFolder folder;
  asio::thread_pool caller(1);
  auto db = blockOn(caller.get_executor(), Database::open(folder.file("plimsa.sqlite")));
  // The body runs on the database's thread, so the thread id has to be taken inside it and
  // returned with the version.
  const auto [version, thread] = blockOn(caller.get_executor(), db->perform([](Database& d) {
    return std::make_pair(d.intValue("PRAGMA user_version"), std::this_thread::get_id());
  }));
  EXPECT_EQ(version, 18);
  EXPECT_NE(thread, std::this_thread::get_id());
  const auto again = blockOn(caller.get_executor(), db->perform([](Database&) { return std::this_thread::get_id(); }));
  EXPECT_EQ(again, thread);
  // An exception thrown in the body travels back through perform() and blockOn to this thread.
  EXPECT_THROW(blockOn(caller.get_executor(), db->perform([](Database& d) { d.execute("nonsense"); })), DBError);
}

TEST(DatabaseActorTest, OpensInAPreparedDataFolder) {
  test::ScratchFolder folder;
  asio::thread_pool caller(1);
  const std::string data = folder.file("new/data");
  // Has to be read before the opening, which may itself set the folder. If an earlier test already
  // chose one, the last expectation is skipped.
  const bool setBefore = !DataFolder::sqliteTempFolder().empty();  // once per process
  auto db = blockOn(caller.get_executor(), Database::openInFolder(data));
  EXPECT_EQ(db->path(), data + "/plimsa.sqlite");
  struct stat info {};
  ASSERT_EQ(::stat((data + "/tmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  if (!setBefore) EXPECT_EQ(DataFolder::sqliteTempFolder(), data + "/tmp");
}

TEST(DatabaseActorTest, OpeningFailureComesBackToTheCaller) {
  test::ScratchFolder folder;
  asio::thread_pool caller(1);
  EXPECT_THROW(blockOn(caller.get_executor(), Database::open(folder.file("missing/plimsa.sqlite"))), DBError);
}

TEST(DatabaseActorTest, LastOwnerMayLetGoOnTheDatabaseThread) {
  test::ScratchFolder folder;
  // The database's thread ends after this test's body; the caller's executor must outlive it.
  const auto caller = Executors::shared().work();
  auto db = blockOn(caller, Database::open(folder.file("plimsa.sqlite")));
  // The lambda below moves db away in the same expression that makes the call, so the call goes
  // through a plain pointer.
  auto* raw = db.get();
  // The body's copy is the last owner; it is released on the database's thread.
  blockOn(caller, raw->perform([keep = std::move(db)](Database&) mutable { keep.reset(); }));
  // Getting here is the result: letting go of the last owner on the database's own thread must
  // neither hang nor crash, though a thread cannot wait for its own end.
  SUCCEED();
}

}  // namespace
}  // namespace plimsa
