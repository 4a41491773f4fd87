// The sidebar's number and the status bar's count after a fetch, on both roads: a list of
// titles counts its titles and says so; a list of sets holds exactly the sets the sidebar
// counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui::test {
namespace {

constexpr const char* kCountedGroup = "alt.binaries.counted";

// A poster posts the same two files under one subject twice, ten days apart, and a
// picture of its own: three sets, of two titles.
struct CountedPost {
  std::string subject;
  std::int64_t daysAgo;
};

std::vector<CountedPost> countedPosts() {
  return {{"Holiday [1/2] - \"holiday.part1.rar\" yEnc (1/1)", 10},
          {"Holiday [2/2] - \"holiday.part2.rar\" yEnc (1/1)", 10},
          {"Holiday [1/2] - \"holiday.part1.rar\" yEnc (1/1)", 0},
          {"Holiday [2/2] - \"holiday.part2.rar\" yEnc (1/1)", 0},
          {"Sunset - \"sunset.jpg\" yEnc (1/1)", 0}};
}

class AppListCountsTest : public AppModelTest, public ::testing::WithParamInterface<bool> {
 protected:
  void serveCountedGroup() {
    const auto posts = countedPosts();
    const auto count = static_cast<std::int64_t>(posts.size());
    const std::int64_t postedAt = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
    testsupport::FakeNNTPServer::Group group;
    group.name = kCountedGroup;
    group.low = 1;
    group.high = count;
    group.overview = [posts, count, postedAt](std::int64_t n) -> std::optional<Bytes> {
      if (n < 1 || n > count) return std::nullopt;
      const CountedPost& post = posts.at(static_cast<std::size_t>(n - 1));
      return testsupport::Synthetic::overviewLine(n, asBytes(post.subject), asBytes("Ann <ann@counted.invalid>"),
                                                  postedAt - post.daysAgo * 86400 + n,
                                                  "c" + std::to_string(n) + "@counted.invalid", 250000, "");
    };
    news.addGroup(std::move(group));
  }
};

TEST_P(AppListCountsTest, TheSidebarAndTheStatusBarCountTheSameSets) {
  LocaleScope english("en_US");
  std::optional<LibraryRoad> road;
  if (!GetParam()) road.emplace();
  auto& m = started();
  serveCountedGroup();
  const GroupRow added = run(engine().addGroup(kCountedGroup, false));
  run(engine().setSubscribed(added.id, true));
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(added.id), false));
  m.update();
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.notes().at(added.id), "5 new headers, 3 new sets.");
  EXPECT_EQ(run(engine().archiveLocation(added.id)).has_value(), GetParam());
  run(m.reloadGroups());

  const auto row = std::find_if(m.groups().begin(), m.groups().end(), [&](const GroupRow& g) { return g.id == added.id; });
  ASSERT_NE(row, m.groups().end());
  EXPECT_EQ(row->setCount, 3) << "the sidebar";

  // Grouped by title, as a list opens, an archive's list shows titles and its count says so;
  // the library's list shows its sets whatever the grouping.
  ASSERT_TRUE(m.browser()->byTitle());
  EXPECT_EQ(m.browser()->listsTitles(), GetParam());
  EXPECT_EQ(m.browser()->listCountText(), GetParam() ? "2 titles" : "3 sets");

  run(m.browser()->setByTitle(false));
  EXPECT_EQ(m.browser()->listCount(), row->setCount);
  EXPECT_EQ(m.browser()->listCountText(), "3 sets");
}

INSTANTIATE_TEST_SUITE_P(BothRoads, AppListCountsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Archive" : "Library");
                         });

}  // namespace
}  // namespace plimsa::ui::test
