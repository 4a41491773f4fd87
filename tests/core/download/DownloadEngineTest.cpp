// The download road end to end against the built-in news server: files posted as yEnc
// parts, fetched over pooled connections, decoded, written and renamed into place.
#include "EngineFixture.h"
#include "support/ClockDrive.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/base/Clock.h"
#include "core/download/PartFetch.h"
#include "core/queue/FailureReport.h"
#include "testsupport/UUEncoder.h"

namespace plimsa {
namespace {

using test::EngineFixture;
using test::eventually;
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
  // Each answer waits on the test's clock, so a command sent ahead arrives while the one
  // before it is still held, however slow the build.
  auto clock = std::make_shared<ManualClock>();
  auto& server = addServer(files, clock);
  server.setAllowPipelining(true);
  server.setBodyLatency(0.05);
  addLane(server, 8, GetParam());
  makeEngine();
  const auto id = enqueue(files);
  wait(engine->start(id));
  wait(engine->scheduler()->waitActivated(id));
  auto ended = asio::co_spawn(executors.work(), engine->scheduler()->wait(id), asio::use_future);
  const bool pipelined = GetParam().value_or(1) > 1;
  if (pipelined) ASSERT_TRUE(eventually([&] { return server.commandsSentAhead() > 0; }));
  // Then the clock moves on whenever an answer waits on it, until the download has ended.
  ASSERT_TRUE(test::driveClock(
      *clock, std::chrono::milliseconds(50),
      [&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      [&] { return server.answersHeld() >= 1; }));
  ended.get();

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
  if (pipelined) EXPECT_GT(server.commandsSentAhead(), 0);
  else EXPECT_EQ(server.commandsSentAhead(), 0);
}

// Depths beyond 3 are held to 3 and depths below 2 send one command at a time.
INSTANTIATE_TEST_SUITE_P(Depths, DownloadEnginePipelineTest,
                         ::testing::Values(std::nullopt, std::optional<int>(1), std::optional<int>(2),
                                           std::optional<int>(3), std::optional<int>(7)),
                         [](const auto& info) {
                           return info.param ? "Depth" + std::to_string(*info.param) : std::string("OneAtATime");
                         });

class DownloadEngineTest : public EngineFixture {};

struct CrewCase {
  int mainConnections, backupConnections;
  std::optional<int> workers;  // lane 0's workers; its connection count when absent
  std::vector<int> expected;   // worker numbers after generation × 10,000
};

class DownloadEngineCrewTest : public EngineFixture, public ::testing::WithParamInterface<CrewCase> {};

TEST_P(DownloadEngineCrewTest, ACrewNumbersItsWorkersAcrossTheLanes) {
  const auto& c = GetParam();
  // The main server holds its answers back on the test's clock, so the crew keeps working.
  auto clock = std::make_shared<ManualClock>();
  const auto files = std::vector<PostedFile>{postFile("held.bin", bytes(400000, 7), 100000, "n")};
  auto& main = addServer(files, clock);
  main.setBodyDelay(1000);
  auto& backup = addServer(files);
  addLane(main, c.mainConnections);
  addLane(backup, c.backupConnections);
  workers = c.workers;
  makeEngine();
  const auto id = enqueue(files);
  wait(engine->start(id));
  const auto scheduler = engine->scheduler();
  SegmentScheduler::Counters counters;
  EXPECT_TRUE(eventually([&] {
    counters = wait(scheduler->counters());
    return counters.workers.size() >= c.expected.size();
  }));
  std::vector<int> expected;
  for (const int n : c.expected) expected.push_back(counters.generation * 10000 + n);
  EXPECT_EQ(counters.workers, expected);
}

INSTANTIATE_TEST_SUITE_P(Lanes, DownloadEngineCrewTest,
                         ::testing::Values(CrewCase{10, 3, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
                                           CrewCase{2, 1, 0, {1, 2}}),  // none asked for: lane 0 still gets one
                         [](const auto& info) { return info.param.workers ? "NoWorkersAskedFor" : "MainAndBackup"; });

TEST_F(DownloadEngineTest, AHeldDownloadIsNotStarted) {
  const auto files = std::vector<PostedFile>{postFile("kept.bin", bytes(1000, 9), 1000, "h")};
  auto& server = addServer(files);
  addLane(server, 2);
  makeEngine();
  const auto id = enqueue(files);
  held->hold(id);
  wait(engine->start(id));
  const auto counters = wait(engine->scheduler()->counters());
  EXPECT_EQ(counters.generation, 0);
  EXPECT_FALSE(counters.crewAlive);
  EXPECT_FALSE(wait(engine->scheduler()->isRunning(id)));
  EXPECT_EQ(row(id).state, DownloadState::queued);

  // Once the hold ends, the next start runs it.
  held->release(id);
  runToEnd(id);
  expectFilesEqual(files);
  EXPECT_EQ(row(id).state, DownloadState::done);
}

TEST_F(DownloadEngineTest, TwoStartsWhileIdleStartOneCrew) {
  auto clock = std::make_shared<ManualClock>();
  const auto files = std::vector<PostedFile>{postFile("once.bin", bytes(200000, 4), 100000, "o")};
  auto& server = addServer(files, clock);
  server.setBodyDelay(1000);
  addLane(server, 2);
  makeEngine();
  const auto id = enqueue(files);
  wait(engine->start(id));
  wait(engine->start(id));
  wait(engine->scheduler()->waitActivated(id));
  const auto counters = wait(engine->scheduler()->counters());
  EXPECT_EQ(counters.generation, 1);
  EXPECT_TRUE(counters.crewAlive);
}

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

TEST_F(DownloadEngineTest, PartsNoServerCanDeliverFailTheirFilesWithTheReason) {
  // One file whose only part has an id no server could be asked for, one whose every part
  // is missing, one that is too large for the limit, and one that arrives whole.
  auto files = std::vector<PostedFile>{postFile("noid.bin", bytes(1000, 1), 1000, "u"),
                                       postFile("gone.bin", bytes(2000, 2), 1000, "g"),
                                       postFile("huge.bin", bytes(60000, 3), 60000, "t"),
                                       postFile("fine.bin", bytes(3000, 4), 1000, "f")};
  auto& server = addServer(files);
  files[0].ids[0] = "no at sign in it";
  for (const auto& id : files[1].ids) server.setFault(FakeNNTPServer::Fault::missing(), id);
  // An answer may be a sixteenth and 1 KiB larger than the body limit (room for encoding):
  // 18,432 bytes here, less than the 60,000-byte part.
  tuning.maxBodyBytes = 16384;
  addLane(server, 2);
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);

  EXPECT_EQ(row(id).state, DownloadState::doneDamaged);
  const auto rows = fileRows(id);
  ASSERT_EQ(rows.size(), 4u);
  const std::pair<DownloadFileState, std::optional<std::string>> expected[] = {
      {DownloadFileState::failed, PartWords::idNotUsable},
      {DownloadFileState::failed, PartWords::nothingFetched},
      {DownloadFileState::failed, PartWords::tooLarge},
      {DownloadFileState::done, std::nullopt},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].state, expected[i].first) << rows[i].name;
    EXPECT_EQ(rows[i].error, expected[i].second) << rows[i].name;
  }
  expectFilesEqual({files[3]});
  EXPECT_FALSE(std::filesystem::exists(destination + "/Set/noid.bin"));
}

TEST_F(DownloadEngineTest, ABackupThatRefusesIsLeftAloneAndItsPartsSettle) {
  const auto files = threeFiles("b");
  auto& main = addServer(files);
  auto& backup = addServer(files);
  for (const auto& id : files[0].ids) main.setFault(FakeNNTPServer::Fault::missing(), id);
  backup.setAuth("reader", "right");
  auto credentials = std::make_shared<InMemoryCredentialStore>();
  addLane(main, 2);
  addLane(backup, 2, std::nullopt, credentials, "reader");
  credentials->save("wrong", lanes.back().config);
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);

  // The backup's refusal is no reason to stop: the main server's parts are all in place,
  // and the backup was asked only by the workers that tried before it was marked down.
  EXPECT_EQ(row(id).state, DownloadState::doneDamaged);
  const auto rows = fileRows(id);
  EXPECT_EQ(rows[0].state, DownloadFileState::failed);
  EXPECT_EQ(rows[0].error, PartWords::nothingFetched);
  expectFilesEqual({files[1], files[2]});
  EXPECT_EQ(backup.totalBodyRequests(), 0);
  EXPECT_GE(backup.authAttempts(), 1);
  EXPECT_LE(backup.authAttempts(), 2);
  EXPECT_EQ(count("SELECT count(*) FROM download_segments WHERE state=2"), 7);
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

TEST_F(DownloadEngineTest, ABodyThatIsUuencodedAnywhereGivesUpItsFile) {
  const auto files = std::vector<PostedFile>{postFile("text.bin", bytes(300000, 9), 100000, "t")};
  auto& server = addServer(files);
  const Bytes part = bytes(3000, 4);
  server.addArticle(files[0].ids[0], testsupport::UUEncoder::encode(ByteView(part.data(), part.size()), "text.bin"));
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

// Downloads read yEnc only. A picture posted uuencoded (as many posters still do) is given up
// with the decoder's sentence, and the failure report calls it that: not damaged, not missing.
TEST_F(DownloadEngineTest, AUuencodedFileFailsAsNotYEncAndTheReportSaysSo) {
  const Bytes picture = bytes(2000, 5);
  PostedFile uu{"holiday.jpg", picture, {"uu.1@test.invalid"},
                {testsupport::UUEncoder::encode(ByteView(picture.data(), picture.size()), "holiday.jpg")}};
  const auto files = std::vector<PostedFile>{uu, postFile("notes.txt", bytes(3000, 6), 1000, "y")};
  auto& server = addServer(files);
  addLane(server, 2);
  makeEngine();
  const auto id = enqueue(files);
  runToEnd(id);

  const auto rows = fileRows(id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].state, DownloadFileState::failed);
  EXPECT_EQ(rows[0].error, "not yEnc (uuencode is not supported yet)");
  EXPECT_EQ(rows[1].state, DownloadFileState::done);
  expectFilesEqual({files[1]});
  EXPECT_FALSE(std::filesystem::exists(destination + "/Set/holiday.jpg"));
  const auto report = query([id](Database& d) { return DownloadStore(d).failureReport(id); });
  EXPECT_EQ(report, (FailureReport{.files = {FailedFile{.id = rows[0].id,
                                                        .name = "holiday.jpg",
                                                        .totalParts = 1,
                                                        .missingParts = 0,
                                                        .crcBadParts = 0,
                                                        .failedParts = 1,
                                                        .error = "not yEnc (uuencode is not supported yet)",
                                                        .nothingSaved = true}},
                                   .retryableParts = 1}));
  EXPECT_EQ(report.summary(), "1 file failed: 1 not yEnc (uuencode is not supported yet)");
  EXPECT_EQ(report.files[0].detail(), "not yEnc (uuencode is not supported yet)");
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
  // Moved on again only while the read had not yet started its wait when the clock moved. Each
  // try waits as long as any wait here: moving on too early would time the new connection out
  // too, and take the event line, which shows for 20 s of the clock, away before it is read.
  for (int i = 0; i < 5; ++i) {
    clock->advance(std::chrono::seconds(61));
    if (eventually([&] { return activity->snapshot().event || server.connectionCount() >= 2; })) break;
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
  server.holdBodies(2);  // two parts arrive, the rest wait: it is paused in the middle
  addLane(server, 2);
  makeEngine();
  const auto id = enqueue(files);
  wait(engine->start(id));
  ASSERT_TRUE(eventually(
      [&] { return server.bodiesHeld() >= 1 && count("SELECT count(*) FROM download_segments WHERE state=1") >= 2; }));
  // No drain: the held parts would only run out its time.
  wait(engine->stop(id, DownloadState::paused, std::nullopt, false, 0.0));
  EXPECT_EQ(row(id).state, DownloadState::paused);
  EXPECT_FALSE(row(id).finishedAt);
  const auto done = count("SELECT count(*) FROM download_segments WHERE state=1");
  EXPECT_EQ(done, 2);
  EXPECT_TRUE(std::filesystem::exists(destination + "/Set/alpha.bin.plimsa-part") ||
              std::filesystem::exists(destination + "/Set/beta.bin.plimsa-part"));

  const auto before = server.bodyRequestsArrived();
  server.releaseBodies();
  runToEnd(id);
  expectFilesEqual(files);
  EXPECT_EQ(row(id).state, DownloadState::done);
  EXPECT_EQ(server.bodyRequestsArrived() - before, 19 - done);  // only what was not recorded
}

TEST_F(DownloadEngineTest, ShutdownPutsDownloadsBackInTheQueue) {
  const auto files = threeFiles("q");
  auto& server = addServer(files);
  server.holdBodies(0);  // nothing arrives before the shutdown
  addLane(server, 2);
  makeEngine();
  const auto id = enqueue(files);
  wait(engine->start(id));
  ASSERT_TRUE(eventually([&] { return server.bodiesHeld() >= 1; }));
  wait(engine->shutdown());
  EXPECT_EQ(row(id).state, DownloadState::queued);
  // A later start takes it up again with a new crew.
  server.releaseBodies();
  runToEnd(id);
  expectFilesEqual(files);
  EXPECT_EQ(row(id).state, DownloadState::done);
}

}  // namespace
}  // namespace plimsa
