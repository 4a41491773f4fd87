/*
 * Sets two connections to one file on disk against each other: one keeps a read open and so holds
 * a shared lock, the other asks for WAL, which needs the file to itself. A plain execute fails at
 * once in that state, while executeRetryingBusy runs its callback between tries and goes on for as
 * long as that returns true.
 */
#include "core/db/SQLiteHandle.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db/DBError.h"
#include "core/db/Statement.h"
#include "tests/support/ScratchFolder.h"

namespace plimsa {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

std::string journalMode(sqlite3* db) {
  Statement mode(db, "PRAGMA journal_mode");
  mode.step();
  return mode.columnText(0);
}

// Another connection's lock refuses a new file's switch to WAL; tried again once the lock is
// gone, the switch is made.
TEST(SQLiteHandleTest, ASwitchToWALRefusedByAnotherConnectionsLockIsMadeWhenTriedAgain) {
  ScratchFolder folder;
  const auto file = folder.file("index.sqlite");
  auto reader = openConnection(file, kOpenFlags);
  execute(reader.get(), "CREATE TABLE t(a); INSERT INTO t VALUES(1), (2);");
  auto opener = openConnection(file, kOpenFlags);

  Statement read(reader.get(), "SELECT a FROM t");
  ASSERT_TRUE(read.step());  // holds the shared lock until reset

  try {
    execute(opener.get(), "PRAGMA journal_mode=WAL;");
    FAIL() << "the switch was expected to be refused while the read holds its lock";
  } catch (const DBError& error) {
    // The low byte of a SQLite result is its primary code, so an extended busy code passes too.
    EXPECT_EQ(error.code() & 0xff, SQLITE_BUSY);
  }

  int pauses = 0;
  // The lock goes away only inside the callback: the first try is refused, the read is reset, and
  // the second try succeeds, hence one pause.
  executeRetryingBusy(opener.get(), "PRAGMA journal_mode=WAL;", [&] {
    ++pauses;
    read.reset();
    return true;
  });
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(journalMode(opener.get()), "wal");
}

TEST(SQLiteHandleTest, RetryingEndsWhenThePauseGivesUpAndOtherErrorsPassAtOnce) {
  ScratchFolder folder;
  const auto file = folder.file("index.sqlite");
  auto reader = openConnection(file, kOpenFlags);
  execute(reader.get(), "CREATE TABLE t(a); INSERT INTO t VALUES(1);");
  auto opener = openConnection(file, kOpenFlags);
  Statement read(reader.get(), "SELECT a FROM t");
  ASSERT_TRUE(read.step());

  int pauses = 0;
  EXPECT_THROW(executeRetryingBusy(opener.get(), "PRAGMA journal_mode=WAL;", [&] { return ++pauses < 3; }), DBError);
  EXPECT_EQ(pauses, 3) << "a pause after each refusal, the third gives up";

  pauses = 0;
  // A missing table is not a busy error, so it is thrown without a single call of the callback.
  EXPECT_THROW(executeRetryingBusy(opener.get(), "SELECT * FROM missing", [&] { return ++pauses < 3; }), DBError);
  EXPECT_EQ(pauses, 0);
}

}  // namespace
}  // namespace plimsa
