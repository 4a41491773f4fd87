// The engine's shut-down while a server is slow or silent: a header fetch from a server that
// paces its overview (into an archive and into the library), a door check of a server that
// accepts and never greets, and the fetch jobs read while the library's writer is busy. The
// built-in server answers on its own clock, which never moves here unless a test says so:
// whatever the engine waited for on the server would never come. Each shut-down ends, what
// was stored before it stays stored once, and the next start takes up exactly the rest.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "RefreshEngineKit.h"
#include "core/net/door/DoorStatus.h"
#include "support/WaitUntil.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;

// Three whole sub-blocks of the archive from number 1: every window of a fetch is thousands
// of lines long, so at 200 lines a second none of them ends while a test looks.
constexpr std::int64_t kQuitHeaders = 3 * 8192 - 1;
constexpr std::int64_t kFirstWindowHi = 8191;

class EngineQuitTest : public test::RefreshEngineTest {
 protected:
  // The program's drain of a cut-short answer, made long enough that a drain would outlast
  // any test.
  EngineConfig quitConfig(bool archives) {
    auto c = refreshConfig(archives);
    c.stopDrainSeconds = 3600;
    return c;
  }

  // Every record still queued, the last one.
  std::optional<HeaderProgress> lastOf(AsyncQueue<HeaderProgress> queue) {
    std::optional<HeaderProgress> last;
    for (const auto& p : drain(std::move(queue))) last = p;
    return last;
  }

  void restart(EngineConfig c) {
    engine.reset();
    start(std::move(c));
  }
};

TEST_F(EngineQuitTest, AShutDownDuringAFetchIntoAnArchiveFromASlowServerKeepsWhatLandedForTheNextStart) {
  const auto c = quitConfig(true);
  start(c);
  const auto group = serve(stream(kQuitHeaders));
  ASSERT_EQ(run(engine->refreshHeadersAndWait(group, RefreshMode::articleRange(1, kFirstWindowHi))).phase,
            Phase::finished());
  ASSERT_EQ(archivedRows(group), kFirstWindowHi);

  // Planned at full speed (the plan samples the group's overview); then fetched slowly.
  const auto plan = run(engine->planRefresh(group, RefreshMode::fetch(FetchAmount::everything())));
  news.setOverviewRate(200);
  auto queue = engine->refreshHeaders(group, plan);
  ASSERT_TRUE(test::eventually([&] { return news.answersHeld() >= 2; })) << "both windows are asked";
  run(engine->shutdown(true));
  const auto last = lastOf(queue);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->phase, Phase::cancelled());
  EXPECT_EQ(last->rows, 0) << "no window in flight landed";

  news.setOverviewRate(std::nullopt);
  restart(c);
  EXPECT_EQ(archivedRows(group), kFirstWindowHi) << "what landed before the quit, once";
  const auto covered = run(engine->archiveCoveredRanges(group));
  ASSERT_TRUE(covered);
  ASSERT_EQ(covered->size(), 1u);
  EXPECT_EQ(covered->front().lo, 1);
  EXPECT_EQ(covered->front().hi, kFirstWindowHi);
  const auto rest = run(engine->planRefresh(group, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(rest.total, kQuitHeaders - kFirstWindowHi);
  news.resetLog();
  const auto done = lastOf(engine->refreshHeaders(group, rest));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->phase, Phase::finished()) << done->phase.sentence;
  expectNoneAskedOf(*covered);
  EXPECT_EQ(archivedRows(group), kQuitHeaders);
}

TEST_F(EngineQuitTest, AShutDownDuringARefreshIntoTheLibraryDrainsNoAnswerAndTheJobIsTakenUpAgain) {
  constexpr std::int64_t kHeaders = 4000;
  constexpr std::int64_t kFirst = 1000;
  const auto c = quitConfig(false);
  start(c);
  const auto group = serve(stream(kHeaders));
  ASSERT_EQ(run(engine->refreshHeadersAndWait(group, RefreshMode::articleRange(1, kFirst))).phase, Phase::finished());
  ASSERT_EQ(count("SELECT count(*) FROM segments"), kFirst);

  news.setOverviewRate(200);
  auto queue = engine->refreshHeaders(group, RefreshMode::fetch(FetchAmount::everything()));
  ASSERT_TRUE(test::eventually([&] { return news.answersHeld() >= 1; }));
  run(engine->shutdown(true));
  const auto last = lastOf(queue);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->phase, Phase::cancelled());

  news.setOverviewRate(std::nullopt);
  restart(c);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), kFirst) << "every header stored before the quit, once";
  const auto waiting = run(engine->fetchesToResume());
  ASSERT_EQ(waiting.size(), 1u) << "the cut-short job is taken up at the next start";
  const auto plan = run(engine->resumePlan(waiting.front().id));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->total, kHeaders - kFirst);
  const auto done = run(engine->runRefresh(group, std::nullopt, *plan, nullptr));
  EXPECT_EQ(done.phase, Phase::finished()) << done.phase.sentence;
  EXPECT_EQ(count("SELECT count(*) FROM segments"), kHeaders);
  EXPECT_EQ(count("SELECT count(DISTINCT artnum) FROM segments"), kHeaders);
}

TEST_F(EngineQuitTest, AShutDownDuringTheDoorCheckOfAServerThatNeverGreetsEndsTheCheck) {
  news.setGreetingDelay(3600);
  start();
  auto status = std::make_shared<std::optional<DoorStatus>>();
  asio::co_spawn(
      context, [e = engine, status]() -> Task<void> { *status = co_await e->doorCheck(false); }, asio::detached);
  ASSERT_TRUE(test::runUntil(context, [&] { return news.answersHeld() >= 1; }, "the greeting to be held"));
  EXPECT_FALSE(*status);
  run(engine->shutdown(true));
  ASSERT_TRUE(test::runUntil(context, [&] { return status->has_value(); }, "the check's answer"));
  EXPECT_NE((*status)->kind, DoorStatus::Kind::ready);

  news.setGreetingDelay(0);
  restart(config({test::newsServer("main", news.port())}));
  EXPECT_EQ(run(engine->doorCheck(false)).kind, DoorStatus::Kind::ready);
}

TEST_F(EngineQuitTest, FetchJobsAreReadAndGroupsWithoutThemPausedWhileTheWriterIsBusy) {
  start(refreshConfig(false));
  const auto withJob = serve(stream(400));
  const auto without = serve(stream(400, "alt.binaries.engine.quiet"));
  const auto job = run(engine->db()->perform([withJob](Database& d) {
    const std::vector<RefreshSpan> spans{{1, 400, true}};
    return createFetchJob(d, withJob, RefreshMode::update(), spans, 1'700'000'000);
  }));

  test::HeldWriter writer(context, engine->db());
  ASSERT_TRUE(test::runUntil(context, [&] { return writer.holding(); }, "the writer to be held"));
  struct Answers {
    std::optional<std::vector<FetchJob>> seen;
    bool paused = false;
  };
  const auto answers = std::make_shared<Answers>();
  asio::co_spawn(
      context,
      [e = engine, without, answers]() -> Task<void> {
        answers->seen = co_await e->unfinishedFetches();
        co_await e->pauseFetches(without);
        answers->paused = true;
      },
      asio::detached);
  ASSERT_TRUE(test::runUntil(context, [&] { return answers->paused; }, "the reads beside the held writer"));
  EXPECT_TRUE(writer.holding()) << "read while the writer was held";
  ASSERT_TRUE(answers->seen);
  ASSERT_EQ(answers->seen->size(), 1u);
  EXPECT_EQ(answers->seen->front().id, job);
  EXPECT_EQ(answers->seen->front().state, FetchJobState::running);
  writer.release();

  // A group with a job has it paused through the writer, and the next read sees that.
  run(engine->pauseFetches(withJob));
  const auto after = run(engine->unfinishedFetches());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.front().state, FetchJobState::pausedByUser);
}

}  // namespace
}  // namespace plimsa
