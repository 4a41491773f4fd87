// A header move over a library that holds posts numbered far outside what was fetched, up
// to the largest article number (a hostile server's answer stored before the refresh
// dropped such lines): the move runs in another process under a limit on its address
// space, and stores only the windows that hold posts.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <limits>

#include "HeaderMoveKit.h"
#include "support/ChildProcess.h"
#include "support/Sanitized.h"
#include "core/net/ArticleNumbers.h"

namespace plimsa {
namespace {

constexpr const char* kFarFolderVariable = "PLIMSA_FAR_MOVE_FOLDER";
constexpr const char* kFarPortVariable = "PLIMSA_FAR_MOVE_PORT";
constexpr auto kHighest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kFar = 1'010'000;
// Room for the move above what the process has mapped when it starts: far more than a
// bounded move needs, far less than the windows over the whole span of numbers would take.
constexpr rlim_t kRoom = rlim_t{1} << 30;

// The address space the process has mapped now, in bytes.
rlim_t mappedNow() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Runs only as the child of EngineHeaderMoveFarTest: moves the library's headers under the
// limit (in the plain build: a sanitizer reserves more address space than any limit allows).
TEST(EngineHeaderMoveFarChild, MoveUnderAnAddressSpaceLimit) {
  const char* dir = std::getenv(kFarFolderVariable);
  const char* port = std::getenv(kFarPortVariable);
  if (!dir || !port) GTEST_SKIP() << "runs only as the child of EngineHeaderMoveFarTest";
  auto c = test::childEngineConfig(dir, std::atoi(port));
  c.headersInArchives = true;
  auto engine = Engine::make(std::move(c), std::make_shared<InMemoryCredentialStore>());
  if (!test::sanitized) {
    const rlimit limit{mappedNow() + kRoom, mappedNow() + kRoom};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
  }
  asio::io_context context;
  try {
    test::runTask(context, engine->moveHeadersIntoArchives({}));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the move failed: " << e.what();
  }
  test::runTask(context, engine->shutdown(true));
}

class EngineHeaderMoveFarTest : public test::HeaderMoveEngineTest {};

TEST_F(EngineHeaderMoveFarTest, PostsNumberedUpToTheLargestMoveInBoundedMemory) {
  std::vector<Served> groups{{"alt.binaries.move.far", 500}};
  fillLibrary(groups);
  if (HasFatalFailure()) return;
  const Served& g = groups[0];
  const std::string id = std::to_string(g.id);
  run(engine->db()->perform([id](Database& d) {
    d.execute("INSERT INTO segments(file_id, part_no, message_id, bytes, artnum) SELECT min(id), 11, 'far.one@x', 500, " +
              std::to_string(kFar) + " FROM files WHERE group_id = " + id);
    d.execute("INSERT INTO segments(file_id, part_no, message_id, bytes, artnum) SELECT min(id), 12, 'far.two@x', 500, " +
              std::to_string(kHighest) + " FROM files WHERE group_id = " + id);
  }));
  run(engine->shutdown(true));
  engine.reset();

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kFarFolderVariable) + "=" + data);
  env.push_back(std::string(kFarPortVariable) + "=" + std::to_string(news.port()));
  const std::string log = scratch.file("child.log");
  const pid_t child =
      test::spawnProcess({test::ownProgram(), "--gtest_filter=EngineHeaderMoveFarChild.*"}, env, log);
  ASSERT_GT(child, 0);
  int status = 0;
  if (!test::waitForExit(child, test::kTaskLimit, &status)) {
    test::stopProcess(child);
    FAIL() << "the moving process did not end in time: " << test::readWholeFile(log);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::readWholeFile(log);

  start(moveConfig(true));
  EXPECT_TRUE(run(engine->groupsToMove()).empty());
  EXPECT_FALSE(phase(g.id));
  EXPECT_EQ(libraryHeaders(g.id), 0);
  const auto rows = archived(g.id);
  EXPECT_EQ(static_cast<std::int64_t>(rows.size()), g.count + 2);
  ASSERT_TRUE(rows.count(kFar));
  ASSERT_TRUE(rows.count(kHighest));
  EXPECT_NE(rows.at(kHighest).messageID.find("far.two@x"), std::string::npos);
  EXPECT_NE(rows.at(kFar).messageID.find("far.one@x"), std::string::npos);
  // The archive learned only what was fetched and where the far posts lie.
  const auto row = archiveRow(g.id);
  ASSERT_TRUE(row);
  ArchiveStore store(row->path, row->libraryID, g.id, true);
  std::int64_t covered = 0;
  for (const auto& r : store.covered(false)) covered = ArticleNumbers::add(covered, ArticleNumbers::count(r.lo, r.hi));
  EXPECT_LT(covered, 3 * 8192 + g.count);
}

}  // namespace
}  // namespace plimsa
