// Servers as they are met outside the tests, through the engine: one that closes connections
// left idle (INN's reader does after its initial timeout) and one that asks for MODE READER
// before it reads (INN does for an address that also feeds it). Adding a group, a first
// fetch and an update on either road, reading a text post, previewing a picture and
// downloading it each work on the first try, and MODE READER goes out only when asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "BeachEngineKit.h"
#include "support/FileText.h"
#include "support/IdleDrops.h"
#include "support/ModeReaderLog.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
using Phase = HeaderProgress::Phase;
using test::BeachGroup;

// INN's reader drops a connection that sent nothing for this long (its default).
constexpr double kIdleDropSeconds = 10;

class EngineServerWaysTest : public test::BeachEngineTest {
 protected:
  // The server first carries the group's first posts; an update then finds the others.
  EngineServerWaysTest() { served = BeachGroup::firstServed; }

  // What a user does with the group, in order, each step after the server dropped the idle
  // connections when `drops` says so. Every step succeeds at once.
  void everyWayThroughTheGroup(bool drops) {
    struct Step {
      const char* what;
      std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"Add group",
         [&] {
           const GroupRow row = run(engine->addGroup(BeachGroup::name, true));
           EXPECT_EQ(row.low, 1);
           EXPECT_EQ(row.high, BeachGroup::firstServed);
           group = row.id;
           run(engine->setSubscribed(group, true));
         }},
        {"the first fetch",
         [&] {
           const auto first = run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything())));
           EXPECT_EQ(first.phase, Phase::finished());
           EXPECT_EQ(run(engine->ingestTotals(group)).asked, BeachGroup::firstServed);
           // The picture's first two parts begin its set; the text post is no set.
           EXPECT_EQ((std::pair(first.counts.stored, first.counts.newSets)), (std::pair<std::int64_t, std::int64_t>(2, 1)));
         }},
        {"Update",
         [&] {
           beach.serve(news, BeachGroup::allPosts);
           const auto update = run(engine->refreshHeadersAndWait(group, RefreshMode::update()));
           EXPECT_EQ(update.phase, Phase::finished());
           EXPECT_EQ(run(engine->ingestTotals(group)).asked, BeachGroup::allPosts);
           // The last part joins the set the first fetch began.
           EXPECT_EQ((std::pair(update.counts.stored, update.counts.newSets)), (std::pair<std::int64_t, std::int64_t>(1, 0)));
         }},
        {"reading a text post",
         [&] {
           const auto posts = run(engine->textPosts(group, 10));
           std::vector<std::string> subjects;
           for (const auto& post : posts) subjects.push_back(post.subject);
           ASSERT_EQ(subjects, (std::vector<std::string>{BeachGroup::noteSubject(2), BeachGroup::noteSubject(1)}));
           const auto ref = run(engine->articleRef(posts.front(), group));
           EXPECT_EQ(ref.messageID, BeachGroup::noteID(2));
           EXPECT_EQ(run(engine->readArticle(ref)), BeachGroup::noteSource(2));
         }},
        {"a picture's preview",
         [&] {
           const auto files = run(engine->files(pictureSet(), 0, 10));
           ASSERT_EQ(files.size(), 1u);
           EXPECT_EQ(files.front().name, BeachGroup::pictureName);
           const auto image = run(engine->preview(files.front().id));
           EXPECT_EQ(image.data, beach.picture);
           EXPECT_EQ(image.format, ImageProbe::Format::png);
         }},
        {"a download",
         [&] {
           const auto download = run(engine->enqueue({pictureSet()}, {}, downloadsFolder, true, PostOptions{}));
           EXPECT_EQ(run(engine->waitForDownload(download)).state, DownloadState::done);
           const auto files = run(engine->downloadFiles(download));
           ASSERT_EQ(files.size(), 1u);
           ASSERT_TRUE(files.front().finalPath);
           EXPECT_EQ(fs::path(*files.front().finalPath).filename(), BeachGroup::pictureName);
           EXPECT_EQ(test::fileText(*files.front().finalPath), std::string(beach.picture.begin(), beach.picture.end()));
         }},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE(steps[i].what);
      // The server closes every connection the engine keeps, as it does while the engine idles.
      if (drops && i > 0) EXPECT_GT(test::dropIdleConnections(news, *newsClock, kIdleDropSeconds), 0);
      steps[i].act();
      if (HasFatalFailure()) return;
    }
  }
};

TEST_F(EngineServerWaysTest, AServerThatDropsIdleConnectionsOnTheArchiveRoad) {
  news.setIdleDrop(kIdleDropSeconds);
  start(refreshConfig(true));
  everyWayThroughTheGroup(true);
  EXPECT_TRUE(run(engine->fetchesIntoArchive(group)));
  EXPECT_EQ(archivedRows(group), BeachGroup::allPosts);
  EXPECT_EQ(test::modeReaders(news), 0) << "nobody asked for it";
}

TEST_F(EngineServerWaysTest, AServerThatDropsIdleConnectionsOnTheLibraryRoad) {
  news.setIdleDrop(kIdleDropSeconds);
  start(refreshConfig(false));
  everyWayThroughTheGroup(true);
  EXPECT_FALSE(run(engine->fetchesIntoArchive(group)));
  EXPECT_EQ(count("SELECT count(*) FROM segments"), static_cast<std::int64_t>(beach.parts.size()));
  EXPECT_EQ(test::modeReaders(news), 0) << "nobody asked for it";
}

// The engine's own options never send MODE READER: the server's first refusal makes every
// connection send it, the first once it was asked, every later one right after the greeting.
// (A connection opened last may still be greeted as the steps end: only those that sent
// something count.)
TEST_F(EngineServerWaysTest, AServerThatAsksForModeReaderGetsItOnceOnEveryConnection) {
  news.setModeReaderRequired(true);
  start(refreshConfig(true));
  everyWayThroughTheGroup(false);
  test::expectModeReaderOnceOnEveryConnection(news, std::string("GROUP ") + BeachGroup::name);
}

// Both at once: a connection opened after the server dropped the others is a reader from its
// first command on.
TEST_F(EngineServerWaysTest, AServerThatAsksForModeReaderAndDropsIdleConnections) {
  news.setModeReaderRequired(true);
  news.setIdleDrop(kIdleDropSeconds);
  start(refreshConfig(false));
  everyWayThroughTheGroup(true);
  EXPECT_EQ(test::modeReaders(news), news.spokenConnections());
}

}  // namespace
}  // namespace plimsa
