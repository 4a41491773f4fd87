// The download road end to end against the built-in news server: files posted as yEnc
// parts, fetched over pooled connections, decoded, written and renamed into place.
#include "EngineFixture.h"

#include "core/base/Clock.h"
#include "core/download/PartFetch.h"

namespace plimsa {
namespace {

using test::EngineFixture;
using test::postFile;
using test::PostedFile;
using testsupport::Bytes;
using testsupport::FakeNNTPServer;
using testsupport::Synthetic::bytes;

std::vector<PostedFile> threeFiles(const std::string& tag) {
  return {postFile("alpha.bin", bytes(700000, 1), 100000, tag + "a"),
          postFile("beta.bin", bytes(1000013, 2), 100000, tag + "b"),
          postFile("gamma.bin", bytes(100000, 3), 100000, tag + "c")};
}

class DownloadEnginePipelineTest : public EngineFixture, public ::testing::WithParamInterface<std::optional<int>> {};

TEST_P(DownloadEnginePipelineTest, SeveralFilesOverEightConnections) {
  const auto files = threeFiles("e");
  auto& server = addServer(files);
  server.setAllowPipelining(true);
  addLane(server, 8, GetParam());
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);

  expectFilesEqual(files);
  EXPECT_EQ(row(id).state, DownloadState::done);
  for (const auto& file : fileRows(id)) {
    EXPECT_EQ(file.state, DownloadFileState::done) << file.name;
    EXPECT_EQ(file.finalPath, destination + "/Set/" + file.name);
    EXPECT_FALSE(file.error);
  }
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state<>1"), 0);
  EXPECT_FALSE(std::filesystem::exists(destination + "/Set/alpha.bin.plimsa-part"));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0], std::make_pair(id, DownloadState::done));
  EXPECT_GT(server.maxOpenConnections(), 1);
  EXPECT_LE(server.maxOpenConnections(), 8);
  if (GetParam().value_or(1) > 1) EXPECT_GT(server.commandsSentAhead(), 0);
  else EXPECT_EQ(server.commandsSentAhead(), 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, DownloadEnginePipelineTest, ::testing::Values(std::nullopt, std::optional<int>(3)),
                         [](const auto& info) { return info.param ? "Pipelined" : "OneAtATime"; });

class DownloadEngineTest : public EngineFixture {};

TEST_F(DownloadEngineTest, MissingArticlesAreAskedOnTheNextServer) {
  const auto files = threeFiles("m");
  auto& main = addServer(files);
  auto& backup = addServer(files);
  main.setFault(FakeNNTPServer::Fault::missing(), files[0].ids[2]);
  main.setFault(FakeNNTPServer::Fault::missing(), files[1].ids[5]);
  addLane(main, 4);
  addLane(backup, 2);
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);

  expectFilesEqual(files);
  EXPECT_EQ(row(id).state, DownloadState::done);
  EXPECT_EQ(backup.totalBodyRequests(), 2);
  EXPECT_EQ(backup.bodyRequests(files[0].ids[2]), 1);
  // The main server's gone marks stay for those two articles.
  EXPECT_EQ(count("SELECT count(*) FROM gone_articles"), 2);
}

TEST_F(DownloadEngineTest, AnArticleMissingEverywhereDamagesItsFile) {
  const auto files = threeFiles("x");
  auto& server = addServer(files);
  server.setFault(FakeNNTPServer::Fault::missing(), files[1].ids[3]);
  addLane(server, 4);
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);

  EXPECT_EQ(row(id).state, DownloadState::doneDamaged);
  const auto rows = fileRows(id);
  EXPECT_EQ(rows[0].state, DownloadFileState::done);
  EXPECT_EQ(rows[1].state, DownloadFileState::damaged);
  EXPECT_EQ(rows[1].error, "damaged: 1 parts missing");
  EXPECT_EQ(rows[1].missingParts, 1);
  // Everything else of the file is in place; the hole stays a hole.
  const auto got = test::readBytes(destination + "/Set/beta.bin");
  ASSERT_EQ(got.size(), files[1].data.size());
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 300000, files[1].data.begin()));
  EXPECT_TRUE(std::equal(got.begin() + 400000, got.end(), files[1].data.begin() + 400000));
}

TEST_F(DownloadEngineTest, ABadChecksumIsAskedOnceMoreThenKeptAsDamaged) {
  const auto files = threeFiles("c");
  auto& server = addServer(files);
  server.setFault(FakeNNTPServer::Fault::corrupt(1), files[0].ids[1]);  // good the second time
  server.setFault(FakeNNTPServer::Fault::corrupt(2), files[1].ids[4]);  // bad both times
  addLane(server, 4);
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);

  EXPECT_EQ(server.bodyRequests(files[0].ids[1]), 2);
  EXPECT_EQ(server.bodyRequests(files[1].ids[4]), 2);
  const auto rows = fileRows(id);
  EXPECT_EQ(rows[0].state, DownloadFileState::done);
  EXPECT_EQ(test::sha256(test::readBytes(destination + "/Set/alpha.bin")), test::sha256(files[0].data));
  EXPECT_EQ(rows[1].state, DownloadFileState::damaged);
  EXPECT_EQ(rows[1].error, "damaged: 1 parts with a wrong checksum");
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state=3"), 1);
  EXPECT_EQ(row(id).state, DownloadState::doneDamaged);
}

TEST_F(DownloadEngineTest, ABodyThatIsNotYEncIsAskedOnTheNextServerFirst) {
  auto files = threeFiles("n");
  auto& main = addServer(files);
  main.addArticle(files[2].ids[0], Bytes{'h', 'e', 'l', 'l', 'o', '\r', '\n'});
  auto& backup = addServer(files);
  addLane(main, 2);
  addLane(backup, 1);
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);
  expectFilesEqual(files);
  EXPECT_EQ(row(id).state, DownloadState::done);
  EXPECT_EQ(backup.bodyRequests(files[2].ids[0]), 1);
}

TEST_F(DownloadEngineTest, ABodyThatIsNotYEncAnywhereGivesUpItsFile) {
  const auto files = std::vector<PostedFile>{postFile("text.bin", bytes(300000, 9), 100000, "t")};
  auto& server = addServer(files);
  server.addArticle(files[0].ids[0], Bytes{'h', 'i', '\r', '\n'});
  addLane(server, 1);
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);
  const auto rows = fileRows(id);
  EXPECT_EQ(rows[0].state, DownloadFileState::failed);
  EXPECT_EQ(rows[0].error, PartWords::notYEnc);
  EXPECT_EQ(server.totalBodyRequests(), 1);  // the rest of the file is not asked for
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state=4"), 3);
  EXPECT_EQ(row(id).state, DownloadState::doneDamaged);
}

TEST_F(DownloadEngineTest, ALoginRefusedStopsEveryDownloadAtTheDoor) {
  const auto files = threeFiles("l");
  auto& server = addServer(files);
  server.setAuth("reader", "right");
  auto credentials = std::make_shared<InMemoryCredentialStore>();
  addLane(server, 2, std::nullopt, credentials, "reader");
  credentials->save("wrong", lanes.back().config);
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);

  const auto r = row(id);
  EXPECT_EQ(r.state, DownloadState::waitingForDoor);
  ASSERT_TRUE(r.message);
  EXPECT_FALSE(r.message->empty());
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state<>0"), 0);
  EXPECT_EQ(server.totalBodyRequests(), 0);
  EXPECT_TRUE(closed.empty());
}

TEST_F(DownloadEngineTest, AConnectionThatStopsAnsweringIsClosedAndAskedAgain) {
  auto clock = std::make_shared<ManualClock>();
  poolClock = clock;
  const auto files = std::vector<PostedFile>{postFile("slow.bin", bytes(150000, 5), 100000, "s")};
  auto& server = addServer(files, clock);
  server.setBodyDelay(1000);
  addLane(server, 1);
  makeEngine();
  const auto id = enqueue(files);
  wait(engine->start(id));
  // The server holds the answer back on the test's clock; the client's read times out on it.
  ASSERT_TRUE(eventually([&] { return server.bodyRequestsArrived() >= 1 && clock->sleepers() >= 1; }));
  server.setBodyDelay(0);
  const std::string expected =
      "No answer for 60 s on one connection. Veldrian closed it and is asking again (try 2 of 4).";
  // Moved on again only while the read had not yet started its wait when the clock moved.
  for (int i = 0; i < 5; ++i) {
    clock->advance(std::chrono::seconds(61));
    if (eventually([&] { return activity->snapshot().event || server.connectionCount() >= 2; },
                   std::chrono::seconds(2)))
      break;
  }
  EXPECT_TRUE(eventually([&] { return activity->snapshot().event == expected; }))
      << activity->snapshot().event.value_or("(no event)") << " connections " << server.connectionCount();
  wait(engine->scheduler()->wait(id));
  expectFilesEqual(files);
  EXPECT_EQ(row(id).state, DownloadState::done);
  EXPECT_GE(server.connectionCount(), 2);
}

TEST_F(DownloadEngineTest, APausedDownloadKeepsItsPartFilesAndResumes) {
  const auto files = threeFiles("p");
  auto& server = addServer(files);
  server.setBodyRate(4000000);  // slow enough to pause in the middle
  addLane(server, 2);
  makeEngine();
  const auto id = enqueue(files);
  wait(engine->start(id));
  ASSERT_TRUE(eventually([&] { return count("SELECT count(*) FROM download_segments WHERE state=1") >= 2; }));
  wait(engine->stop(id, DownloadState::paused, std::nullopt, false));
  EXPECT_EQ(row(id).state, DownloadState::paused);
  EXPECT_FALSE(row(id).finishedAt);
  const auto done = count("SELECT count(*) FROM download_segments WHERE state=1");
  EXPECT_LT(done, 19);
  EXPECT_TRUE(std::filesystem::exists(destination + "/Set/alpha.bin.plimsa-part") ||
              std::filesystem::exists(destination + "/Set/beta.bin.plimsa-part"));

  server.setBodyRate(std::nullopt);
  const auto before = server.totalBodyRequests();
  runToEnd(id);
  expectFilesEqual(files);
  EXPECT_EQ(row(id).state, DownloadState::done);
  EXPECT_EQ(server.totalBodyRequests() - before, 19 - done);  // only what was not recorded
}

TEST_F(DownloadEngineTest, ShutdownPutsDownloadsBackInTheQueue) {
  const auto files = threeFiles("q");
  auto& server = addServer(files);
  server.setBodyRate(2000000);
  addLane(server, 2);
  makeEngine();
  const auto id = enqueue(files);
  wait(engine->start(id));
  ASSERT_TRUE(eventually([&] { return server.bodyRequestsArrived() >= 1; }));
  wait(engine->shutdown());
  EXPECT_EQ(row(id).state, DownloadState::queued);
  // A later start takes it up again with a new crew.
  server.setBodyRate(std::nullopt);
  runToEnd(id);
  expectFilesEqual(files);
  EXPECT_EQ(row(id).state, DownloadState::done);
}

}  // namespace
}  // namespace plimsa
