// Every road through the engine runs on the engine's own threads: after its shut-down and
// release, the process holds exactly the threads and descriptors it held before the engine
// was made, and no step asked for the process-wide executors (which, once started, are
// never stopped). Each road starts a fresh engine over a fresh data folder, driven from the
// test's thread as the interface drives it from its own.
#include <gtest/gtest.h>

#include <functional>

#include "BeachEngineKit.h"
#include "support/Eventually.h"
#include "core/base/concurrency/Executors.h"

namespace plimsa {
namespace {

using Phase = HeaderProgress::Phase;
using test::BeachGroup;

using EngineOwnThreadsTest = test::BeachEngineTest;

// One road: what the interface asks of the engine, on one of the two header roads.
struct ThreadRoad {
  const char* name;  // a test name's suffix
  bool archives;     // headers go into the group's archive rather than the library
  std::function<void(EngineOwnThreadsTest&)> walk;
};

class EngineRoadThreadsTest : public EngineOwnThreadsTest, public ::testing::WithParamInterface<ThreadRoad> {};

const std::vector<ThreadRoad> kThreadRoads = {
    {"DoorCheck", false,
     [](EngineOwnThreadsTest& t) {
       EXPECT_EQ(t.run(t.engine->doorCheck(false)).kind, DoorStatus::Kind::ready);
       EXPECT_FALSE(t.run(t.engine->capabilities()).empty());
     }},
    {"ServerTestedBeforeItIsSaved", false,
     [](EngineOwnThreadsTest& t) {
       const auto result =
           t.run(Engine::testServer(test::newsServer("tried", t.news.port()), std::nullopt, false, t.credentials));
       EXPECT_TRUE(result.ok) << result.text;
     }},
    {"GroupListAndItsSearch", false,
     [](EngineOwnThreadsTest& t) {
       auto list = t.engine->refreshGroupList(std::nullopt);
       while (t.run(list.pop())) {
       }
       const auto found = t.run(t.engine->searchGroups("beach", GroupListSort::name, false, 10));
       ASSERT_EQ(found.size(), 1u);
       EXPECT_EQ(found.front().name, BeachGroup::name);
     }},
    {"RefreshIntoTheLibrary", false,
     [](EngineOwnThreadsTest& t) {
       t.fetchGroup();
       const auto plan = t.run(t.engine->planRefresh(t.group, RefreshMode::update()));
       std::optional<HeaderProgress> last;
       for (auto& record : t.drain(t.engine->refreshHeaders(t.group, plan))) last = std::move(record);
       ASSERT_TRUE(last);
       EXPECT_EQ(last->phase, Phase::finished()) << last->phase.sentence;
     }},
    {"RefreshIntoAnArchive", true,
     [](EngineOwnThreadsTest& t) {
       t.fetchGroup();
       EXPECT_EQ(t.archivedRows(t.group), BeachGroup::allPosts);
       std::optional<HeaderProgress> last;
       for (auto& record : t.drain(t.engine->refreshHeaders(t.group, RefreshMode::update()))) last = std::move(record);
       ASSERT_TRUE(last);
       EXPECT_EQ(last->phase, Phase::finished()) << last->phase.sentence;
     }},
    {"ArchiveFetch", true,
     [](EngineOwnThreadsTest& t) {
       t.group = t.run(t.engine->addGroup(BeachGroup::name, true)).id;
       t.run(t.engine->useArchive(t.group));
       t.run(t.engine->fetchArchive(t.group, {}, 1, {}));
       EXPECT_EQ(t.archivedRows(t.group), BeachGroup::allPosts);
     }},
    {"ListWindowAndShelfOverTheLibrary", false,
     [](EngineOwnThreadsTest& t) {
       t.fetchGroup();
       const auto window = t.run(t.engine->openSetWindow(t.group, SetQuery{}));
       EXPECT_EQ(t.run(t.engine->count(window)), 1);
       EXPECT_EQ(t.run(t.engine->rows(window, 0, 10)).size(), 1u);
       t.run(t.engine->closeSetWindow(window));
       EXPECT_EQ(t.run(t.engine->shelf(t.group, ShelfKind::newest, 0, 10)).size(), 1u);
     }},
    {"ListWindowSearchAndStatsOverAnArchive", true,
     [](EngineOwnThreadsTest& t) {
       t.fetchGroup();
       const auto window = t.run(t.engine->openSetWindow(t.group, SetQuery{}));
       EXPECT_EQ(t.run(t.engine->count(window)), 1);
       t.run(t.engine->closeSetWindow(window));
       EXPECT_EQ(t.run(t.engine->archiveSearch(t.group, "Beach", std::nullopt, true)).matches, 1);
       EXPECT_EQ(t.run(t.engine->archiveStats(t.group)).high, BeachGroup::allPosts);
     }},
    {"TextPostRead", false,
     [](EngineOwnThreadsTest& t) {
       t.fetchGroup();
       const auto posts = t.run(t.engine->textPosts(t.group, 10));
       ASSERT_EQ(posts.size(), 2u);
       const auto ref = t.run(t.engine->articleRef(posts.front(), t.group));
       EXPECT_EQ(t.run(t.engine->readArticle(ref)), BeachGroup::noteSource(2));
     }},
    {"PreviewAndCardPictureFromTheLibrary", false,
     [](EngineOwnThreadsTest& t) {
       t.fetchGroup();
       EXPECT_EQ(t.run(t.engine->preview(t.pictureFile())).data, t.beach.picture);
       EXPECT_EQ(t.run(t.engine->cardPicture(t.pictureSet(), true)).kind, CardPicture::Kind::image);
     }},
    {"PreviewAndCardPictureFromAnArchive", true,
     [](EngineOwnThreadsTest& t) {
       t.fetchGroup();
       EXPECT_EQ(t.run(t.engine->cardPicture(t.pictureSet(), true)).kind, CardPicture::Kind::image);
       EXPECT_EQ(t.run(t.engine->preview(t.pictureFile())).data, t.beach.picture);
     }},
    {"DownloadExportedAndImportedAgain", false,
     [](EngineOwnThreadsTest& t) {
       t.fetchGroup();
       const auto set = t.pictureSet();
       const auto download = t.run(t.engine->enqueue({set}, {}, t.downloadsFolder, true, PostOptions{}));
       EXPECT_EQ(t.run(t.engine->waitForDownload(download)).state, DownloadState::done);
       const std::string nzb = t.scratch.file("beach.nzb");
       t.run(t.engine->exportNZB(set, nzb));
       const auto again = t.run(t.engine->importNZB(nzb, t.downloadsFolder + "/again", PostOptions{}, true, true));
       EXPECT_EQ(t.run(t.engine->waitForDownload(again.downloadID)).state, DownloadState::done);
     }},
};

TEST_P(EngineRoadThreadsTest, EndsWithTheEngineAndNeverStartsTheProcessWideExecutors) {
  // Nothing is made on the test's own context before the count: whatever a road leaves
  // there (a timer's descriptors, among them) is the road's.
  const auto threadsBefore = test::threadIDs();
  const auto descriptorsBefore = test::openDescriptors();
  const auto fallbacksBefore = Executors::sharedFallbacks();
  start(refreshConfig(GetParam().archives));
  GetParam().walk(*this);
  run(engine->shutdown(true));
  engine.reset();
  EXPECT_EQ(Executors::sharedFallbacks(), fallbacksBefore) << "a step asked for the process-wide executors";
  EXPECT_TRUE(test::threadsBackTo(threadsBefore)) << test::threadsAgainst(threadsBefore);
  // The built-in server runs in this process: its own side of a connection the engine closed
  // stays open until its thread reads the end, which a busy machine may put off. With the
  // engine's threads gone, nothing of the engine's could close later.
  EXPECT_TRUE(test::eventually([&] { return test::openDescriptors() == descriptorsBefore; }))
      << test::openDescriptors() << " descriptors (" << descriptorsBefore << " before):\n"
      << test::describeDescriptors();
}

INSTANTIATE_TEST_SUITE_P(Roads, EngineRoadThreadsTest, ::testing::ValuesIn(kThreadRoads),
                         [](const ::testing::TestParamInfo<ThreadRoad>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimsa
