// A caching news server's first answer for a group it has not fetched yet: the group holds
// one article, a placeholder text post that cannot be read (the server answers 430 for it).
// Through the application model over a real engine and the built-in server: the centre says
// the group holds text posts and nothing older, Load Older asks the server nothing, and
// opening the placeholder asks for it once.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "core/base/text/Utf8.h"
#include "testsupport/Synthetic.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/reader/ReaderModel.h"
#include "ui/model/reader/TextPostsModel.h"

namespace plimsa::ui::test {
namespace {

constexpr const char* kFreshGroup = "local.leafnode.fresh";
constexpr const char* kFreshPlaceholderID = "leafnode:placeholder:local.leafnode.fresh@news.example";

class AppPlaceholderTest : public AppModelTest {
 protected:
  std::int64_t group = 0;

  // The group as the caching server offers it before its first fetch, subscribed, fetched
  // once and shown as its list.
  AppModel& placeholderGroupShown() {
    auto& m = started();
    testsupport::FakeNNTPServer::Group served;
    served.name = kFreshGroup;
    served.low = 1;
    served.high = 1;
    const auto date = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
    served.overview = [date](std::int64_t n) -> std::optional<testsupport::Bytes> {
      if (n != 1) return std::nullopt;
      const std::string subject = std::string("Leafnode placeholder for group ") + kFreshGroup;
      const std::string poster = "Leafnode <news@news.example>";
      return testsupport::Synthetic::overviewLine(1, asBytes(subject), asBytes(poster), date, kFreshPlaceholderID, 620, "");
    };
    news.addGroup(std::move(served));
    news.setFault(testsupport::FakeNNTPServer::Fault::missing(), kFreshPlaceholderID);
    const GroupRow row = run(engine().addGroup(kFreshGroup, false));
    run(engine().setSubscribed(row.id, true));
    group = row.id;
    settings->setViewMode(GroupViewMode::list, kFreshGroup);
    run(m.reloadGroups());
    run(m.select(SidebarItem::ofGroup(group), true));
    m.update();
    run(m.waitForAllRefreshes());
    loop.poll();
    return m;
  }

  // The command lines the server received that begin with `word`.
  std::vector<std::string> commands(const std::string& word) const {
    std::vector<std::string> lines;
    for (const auto& logged : news.connectionLog()) {
      if (logged.line.rfind(word, 0) == 0) lines.push_back(logged.line);
    }
    return lines;
  }
};

TEST_F(AppPlaceholderTest, AGroupOfOnlyTextPostsSaysSoAndThatNothingOlderIsThere) {
  auto& m = placeholderGroupShown();
  const auto state = m.centerState();
  EXPECT_EQ(state.kind, CenterState::Kind::onlyTextPosts);
  EXPECT_EQ(state.text,
            "This group holds only text posts, and the news server has nothing older. Read them with Show Text "
            "Posts in the View menu.");
}

TEST_F(AppPlaceholderTest, LoadOlderWithTheServersLowestPostStoredAsksNothingAndSaysSo) {
  auto& m = placeholderGroupShown();
  ASSERT_TRUE(m.canLoadOlder());
  news.resetLog();
  m.loadOlder();
  run(m.waitForAllRefreshes());
  loop.poll();
  EXPECT_EQ(news.commandLog(), std::vector<std::string>{}) << "nothing older can be fetched";
  EXPECT_EQ(m.notes().at(group), "The news server has nothing older in this group.");
  EXPECT_EQ(m.flash(), std::optional<std::string>("The news server has nothing older in this group."));
  EXPECT_EQ(m.centerState().kind, CenterState::Kind::onlyTextPosts);
}

TEST_F(AppPlaceholderTest, ThePlaceholderTheServerCannotGiveIsAskedForOnce) {
  auto& m = placeholderGroupShown();
  run(m.toggleTextPosts());
  loop.poll();
  ASSERT_EQ(m.textPosts()->posts().size(), 1u);
  m.textPosts()->setSelected(0);
  news.resetLog();
  run(m.readArticle());
  loop.poll();
  EXPECT_EQ(m.reader()->phase(), ReaderModel::Phase::gone());
  EXPECT_EQ(commands("ARTICLE"), std::vector<std::string>{std::string("ARTICLE <") + kFreshPlaceholderID + ">"});
}

// Opened again while the first open still waits for the server (the reader following the
// selection, then a double click on it), and once more after the server said it has not got
// it (Return pressed again): the server is asked once.
TEST_F(AppPlaceholderTest, ThePlaceholderOpenedAgainIsNotAskedForAgain) {
  auto& m = placeholderGroupShown();
  run(m.toggleTextPosts());
  loop.poll();
  ASSERT_EQ(m.textPosts()->posts().size(), 1u);
  m.textPosts()->setSelected(0);
  loop.poll();
  news.resetLog();
  const auto first = loop.start(m.readArticle());
  const auto second = loop.start(m.readArticle());
  ASSERT_TRUE(loop.until([&] { return *first && *second; }, "both opens to end"));
  EXPECT_EQ(m.reader()->phase(), ReaderModel::Phase::gone());
  run(m.readArticle());
  loop.poll();
  EXPECT_EQ(m.reader()->phase(), ReaderModel::Phase::gone());
  EXPECT_EQ(commands("ARTICLE"), std::vector<std::string>{std::string("ARTICLE <") + kFreshPlaceholderID + ">"});
}

}  // namespace
}  // namespace plimsa::ui::test
