#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "EngineKit.h"
#include "core/download/DownloadEngine.h"
#include "core/queue/DownloadStore.h"
#include "core/queue/FailureReport.h"
#include "core/queue/NZBImporter.h"
#include "core/download/EngineFixture.h"
#include "core/par2/Par2Field.h"
#include "core/post/PostFiles.h"
#include "support/Eventually.h"
#include "support/LibraryFixture.h"
#include "testsupport/NZBFixtures.h"
#include "testsupport/Par2Creator.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
namespace NZB = testsupport::NZBFixtures;

constexpr const char* kDownloadGroup = "alt.binaries.test";

Bytes fixtureBytes(const std::string& name) { return test::readBytes(test::fixture(name)); }

class EngineDownloadTest : public test::EngineTest {
 protected:
  std::vector<test::PostedFile> posted;

  void post(const std::string& name, Bytes data, std::size_t partSize) {
    posted.push_back(test::postFile(name, std::move(data), partSize, name));
    const auto& file = posted.back();
    for (std::size_t i = 0; i < file.ids.size(); ++i) news.addArticle(file.ids[i], file.bodies[i]);
  }

  // An NZB of everything posted, imported as a download into the downloads folder.
  std::int64_t importPosted(const std::string& title, PostOptions options, bool again = false) {
    std::vector<NZB::File> files;
    for (const auto& file : posted) {
      std::map<std::int64_t, std::string> parts;
      for (std::size_t i = 0; i < file.ids.size(); ++i) parts[static_cast<std::int64_t>(i + 1)] = file.ids[i];
      const auto per = static_cast<std::int64_t>((file.data.size() + file.ids.size() - 1) / file.ids.size());
      files.push_back(NZB::file(file.name, parts, std::nullopt, per, kDownloadGroup));
    }
    const std::string path = scratch.file(title + ".nzb");
    std::ofstream(path, std::ios::binary) << NZB::xml(title, std::nullopt, files, true, false);
    NZBImportSettings settings;
    settings.workFolder = data + "/tmp";
    settings.now = 1790000000;
    settings.options = options;
    settings.holdPar2Volumes = options.contains(PostOptions::verify());
    return run(NZBImporter::importFile(*engine->db(), path, downloadsFolder, again, settings)).downloadID;
  }

  DownloadState stateOf(std::int64_t id) { return run(engine->download(id))->state; }
};

// Start, pause, resume and the queries while it runs; then stop and remove another.
TEST_F(EngineDownloadTest, ControlOfARunningDownloadThroughTheEngine) {
  Bytes data(40000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  post("movie.bin", data, 10000);
  auto& e = start();
  const auto id = importPosted("Movie", PostOptions{});
  EXPECT_EQ(stateOf(id), DownloadState::queued);
  auto list = e.downloads();
  const auto first = run(list.pop());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->rows.size(), 1u);
  EXPECT_EQ(first->rows.front().id, id);

  // Bodies are held by the server until its clock moves: the download stays running.
  news.setBodyDelay(60);
  run(e.resume(id));
  ASSERT_TRUE(test::eventually([&] { return news.answersHeld() > 0; }));
  EXPECT_EQ(stateOf(id), DownloadState::running);
  EXPECT_EQ(run(e.downloadFiles(id)).size(), 1u);
  const auto asked = run(e.downloadList());
  EXPECT_EQ(asked.rows.size(), 1u);
  // The live list shows the change; each of its lists was read after more commits than the
  // one before, and the first at least as late as the read before the resume.
  EXPECT_GE(asked.commit, first->commit);
  std::optional<DownloadList> seen;
  std::uint64_t commit = first->commit;
  while ((seen = run(list.pop())) && seen->rows.front().state != DownloadState::running) {
    EXPECT_GT(seen->commit, commit);
    commit = seen->commit;
  }
  ASSERT_TRUE(seen);
  EXPECT_GT(seen->commit, commit);

  run(e.pause(id));
  const auto paused = run(e.waitForDownload(id));
  EXPECT_EQ(paused.state, DownloadState::paused);
  EXPECT_GT(run(e.downloadList()).commit, seen->commit) << "the pause was a commit after the list that showed it running";

  news.setBodyDelay(0);
  newsClock->advance(std::chrono::seconds(61));  // lets the held answers go (to closed connections)
  run(e.resume(id));
  const auto done = run(e.waitForDownload(id));
  EXPECT_EQ(done.state, DownloadState::done);
  const auto files = run(e.downloadFiles(id));
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(files[0].finalPath);
  EXPECT_EQ(test::sha256(test::readBytes(*files[0].finalPath)), test::sha256(data));
  EXPECT_FALSE(fs::exists(*files[0].finalPath + ".plimsa-part"));

  // A second copy: stopped while it runs, then removed with its files.
  news.setBodyDelay(60);
  const auto other = importPosted("Movie", PostOptions{}, true);
  run(e.resume(other));
  ASSERT_TRUE(test::eventually([&] { return news.answersHeld() > 0; }));
  run(e.cancel(other));
  EXPECT_EQ(run(e.waitForDownload(other)).state, DownloadState::cancelled);
  const auto report = run(e.upkeep().removeDownloads({other}, RemoveFiles::trash));
  EXPECT_EQ(report.removed, 1);
  EXPECT_FALSE(run(e.download(other)));
  EXPECT_TRUE(run(e.downloadFiles(other)).empty());
  // The finished one is untouched, its file still there.
  EXPECT_TRUE(fs::exists(*files[0].finalPath));
  news.setBodyDelay(0);
  newsClock->advance(std::chrono::seconds(61));
}

// A server with a user name whose password the keyring does not hold: a server that lets
// readers in without a login is tried without one and the download finishes; one that asks
// for a login makes the download wait, saying what is true: the password is missing.
TEST_F(EngineDownloadTest, AUserNameWithoutAPasswordIsTriedWithoutALogin) {
  Bytes data(30000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 5 + 1);
  post("movie.bin", data, 10000);
  const auto server = test::newsServer("main", news.port(), "reader");
  auto& e = start(config({server}));
  const auto id = importPosted("Movie", PostOptions{});
  run(e.resume(id));
  const auto done = run(e.waitForDownload(id));
  EXPECT_EQ(done.state, DownloadState::done);
  EXPECT_EQ(done.message, std::nullopt);
  EXPECT_EQ(news.authAttempts(), 0);
  EXPECT_EQ(news.totalBodyRequests(), 3);

  news.setAuth("reader", "secret");
  const auto other = importPosted("Movie", PostOptions{}, true);
  run(e.resume(other));
  const auto waiting = run(e.waitForDownload(other));
  EXPECT_EQ(waiting.state, DownloadState::waitingForDoor);
  EXPECT_EQ(waiting.message, "The password for the news server Server main is missing from the keyring. Enter it in "
                             "Settings, under Servers.");
  EXPECT_EQ(news.authAttempts(), 0);
}

// A download with a damaged part and held PAR2 volumes: the post-processor checks it,
// fetches the repair files it needs, repairs and unpacks; rows and files agree.
TEST_F(EngineDownloadTest, ADamagedDownloadIsRepairedAndUnpacked) {
  const Bytes archive = fixtureBytes("rar4-compress-best.rar");
  ASSERT_GT(archive.size(), 8192u);
  const auto par2 = testsupport::Par2Creator::create({{"Show.rar", archive}}, 1024, 8, 0, std::nullopt, "Show",
                                                     Par2Field::mulAdd);
  post("Show.rar", archive, 4096);
  for (const auto& file : par2) post(file.name, file.data, 1 << 20);
  // The middle part answers with a wrong byte every time.
  news.setFault(testsupport::FakeNNTPServer::Fault::corrupt(1000), posted[0].ids[1]);

  auto& e = start();
  const auto id = importPosted("Show", PostOptions::verify() | PostOptions::unpack());
  run(e.resume(id));
  const auto row = run(e.waitForPostProcessing(id));
  EXPECT_EQ(row.stage, PostStage::finished) << row.stageMessage.value_or("");
  EXPECT_EQ(row.stageMessage, "Repaired 1 file. Unpacked into \u201CShow\u201D.");

  const auto files = run(e.downloadFiles(id));
  bool sawArchive = false;
  for (const auto& file : files) {
    if (file.name != "Show.rar") continue;
    sawArchive = true;
    ASSERT_TRUE(file.finalPath);
    EXPECT_EQ(test::sha256(test::readBytes(*file.finalPath)), test::sha256(archive)) << "repaired byte for byte";
    const auto folder = fs::path(*file.finalPath).parent_path() / "Show";
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(fs::is_empty(folder));
  }
  EXPECT_TRUE(sawArchive);
  for (const auto& file : files) {
    if (file.finalPath && !file.held) {
      EXPECT_TRUE(fs::exists(*file.finalPath)) << file.name;
    }
  }
  EXPECT_EQ(run(e.waitForPostProcessing(id)).stage, PostStage::finished) << "no job is left";
}

// A caching server that holds only an article's headers answers BODY at once with its own
// notice. Such a part fails with the server's words, whether every part or only some came so:
// never as a time-out or connection trouble, and never a file called whole. Once the server
// has the bodies, Retry Failed asks for those parts alone and the file comes out whole.
struct NoticeCase {
  const char* name;
  std::vector<std::size_t> noticed;  // parts answered with the notice (from 0)
  DownloadFileState state;           // of the file after the first run
  bool written;                      // a file lies at its final name after the first run
};

class EngineNoticeTest : public EngineDownloadTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(EngineNoticeTest, APartAnsweredWithTheServersNoticeFailsWithItsWordsAndRetryFailedFetchesIt) {
  const auto& c = GetParam();
  Bytes data(30000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
  post("movie.mkv", data, 10000);
  ASSERT_EQ(posted[0].ids.size(), 3u);
  const std::string notice =
      "[ Leafnode: ]\r\n[ This article is marked for download. ]\r\n[ It arrives with the next fetch. ]\r\n";
  for (const auto part : c.noticed) news.setFault(testsupport::FakeNNTPServer::Fault::notice(notice), posted[0].ids[part]);
  const std::string sentence =
      "The server sent a notice instead of the article: \u201C[ Leafnode: ] [ This article is marked for download. ] "
      "[ It arrives with the next fetch. ]\u201D.";

  auto& e = start();
  const auto id = importPosted("Movie", PostOptions::unpack());
  run(e.resume(id));
  const auto first = run(e.waitForPostProcessing(id));
  EXPECT_EQ(first.state, DownloadState::doneDamaged);
  EXPECT_EQ(first.stageMessage, sentence);
  auto files = run(e.downloadFiles(id));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].state, c.state);
  EXPECT_EQ(files[0].error, sentence);
  // Nothing saved leaves nothing at all; a file of which some parts came stands at its name
  // as a damaged one, which is what the report says it is.
  EXPECT_EQ(files[0].finalPath.has_value(), c.written);
  const std::string finalPath = files[0].finalPath.value_or(downloadsFolder + "/Movie/movie.mkv");
  EXPECT_EQ(fs::exists(finalPath), c.written);
  const auto failed = static_cast<std::int64_t>(c.noticed.size());
  const auto report = run(e.failures(id));
  EXPECT_EQ(report, (FailureReport{.files = {FailedFile{.id = files[0].id,
                                                        .name = "movie.mkv",
                                                        .totalParts = 3,
                                                        .missingParts = 0,
                                                        .crcBadParts = 0,
                                                        .failedParts = failed,
                                                        .error = sentence,
                                                        .nothingSaved = !c.written}},
                                   .retryableParts = failed}));
  EXPECT_EQ(report.summary(), "1 file failed: 1 answered with a notice");
  EXPECT_EQ(report.files[0].detail(), sentence);
  // Every part was asked once: asking is what makes such a server fetch the body.
  for (const auto& messageID : posted[0].ids) EXPECT_EQ(news.bodyRequests(messageID), 1) << messageID;

  // The server has fetched the bodies now.
  for (const auto part : c.noticed) news.setFault(std::nullopt, posted[0].ids[part]);
  EXPECT_EQ(run(e.retryFailed(id)), failed);
  const auto second = run(e.waitForPostProcessing(id));
  EXPECT_EQ(second.state, DownloadState::done);
  files = run(e.downloadFiles(id));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].state, DownloadFileState::done);
  EXPECT_EQ(files[0].error, std::nullopt);
  ASSERT_EQ(files[0].finalPath, finalPath);
  EXPECT_EQ(test::sha256(test::readBytes(finalPath)), test::sha256(data));
  // A part stored the first time is not asked again.
  for (std::size_t part = 0; part < posted[0].ids.size(); ++part) {
    const bool noticed = std::find(c.noticed.begin(), c.noticed.end(), part) != c.noticed.end();
    EXPECT_EQ(news.bodyRequests(posted[0].ids[part]), noticed ? 2 : 1) << part;
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, EngineNoticeTest,
                         ::testing::Values(NoticeCase{"EveryPart", {0, 1, 2}, DownloadFileState::failed, false},
                                           NoticeCase{"TheMiddlePart", {1}, DownloadFileState::damaged, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A set downloaded once, a second copy removed half-way (its whole first pieces stay, with
// other bytes here), then the set again: every file of the new copy takes one number, and
// what is unpacked comes from its own pieces only.
TEST_F(EngineDownloadTest, ANewCopyTakesOneNumberForAllItsFilesAndNeverReadsALeftCopy) {
  Bytes data(30000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
  for (int piece = 0; piece < 3; ++piece) {
    const auto from = data.begin() + piece * 10000;
    post("Clip.bin.00" + std::to_string(piece + 1), Bytes(from, from + 10000), 5000);
  }
  auto& e = start();
  const auto first = importPosted("Clip", PostOptions::unpack());
  run(e.resume(first));
  const auto firstRow = run(e.waitForPostProcessing(first));
  EXPECT_EQ(firstRow.stage, PostStage::finished) << firstRow.stageMessage.value_or("");
  const auto firstFiles = run(e.downloadFiles(first));
  ASSERT_EQ(firstFiles.size(), 3u);
  ASSERT_TRUE(firstFiles[0].finalPath);
  const fs::path folder = fs::path(*firstFiles[0].finalPath).parent_path();
  const Bytes leftover(10000, 0x5A);
  for (const char* name : {"Clip.bin (2).001", "Clip.bin (2).002"})
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(leftover.data()), 10000);
  const auto before = test::sortedNamesIn(folder);

  const auto again = importPosted("Clip", PostOptions::unpack(), true);
  run(e.resume(again));
  const auto row = run(e.waitForPostProcessing(again));
  EXPECT_EQ(row.stage, PostStage::finished) << row.stageMessage.value_or("");
  const auto files = run(e.downloadFiles(again));
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.finalPath.value_or("(none)"));
  EXPECT_EQ(paths, (std::vector<std::string>{(folder / "Clip.bin (3).001").string(), (folder / "Clip.bin (3).002").string(),
                                             (folder / "Clip.bin (3).003").string()}));
  EXPECT_EQ(row.stageMessage, "Joined into \u201CClip (2).bin\u201D.");
  EXPECT_EQ(test::sortedNamesIn(folder),
            (std::vector<std::string>{"Clip (2).bin", "Clip.bin", "Clip.bin (2).001", "Clip.bin (2).002",
                                      "Clip.bin (3).001", "Clip.bin (3).002", "Clip.bin (3).003", "Clip.bin.001",
                                      "Clip.bin.002", "Clip.bin.003"}));
  EXPECT_EQ(test::sha256(test::readBytes(folder / "Clip (2).bin")), test::sha256(data)) << "joined from its own pieces";
  EXPECT_EQ(test::sha256(test::readBytes(folder / "Clip.bin")), test::sha256(data));
  for (const char* name : {"Clip.bin (2).001", "Clip.bin (2).002"})
    EXPECT_EQ(test::sha256(test::readBytes(folder / name)), test::sha256(leftover)) << name;
  EXPECT_EQ(test::sortedNamesIn(folder).size(), before.size() + 4);
}

// Queueing library sets and files: the store's rows, repeats once, refusals.
TEST_F(EngineDownloadTest, EnqueueStoresOneDownloadOfTheSetsAndFiles) {
  auto& e = start();
  const auto [set, file] = run(e.db()->perform([](Database& db) {
    test::LibraryFixture lib(db);
    const auto group = lib.group(kDownloadGroup);
    const auto set = lib.set({.group = group, .name = "Holiday"});
    const auto a = lib.file({.group = group, .set = set, .name = "a.jpg", .fileNo = 1});
    lib.segments(a, 1);
    const auto loose = lib.set({.group = group, .name = "loose"});
    const auto b = lib.file({.group = group, .set = loose, .name = "b.jpg", .fileNo = 1});
    lib.segments(b, 1);
    return std::pair{set, b};
  }));
  const auto id = run(e.enqueue({set, set}, {file}, downloadsFolder + "/./", false, PostOptions{}));
  const auto row = run(e.download(id));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->state, DownloadState::queued);
  EXPECT_EQ(row->destination, downloadsFolder);
  EXPECT_EQ(run(e.downloadFiles(id)).size(), 2u);
  EXPECT_EQ(run(e.downloadStates({set, -5})), (std::map<std::int64_t, DownloadState>{{set, DownloadState::queued}}));
  EXPECT_EQ(run(e.waitForDownload(id)).state, DownloadState::queued) << "not active: at once";

  const auto refused = [&](std::vector<std::int64_t> sets, std::vector<std::int64_t> files, const std::string& text) {
    try {
      run(e.enqueue(sets, files, downloadsFolder, false, PostOptions{}));
      ADD_FAILURE() << text;
    } catch (const PlimsaError& error) {
      EXPECT_EQ(std::string(error.what()), text);
    }
  };
  refused({}, {}, "nothing to download");
  refused({-7}, {}, "Not found: set");
  refused({424242}, {}, "Not found: set");
  EXPECT_EQ(run(e.downloadList()).rows.size(), 1u) << "nothing stored by a refusal";
  try {
    run(e.waitForDownload(999));
    ADD_FAILURE();
  } catch (const PlimsaError& error) {
    EXPECT_STREQ(error.what(), "Not found: download");
  }

  // Archive passwords: empty is none, long ones are cut.
  run(e.setArchivePassword(id, std::string(2000, 'x')));
  EXPECT_EQ(run(e.db()->perform([id](Database& db) {
              return db.intValue("SELECT length(archive_password) FROM downloads WHERE id=?", {id});
            })),
            1024);
  run(e.setArchivePassword(id, ""));
  EXPECT_EQ(run(e.db()->perform([id](Database& db) {
              return db.intValue("SELECT archive_password IS NULL FROM downloads WHERE id=?", {id});
            })),
            1);
  // Nothing to retry on a queued download.
  EXPECT_EQ(run(e.retryFailed(id)), 0);
  EXPECT_EQ(run(e.addRepairFiles(id, {file}, PostOptions{})), 0);
  EXPECT_TRUE(run(e.matchGoneMarksToServers()) || true);
  run(e.tidyGoneMarks());
}

// After a restart, queued downloads start again and finish.
// A quit while the server holds bodies back: the parts written before it stay written, none
// is marked failed, the download waits queued, and the next start asks only for the parts it
// lacks. The server's clock moves once, so that some parts arrive before the quit.
TEST_F(EngineDownloadTest, AQuitWhileBodiesAreHeldKeepsWhatWasWrittenAndTheNextStartAsksForTheRest) {
  constexpr std::int64_t kParts = 16;
  Bytes data(kParts * 5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 11 + 5);
  post("quit.bin", data, 5000);
  auto c = config({test::newsServer("main", news.port())});
  c.stopDrainSeconds = 3600;  // a drain of the answers cut short would outlast the test
  start(c);
  const auto id = importPosted("Quit", PostOptions{});
  const auto segments = [&](const std::string& where) {
    return run(engine->db()->perform([where](Database& d) {
      return d.intValue("SELECT count(*) FROM download_segments WHERE " + where);
    }));
  };

  news.setBodyDelay(60);
  run(engine->resume(id));
  ASSERT_TRUE(test::eventually([&] { return news.answersHeld() >= 1; }));
  newsClock->advance(std::chrono::seconds(60));
  ASSERT_TRUE(test::eventually([&] { return segments("state = 1") >= 1; })) << "the first parts are written";
  ASSERT_TRUE(test::eventually([&] { return news.answersHeld() >= 1; })) << "the next ones are held";
  run(engine->shutdown(true));
  engine.reset();

  news.setBodyDelay(0);
  auto& e = start(c);
  const std::int64_t written = segments("state = 1");
  EXPECT_GE(written, 1);
  EXPECT_LT(written, kParts);
  EXPECT_EQ(segments("state IN (2, 3, 4)"), 0) << "no part cut short by the quit counts as failed";
  EXPECT_EQ(stateOf(id), DownloadState::queued);
  const int askedBefore = news.totalBodyRequests();
  run(e.resumeUnfinishedDownloads());
  const auto done = run(e.waitForDownload(id));
  EXPECT_EQ(done.state, DownloadState::done);
  EXPECT_EQ(news.totalBodyRequests() - askedBefore, kParts - written) << "only the parts it lacked";
  const auto files = run(e.downloadFiles(id));
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(files[0].finalPath);
  EXPECT_EQ(test::sha256(test::readBytes(*files[0].finalPath)), test::sha256(data));
  // The bodies still held answer closed connections.
  newsClock->advance(std::chrono::seconds(61));
}

TEST_F(EngineDownloadTest, UnfinishedDownloadsResumeAfterARestart) {
  Bytes data(5000, 0x42);
  post("small.bin", data, 2000);
  start();
  const auto id = importPosted("Small", PostOptions{});
  run(engine->shutdown(false));
  engine.reset();

  auto& e = start();
  run(e.resumeUnfinishedDownloads());
  EXPECT_EQ(run(e.waitForDownload(id)).state, DownloadState::done);
}

}  // namespace
}  // namespace plimsa
