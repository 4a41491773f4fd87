// A fetch into an archive killed with SIGKILL in another process mid-run, then started
// again here: the archive opens cleanly, nothing it had committed is lost, and the second
// fetch asks the server only for the numbers still missing.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <sstream>

#include "support/ChildProcess.h"
#include "support/BuildPaths.h"
#include "tests/core/refresh/ArchiveFetchKit.h"

namespace plimsa {
namespace {

const std::string kChild = plimsa::test::binaryDir() + "/tests/plimsa-child-ArchiveFetcher";

class ArchiveFetchKillTest : public test::ArchiveFetchFixture {
 protected:
  std::string output = scratch.file("child.txt");
  plimsa::test::ChildHold child;


  // The child's last "received" count, -1 before its first line.
  std::int64_t received() {
    std::istringstream in(test::readWholeFile(output));
    std::int64_t last = -1;
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.rfind("error", 0), std::string::npos) << line;
      if (line.rfind("received ", 0) == 0) last = std::stoll(line.substr(9));
      if (line.rfind("done", 0) == 0) ADD_FAILURE() << "the child ended before it was killed";
    }
    return last;
  }
};

TEST_F(ArchiveFetchKillTest, AFetchKilledMidRunResumesWithOnlyTheMissingNumbers) {
  const std::int64_t count = 80'000;
  server.addGroup(stream(count).group());
  // Each answer waits a second of the test's clock, so the child's fetch goes only as fast
  // as the test moves the clock.
  server.setOverviewDelay([](std::int64_t, std::int64_t) { return 1.0; });
  child = test::spawnProcess({kChild, archiveFolder.string(), std::to_string(server.port()), kGroupName}, {}, output);
  ASSERT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received() < 20'000) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child fetched too little";
    advance(0.02);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  child = -1;

  // The archive opens as writer in this process, and what it holds is whole.
  std::vector<ArchiveStore::Range> before;
  std::int64_t rowsBefore = 0;
  {
    auto store = openStore();
    EXPECT_TRUE(store->lostBlocks().empty());
    before = store->covered(true);
    ASSERT_FALSE(before.empty());
  }
  rowsBefore = static_cast<std::int64_t>(storedRows().size());
  EXPECT_GE(rowsBefore, 1);

  server.setOverviewDelay([](std::int64_t, std::int64_t) { return 0.0; });
  server.resetLog();
  makePool(4);
  const auto report = fetchAll();
  EXPECT_EQ(report.outcome, ArchiveFetch::Outcome::finished());
  EXPECT_EQ(report.received, count - rowsBefore);

  for (const auto& range : askedRanges()) {
    const auto dash = range.find('-');
    ASSERT_NE(dash, std::string::npos) << range;
    const std::int64_t lo = std::stoll(range.substr(0, dash));
    const std::int64_t hi = dash + 1 < range.size() ? std::stoll(range.substr(dash + 1)) : INT64_MAX;
    for (const auto& done : before) EXPECT_TRUE(hi < done.lo || lo > done.hi) << range << " was fetched before";
  }
  const auto rows = storedRows();
  ASSERT_EQ(static_cast<std::int64_t>(rows.size()), count);
  EXPECT_EQ(rows.begin()->first, 1);
  EXPECT_EQ(rows.rbegin()->first, count);
}

}  // namespace
}  // namespace plimsa
