// A refresh in another process killed with SIGKILL in the middle: the library keeps what was
// stored, and a refresh of this process resumes the job and fetches only what is missing.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <asio/io_context.hpp>

#include <cstdlib>
#include <fstream>

#include "core/refresh/RefreshKit.h"
#include "support/ChildProcess.h"
#include "support/RunTask.h"

namespace plimsa {
namespace {

using test::eventually;

constexpr const char* kChildFolder = "PLIMSA_REFRESH_CHILD_FOLDER";
constexpr const char* kChildPort = "PLIMSA_REFRESH_CHILD_PORT";
constexpr std::int64_t kHeaders = 20000;

// Runs only as the child of RefreshKillTest: refreshes the group until a third of it is
// stored, says so in a file and waits to be killed.
TEST(RefreshKillChild, RefreshUntilKilled) {
  const char* dir = std::getenv(kChildFolder);
  const char* port = std::getenv(kChildPort);
  if (!dir || !port) GTEST_SKIP() << "runs only as the child of RefreshKillTest";
  const std::string folder = dir;
  auto db = std::make_shared<Database>(folder + "/plimsa.sqlite");
  ServerConfig server("test-server", "Test", ServerKind::direct, "127.0.0.1", std::atoi(port), false, "", 2, true,
                      std::nullopt, 0);
  asio::io_context context;
  ConnectionPool::Settings settings;
  settings.executor = context.get_executor();
  auto pool = ConnectionPool::make(server, settings);
  RefreshConfig config;
  config.overviewWindow = 1000;
  HeaderRefresher refresher(db, pool, config);
  const auto group = db->groupNamed(test::RefreshFixture::kGroup);
  ASSERT_TRUE(group);
  const auto progress = [folder](const HeaderProgress& p) {
    if (p.jobDone < kHeaders / 3) return;
    std::ofstream(folder + "/stored") << p.jobDone;
    for (;;) ::pause();
  };
  test::runTask(context, refresher.refresh(group->id, RefreshMode::fetch(FetchAmount::everything()), progress),
                std::chrono::seconds(120));
}

class RefreshKillTest : public test::RefreshFixture {};

TEST_F(RefreshKillTest, AKilledRefreshResumesWithTheMissingNumbersOnly) {
  config.overviewWindow = 1000;
  const std::int64_t group = serve(stream(kHeaders));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildFolder) + "=" + folder.path());
  env.push_back(std::string(kChildPort) + "=" + std::to_string(server.port()));
  const pid_t child = test::spawnProcess({test::ownProgram(), "--gtest_filter=RefreshKillChild.RefreshUntilKilled"}, env,
                                         folder.file("child.log"));
  ASSERT_GT(child, 0);
  // Bounded wait for the other process to reach the middle of its refresh.
  ASSERT_TRUE(eventually(
      [&] { return ::access(folder.file("stored").c_str(), F_OK) == 0 || test::waitForExit(child, std::chrono::milliseconds(0)); },
      std::chrono::seconds(120)));
  ASSERT_EQ(::access(folder.file("stored").c_str(), F_OK), 0) << test::readWholeFile(folder.file("child.log"));
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_TRUE(test::waitForExit(child, std::chrono::seconds(30), &status));
  EXPECT_TRUE(WIFSIGNALED(status));

  // The job still names the dead process as its owner, touched moments ago.
  const auto jobs = fetchJobs(*db);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].state, FetchJobState::running);
  EXPECT_EQ(jobs[0].owner, std::to_string(child));
  EXPECT_GT(jobs[0].updatedAt, 0);
  const std::int64_t storedBefore = count("SELECT count(*) FROM segments");
  EXPECT_GE(storedBefore, kHeaders / 3);
  const auto missing = remainingSpans(*db, jobs[0]);
  std::int64_t left = 0;
  for (const auto& span : missing) left += span.hi - span.lo + 1;
  EXPECT_LE(left, kHeaders - kHeaders / 3);

  makePool(2);
  server.resetLog();
  RefreshPlan resume(group, jobs[0].mode, missing, left, 0);
  resume.jobID = jobs[0].id;
  auto future = startPlan(resume);
  const HeaderProgress done = finish(future);
  EXPECT_EQ(done.phase, HeaderProgress::Phase::finished());
  for (const auto& range : askedRanges()) {
    const auto dash = range.find('-');
    const std::int64_t lo = std::stoll(range.substr(0, dash)), hi = std::stoll(range.substr(dash + 1));
    EXPECT_TRUE(std::any_of(missing.begin(), missing.end(), [&](const RefreshSpan& s) { return s.lo <= lo && hi <= s.hi; }))
        << range << " was stored before";
  }
  expectStoredOnce(1, kHeaders);
  EXPECT_EQ(fetchJob(*db, jobs[0].id)->state, FetchJobState::done);
  EXPECT_EQ(fetchJob(*db, jobs[0].id)->owner, fetchJobOwner());
}

}  // namespace
}  // namespace plimsa
