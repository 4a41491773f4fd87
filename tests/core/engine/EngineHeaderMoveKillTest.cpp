// A header move in another process killed with SIGKILL while it copies the library's
// headers, while it stores them into the archive, and while the library's rows are being
// removed: the next start finishes the move, and the archive holds every post once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "HeaderMoveKit.h"
#include "support/KilledChild.h"

namespace plimsa {
namespace {

constexpr const char* kMoveFolderVariable = "PLIMSA_HEADER_MOVE_FOLDER";
constexpr const char* kMovePortVariable = "PLIMSA_HEADER_MOVE_PORT";
constexpr const char* kChildPoint = "PLIMSA_HEADER_MOVE_POINT";
// Three archive sub-blocks of numbers, so that the store takes several windows.
constexpr std::int64_t kHeaders = 20000;

EngineConfig childConfig(const std::string& folder, int port) {
  EngineConfig c = test::childEngineConfig(folder, port);
  c.headersInArchives = true;
  c.moveFilesPerStep = 50;
  return c;
}

// Runs only as the child of EngineHeaderMoveKillTest: moves the library's headers until
// the move reaches the point it was given, says so in a file and waits to be killed.
TEST(EngineHeaderMoveKillChild, MoveUntilKilled) {
  const char* dir = std::getenv(kMoveFolderVariable);
  const char* port = std::getenv(kMovePortVariable);
  const char* point = std::getenv(kChildPoint);
  if (!dir || !port || !point) GTEST_SKIP() << "runs only as the child of EngineHeaderMoveKillTest";
  const std::string folder = dir;
  const std::string at = point;
  const auto hold = [folder](std::int64_t done) {
    std::ofstream(folder + "/reached") << done;
    for (;;) ::pause();
  };
  auto c = childConfig(folder + "/data", std::atoi(port));
  // The library's rows go in steps of their own; the first one done is the middle of it.
  if (at == "cleanup") c.testRemovalProbe = [hold](const std::string& step) {
    if (step == "files") hold(0);
  };
  auto engine = Engine::make(std::move(c), std::make_shared<InMemoryCredentialStore>());
  asio::io_context context;
  // A group's copy reports up to half its headers, its store from half on.
  test::runTask(context, engine->moveHeadersIntoArchives([&](const HeaderMove& m) {
    if (at == "copy" && m.done >= kHeaders / 8 && m.done < kHeaders / 2) hold(m.done);
    if (at == "ingest" && m.done > kHeaders / 2 && m.done < kHeaders) hold(m.done);
  }));
  FAIL() << "the move ended before it was killed";
}

class EngineHeaderMoveKillTest : public test::HeaderMoveEngineTest {
 protected:
  // A library of one group moved by a child process, killed when it said it reached
  // `point`; then the engine of the next start over the same data folder.
  Served killAMove(const std::string& point) {
    std::vector<Served> groups{{"alt.binaries.move.killed", kHeaders}};
    fillLibrary(groups);
    if (HasFatalFailure()) return groups[0];
    run(engine->shutdown(true));
    engine.reset();

    test::killChildAtMarker("EngineHeaderMoveKillChild.MoveUntilKilled",
                            {std::string(kMoveFolderVariable) + "=" + scratch.path(),
                             std::string(kMovePortVariable) + "=" + std::to_string(news.port()),
                             std::string(kChildPoint) + "=" + point},
                            scratch.file("reached"), scratch.file("child.log"));
    start(childConfig(data, news.port()));
    return groups[0];
  }

  // The next start lists the group, finishes its move, and leaves nothing behind.
  void finishAndCheck(const Served& g) {
    EXPECT_EQ(run(engine->groupsToMove()), std::vector<std::int64_t>{g.id});
    run(engine->moveHeadersIntoArchives({}));
    expectArchiveHoldsTheServedPosts(g);
    expectMoved(g);
    EXPECT_TRUE(run(engine->groupsToMove()).empty());
  }
};

TEST_F(EngineHeaderMoveKillTest, AMoveKilledWhileCopyingResumesFromItsSpool) {
  const auto g = killAMove("copy");
  if (HasFailure()) return;
  EXPECT_EQ(phase(g.id), HeaderMove::kCopy);
  const auto row = archiveRow(g.id);
  ASSERT_TRUE(row);
  // Part of the library is in the spool; the library itself is whole.
  const std::int64_t spooled = MoveSpool(row->path).lineCount();
  EXPECT_GT(spooled, 0);
  EXPECT_LT(spooled, kHeaders);
  EXPECT_EQ(count("SELECT count(*) FROM segments"), kHeaders);
  finishAndCheck(g);
}

TEST_F(EngineHeaderMoveKillTest, AMoveKilledWhileStoringStoresTheRest) {
  const auto g = killAMove("ingest");
  if (HasFailure()) return;
  EXPECT_EQ(phase(g.id), HeaderMove::kCopy);
  const auto stored = archived(g.id).size();
  EXPECT_GT(stored, 0u);
  EXPECT_LT(stored, static_cast<std::size_t>(kHeaders));
  EXPECT_EQ(count("SELECT count(*) FROM segments"), kHeaders);
  finishAndCheck(g);
}

TEST_F(EngineHeaderMoveKillTest, AMoveKilledWhileTheLibrarysRowsGoFinishesTheirRemoval) {
  const auto g = killAMove("cleanup");
  if (HasFailure()) return;
  EXPECT_EQ(phase(g.id), HeaderMove::kRows);
  EXPECT_EQ(static_cast<std::int64_t>(archived(g.id).size()), kHeaders);
  EXPECT_EQ(groupCount("fetched_ranges", g.id), 0);
  finishAndCheck(g);
}

}  // namespace
}  // namespace plimsa
