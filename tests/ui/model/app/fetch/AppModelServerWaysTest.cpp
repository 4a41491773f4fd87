// The model over a real engine against servers as they are met outside the tests: one that
// closes connections left idle (INN's reader does after its initial timeout) and one that
// asks for MODE READER before it reads (INN does for an address that also feeds it). Add
// group, Update, reading a text post, a picture's preview and a download each work on the
// first try, with no Try again, and MODE READER goes out only when asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>
#include <utility>
#include <variant>

#include "support/BeachGroup.h"
#include "support/FileText.h"
#include "support/IdleDrops.h"
#include "support/ModeReaderLog.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/app/fetch/BeachSteps.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/reader/PreviewModel.h"
#include "ui/model/reader/ReaderModel.h"

namespace plimsa::ui::test {
namespace {

namespace fs = std::filesystem;
using plimsa::test::BeachGroup;

// INN's reader drops a connection that sent nothing for this long (its default).
constexpr double kModelIdleDrop = 10;
// The first Update finds the picture's two parts, its one set, and a text post; both roads
// say the same of it.
constexpr const char* kFirstUpdateNote = "3 new headers, 1 new set.";

class AppServerWaysTest : public AppModelTest {
 protected:
  LocaleScope english{"en_US"};
  BeachGroup beach;
  std::int64_t group = 0;

  void SetUp() override {
    AppModelTest::SetUp();
    beach.serve(news, BeachGroup::firstServed);
  }


  // What a user does with the group, in order, each step after the server dropped every
  // connection the program keeps when `drops` says so (the door check's first of all). The
  // first fetch's note differs by road: the archive road makes no library sets.
  void everyWayThroughTheGroup(bool drops) {
    auto& m = started();
    ASSERT_EQ(m.door().kind, DoorState::Kind::ready);
    struct Step {
      const char* what;
      std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"Add group",
         [&] {
           run(m.addGroup(BeachGroup::name));
           EXPECT_EQ(m.alert.peek(), std::nullopt);
           const auto added = std::find_if(m.groups().begin(), m.groups().end(),
                                           [](const GroupRow& row) { return row.name == BeachGroup::name; });
           ASSERT_NE(added, m.groups().end());
           EXPECT_TRUE(added->subscribed);
           EXPECT_EQ(added->low, 1);
           EXPECT_EQ(added->high, BeachGroup::firstServed);
           group = added->id;
           run(m.select(SidebarItem::ofGroup(group), false));
         }},
        {"the first Update",
         [&] {
           ASSERT_TRUE(m.canUpdate());
           m.update();
           run(m.waitForAllRefreshes());
           EXPECT_EQ(m.notes().at(group), kFirstUpdateNote);
           EXPECT_EQ(m.door().kind, DoorState::Kind::ready);
         }},
        {"Update with a new post",
         [&] {
           beach.serve(news, BeachGroup::allPosts);
           ASSERT_TRUE(m.canUpdate());
           m.update();
           run(m.waitForAllRefreshes());
           EXPECT_EQ(m.notes().at(group), "2 new headers, 0 new sets.");
         }},
        {"reading a text post",
         [&] {
           const auto posts = run(engine().textPosts(group, 10));
           ASSERT_EQ(posts.size(), 2u);
           run(m.readTextPost(posts.front()));
           EXPECT_EQ(m.reader()->phase(), ReaderModel::Phase::shown());
           ASSERT_TRUE(m.reader()->article());
           EXPECT_EQ(m.reader()->article()->raw, BeachGroup::noteSource(2));
           EXPECT_EQ(m.reader()->article()->subject(), BeachGroup::noteSubject(2));
         }},
        {"a picture's preview",
         [&] {
           run(m.preview(onlySetOf(group)));
           EXPECT_TRUE(m.showPreviewSheet.peek());
           run(m.preview()->settle());
           expectBeachPreview(m.preview()->state(), beach);
           m.showPreviewSheet.set(false);
         }},
        {"a download",
         [&] {
           const auto id = run(m.download({onlySetOf(group).id}, {}, true));
           ASSERT_TRUE(id) << m.alert.peek().value_or("");
           ASSERT_TRUE(downloadEndsDone(loop, m, *id));
           expectBeachDownloaded(run(engine().downloadFiles(*id)), beach);
         }},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      if (drops) EXPECT_GT(plimsa::test::dropIdleConnections(news, *newsClock, kModelIdleDrop), 0);
      step.act();
      if (HasFatalFailure()) return;
      EXPECT_EQ(m.alert.peek(), std::nullopt);
      EXPECT_EQ(m.doorBanner(), std::nullopt);
    }
  }
};


TEST_F(AppServerWaysTest, AServerThatDropsIdleConnections) {
  news.setIdleDrop(kModelIdleDrop);
  everyWayThroughTheGroup(true);
  EXPECT_TRUE(run(engine().archiveLocation(group)).has_value()) << "the archive road";
  EXPECT_EQ(plimsa::test::modeReaders(news), 0) << "nobody asked for it";
}

TEST_F(AppServerWaysTest, AServerThatDropsIdleConnectionsOnTheLibraryRoad) {
  const LibraryRoad road;
  news.setIdleDrop(kModelIdleDrop);
  everyWayThroughTheGroup(true);
  EXPECT_FALSE(run(engine().archiveLocation(group)).has_value());
  EXPECT_EQ(plimsa::test::modeReaders(news), 0) << "nobody asked for it";
}

// The program's options never send MODE READER unasked. The door check's connection, greeted
// and kept before the server asked, is the one that meets the refusal.
TEST_F(AppServerWaysTest, AServerThatAsksForModeReaderGetsItOnceOnEveryConnection) {
  news.setModeReaderRequired(true);
  everyWayThroughTheGroup(false);
  plimsa::test::expectModeReaderOnceOnEveryConnection(news, std::string("GROUP ") + BeachGroup::name);
}

// The door check's connection is dropped unused; the first one opened after it meets the
// refusal, and every one opened after a drop is a reader from its first command on.
TEST_F(AppServerWaysTest, AServerThatAsksForModeReaderAndDropsIdleConnections) {
  news.setModeReaderRequired(true);
  news.setIdleDrop(kModelIdleDrop);
  everyWayThroughTheGroup(true);
  plimsa::test::expectModeReaderOnceOnEveryConnection(news, std::string("GROUP ") + BeachGroup::name);
}

}  // namespace
}  // namespace plimsa::ui::test
