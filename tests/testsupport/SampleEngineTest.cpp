// The sample content through the core: headers fetched into a library, the damaged set
// repaired by its recovery files and unpacked, the NZB-only archive downloaded through its
// NZB, and the archive group's seven days against everything.
#include "tests/testsupport/SampleKit.h"

#include "core/base/concurrency/Task.h"
#include "core/db/Database.h"
#include "core/queue/NZBImporter.h"
#include "core/engine/Engine.h"
#include "support/RoomyDisk.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace plimsa::testsupport::test {
namespace {

namespace fs = std::filesystem;
namespace SC = SampleContent;

std::int64_t wallSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Binary mode keeps line ends as stored, so comparisons are byte for byte. A file that cannot be
// opened gives empty bytes, not an exception, and then shows up as a mismatch in the caller's
// EXPECT_EQ.
Bytes readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The one file of that name below the folder, or none.
std::optional<fs::path> findFile(const fs::path& folder, const std::string& name) {
  // A second match records a test failure but the walk goes on, so the last one met is returned. A
  // folder that does not exist makes the iterator throw.
  std::optional<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename() == name) {
      EXPECT_FALSE(found) << "twice: " << name;
      found = entry.path();
    }
  }
  return found;
}

// Runs an engine against the sample server, both set up afresh for each test. Members are built in
// the order declared, and that order matters: the server's content is dated from now, and
// downloads lies inside scratch. They are destroyed in reverse, context first, so the engine has
// to be shut down in TearDown, while context can still run a task.
class SampleEngineTest : public ::testing::Test {
 protected:
  // Twenty seconds back, so that the seven-day boundary of a refresh that starts within the
  // next minute falls between the same two archive articles (they are 86 seconds apart).
  std::int64_t now = wallSeconds() - 20;
  plimsa::test::ScratchFolder scratch;
  SampleServer sample{now};
  std::string downloads = scratch.file("Downloads");
  std::shared_ptr<Engine> engine;
  asio::io_context context;

  void SetUp() override {
    EngineConfig c(scratch.file("data"));
    // The port can be read here because SampleServer's constructor has already started the server.
    c.servers = {ServerConfig::direct("Sample", "127.0.0.1", sample.server.port(), false, "", 4, "sample")};
    c.standInTrash = scratch.file("Trash");
    c.stopDrainSeconds = 0;
    c.download.flushInterval = 0.01;
    c.retryDelays = {0.01, 0.01, 0.01};
    c.freeSpace = plimsa::test::roomyDisk;
    engine = Engine::make(std::move(c), std::make_shared<InMemoryCredentialStore>());
  }

  void TearDown() override {
    // The engine is null if SetUp threw before assigning it. The shutdown is itself a task that
    // needs context, so it is run to its end before the pointer is dropped.
    if (engine) run(engine->shutdown(true));
    engine.reset();
  }

  // Lets a plain test body wait for a coroutine: the task runs on the fixture's context and its
  // result is returned. The 120 seconds are passed anew for each call, not shared by a whole test.
  template <class T>
  T run(Task<T> task) {
    return plimsa::test::runTask(context, std::move(task), std::chrono::seconds(120));
  }

  std::int64_t groupID(const std::string& name) {
    return run(engine->db()->perform([name](Database& db) { return db.addGroup(name).id; }));
  }

  HeaderProgress refresh(std::int64_t group, RefreshMode mode) { return run(engine->refreshHeadersAndWait(group, mode)); }

  // The rows are taken out before the window is closed. At most 1000 are asked for, so a group
  // with more sets would be cut short.
  std::vector<SetRow> sets(std::int64_t group) {
    const auto window = run(engine->openSetWindow(group, SetQuery{}));
    auto rows = run(engine->rows(window, 0, 1000));
    run(engine->closeSetWindow(window));
    return rows;
  }
};

TEST_F(SampleEngineTest, GardenPlansIsRepairedByItsRecoveryFilesAndUnpacked) {
  const auto group = groupID(SC::filesGroup());
  const auto headers = refresh(group, RefreshMode::fetch(FetchAmount::everything()));
  EXPECT_EQ(headers.phase, HeaderProgress::Phase::finished());
  EXPECT_EQ(headers.counts.lines, 21);

  // The library names the set by its file names.
  std::optional<SetRow> garden;
  // No match leaves garden empty, and the assertion after the loop ends the test before anything
  // dereferences it.
  for (const auto& set : sets(group)) {
    if (set.name == "garden-plans") garden = set;
  }
  ASSERT_TRUE(garden);
  // The five files are the zip and its four recovery files.
  EXPECT_EQ(garden->filesSeen, 5);
  EXPECT_EQ(garden->par2Files, 4);
  EXPECT_LT(garden->partsSeen, garden->partsTotal) << "part 3 was never posted";

  const auto id = run(engine->enqueue({garden->id}, {}, downloads, true, PostOptions::verify() | PostOptions::unpack()));
  const auto row = run(engine->waitForPostProcessing(id));
  EXPECT_EQ(row.stage, PostStage::finished) << row.stageMessage.value_or("");
  // A finished stage alone would not prove a repair, so the message is checked too: one file, the
  // zip with the missing part, had to be rebuilt.
  EXPECT_NE(row.stageMessage.value_or("").find("Repaired 1 file."), std::string::npos) << row.stageMessage.value_or("");

  // Without this flag the loop would pass without checking anything if no file bore the archive's
  // name.
  bool sawArchive = false;
  for (const auto& file : run(engine->downloadFiles(id))) {
    if (file.name != "garden-plans.zip") continue;
    sawArchive = true;
    ASSERT_TRUE(file.finalPath);
    EXPECT_EQ(readBytes(*file.finalPath), sample.catalogue.originals.at("garden-plans.zip")) << "repaired byte for byte";
  }
  EXPECT_TRUE(sawArchive);
  for (const auto& [path, data] : sample.catalogue.gardenFiles) {
    // Only the last component of the path is searched for, so the folder it was unpacked into does
    // not matter, but a name found twice below downloads fails inside findFile.
    const auto found = findFile(downloads, fs::path(path).filename().string());
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(readBytes(*found), data) << path;
  }
}

// No group is added or refreshed here, so the articles have to be found from what the NZB says and
// not from fetched headers.
TEST_F(SampleEngineTest, KitchenRecipesDownloadThroughTheirNZB) {
  const std::string path = scratch.file(std::string(SC::nzbTitle) + ".nzb");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the importer opens it.
  std::ofstream(path, std::ios::binary) << sample.catalogue.nzb;
  NZBImportSettings settings;
  settings.workFolder = scratch.file("data") + "/tmp";
  settings.now = now;
  settings.options = PostOptions::unpack();
  const auto imported = run(NZBImporter::importFile(*engine->db(), path, downloads, false, settings));
  EXPECT_EQ(imported.title, SC::nzbTitle);
  EXPECT_EQ(imported.files, 1);
  EXPECT_EQ(imported.segments, 2);

  run(engine->resume(imported.downloadID));
  const auto row = run(engine->waitForPostProcessing(imported.downloadID));
  EXPECT_EQ(row.state, DownloadState::done);
  EXPECT_EQ(row.stage, PostStage::finished) << row.stageMessage.value_or("");
  const auto files = run(engine->downloadFiles(imported.downloadID));
  ASSERT_EQ(files.size(), 1u);
  ASSERT_TRUE(files[0].finalPath);
  EXPECT_EQ(readBytes(*files[0].finalPath), sample.catalogue.originals.at("kitchen-recipes.zip"));
  const auto cake = findFile(downloads, "cake.txt");
  ASSERT_TRUE(cake);
  // The expected text comes from noteText and not from the archive, so this checks the unpacked
  // content separately from the zip's bytes.
  EXPECT_EQ(readBytes(*cake), SC::noteText("Apple cake", 40));
}

TEST_F(SampleEngineTest, SevenDaysOfTheArchiveGroupAreFewerThanEverything) {
  const auto group = groupID(SC::archiveGroup());
  const auto week = refresh(group, RefreshMode::days(7));
  EXPECT_EQ(week.phase, HeaderProgress::Phase::finished());
  // 6945 headers are dated within the week; the refresh starts at the near end of the
  // bracket its date probes find, never later than the first of them.
  EXPECT_GE(week.counts.lines, 6945);
  EXPECT_LT(week.counts.lines, 20000);
  // This has to follow the week's refresh in the same library: it is expected to count only the
  // headers the first one left. If the week brought 7000 lines, this one must bring 13000.
  const auto rest = refresh(group, RefreshMode::fetch(FetchAmount::everything()));
  EXPECT_EQ(rest.phase, HeaderProgress::Phase::finished());
  EXPECT_EQ(week.counts.lines + rest.counts.lines, 20000) << "everything the server has";
  // Stored headers are added up apart from received lines, so a header that arrived but was
  // dropped, or was stored twice, would show here.
  EXPECT_EQ(week.counts.stored + rest.counts.stored, 20000);
  std::cout << "seven days: " << week.counts.lines << " headers; everything: 20000\n";
}

}  // namespace
}  // namespace plimsa::testsupport::test
