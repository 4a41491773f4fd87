// Header refreshes through the engine into a group's header archive, against the built-in
// news server: the archive is placed at the first refresh, the plan leaves out what the
// archive holds, and the archive's totals reach the library.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "RefreshEngineKit.h"
#include "core/ingest/LibraryIngest.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;

// The fixture adds nothing of its own. The tests lean on what it inherits: refreshConfig(true or
// false) sets whether headers go into archives, start() makes the engine, and serve() puts a group
// on the built-in server and returns its library id.
class EngineArchiveRefreshTest : public test::RefreshEngineTest {};

TEST_F(EngineArchiveRefreshTest, AGroupRefreshesIntoItsOwnArchive) {
  start(refreshConfig(true));
  const auto group = serve(stream(3000));
  // Two separate questions: where a group's headers will go is known before the first refresh,
  // while the covered ranges stay empty until an archive has been placed.
  EXPECT_TRUE(run(engine->fetchesIntoArchive(group)));
  EXPECT_FALSE(run(engine->archiveCoveredRanges(group)));

  const RefreshPlan plan = run(engine->planRefresh(group, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(plan.total, 3000);
  const auto estimate = run(engine->estimate(plan));
  // At 62 bytes a header, 3000 headers come to 186,000 bytes. Nothing is stored yet, so the stored
  // size before the refresh is 0.
  EXPECT_EQ(estimate.bytes, 3000 * 62);
  EXPECT_EQ(estimate.bytesPerHeader, 62);
  EXPECT_EQ(estimate.storeSeconds, 0);
  EXPECT_EQ(estimate.storedBefore, 0);

  const auto records = drain(engine->refreshHeaders(group, plan));
  // The first and last records are compared as different phases, so fewer than two would make the
  // checks below meaningless, and front() on none would be undefined.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front().phase, Phase::running());
  EXPECT_EQ(records.front().total, 3000);
  const auto& last = records.back();
  EXPECT_EQ(last.phase, Phase::finished());
  EXPECT_EQ(last.rows, 3000);
  EXPECT_EQ(last.counts.lines, 3000);
  EXPECT_FALSE(last.jobID);

  // The archive was placed in the data folder and holds every number once; nothing of the
  // group went into the library's own header tables.
  const auto row = run(engine->db()->perform([group](Database& d) { return d.archiveGroup(group); }));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, "ready");
  EXPECT_EQ(std::filesystem::path(row->path), std::filesystem::path(data) / "archives" / ("group-" + std::to_string(group)));
  EXPECT_EQ(archivedRows(group), 3000);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM fetch_jobs"), 0);
  // The group's row takes its totals from the archive. The segments table is empty, so a count
  // made from that table would give 0 here.
  EXPECT_EQ(count("SELECT segments FROM groups WHERE id=" + std::to_string(group)), 3000);
  EXPECT_EQ(count("SELECT exact FROM group_stats WHERE group_id=" + std::to_string(group)), 1);
  EXPECT_GT(count("SELECT sets FROM group_stats WHERE group_id=" + std::to_string(group)), 0);
  EXPECT_EQ(count("SELECT high FROM groups WHERE id=" + std::to_string(group)), 3000);
  EXPECT_GT(count("SELECT refreshed_at FROM groups WHERE id=" + std::to_string(group)), 0);
  const auto covered = run(engine->archiveCoveredRanges(group));
  ASSERT_TRUE(covered);
  std::int64_t numbers = 0;
  // Both ends of a range belong to it, hence the + 1: a single range from 1 to 3000 holds 3000
  // numbers. The sum does not depend on how many ranges the archive reports.
  for (const auto& r : *covered) numbers += r.hi - r.lo + 1;
  EXPECT_EQ(numbers, 3000);

  // New posts: an update asks only the numbers the archive lacks.
  news.addGroup(stream(3500).group());
  // The log still holds the first fetch, which asked for numbers up to 3000. Without the reset
  // those ranges would fail the check in the loop below.
  news.resetLog();
  const auto update = run(engine->refreshHeadersAndWait(group, RefreshMode::update()));
  EXPECT_EQ(update.phase, Phase::finished());
  EXPECT_EQ(archivedRows(group), 3500);
  for (const auto& range : askedRanges()) {
    const auto dash = range.find('-');
    // A range reads as low-high, so "3001-3500" gives 3001 for the comparison. Without a dash,
    // substr would take the whole text and the check could pass on a request of another form.
    ASSERT_NE(dash, std::string::npos) << range;
    EXPECT_GT(std::stoll(range.substr(0, dash)), 3000) << range;
  }
}

TEST_F(EngineArchiveRefreshTest, APlanWithNothingToRecordMakesNoConnection) {
  start(refreshConfig(true));
  const auto group = serve(stream(100));
  const int before = news.connectionCount();
  // The plan is written by hand: one range from 90 to 100, which is 11 numbers, with its flag
  // false. The hand-made plans in the later tests pass true there.
  RefreshPlan plan(group, RefreshMode::update(), {{90, 100, false}}, 11, 0);
  std::vector<HeaderProgress> seen;
  // The callback holds seen by reference, which is sound because run() returns only once the
  // refresh has ended.
  const auto done =
      run(engine->runRefresh(group, std::nullopt, plan, [&](const HeaderProgress& p) { seen.push_back(p); }));
  EXPECT_EQ(done.phase, Phase::finished());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].phase, Phase::running());
  EXPECT_EQ(seen[1].phase, Phase::finished());
  EXPECT_EQ(news.connectionCount(), before);
  // A refresh that fetched nothing still counts as one: the group gets its refresh time and its
  // totals are marked exact.
  EXPECT_GT(count("SELECT refreshed_at FROM groups WHERE id=" + std::to_string(group)), 0);
  EXPECT_EQ(count("SELECT exact FROM group_stats WHERE group_id=" + std::to_string(group)), 1);
}

TEST_F(EngineArchiveRefreshTest, WithoutArchivesAGroupRefreshesIntoTheLibrary) {
  start(refreshConfig(false));
  const auto group = serve(stream(200));
  EXPECT_FALSE(run(engine->fetchesIntoArchive(group)));
  const auto done = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(done.phase, Phase::finished());
  EXPECT_EQ(count("SELECT count(*) FROM segments"), 200);
  // An empty answer means no archive was recorded for the group, so the 200 rows counted above are
  // its only home.
  EXPECT_FALSE(run(engine->db()->perform([group](Database& d) { return d.archiveGroup(group); })));
}

TEST_F(EngineArchiveRefreshTest, EitherRoadHandsMemoryBackOnceWhenItsFetchEnds) {
  struct Case {
    const char* name;
    bool archives;
    const char* rows;  // where the headers went
  };
  for (const Case& c : {Case{"into the archive", true, "archive"}, Case{"into the library", false, "library"}}) {
    SCOPED_TRACE(c.name);
    auto config = refreshConfig(c.archives);
    // Each pass gets a data folder of its own, "data-archive" or "data-library", so the second
    // engine starts with an empty library and its count of 300 owes nothing to the first.
    config.dataDirectory = scratch.file(std::string("data-") + c.rows);
    // The counter is shared because the config that holds the callback is moved into the engine,
    // and atomic so that the count holds whichever thread calls it.
    auto handBacks = std::make_shared<std::atomic<int>>(0);
    config.handBackMemory = [handBacks] { ++*handBacks; };
    start(std::move(config));
    const auto group = serve(stream(300));
    const auto done = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
    EXPECT_EQ(done.phase, Phase::finished());
    EXPECT_EQ(done.rows, 300);
    // The library's writer was given back what it kept too: a release now finds nothing more
    // (asked before anything else reads the library).
    const auto writer = [this] {
      // Takes two measures on the library's own writer: the bytes in SQLite's page cache, and the
      // buckets of the ingest's table. Buckets are counted because clearing a hash table empties
      // it without giving its buckets back, so a size of 0 would prove nothing.
      return run(engine->db()->perform([](Database& d) {
        int bytes = 0;
        int highest = 0;
        sqlite3_db_status(d.connection(), SQLITE_DBSTATUS_CACHE_USED, &bytes, &highest, 0);
        return std::pair{bytes, LibraryIngest::of(d).state().fileStates.bucket_count()};
      }));
    };
    const auto atTheEnd = writer();
    run(engine->db()->perform([](Database& d) { d.releaseIdleMemory(); }));
    EXPECT_EQ(atTheEnd, writer());
    EXPECT_EQ(atTheEnd.second, 1u);
    EXPECT_EQ(c.archives ? archivedRows(group) : count("SELECT count(*) FROM segments"), 300) << c.rows;
    // Read before the shutdown below, so a hand-back made while the engine closes could not be
    // mistaken for the one that belongs to the end of the fetch.
    EXPECT_EQ(handBacks->load(), 1);
    // The engine is shut down and destroyed inside the loop, before the next pass calls start()
    // again.
    run(engine->shutdown(true));
    engine.reset();
  }
}

TEST_F(EngineArchiveRefreshTest, AGroupTheServerDoesNotKnowFailsWithItsSentence) {
  start(refreshConfig(true));
  // The group gets a row in the library although the built-in server was never given it, so the
  // refresh has an id to work with and meets the refusal only when it asks the server.
  const auto group = run(engine->addGroup("alt.binaries.not.there", false)).id;
  RefreshPlan plan(group, RefreshMode::fetch(FetchAmount::everything()), {{1, 500, true}}, 500, 0);
  const auto done = run(engine->runRefresh(group, std::nullopt, plan, nullptr));
  // Only the kind of failure is compared here. The separate noSuchGroup flag is what tells an
  // unknown group from other failures, and the sentence is printed if it is missing.
  EXPECT_EQ(done.phase.kind, Phase::Kind::failed);
  EXPECT_TRUE(done.noSuchGroup) << done.phase.sentence;
}

// The engine's disk probe decides, not the disk the test happens to run on: a full disk
// pauses the refresh and names the probe's free bytes.
TEST_F(EngineArchiveRefreshTest, AFullDiskAsTheEngineSeesItPausesTheRefresh) {
  auto c = refreshConfig(true);
  // The probe ignores the path and reports 1,000,000 bytes free on a disk of 400,000,000,000. The
  // first figure must come back unchanged in the diskLow phase.
  c.freeSpace = [](const std::filesystem::path&) { return DiskSpace{1'000'000, 400'000'000'000, "full disk"}; };
  start(std::move(c));
  const auto group = serve(stream(3000));
  const auto done = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(done.phase, Phase::diskLow(1'000'000)) << done.phase.sentence;
}

TEST_F(EngineArchiveRefreshTest, AFolderWithOtherFilesIsNotTakenOver) {
  start(refreshConfig(true));
  const auto group = serve(stream(100));
  // This is the path a group's archive gets by default. The file has to be in it before the first
  // refresh, since that is when the archive is placed.
  const auto folder = std::filesystem::path(data) / "archives" / ("group-" + std::to_string(group));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "holiday.txt") << "mine";
  const auto done = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(done.phase,
            Phase::failed("The folder \u201Cgroup-" + std::to_string(group) +
                          "\u201D already holds other files. Choose an empty folder or a new one for this group's "
                          "headers."));
  EXPECT_TRUE(std::filesystem::exists(folder / "holiday.txt"));
  // The refusal also leaves no archive row behind, so the library does not point at a folder that
  // belongs to someone else.
  EXPECT_FALSE(run(engine->db()->perform([group](Database& d) { return d.archiveGroup(group); })));
}

TEST_F(EngineArchiveRefreshTest, AGroupNameThatWouldBreakItsCommandIsNeverSent) {
  start(refreshConfig(true));
  // The row is written straight into the table, so the name does not pass through addGroup. NNTP
  // ends a command at a line break, so this name inside a command would leave QUIT standing as a
  // command of its own.
  const std::int64_t group = run(engine->db()->perform([](Database& d) {
    Statement& s = d.prepared("INSERT INTO groups(name, low, high, count_est) VALUES(?, 1, 10, 10)");
    s.bind({SQLValue(std::string("alt.bad\nQUIT"))});
    s.run();
    return d.intValue("SELECT max(id) FROM groups");
  }));
  news.resetLog();
  RefreshPlan plan(group, RefreshMode::fetch(FetchAmount::everything()), {{1, 10, true}}, 10, 0);
  // Both ways in are tried: with a finished plan, and by mode, where the engine has to work out
  // the plan itself. Each must fail before the name reaches the connection.
  const auto viaPlan = run(engine->runRefresh(group, std::nullopt, plan, nullptr));
  EXPECT_EQ(viaPlan.phase.kind, Phase::Kind::failed);
  const auto viaMode = run(engine->refreshHeadersAndWait(group, RefreshMode::update()));
  EXPECT_EQ(viaMode.phase.kind, Phase::Kind::failed);
  // Searching for the part before the line break also finds a command in which the name was cut
  // off there.
  for (const auto& line : news.commandLog()) EXPECT_EQ(line.find("alt.bad"), std::string::npos) << line;
}

TEST_F(EngineArchiveRefreshTest, CoveredRangesOfAnArchiveThatIsNotReadyAreNone) {
  start(refreshConfig(true));
  const auto group = serve(stream(50));
  ASSERT_EQ(run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything()))).phase,
            Phase::finished());
  // Shows that the ranges were there a moment ago, so the empty answer at the end comes from the
  // changed state alone. The update touches one column and leaves the archive's files as they are.
  ASSERT_TRUE(run(engine->archiveCoveredRanges(group)));
  run(engine->db()->perform([group](Database& d) {
    Statement& s = d.prepared("UPDATE arch_groups SET state='removing' WHERE group_id=?");
    s.bind({SQLValue(group)});
    s.run();
  }));
  EXPECT_FALSE(run(engine->archiveCoveredRanges(group)));
}

// A refresh into an archive reports through the relay while it runs; cancelled half-way it
// ends cancelled with what it stored kept, and the next refresh asks only the rest.
TEST_F(EngineArchiveRefreshTest, ARefreshCancelledHalfWayResumesWithWhatItLacks) {
  constexpr std::int64_t kHeaders = 20000;
  start(refreshConfig(true));
  const auto group = serve(stream(kHeaders));
  // Every connection parks after a few windows, so the refresh is always cut in the middle.
  news.pauseOverview(4000);
  CancelSource cancel;
  auto queue = engine->refreshHeaders(group, RefreshMode::fetch(FetchAmount::everything()), cancel.token());
  std::vector<HeaderProgress> seen;
  // Reads reports until one shows stored rows, so the cancel comes after something was kept. An
  // empty pop means the queue has ended, which here would be too early.
  for (;;) {
    const auto p = run(queue.pop());
    ASSERT_TRUE(p) << "the refresh ended before it was cancelled";
    ASSERT_NE(p->phase.kind, Phase::Kind::failed) << p->phase.sentence;
    seen.push_back(*p);
    if (p->rows > 0) break;
  }
  EXPECT_EQ(seen.front().total, kHeaders);
  // The cancel comes before the connections are dropped, so their loss meets a refresh that is
  // already cancelled and not one that is still running.
  cancel.cancel();
  // The parked answers end with their connections, so the fetch stops without waiting out
  // its silence deadline.
  news.dropOpenConnections();
  std::optional<HeaderProgress> last;
  while (auto p = run(queue.pop())) last = *p;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->phase, Phase::cancelled());

  const auto covered = run(engine->archiveCoveredRanges(group));
  ASSERT_TRUE(covered);
  std::int64_t held = 0;
  for (const auto& r : *covered) held += r.hi - r.lo + 1;
  // Both bounds matter: with nothing held, or with all 20,000, the second refresh would not show
  // that it resumes. The exact number depends on timing, so it is read and not fixed.
  EXPECT_GT(held, 0);
  EXPECT_LT(held, kHeaders);
  EXPECT_EQ(archivedRows(group), held);

  news.resumeOverview();
  run(engine->pool()->closeAll(false));  // the server dropped them; the pool would lend them again
  news.resetLog();
  const auto done = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(done.phase, Phase::finished()) << done.phase.sentence;
  // The total counts only what is missing: had 8000 been held, it would be 12,000. The ranges
  // saved before this refresh are then checked against the log, which was reset for that purpose.
  EXPECT_EQ(done.total, kHeaders - held);
  expectNoneAskedOf(*covered);
  EXPECT_EQ(archivedRows(group), kHeaders);
}

}  // namespace
}  // namespace plimsa
