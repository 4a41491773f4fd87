// The sidebar's number, the status bar's count, a fetch's note and a download's title after
// fetches, on both roads: a list of titles counts its titles and says so; a list of sets
// holds exactly the sets the sidebar counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/app/FormPosts.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/browser/IndexRanges.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace plimsa::ui {
void PrintTo(const AppModel::ListedCount& listed, std::ostream* out) {
  *out << listed.count << (listed.titles ? " titles" : " sets");
}
}  // namespace plimsa::ui

namespace plimsa::ui::test {
namespace {

constexpr const char* kCountedGroup = "alt.binaries.counted";

// A poster posts the same two files under one subject twice, ten days apart, and a
// picture of its own: three sets, of two titles.
std::vector<CountedPost> countedPosts() {
  return {{"Holiday [1/2] - \"holiday.part1.rar\" yEnc (1/1)", 10},
          {"Holiday [2/2] - \"holiday.part2.rar\" yEnc (1/1)", 10},
          {"Holiday [1/2] - \"holiday.part1.rar\" yEnc (1/1)", 0},
          {"Holiday [2/2] - \"holiday.part2.rar\" yEnc (1/1)", 0},
          {"Sunset - \"sunset.jpg\" yEnc (1/1)", 0}};
}

// The server's group `name` holds `posts`, all from one poster, posted an hour ago less
// their days.
void serveGroup(testsupport::FakeNNTPServer& news, const std::string& name, const std::vector<CountedPost>& posts) {
  const auto count = static_cast<std::int64_t>(posts.size());
  const std::int64_t postedAt = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
  testsupport::FakeNNTPServer::Group group;
  group.name = name;
  group.low = 1;
  group.high = count;
  group.overview = [posts, count, postedAt, name](std::int64_t n) -> std::optional<Bytes> {
    if (n < 1 || n > count) return std::nullopt;
    const CountedPost& post = posts.at(static_cast<std::size_t>(n - 1));
    return testsupport::Synthetic::overviewLine(n, asBytes(post.subject), asBytes("Ann <ann@posts.invalid>"),
                                                postedAt - post.daysAgo * 86400 + n,
                                                std::to_string(n) + "@" + name + ".invalid", 250000, "");
  };
  news.addGroup(std::move(group));
}

class AppListCountsTest : public AppModelTest, public ::testing::WithParamInterface<bool> {
 protected:
  void serveCountedGroup() { serveGroup(news, kCountedGroup, countedPosts()); }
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
  EXPECT_EQ(m.notes().at(added.id), GetParam() ? "5 new headers, 2 new sets." : "5 new headers, 3 new sets.");
  EXPECT_EQ(run(engine().archiveLocation(added.id)).has_value(), GetParam());
  run(m.reloadGroups());

  const auto row = std::find_if(m.groups().begin(), m.groups().end(), [&](const GroupRow& g) { return g.id == added.id; });
  ASSERT_NE(row, m.groups().end());
  EXPECT_EQ(row->setCount, 3);
  // The group list counts what the list shows, and its tool tip says what that is.
  EXPECT_EQ(m.listedCount(*row), (AppModel::ListedCount{GetParam() ? 2 : 3, GetParam()})) << "the sidebar";
  EXPECT_EQ(AppModel::listedCountTip(m.listedCount(*row)), GetParam() ? "2 titles in its list" : "3 sets in its list");

  // Grouped by title, as a list opens, an archive's list shows titles and its count says so;
  // the library's list shows its sets whatever the grouping.
  ASSERT_TRUE(m.browser()->byTitle());
  EXPECT_EQ(m.browser()->listsTitles(), GetParam());
  EXPECT_EQ(m.browser()->listCountText(), GetParam() ? "2 titles" : "3 sets");

  // Listed one by one (the command of the View menu), the list shows the sets, and so does
  // the group list.
  const GroupRow shown = *row;
  run(m.toggleUngrouped());
  ASSERT_FALSE(m.browser()->byTitle());
  EXPECT_EQ(m.browser()->listCount(), shown.setCount);
  EXPECT_EQ(m.browser()->listCountText(), "3 sets");
  EXPECT_EQ(m.listedCount(shown), (AppModel::ListedCount{3, false}));
}

class AppFormCountsTest : public AppModelTest, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr const char* kGroup = "alt.binaries.forms";

  // The server's group holds the posts given so far.
  void serve(const std::vector<CountedPost>& posts) { serveGroup(news, kGroup, posts); }

  // An Update of the shown group, with its new posts taken into the list.
  void update(AppModel& m) {
    m.update();
    run(m.waitForAllRefreshes());
    if (m.newPostsLine()) run(m.showNew());
  }
};

// After each Update the note's new sets, the group list's number, the status bar's count and
// a download of the whole list's "and N more" all count the rows the list shows; a download
// leaves the group list's number as it was.
TEST_P(AppFormCountsTest, EveryNumberAboutSetsCountsTheRowsOfTheList) {
  LocaleScope english("en_US");
  std::optional<LibraryRoad> road;
  if (!GetParam()) road.emplace();
  news.setBodyDelay(3600);  // the downloads wait: only their queuing matters here
  auto& m = started();
  std::vector<CountedPost> posts = firstFormPosts();
  serve(posts);
  const GroupRow added = run(engine().addGroup(kGroup, false));
  run(engine().setSubscribed(added.id, true));
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(added.id), false));
  ASSERT_TRUE(m.browser()->byTitle());

  // The archive's list groups the posts by title, where the three Sunset files are three
  // sets of one title; the library makes them one set.
  const std::string what = GetParam() ? " titles" : " sets";
  const std::int64_t first = 3;
  update(m);
  EXPECT_EQ(SetNumbers::of(m, added.id),
            (SetNumbers{"12 new headers, " + std::to_string(first) + " new sets.", first, first,
                     std::to_string(first) + what + " in its list", std::to_string(first) + what}));

  const std::vector<CountedPost> later = laterFormPosts();
  posts.insert(posts.end(), later.begin(), later.end());
  serve(posts);
  const std::int64_t second = 6;
  update(m);
  EXPECT_EQ(SetNumbers::of(m, added.id),
            (SetNumbers{"9 new headers, " + std::to_string(second - first) + " new sets.", second, second,
                     std::to_string(second) + what + " in its list", std::to_string(second) + what}));

  m.browser()->select(IndexRanges::range(0, second), false);
  ASSERT_EQ(m.browser()->selectedRowCount(), second);
  ASSERT_TRUE(run(m.downloadSelection()));
  // The first set chosen names the download (each road orders its newest posts its own way).
  const std::string lead = GetParam() ? "(Collection.Vol.1995)" : "Sunrise";
  EXPECT_EQ(m.flash(), "Added to Downloads: " + lead + " and " + std::to_string(second - 1) + " more.");
  run(m.downloads()->refreshNow());
  ASSERT_EQ(m.downloads()->rows().size(), 1u);
  EXPECT_EQ(m.downloads()->rows().front().title, lead + " (+" + std::to_string(second - 1) + " more)");

  run(m.reloadGroups());
  EXPECT_EQ(m.listedCount(sidebarRow(m, added.id)), (AppModel::ListedCount{second, GetParam()})) << "after the download";
  EXPECT_EQ(m.browser()->listCount(), second);
}

INSTANTIATE_TEST_SUITE_P(BothRoads, AppFormCountsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Archive" : "Library");
                         });

INSTANTIATE_TEST_SUITE_P(BothRoads, AppListCountsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Archive" : "Library");
                         });

}  // namespace
}  // namespace plimsa::ui::test
