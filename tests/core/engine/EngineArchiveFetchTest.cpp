// Fetching a group's headers into its archive through the engine, the archive's coverage,
// and going to a date in an archived group's list (with the server's help).
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <atomic>

#include "EngineArchiveKit.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/read/ArchiveListRow.h"
#include "core/engine/EngineArchiveWords.h"
#include "core/lists/ReadStore.h"
#include "support/ClockDrive.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
using State = ArchiveCoverage::State;
using Span = ArchiveCoverage::Span;

class EngineArchiveFetchTest : public test::EngineArchiveTest {
 protected:
  RowWindowHandle openBand() {
    const auto id = library<std::string>([](Database& d) { return d.libraryID(); });
    return run(engine->db()->reader().openArchiveBand(group, folder(), id, SetQuery{}, kStart + 10'000'000));
  }

  // The article number at a list position of the window.
  std::int64_t numberAt(const RowWindowHandle& handle, std::int64_t position) {
    const auto ids = run(engine->listIDs(handle, IndexSet{position}));
    EXPECT_EQ(ids.size(), 1u);
    if (ids.empty()) return -1;
    return ArchiveListRow::number(ids.front()).value_or(-1);
  }

  std::int64_t overviewAsks() {
    std::int64_t asks = 0;
    for (const auto& line : news.commandLog()) {
      if (line.starts_with("XOVER ") || line.starts_with("OVER ") || line.starts_with("XZVER ")) ++asks;
    }
    return asks;
  }
};

TEST_F(EngineArchiveFetchTest, AFetchStoresTheGroupAndRecordsItsNumbers) {
  const std::int64_t count = 140'000;
  startArchived(count);
  libraryRun("UPDATE groups SET low=0, high=0, count_est=0, refreshed_at=NULL WHERE id=?", {group});
  const auto report = fetch();
  EXPECT_EQ(report.outcome, ArchiveFetchOutcome::finished());
  EXPECT_EQ(report.received, storedIn(1, count));
  const auto row = run(engine->group(group));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->low, 1);
  EXPECT_EQ(row->high, count);
  EXPECT_EQ(row->countEstimate, count);
  EXPECT_TRUE(row->refreshedAt);

  // The archive holds every number the server has; the library every text post.
  const auto rows = storedRows();
  EXPECT_EQ(static_cast<std::int64_t>(rows.size()), storedIn(1, count));
  EXPECT_FALSE(rows.contains(1531));
  EXPECT_EQ(libraryInt("SELECT count(*) FROM text_posts WHERE group_id=?", {group}), countIn(1, count, talkPost));

  // Coverage: blocks 0 and 1 sealed, block 2 staged up to the high, the missing numbers holes.
  const auto coverage = run(engine->archiveCoverage(group));
  EXPECT_EQ(coverage.low, 1);
  EXPECT_EQ(coverage.high, count);
  EXPECT_EQ(coverage.spans, (std::vector<Span>{{{0, 2 * kBlock - 1}, State::sealed}, {{2 * kBlock, count}, State::staged}}));
  EXPECT_EQ(coverage.holes, countIn(1, count, missing));
}

TEST_F(EngineArchiveFetchTest, AFetchGivesBackTheWorkingMemoryItKeptWhenItEnds) {
  startArchived(kBlock + 20'000);
  EXPECT_EQ(fetch().outcome, ArchiveFetchOutcome::finished());
  EXPECT_EQ(ArchiveSubBlock::keptPackKits(), 0u) << "kept by the threads that packed its sub-blocks";
}

TEST_F(EngineArchiveFetchTest, UnknownGroupsAndGroupsWithoutArchivesAreRefused) {
  serve(100);
  start();
  try {
    run(engine->fetchArchive(999, {}, 1, {}));
    ADD_FAILURE() << "fetched";
  } catch (const PlimsaError& error) {
    EXPECT_STREQ(error.what(), "Not found: group 999");
  }
  group = run(engine->addGroup(kGroup, true)).id;
  try {
    run(engine->fetchArchive(group, {}, 1, {}));
    ADD_FAILURE() << "fetched";
  } catch (const PlimsaError& error) {
    EXPECT_STREQ(error.what(), EngineArchiveWords::notAnArchive);
  }
  EXPECT_EQ(overviewAsks(), 0);
}

TEST_F(EngineArchiveFetchTest, OnlyTheAskedRangesLeaveTheRestNotFetched) {
  const std::int64_t count = 140'000;
  startArchived(count);
  ArchiveFetchOptions options;
  options.only = std::vector<ArchiveStore::Range>{{1, 70'000}, {100'001, count}};
  options.update = false;
  const auto report = fetch(options);
  EXPECT_EQ(report.outcome, ArchiveFetchOutcome::finished());
  EXPECT_EQ(report.received, storedIn(1, 70'000) + storedIn(100'001, count));

  const auto coverage = run(engine->archiveCoverage(group));
  EXPECT_EQ(coverage.spans, (std::vector<Span>{{{0, kBlock - 1}, State::sealed},
                                               {{kBlock, 70'000}, State::staged},
                                               {{70'001, 100'000}, State::notFetched},
                                               {{100'001, count}, State::staged}}));
  EXPECT_EQ(coverage.holes, countIn(1, 70'000, missing) + countIn(100'001, count, missing));
  EXPECT_EQ(coverage.numbers(State::notFetched), 30'000);

  // While the group's headers are being copied into the archive, coverage does not open it.
  libraryRun("INSERT INTO meta(key, value) VALUES(?, 'copy')", {"headers_move." + std::to_string(group)});
  const auto copying = run(engine->archiveCoverage(group));
  EXPECT_TRUE(copying.spans.empty());
  EXPECT_EQ(copying.high, count);
}

// Go to date over a list with a gap: a date the archive holds lands without the server; a
// date in the gap asks the server which number lies there and fetches a bounded run.
TEST_F(EngineArchiveFetchTest, GoingToADateAsksTheServerOnlyForWhatTheArchiveLacks) {
  const std::int64_t count = 140'000;
  auto c = config({test::newsServer("main", news.port())});
  c.goToDateCount = 5'000;
  startArchived(count, std::move(c));
  ArchiveFetchOptions options;
  options.only = std::vector<ArchiveStore::Range>{{1, 70'000}, {100'001, count}};
  options.update = false;
  fetch(options);
  auto handle = openBand();

  // Inside what the archive holds: no ask, even when the server may be asked.
  const std::int64_t asksBefore = overviewAsks();
  const std::int64_t held = dateOf(30'000);
  const auto inside = run(engine->goToDate(handle, group, held, true));
  EXPECT_FALSE(inside.askedServer);
  EXPECT_EQ(inside.fetchedRows, 0);
  ASSERT_TRUE(inside.position);
  ASSERT_TRUE(inside.row);
  ASSERT_TRUE(inside.handle.band);
  EXPECT_EQ(*inside.row, *inside.position - inside.handle.band->start);
  // The landed post is the set that holds the date: at most a set's span (120 numbers) away.
  EXPECT_LE(std::abs(dateOf(numberAt(inside.handle, *inside.position)) - held), 240);
  EXPECT_EQ(overviewAsks(), asksBefore);
  EXPECT_EQ(run(engine->listPosition(inside.handle, held)), inside.position);
  EXPECT_FALSE(run(engine->listPosition(inside.handle, std::nullopt)));

  // In the gap with the server not to be asked: the landing is made in what the archive holds.
  const std::int64_t inGap = dateOf(85'000);
  const auto offline = run(engine->goToDate(handle, group, inGap, false));
  EXPECT_FALSE(offline.askedServer);
  EXPECT_EQ(overviewAsks(), asksBefore);

  // In the gap with the server asked: it is fetched from the number the date falls on, for
  // goToDateCount numbers.
  const auto landed = run(engine->goToDate(handle, group, inGap, true));
  EXPECT_TRUE(landed.askedServer);
  EXPECT_EQ(landed.fetchedRows, storedIn(85'000, 89'999));
  ASSERT_TRUE(landed.position);
  EXPECT_LE(std::abs(dateOf(numberAt(landed.handle, *landed.position)) - inGap), 240);
  const auto coverage = run(engine->archiveCoverage(group));
  EXPECT_EQ(coverage.numbers(State::notFetched), 30'000 - 5'000);
  EXPECT_TRUE(std::find(coverage.spans.begin(), coverage.spans.end(), Span{{85'000, 89'999}, State::staged}) !=
              coverage.spans.end());
}

TEST_F(EngineArchiveFetchTest, AGoToDateCountBelowOneFetchesOneNumber) {
  auto c = config({test::newsServer("main", news.port())});
  c.goToDateCount = 0;
  startArchived(20'000, std::move(c));
  ArchiveFetchOptions options;
  options.only = std::vector<ArchiveStore::Range>{{1, 5'000}};
  options.update = false;
  fetch(options);
  const auto landed = run(engine->goToDate(openBand(), group, dateOf(12'000), true));
  EXPECT_TRUE(landed.askedServer);
  EXPECT_EQ(landed.fetchedRows, 1);
  EXPECT_EQ(storedRows().count(12'000), 1u);
}

TEST_F(EngineArchiveFetchTest, ADateInAnEmptyListLandsNowhere) {
  startArchived(100);
  const auto handle = openBand();
  const auto landing = run(engine->goToDate(handle, group, dateOf(50), false));
  EXPECT_EQ(landing, (ArchiveLanding{handle, std::nullopt, std::nullopt, false, 0}));
  try {
    run(engine->listPosition(RowWindowHandle{999, 0, false, std::nullopt}, dateOf(50)));
    ADD_FAILURE() << "no view";
  } catch (const PlimsaError& error) {
    EXPECT_STREQ(error.what(), "Not found: view");
  }
  EXPECT_FALSE(run(engine->bandInfo(RowWindowHandle{999, 0, false, std::nullopt})));
}

// Reports come one period apart on the engine's clock while the fetch runs; a cancelled
// caller stops the fetch, whose numbers are still recorded, but not as refreshed.
TEST_F(EngineArchiveFetchTest, ProgressComesOnTheEnginesClockAndCancellingStopsTheFetch) {
  auto clock = std::make_shared<ManualClock>();
  auto c = config({test::newsServer("main", news.port())});
  c.clock = clock;
  startArchived(20'000, std::move(c));
  libraryRun("UPDATE groups SET low=0, high=0, refreshed_at=NULL WHERE id=?", {group});
  news.pauseOverview(50);

  std::atomic<int> reports{0};
  asio::thread_pool pool(1);
  test::RunningTasks tasks;
  CancelSource caller;
  auto future = tasks.spawn(pool.get_executor(),
                            engine->fetchArchive(group, {}, 0, [&](const ArchiveFetchReport&) { ++reports; },
                                                 caller.token()));
  ASSERT_TRUE(test::driveClock(*clock, std::chrono::milliseconds(50), [&] { return reports.load() >= 3; },
                               [&] { return news.answersHeld() > 0; }));
  caller.cancel();
  news.resumeOverview();
  ASSERT_TRUE(test::driveClock(
      *clock, std::chrono::milliseconds(50),
      [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      [&] { return news.answersHeld() == news.answersUnderway(); }));
  const auto report = future.get();
  EXPECT_EQ(report.outcome, ArchiveFetchOutcome::stopped());
  const int seen = reports.load();
  for (int i = 0; i < 20; ++i) clock->advance(std::chrono::milliseconds(50));
  EXPECT_EQ(reports.load(), seen) << "no report after the call returned";
  const auto row = run(engine->group(group));
  EXPECT_EQ(row->high, 20'000);
  EXPECT_FALSE(row->refreshedAt);
  pool.join();
}

}  // namespace
}  // namespace plimsa
