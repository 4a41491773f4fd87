// Load Older and Load Older From Here through the application model, with a real engine on
// the built-in server, on both roads (headers kept in the library, and in the group's own
// archive): what reaches the server, what is stored afterwards and the note the run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/app/OverviewAsked.h"
#include "ui/model/app/ShownList.h"

namespace plimsa::ui::test {
namespace {

class AppLoadOlderTest : public AppListTest, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr std::int64_t kPosts = 300;
  std::optional<LibraryRoad> libraryRoad;
  LocaleScope english{"en_US"};

  void SetUp() override {
    AppListTest::SetUp();
    if (!GetParam()) libraryRoad.emplace();
  }

  // A group of 300 one-article posts whose newest 100 (201 to 300) were fetched by an Update
  // of that amount, shown as its list sorted by date, newest first; from then on the group
  // fetches 60 headers at a time.
  AppModel& newestFetched(const std::string& name) {
    auto& m = listShown(name, kPosts);
    m.update(FetchAmount::newest(100));
    run(m.waitForAllRefreshes());
    run(engine().setFetchAmount(group, FetchAmount::newest(60)));
    run(m.reloadGroups());
    run(m.browser()->rebuildList(false, false));
    return m;
  }

  static constexpr std::int64_t kFirstDate = 1'709'294'400;  // 1 March 2024, 12:00 UTC

  // A group of `posts` one-article posts, ten seconds apart; the first `early` of them from
  // kFirstDate on, the others forty days later. Shown as its list.
  AppModel& datedShown(const std::string& name, std::int64_t posts, std::int64_t early) {
    testsupport::FakeNNTPServer::Group dated;
    dated.name = name;
    dated.low = 1;
    dated.high = posts;
    dated.overview = [posts, early](std::int64_t n) -> std::optional<Bytes> {
      if (n < 1 || n > posts) return std::nullopt;
      const std::string subject = "Post " + std::to_string(n) + " - \"post" + std::to_string(n) + ".jpg\" yEnc (1/1)";
      const std::int64_t date = kFirstDate + 10 * n + (n > early ? 40 * 86'400 : 0);
      return testsupport::Synthetic::overviewLine(n, asBytes(subject), asBytes("Ann <ann@dated.invalid>"), date,
                                                  "d" + std::to_string(n) + "@dated.invalid", 250000, "");
    };
    return servedShown(std::move(dated));
  }

  // Each Load Older in turn: what it asks the server, what is stored after it, its note.
  struct OlderStep {
    Numbers asked;
    Numbers stored;
    std::string note;
  };
  void expectLoadOlderSteps(const std::vector<OlderStep>& steps) {
    auto& m = *model;
    for (const auto& step : steps) {
      SCOPED_TRACE(step.note);
      ASSERT_TRUE(m.canLoadOlder());
      news.resetLog();
      m.loadOlder();
      run(m.waitForAllRefreshes());
      EXPECT_EQ(overviewAsked(news.connectionLog()), step.asked);
      EXPECT_EQ(stored(), step.stored);
      EXPECT_EQ(note(), step.note);
    }
  }
};

TEST_P(AppLoadOlderTest, LoadOlderFromHereFetchesTheNumbersBelowTheHighlightedRow) {
  auto& m = newestFetched("alt.binaries.older.from.here");
  ASSERT_EQ(stored(), (Numbers{{201, 300}}));
  ASSERT_EQ(m.browser()->rowCount(), 100);

  // The oldest row of the list, clicked: its post is article 201, so the 60 below it are asked.
  const std::int64_t oldest = m.browser()->rowCount() - 1;
  m.browser()->select({BrowserModel::Item::ofSet(setAt(oldest), oldest)});
  loop.poll();
  ASSERT_TRUE(m.canLoadOlderFromHere());
  news.resetLog();
  run(m.loadOlderFromHere());
  run(m.waitForAllRefreshes());

  EXPECT_EQ(overviewAsked(news.connectionLog()), (Numbers{{141, 200}}));
  EXPECT_EQ(stored(), (Numbers{{141, 300}}));
  EXPECT_EQ(note(), "60 new headers, 60 new sets.");
}

TEST_P(AppLoadOlderTest, LoadOlderWithNothingOlderOnTheServerAsksForNoHeadersAndSaysSo) {
  auto& m = listShown("alt.binaries.nothing.older", kPosts);
  m.update(FetchAmount::everything());
  run(m.waitForAllRefreshes());
  ASSERT_EQ(stored(), (Numbers{{1, kPosts}}));
  ASSERT_TRUE(m.canLoadOlder());

  news.resetLog();
  m.loadOlder();
  run(m.waitForAllRefreshes());
  EXPECT_EQ(overviewAsked(news.connectionLog()), Numbers{});
  EXPECT_EQ(stored(), (Numbers{{1, kPosts}}));
  EXPECT_EQ(note(), "The news server has nothing older in this group.");
}

// After an Update of the newest posts and a fetch of an older stretch, the gap between them
// is what is older than the list's newest block: each Load Older goes down into it from its
// top by the group's amount until it is closed, then says there is nothing older.
TEST_P(AppLoadOlderTest, LoadOlderAfterAnOlderStretchGoesDownTheGapBelowTheNewestBlock) {
  auto& m = datedShown("alt.binaries.older.after.stretch", kPosts, kPosts);
  m.update(FetchAmount::newest(100));
  run(m.waitForAllRefreshes());
  m.fetchArticles(50, 1);
  run(m.waitForAllRefreshes());
  ASSERT_EQ(stored(), (Numbers{{1, 50}, {201, kPosts}}));
  fetchAmount(60);
  expectLoadOlderSteps({
      {{{141, 200}}, {{1, 50}, {141, kPosts}}, "60 new headers, 60 new sets."},
      {{{81, 140}}, {{1, 50}, {81, kPosts}}, "60 new headers, 60 new sets."},
      {{{51, 80}}, {{1, kPosts}}, "30 new headers, 30 new sets."},
      {{}, {{1, kPosts}}, "The news server has nothing older in this group."},
  });
}

// The same after Fetch Dates of an older week: the posts of that week (1 to 7,499) are
// stored, and Load Older fetches the gap (7,500 to 22,500) below the newest block (22,501 to
// 30,000) from its top down.
TEST_P(AppLoadOlderTest, LoadOlderAfterFetchDatesOfAnOlderWeekFetchesTheGapBelowTheNewestWeek) {
  auto& m = datedShown("alt.binaries.older.after.dates", 30'000, 7'499);
  m.update(FetchAmount::newest(7'500));
  run(m.waitForAllRefreshes());
  ASSERT_EQ(stored(), (Numbers{{22'501, 30'000}}));
  // Whatever the local zone, the days from three before the first post to three after it
  // hold the older week's posts and none of the others.
  m.fetchDates(kFirstDate + 3 * 86'400, kFirstDate - 3 * 86'400);
  run(m.waitForAllRefreshes());
  ASSERT_EQ(stored(), (Numbers{{1, 7'499}, {22'501, 30'000}}));
  fetchAmount(7'501);
  expectLoadOlderSteps({
      {{{15'000, 22'500}}, {{1, 7'499}, {15'000, 30'000}}, "7,501 new headers, 7,501 new sets."},
      {{{7'500, 14'999}}, {{1, 30'000}}, "7,500 new headers, 7,500 new sets."},
      {{}, {{1, 30'000}}, "The news server has nothing older in this group."},
  });
}

INSTANTIATE_TEST_SUITE_P(BothRoads, AppLoadOlderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Archive" : "Library");
                         });

}  // namespace
}  // namespace plimsa::ui::test
