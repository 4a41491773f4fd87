// A refresh through the engine of another process killed with SIGKILL in the middle, on
// both roads: the library keeps what was stored, and the engine of the next start takes
// the refresh up where it stopped: the library's job resumes with only the numbers it
// lacks; the archive's next refresh asks only what the archive does not hold.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "RefreshEngineKit.h"
#include "support/KilledChild.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;

constexpr const char* kRefreshFolderVariable = "PLIMSA_ENGINE_REFRESH_FOLDER";
constexpr const char* kRefreshPortVariable = "PLIMSA_ENGINE_REFRESH_PORT";
constexpr const char* kChildRoad = "PLIMSA_ENGINE_REFRESH_ROAD";
constexpr std::int64_t kKilledRunHeaders = 20000;
constexpr std::int64_t kSaidAfter = 2000;  // headers stored when the child says it is ready

EngineConfig childConfig(const std::string& folder, int port, bool archives) {
  EngineConfig c = test::childEngineConfig(folder, port);
  c.headersInArchives = archives;
  c.overviewWindow = 500;
  return c;
}

// Runs only as the child of EngineRefreshKillTest: refreshes the group through an engine
// until enough is stored, says so in a file and waits to be killed.
TEST(EngineRefreshKillChild, RefreshUntilKilled) {
  const char* dir = std::getenv(kRefreshFolderVariable);
  const char* port = std::getenv(kRefreshPortVariable);
  const char* road = std::getenv(kChildRoad);
  if (!dir || !port || !road) GTEST_SKIP() << "runs only as the child of EngineRefreshKillTest";
  const std::string folder = dir;
  const bool archives = std::string(road) == "archive";
  auto engine = Engine::make(childConfig(folder + "/data", std::atoi(port), archives),
                             std::make_shared<InMemoryCredentialStore>());
  asio::io_context context;
  const auto group = test::runTask(context, engine->group(std::string(test::RefreshEngineTest::kGroup)));
  ASSERT_TRUE(group);
  auto queue = engine->refreshHeaders(group->id, RefreshMode::fetch(FetchAmount::everything()));
  for (;;) {
    const auto p = test::runTask(context, queue.pop(), std::chrono::seconds(120));
    ASSERT_TRUE(p) << "the refresh ended before it was killed";
    ASSERT_NE(p->phase.kind, Phase::Kind::failed) << p->phase.sentence;
    if ((archives ? p->rows : p->jobDone) >= kSaidAfter) {
      std::ofstream(folder + "/stored") << (archives ? p->rows : p->jobDone);
      for (;;) ::pause();
    }
  }
}

class EngineRefreshKillTest : public test::RefreshEngineTest {
 protected:
  // The group on the server and in the library, then the child's refresh, killed once it
  // said that enough was stored. Overview answers park after a few windows per
  // connection, so the child is always killed in the middle.
  std::int64_t killARefresh(bool archives) {
    start(childConfig(data, news.port(), archives));
    const auto group = serve(stream(kKilledRunHeaders));
    run(engine->shutdown(true));
    engine.reset();
    // Library windows are 500 numbers, archive windows up to a sub-block of 8192: either
    // road lands a few windows, then every connection parks.
    news.pauseOverview(archives ? 4000 : 1500);

    const pid_t child = test::killChildAtMarker(
        "EngineRefreshKillChild.RefreshUntilKilled",
        {std::string(kRefreshFolderVariable) + "=" + scratch.path(), std::string(kRefreshPortVariable) + "=" + std::to_string(news.port()),
         std::string(kChildRoad) + "=" + (archives ? "archive" : "library")},
        scratch.file("stored"), scratch.file("child.log"), std::chrono::seconds(120));
    childPid = child;
    // The next start: the server answers whole again; the dead child's connections go.
    news.resumeOverview();
    news.dropOpenConnections();
    news.resetLog();
    start(childConfig(data, news.port(), archives));
    return group;
  }

  pid_t childPid = 0;
};

TEST_F(EngineRefreshKillTest, TheLibrarysJobResumesWithTheMissingNumbersOnly) {
  const auto group = killARefresh(false);
  if (HasFailure()) return;

  // The job still names the dead process, touched moments ago; it is free all the same.
  const auto unfinished = run(engine->unfinishedFetches());
  ASSERT_EQ(unfinished.size(), 1u);
  EXPECT_EQ(unfinished[0].state, FetchJobState::running);
  EXPECT_EQ(unfinished[0].owner, std::to_string(childPid));
  EXPECT_GT(unfinished[0].updatedAt, 0);
  const std::int64_t storedBefore = count("SELECT count(*) FROM segments");
  EXPECT_GE(storedBefore, kSaidAfter);
  EXPECT_LT(storedBefore, kKilledRunHeaders);

  const auto resumable = run(engine->fetchesToResume());
  ASSERT_EQ(resumable.size(), 1u);
  EXPECT_FALSE(run(engine->secondsUntilHeldFetchesFree()));
  const auto plan = run(engine->resumePlan(resumable[0].id));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->jobID, resumable[0].id);
  EXPECT_EQ(plan->total, kKilledRunHeaders - storedBefore);

  const auto records = drain(engine->refreshHeaders(group, *plan));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().phase, Phase::finished());
  EXPECT_EQ(records.back().jobID, resumable[0].id);
  for (const auto& range : askedRanges()) {
    const auto dash = range.find('-');
    ASSERT_NE(dash, std::string::npos) << range;
    const std::int64_t lo = std::stoll(range.substr(0, dash)), hi = std::stoll(range.substr(dash + 1));
    EXPECT_TRUE(std::any_of(plan->spans.begin(), plan->spans.end(),
                            [&](const RefreshSpan& s) { return s.lo <= lo && hi <= s.hi; }))
        << range << " was stored before";
  }
  EXPECT_EQ(count("SELECT count(*) FROM segments"), kKilledRunHeaders);
  EXPECT_EQ(count("SELECT count(DISTINCT message_id) FROM segments"), kKilledRunHeaders);
  const auto after = jobs();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].state, FetchJobState::done);
  EXPECT_EQ(after[0].owner, std::to_string(::getpid()));
}

TEST_F(EngineRefreshKillTest, TheArchivesNextRefreshAsksOnlyWhatItLacks) {
  const auto group = killARefresh(true);
  if (HasFailure()) return;

  const auto covered = run(engine->archiveCoveredRanges(group));
  ASSERT_TRUE(covered);
  std::int64_t held = 0;
  for (const auto& r : *covered) held += r.hi - r.lo + 1;
  EXPECT_GT(held, 0);
  EXPECT_LT(held, kKilledRunHeaders);
  // The coverage shown for the group is the archive's: every number of the stream has a
  // post, so the numbers it names are exactly the rows the dead fetch committed.
  const auto shown = run(engine->coverage(group));
  EXPECT_EQ(shown.stored(), archivedRows(group));
  EXPECT_EQ(shown.rowsSent, archivedRows(group));
  EXPECT_EQ(shown.numbersWithRows, held);

  const auto plan = run(engine->planRefresh(group, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(plan.total, kKilledRunHeaders - held);
  const auto records = drain(engine->refreshHeaders(group, plan));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().phase, Phase::finished());
  expectNoneAskedOf(*covered);
  EXPECT_EQ(archivedRows(group), kKilledRunHeaders);
}

}  // namespace
}  // namespace plimsa
