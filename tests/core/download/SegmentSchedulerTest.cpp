/*
 * Drives the scheduler the way a crew of workers would: activate a download, take parts with
 * next(), hand each back through report() with a verdict, then read the outcome from the counters
 * or the database. Outcomes reach the database in batches, some time after report() returns, so
 * tests wait with eventually() or flushed() before they query rows. Time comes from a manual
 * clock, so retry delays and flush intervals pass only when a test advances it.
 */
#include <gtest/gtest.h>

#include "core/base/concurrency/BlockOn.h"
#include "core/db/Database.h"
#include "core/download/Assembler.h"
#include "core/download/SegmentScheduler.h"
#include "EngineFixture.h"
#include "core/queue/DownloadStoreFixture.h"
#include "support/ScratchFolder.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <future>
#include <thread>

namespace plimsa {
namespace {

using test::eventually;

// Holds one scheduler with a real database and thread pool. A test calls make() first, since the
// scheduler stays null until then, and the generation from activate() must accompany every next().
class SegmentSchedulerTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the folder outlasts the database whose file lies in
  // it.
  test::ScratchFolder folder;
  Database db{folder.file("plimsa.sqlite")};
  test::DownloadRows rows{db};
  asio::thread_pool threads{3};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<Assembler> assembler =
      std::make_shared<Assembler>(db, threads.get_executor(), threads.get_executor());
  std::shared_ptr<SegmentScheduler> scheduler;

  // The scheduler is closed while the pool can still run its work. Joining here means no pool
  // thread is left using the database, clock or assembler when the members are destroyed
  // afterwards.
  ~SegmentSchedulerTest() override {
    if (scheduler) scheduler->close();
    threads.stop();
    threads.join();
  }

  void make(DownloadTuning tuning = {}, int lanes = 1) {
    SegmentScheduler::Settings s;
    s.tuning = tuning;
    s.laneCount = lanes;
    s.clock = clock;
    s.blocking = threads.get_executor();
    scheduler = std::make_shared<SegmentScheduler>(threads.get_executor(), db, assembler, s);
  }
  // Runs a coroutine on the pool and blocks the test's own thread until it ends, which lets the
  // tests read as plain sequential code.
  template <class T>
  T wait(Task<T> task) {
    return blockOn(threads.get_executor(), std::move(task));
  }
  // Adds a pending download whose files have the same number of parts each, and points its
  // destination into the scratch folder.
  std::int64_t download(std::int64_t parts, std::int64_t files = 1) {
    const auto d = rows.download();
    db.execute("UPDATE downloads SET dest_dir='" + folder.file("dl") + "' WHERE id=" + std::to_string(d));
    for (std::int64_t i = 0; i < files; ++i) rows.file(d, parts);
    return d;
  }
  // The generation comes first here, while the scheduler takes the lane first; both are plain
  // ints, so a swap would compile unnoticed.
  Next next(int generation, int lane = 0, int worker = 1) { return wait(scheduler->next(lane, generation, worker, {})); }
  SegmentScheduler::Counters counters() { return wait(scheduler->counters()); }
  std::int64_t count(const std::string& sql) {
    return wait(db.perform([sql](Database& d) { return d.intValue(sql); }));
  }
};

TEST_F(SegmentSchedulerTest, ActivationHandsOutPartsInOrderAndStartsOneCrew) {
  make();
  const auto d = download(3, 2);
  const auto generation = wait(scheduler->activate(d));
  ASSERT_EQ(generation, 1);
  EXPECT_FALSE(wait(scheduler->activate(d)));  // already active
  EXPECT_EQ(count("SELECT state FROM downloads WHERE id=" + std::to_string(d)), 1);

  std::vector<std::pair<std::int64_t, std::int64_t>> order;
  std::vector<bool> probes;
  for (int i = 0; i < 6; ++i) {
    const auto n = next(1);
    ASSERT_EQ(n.kind, Next::Kind::job);
    order.emplace_back(n.job.seg.downloadFileID, n.job.seg.part);
    probes.push_back(n.job.probe);
    // Each part charges 10 bytes to the budget until it is reported. None is reported here, hence
    // 6 * 10 = 60 in flight at the end.
    EXPECT_EQ(n.job.charged, 10);
  }
  EXPECT_EQ(order.front().second, 1);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // The first part of each file is the probe: positions 0 and 3 with two files of three parts.
  EXPECT_EQ(probes, (std::vector<bool>{true, false, false, true, false, false}));
  EXPECT_EQ(next(1).kind, Next::Kind::wait);
  EXPECT_EQ(next(7).kind, Next::Kind::end);  // a stale generation
  EXPECT_EQ(counters().inflightBytes, 60);
}

TEST_F(SegmentSchedulerTest, TheBudgetKeepsOnePartInFlight) {
  DownloadTuning tuning;
  // The check looks at what is already in flight, not at the sum with the next part: 0 and then 10
  // are below 15, so two parts go out and 20 are in flight. Settling one brings it back to 10,
  // which lets the third go.
  tuning.byteBudget = 15;
  make(tuning);
  const auto d = download(3);
  const auto g = *wait(scheduler->activate(d));
  const auto first = next(g);
  ASSERT_EQ(first.kind, Next::Kind::job);
  const auto second = next(g);
  ASSERT_EQ(second.kind, Next::Kind::job);  // 10 < 15
  const auto full = next(g);
  ASSERT_EQ(full.kind, Next::Kind::wait);
  EXPECT_TRUE(full.keepLease);
  EXPECT_EQ(wait(scheduler->hasWork(g)), WorkOutlook::budgetFull);
  wait(scheduler->report(first.job, Verdict::Settled{1, 10, std::nullopt, false, nullptr}));
  EXPECT_EQ(next(g).kind, Next::Kind::job);
}

TEST_F(SegmentSchedulerTest, RetriesGoToTheirLaneAndWaitTheirTime) {
  make({}, 3);
  const auto d = download(2);
  const auto g = *wait(scheduler->activate(d));
  auto job = next(g).job;
  auto retry = job;
  // With three lanes, server 5 ends up on lane 2, as the queue sizes below show.
  retry.server = 5;  // beyond the last lane: the last one
  retry.fallback = std::make_shared<const YEncPart>(YEncPart{.data = std::vector<std::uint8_t>(700)});
  EXPECT_TRUE(wait(scheduler->report(job, Verdict::Again{retry})));
  auto c = counters();
  EXPECT_EQ(c.queued, (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(c.inflightBytes, 700);  // the kept copy stays in the budget
  const auto onLane2 = next(g, 2, 2);
  ASSERT_EQ(onLane2.kind, Next::Kind::job);
  // The retry carries its 700 kept bytes and the 10 of the new fetch.
  EXPECT_EQ(onLane2.job.charged, 710);

  // A timed retry on lane 0 waits for its time; a new part goes out meanwhile.
  auto timed = onLane2.job;
  timed.server = 0;
  timed.notBefore = clock->now() + std::chrono::seconds(2);
  wait(scheduler->report(onLane2.job, Verdict::Again{timed}));
  const auto meanwhile = next(g);
  ASSERT_EQ(meanwhile.kind, Next::Kind::job);
  EXPECT_EQ(meanwhile.job.seg.part, 2);
  EXPECT_EQ(next(g).kind, Next::Kind::wait);
  // The retry was due after 2 seconds, so 3 make it ready without any real waiting.
  clock->advance(std::chrono::seconds(3));
  const auto due = next(g);
  ASSERT_EQ(due.kind, Next::Kind::job);
  EXPECT_EQ(due.job.seg.part, 1);
}

TEST_F(SegmentSchedulerTest, TwoHundredFiftySixOutcomesAreWrittenInOneBatch) {
  DownloadTuning tuning;
  // The clock is never advanced in this test, so the interval cannot run out. With 300 parts, 44
  // are still open after the loop, so the file does not complete either.
  tuning.flushInterval = 1000;  // only the count can start this write
  make(tuning);
  const auto d = download(300);
  const auto g = *wait(scheduler->activate(d));
  for (int i = 0; i < 256; ++i) {
    const auto n = next(g);
    ASSERT_EQ(n.kind, Next::Kind::job);
    wait(scheduler->report(n.job, Verdict::Settled{1, 10, std::nullopt, false, nullptr}));
  }
  ASSERT_TRUE(eventually([&] { return counters().flushes == 1; }));
  EXPECT_EQ(counters().flushedOutcomes, 256);
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state=1"), 256);
  EXPECT_EQ(count("SELECT bytes_done FROM download_files"), 2560);
}

TEST_F(SegmentSchedulerTest, ALoneOutcomeWaitsForTheFlushInterval) {
  make();
  const auto d = download(3);
  const auto g = *wait(scheduler->activate(d));
  const auto n = next(g);
  wait(scheduler->report(n.job, Verdict::Settled{1, 10, std::nullopt, false, nullptr}));
  // The clock may move only once the flush timer sleeps on it; an earlier advance would be over
  // before the timer began to count.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() >= 1; }));
  EXPECT_EQ(counters().flushes, 0);
  clock->advance(std::chrono::milliseconds(250));
  ASSERT_TRUE(eventually([&] { return counters().flushes == 1; }));
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state=1"), 1);
}

// A file's last outcome may arrive while an earlier batch is being written: the file is
// finished only once that outcome is written too, so its damage is counted.
TEST_F(SegmentSchedulerTest, AFileIsFinishedOnlyAfterItsLastOutcomeIsWritten) {
  DownloadTuning tuning;
  tuning.flushCount = 1;
  make(tuning);
  const auto d = download(2);
  const auto g = *wait(scheduler->activate(d));
  const auto first = next(g);
  const auto second = next(g);
  const auto file = first.job.seg.downloadFileID;
  const auto sink = wait(assembler->write(file, 0, 4, 8, "a.bin", "<a@b>"));
  sink->write(0, std::vector<std::uint8_t>{1, 2, 3, 4});

  // The database is held while the first outcome's batch waits for it.
  std::promise<void> holding, release;
  auto released = release.get_future().share();
  asio::co_spawn(threads, db.perform([&holding, released](Database&) {
    holding.set_value();
    released.wait();
  }), asio::detached);
  // The database must be occupied before the first report, or that batch could be written at once
  // and the overlap under test would not occur.
  holding.get_future().wait();
  wait(scheduler->report(first.job, Verdict::Settled{1, 4, std::nullopt, false, sink}));
  // No unwritten outcome means the first one has already been taken into its batch, so the second
  // cannot join it. This asks the scheduler's counters, not count(): a query would wait for the
  // database, which this same thread releases only later.
  ASSERT_TRUE(eventually([&] { return counters().unwritten == 0; }));
  wait(scheduler->report(second.job, Verdict::Settled{3, 0, std::nullopt, false, nullptr}));
  release.set_value();

  const auto state = "SELECT state FROM download_files WHERE id=" + std::to_string(file);
  ASSERT_TRUE(eventually([&] { return count(state) >= 2; }));
  EXPECT_EQ(count(state), 3);  // damaged
  EXPECT_EQ(count("SELECT error = 'damaged: 1 parts with a wrong checksum' FROM download_files WHERE id=" +
                  std::to_string(file)), 1);
}

TEST_F(SegmentSchedulerTest, AGivenUpFileLeavesThePageAndFailsItsRest) {
  make();
  const auto d = download(4, 2);
  const auto g = *wait(scheduler->activate(d));
  const auto first = next(g);
  const auto second = next(g);  // still in a worker's hands when the file is given up
  wait(scheduler->report(first.job, Verdict::Settled{4, 0, std::string("bad"), true, nullptr}));
  // The next part handed out belongs to the other file.
  const auto other = next(g);
  ASSERT_EQ(other.kind, Next::Kind::job);
  EXPECT_NE(other.job.seg.downloadFileID, first.job.seg.downloadFileID);
  // Waits for the pending batch, so the rows below show what the report caused.
  wait(scheduler->flushed());
  const auto file = std::to_string(first.job.seg.downloadFileID);
  // Parts 1, 3 and 4 fail: the reported one and the two never handed out. Part 2 keeps state 0
  // while its worker has it, and its own report settles it below.
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state=4 AND download_file_id=" + file), 3);
  EXPECT_EQ(count("SELECT state FROM download_segments WHERE part_no=2 AND download_file_id=" + file), 0);
  EXPECT_EQ(count("SELECT error IS NOT NULL FROM download_files WHERE id=" + file), 1);
  wait(scheduler->report(second.job, Verdict::Settled{1, 10, std::nullopt, false, nullptr}));
  wait(scheduler->flushed());
  EXPECT_EQ(count("SELECT state FROM download_segments WHERE part_no=2 AND download_file_id=" + file), 1);
}

TEST_F(SegmentSchedulerTest, ADoorVerdictStopsEveryDownload) {
  make();
  const auto a = download(2);
  const auto b = download(2);
  const auto g = *wait(scheduler->activate(a));
  wait(scheduler->activate(b));
  const auto n = next(g);
  // The report answers false here, where a retry answered true. Both downloads stop, although only
  // the first had a part out.
  EXPECT_FALSE(wait(scheduler->report(n.job, Verdict::Door{"The server said no."})));
  ASSERT_TRUE(eventually([&] { return wait(scheduler->order()).empty(); }));
  for (const auto id : {a, b}) {
    EXPECT_EQ(count("SELECT state FROM downloads WHERE id=" + std::to_string(id)), 6);
    EXPECT_EQ(count("SELECT message='The server said no.' FROM downloads WHERE id=" + std::to_string(id)), 1);
  }
  EXPECT_EQ(next(g).kind, Next::Kind::end);  // nothing left: the crew ends
  EXPECT_EQ(counters().inflightBytes, 0);
}

TEST_F(SegmentSchedulerTest, StopsWriteOnlyWhatTheStoredStateAllows) {
  make();
  const auto d = download(2);
  // The download is never activated, so stop() has only the stored row to go by. State 2 can be
  // cancelled, but the cancelled state 5 is not overwritten by a later pause.
  db.execute("UPDATE downloads SET state=2 WHERE id=" + std::to_string(d));
  wait(scheduler->stop(d, DownloadState::cancelled, std::nullopt, false));
  EXPECT_EQ(count("SELECT state FROM downloads WHERE id=" + std::to_string(d)), 5);
  wait(scheduler->stop(d, DownloadState::paused, std::nullopt, false));
  EXPECT_EQ(count("SELECT state FROM downloads WHERE id=" + std::to_string(d)), 5);
}

TEST_F(SegmentSchedulerTest, ADownloadWithNothingPendingFinishesAtOnce) {
  make();
  const auto d = download(2);
  // All parts and the file are marked complete beforehand, so no worker has to call next() or
  // report() for wait() to return.
  db.execute("UPDATE download_segments SET state=1");
  db.execute("UPDATE download_files SET state=2");
  ASSERT_TRUE(wait(scheduler->activate(d)));
  wait(scheduler->wait(d));
  EXPECT_EQ(count("SELECT state FROM downloads WHERE id=" + std::to_string(d)), 3);
  EXPECT_EQ(count("SELECT finished_at IS NOT NULL FROM downloads WHERE id=" + std::to_string(d)), 1);
}

}  // namespace
}  // namespace plimsa
