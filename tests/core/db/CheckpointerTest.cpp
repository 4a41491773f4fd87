#include "core/db/Checkpointer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "core/base/Clock.h"
#include "core/db/Database.h"
#include "core/db/SQLiteHandle.h"
#include "core/db/Statement.h"
#include "support/BoundedSteps.h"
#include "support/ScratchFolder.h"
#include "support/WaitUntil.h"

namespace plimsa {
namespace {

using test::ScratchFolder;

// Limits small enough to reach with a few one-frame commits; no quiet fold unless asked.
CheckpointLimits smallLimits() {
  CheckpointLimits limits;
  limits.soft = 20;
  limits.reset = 20;
  limits.hard = 1 << 30;
  limits.quiet = 3600;
  return limits;
}

// Holds the worker busy until released.
class WorkerHold {
 public:
  explicit WorkerHold(Checkpointer& c) {
    c.runOnWorker([future = released_.get_future().share()] { future.wait(); });
  }
  ~WorkerHold() { release(); }
  void release() {
    if (!done_) released_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> released_;
  bool done_ = false;
};

class CheckpointerTest : public ::testing::Test {
 protected:
  ScratchFolder folder;
  std::string path = folder.file("plimsa.sqlite");
  Checkpointer::Snapshot base;
  // The quiet fold's time: it moves only when a test moves it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();

  // Moves the clock and lets the worker run what came due.
  void advance(std::chrono::milliseconds by, Checkpointer& c) {
    clock->advance(by);
    c.checkTimers();
    settle(c);
  }

  std::unique_ptr<Database> open(CheckpointLimits limits) {
    DatabaseOptions options;
    options.checkpoint = limits;
    options.clock = clock;
    auto db = std::make_unique<Database>(path, options);
    db->execute("CREATE TABLE IF NOT EXISTS t(x); INSERT INTO t VALUES(0);");
    // Start from an empty log, with the opening's own folds counted in `base`.
    // (A log that starts again no longer than before is not seen to restart, so the first
    // commit after the fold must leave it shorter than the commit before.)
    bool restarted = false;
    for (int tries = 0; tries < 100 && !restarted; ++tries) {
      commit(*db);
      commit(*db);
      settle(db->checkpointer());
      db->checkpointer().requestFold();
      settle(db->checkpointer());
      commit(*db);
      restarted = db->checkpointer().snapshot().backfilled == 0;
    }
    EXPECT_TRUE(restarted) << "no fold left the log to start again";
    base = db->checkpointer().snapshot();
    return db;
  }

  // Waits until no worker runs or is queued.
  static void settle(Checkpointer& c) {
    EXPECT_TRUE(c.waitUntilIdle(test::kTaskLimit)) << "the checkpointer's worker never became idle";
  }

  // One commit that changes one page: one frame more in the log.
  static void commit(Database& db) { db.prepared("UPDATE t SET x = x + 1").run(); }

  // Commits until the log holds `frames` frames. Each commit adds one; a log that starts
  // again on the way takes as many more as it held.
  static void commitUntil(Database& db, std::int64_t frames) {
    test::stepUntil([&] { return db.checkpointer().snapshot().written >= frames; }, [&] { commit(db); }, 10 * frames,
                    "a log of " + std::to_string(frames) + " frames");
  }

  std::int64_t logSize() {
    struct stat info {};
    return ::stat((path + "-wal").c_str(), &info) == 0 ? info.st_size : -1;
  }
};

TEST_F(CheckpointerTest, NoFoldBelowTheSoftLimitAndOneWorkerAtIt) {
  auto db = open(smallLimits());
  Checkpointer& c = db->checkpointer();
  ASSERT_EQ(base.written, 1);
  WorkerHold hold(c);
  commitUntil(*db, 19);
  EXPECT_FALSE(c.snapshot().running);
  commit(*db);
  EXPECT_EQ(c.snapshot().written, 20);
  EXPECT_TRUE(c.snapshot().running);
  for (int i = 0; i < 30; ++i) commit(*db);  // while it runs, no second worker is queued
  hold.release();
  settle(c);
  const auto s = c.snapshot();
  EXPECT_EQ(s.workerRuns - base.workerRuns, 1);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.backfilled, s.written);
  EXPECT_EQ(s.writerFolds, base.writerFolds);
}

TEST_F(CheckpointerTest, FoldRequestedWhileAWorkerRunsFollowsAsAWholeFold) {
  auto db = open(smallLimits());
  Checkpointer& c = db->checkpointer();
  WorkerHold hold(c);
  commitUntil(*db, 20);
  ASSERT_TRUE(c.snapshot().running);
  c.requestFold();
  EXPECT_TRUE(c.snapshot().wantWhole);
  hold.release();
  settle(c);
  const auto s = c.snapshot();
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.wantWhole);
  EXPECT_EQ(s.emptyings - base.emptyings, 1);
  EXPECT_EQ(logSize(), 0);
}

TEST_F(CheckpointerTest, RequestedFoldEmptiesTheLog) {
  auto db = open(smallLimits());
  Checkpointer& c = db->checkpointer();
  commit(*db);
  ASSERT_GT(logSize(), 0);
  c.requestFold();
  c.drain();
  EXPECT_EQ(c.snapshot().emptyings - base.emptyings, 1);
  EXPECT_EQ(logSize(), 0);
  EXPECT_FALSE(c.snapshot().failure);
}

TEST_F(CheckpointerTest, QuietFoldEmptiesTheLog) {
  CheckpointLimits limits = smallLimits();
  limits.quiet = 30;
  auto db = open(limits);
  Checkpointer& c = db->checkpointer();
  commit(*db);
  commit(*db);
  ASSERT_GT(logSize(), 0);
  advance(std::chrono::seconds(29), c);
  EXPECT_EQ(c.snapshot().emptyings, base.emptyings);
  advance(std::chrono::seconds(1), c);
  EXPECT_EQ(c.snapshot().emptyings - base.emptyings, 1);
  EXPECT_EQ(logSize(), 0);
}

TEST_F(CheckpointerTest, QuietTimerRearmsWhenAFoldCameInBetween) {
  CheckpointLimits limits = smallLimits();
  limits.quiet = 30;
  auto db = open(limits);  // the timer was armed at the opening's first commit, at time 0
  Checkpointer& c = db->checkpointer();
  ASSERT_TRUE(c.snapshot().armed);
  advance(std::chrono::seconds(20), c);
  c.requestFold();  // a fold at 20 s
  settle(c);
  const auto afterFold = c.snapshot().emptyings;
  commit(*db);
  advance(std::chrono::seconds(10), c);  // 30 s: only 10 s since the last fold, so it waits 20 s more
  EXPECT_TRUE(c.snapshot().armed);
  EXPECT_EQ(c.snapshot().emptyings, afterFold);
  EXPECT_GT(logSize(), 0);
  advance(std::chrono::seconds(19), c);
  EXPECT_EQ(c.snapshot().emptyings, afterFold);
  advance(std::chrono::seconds(1), c);  // 50 s: 30 s of quiet
  EXPECT_EQ(c.snapshot().emptyings - afterFold, 1);
  EXPECT_FALSE(c.snapshot().armed);
  EXPECT_EQ(logSize(), 0);
}

TEST_F(CheckpointerTest, WorkerStopsAfterItsThirdPass) {
  auto db = open(smallLimits());
  Checkpointer& c = db->checkpointer();
  // Three readers pinned at growing points of the log; each pass may fold up to the oldest.
  std::vector<SQLiteHandle> readers;
  WorkerHold hold(c);
  for (const std::int64_t at : {10, 25, 40}) {
    commitUntil(*db, at);
    readers.push_back(openConnection(path, SQLITE_OPEN_READONLY));
    execute(readers.back().get(), "BEGIN; SELECT count(*) FROM t;");
  }
  commitUntil(*db, 60);
  // Between passes the oldest reader lets go, so every pass makes progress.
  std::vector<int> passes;
  c.onPass([&](int pass) {
    passes.push_back(pass);
    execute(readers[static_cast<std::size_t>(pass - 1)].get(), "COMMIT;");
  });
  hold.release();
  settle(c);
  c.onPass(nullptr);
  const auto s = c.snapshot();
  EXPECT_EQ(s.workerRuns - base.workerRuns, 1);
  EXPECT_EQ(s.lastPasses, 3);
  EXPECT_EQ(passes, (std::vector<int>{1, 2}));
  EXPECT_LT(s.backfilled, s.written);  // the third reader still pins the rest
  EXPECT_TRUE(s.tail);
  execute(readers[2].get(), "COMMIT;");
}

TEST_F(CheckpointerTest, FailedFoldLetsHeldWritersGoAndTheWaitThrowsIt) {
  CheckpointLimits limits = smallLimits();
  limits.soft = 1 << 29;
  limits.reset = 1 << 29;
  limits.hard = 3000;
  DatabaseOptions options;
  options.checkpoint = limits;
  options.clock = clock;
  // Opened without the helper: no worker has run, so the worker's connection is not open yet.
  Database db(path, options);
  Checkpointer& c = db.checkpointer();
  ASSERT_LT(c.snapshot().written, limits.hard);
  db.execute("CREATE TABLE big(b)");
  // A blob fills some 250 pages of the log: a dozen of them reach the hard limit.
  ASSERT_TRUE(test::stepUntil([&] { return c.snapshot().held; },
                              [&] { db.execute("INSERT INTO big VALUES(zeroblob(1000000))"); }, 100,
                              "the writer to be held"));
  // The worker cannot open the library any more, so its fold fails.
  ASSERT_EQ(::rename(path.c_str(), (path + ".away").c_str()), 0);

  asio::io_context context;
  std::vector<std::string> posted, cleared;
  Database::WaitNotice notice{[&](const std::string& t) { posted.push_back(t); },
                              [&](const std::string& t) { cleared.push_back(t); }};
  bool threw = false;
  asio::co_spawn(context, db.waitForLibrary(notice), [&](std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const DBError& error) {
      threw = error.code() == 14;
    }
  });
  ASSERT_TRUE(test::runUntil(context, [&] { return clock->sleepers() > 0; }, "the wait for the library to sleep"));
  settle(c);
  EXPECT_FALSE(c.snapshot().held);  // else writers at the hard limit would wait for ever
  EXPECT_TRUE(c.snapshot().failure);
  clock->advance(std::chrono::milliseconds(200));
  context.run();
  EXPECT_TRUE(threw);
  EXPECT_EQ(posted, std::vector<std::string>{Database::kWaitingText});
  EXPECT_EQ(cleared, std::vector<std::string>{Database::kWaitingText});
  EXPECT_FALSE(c.takeFailure());  // handed over once
  EXPECT_FALSE(c.holdsWriters());
  ASSERT_EQ(::rename((path + ".away").c_str(), path.c_str()), 0);
}

TEST_F(CheckpointerTest, ReaderPinningTheLogStopsTheWorkerWhenNoProgressIsMade) {
  auto db = open(smallLimits());
  Checkpointer& c = db->checkpointer();
  SQLiteHandle reader = openConnection(path, SQLITE_OPEN_READONLY);
  execute(reader.get(), "BEGIN; SELECT count(*) FROM t;");
  WorkerHold hold(c);
  commitUntil(*db, 60);
  hold.release();
  settle(c);
  const auto s = c.snapshot();
  EXPECT_EQ(s.workerRuns - base.workerRuns, 1);
  EXPECT_EQ(s.lastPasses, 2);  // the second pass made no progress
  EXPECT_LT(s.backfilled, s.written);
  EXPECT_TRUE(s.tail);
  EXPECT_FALSE(s.failure);
  execute(reader.get(), "COMMIT;");
}

TEST_F(CheckpointerTest, HardLimitHoldsTheWriterWhichFoldsItself) {
  CheckpointLimits limits = smallLimits();
  limits.soft = 1000;
  limits.hard = 40;
  auto db = open(limits);
  Checkpointer& c = db->checkpointer();
  commitUntil(*db, 39);
  EXPECT_FALSE(c.snapshot().held);
  EXPECT_EQ(c.snapshot().writerFolds, base.writerFolds);
  commit(*db);
  auto s = c.snapshot();
  EXPECT_EQ(s.written, 40);
  EXPECT_TRUE(s.held);
  EXPECT_TRUE(c.holdsWriters());
  EXPECT_EQ(s.writerFolds - base.writerFolds, 1);
  EXPECT_EQ(s.backfilled, 40);
  EXPECT_GE(s.writerMost, 40);
  // The next commit starts the log again, below the hard limit.
  commit(*db);
  s = c.snapshot();
  EXPECT_LT(s.written, 40);
  EXPECT_FALSE(s.held);
  EXPECT_EQ(s.restarts - base.restarts, 1);
  EXPECT_FALSE(c.holdsWriters());
}

TEST_F(CheckpointerTest, HeldWriterWaitsOnlyBrieflyForABusyWorker) {
  CheckpointLimits limits = smallLimits();
  limits.soft = 10;
  limits.reset = 10;
  limits.hard = 40;
  auto db = open(limits);
  Checkpointer& c = db->checkpointer();
  WorkerHold hold(c);
  commitUntil(*db, 40);
  auto s = c.snapshot();
  EXPECT_TRUE(s.held);
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.writerFolds, base.writerFolds);  // the worker did not end in time, so the writer went on
  hold.release();
  settle(c);
  s = c.snapshot();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.backfilled, s.written);
  EXPECT_FALSE(s.held);  // the fold restarted the log
}

TEST_F(CheckpointerTest, FoldOfAMissingLibraryRecordsAFailure) {
  auto checkpointer = Checkpointer::create(folder.file("gone.sqlite"), smallLimits());
  checkpointer->requestFold();
  checkpointer->drain();
  const auto failure = checkpointer->takeFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), 14);
  EXPECT_EQ(failure->extended(), 14);
  EXPECT_EQ(failure->message(), "the library could not be opened to fold it");
  EXPECT_FALSE(checkpointer->takeFailure());
}

TEST_F(CheckpointerTest, ShutdownFoldRunsOnTheWriter) {
  auto db = open(smallLimits());
  commit(*db);
  db->foldBeforeShutdown();
  const auto s = db->checkpointer().snapshot();
  EXPECT_EQ(s.writerFolds - base.writerFolds, 1);
  EXPECT_EQ(s.backfilled, s.written);
}

TEST_F(CheckpointerTest, WarmingReadsTheBlocksOfALargeLog) {
  CheckpointLimits limits = smallLimits();
  limits.soft = 100000;
  auto db = open(limits);
  db->transaction([&] {
    Statement& insert = db->prepared("INSERT INTO t VALUES(randomblob(3000))");
    for (int i = 0; i < 2000; ++i) insert.run(), insert.reset();
  });
  Checkpointer& c = db->checkpointer();
  ASSERT_GE(c.snapshot().written, Checkpointer::kWarmFrames);
  c.requestFold();
  c.drain();
  const auto s = c.snapshot();
  EXPECT_EQ(s.emptyings - base.emptyings, 1);
  EXPECT_GE(s.warmed, Checkpointer::kWarmFrames);
}

// A log file with the given page size and frames (page number, salt matches the header).
std::string writeLog(const std::string& path, std::uint32_t pageSize, const std::vector<std::pair<std::uint32_t, bool>>& frames) {
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  std::string bytes;
  be32(bytes, 0x377f0682);
  be32(bytes, 3007000);
  be32(bytes, pageSize);
  be32(bytes, 0);
  bytes += "SALTSALT";
  bytes += std::string(8, '\0');
  const std::size_t page = pageSize == 1 ? 65536 : pageSize;
  for (const auto& [number, sameSalt] : frames) {
    be32(bytes, number);
    be32(bytes, 0);
    bytes += sameSalt ? "SALTSALT" : "OLDSALTS";
    bytes += std::string(8, '\0');
    bytes += std::string(page, 'x');
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST_F(CheckpointerTest, LogBlocksListsEachBlockOnceInOrder) {
  const std::string log = writeLog(folder.file("a-wal"), 4096, {{1, true}, {5, true}, {4, true}, {9, true}, {0, true}});
  EXPECT_EQ(Checkpointer::logBlocks(log, 0, 5), (std::vector<std::int64_t>{0, 16384, 32768}));
  EXPECT_EQ(Checkpointer::logBlocks(log, 2, 3), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(Checkpointer::logBlocks(log, -3, 1), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(Checkpointer::logBlocks(log, 0, 99), (std::vector<std::int64_t>{0, 16384, 32768}));
}

TEST_F(CheckpointerTest, LogBlocksStopsAtAnOlderGenerationOfFrames) {
  const std::string log = writeLog(folder.file("b-wal"), 16384, {{1, true}, {2, true}, {3, false}, {4, true}});
  EXPECT_EQ(Checkpointer::logBlocks(log, 0, 4), (std::vector<std::int64_t>{0, 16384}));
}

TEST_F(CheckpointerTest, LogBlocksOfAnUnreadableLogIsEmpty) {
  EXPECT_TRUE(Checkpointer::logBlocks(folder.file("missing-wal"), 0, 10).empty());
  std::ofstream(folder.file("short-wal")) << "short";
  EXPECT_TRUE(Checkpointer::logBlocks(folder.file("short-wal"), 0, 10).empty());
  EXPECT_TRUE(Checkpointer::logBlocks(writeLog(folder.file("c-wal"), 256, {{1, true}}), 0, 1).empty());
  EXPECT_EQ(Checkpointer::logBlocks(writeLog(folder.file("d-wal"), 1, {{2, true}}), 0, 1),
            (std::vector<std::int64_t>{65536}));
}

}  // namespace
}  // namespace plimsa

#include <asio/thread_pool.hpp>

#include "core/base/concurrency/BlockOn.h"

namespace plimsa {
namespace {

// Writes through the actor while the worker folds and a reader reads, then checks that
// every row arrived and the file is sound.
TEST(CheckpointerLoadTest, FoldsAlongsideWritesKeepTheLibrarySound) {
  ScratchFolder folder;
  const std::string path = folder.file("plimsa.sqlite");
  DatabaseOptions options;
  options.checkpoint.soft = 64;
  options.checkpoint.reset = 64;
  options.checkpoint.hard = 4096;
  options.checkpoint.quiet = 0.01;
  const auto caller = Executors::shared().work();
  auto db = blockOn(caller, Database::open(path, options));
  blockOn(caller, db->perform([](Database& d) { d.execute("CREATE TABLE t(x)"); }));

  std::atomic<bool> writing = true;
  std::thread reader([&] {
    SQLiteHandle r = openConnection(path, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(r.get(), 5000);
    while (writing) {
      try {
        Statement s(r.get(), "SELECT count(*) FROM t");
        s.step();
      } catch (const DBError&) {
        // A busy moment of the reader is no concern of this test.
      }
    }
  });
  constexpr int kBatches = 200;
  constexpr int kRows = 100;
  for (int batch = 0; batch < kBatches; ++batch) {
    blockOn(caller, db->perform([](Database& d) {
      d.transaction([&] {
        Statement& insert = d.prepared("INSERT INTO t VALUES(randomblob(200))");
        for (int i = 0; i < kRows; ++i) insert.run(), insert.reset();
      });
    }));
    if (batch % 50 == 0) db->checkpointer().requestFold();
  }
  writing = false;
  reader.join();
  const auto [rows, check] = blockOn(caller, db->perform([](Database& d) {
    Statement& s = d.prepared("PRAGMA integrity_check");
    s.step();
    return std::make_pair(d.intValue("SELECT count(*) FROM t"), s.columnText(0));
  }));
  EXPECT_EQ(rows, kBatches * kRows);
  EXPECT_EQ(check, "ok");
  // The folds asked for run on the checkpointer's worker, which a loaded machine may not have
  // reached by the last write: the count is read once the asked folds are done.
  ASSERT_TRUE(db->checkpointer().waitUntilIdle(std::chrono::seconds(60))) << "the asked folds never ended";
  const auto s = db->checkpointer().snapshot();
  EXPECT_GT(s.workerRuns, 0);
  EXPECT_FALSE(s.failure);
}

}  // namespace
}  // namespace plimsa
