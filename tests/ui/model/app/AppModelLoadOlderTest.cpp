// Load Older and Load Older From Here through the application model, with a real engine on
// the built-in server, on both roads (headers kept in the library, and in the group's own
// archive): what reaches the server, what is stored afterwards and the note the run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/ShownList.h"

namespace plimsa::ui::test {
namespace {

using Numbers = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The numbers asked for by overview commands (OVER, XOVER, XZVER with a range), joined into
// stretches, lowest first.
Numbers overviewAsked(const std::vector<testsupport::FakeNNTPServer::LoggedCommand>& log) {
  Numbers asked;
  for (const auto& command : log) {
    const auto space = command.line.find(' ');
    if (space == std::string::npos) continue;
    const std::string verb = command.line.substr(0, space);
    if (verb != "OVER" && verb != "XOVER" && verb != "XZVER") continue;
    const std::string range = command.line.substr(space + 1);
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    std::int64_t lo = 0, hi = 0;
    std::from_chars(range.data(), range.data() + dash, lo);
    std::from_chars(range.data() + dash + 1, range.data() + range.size(), hi);
    asked.emplace_back(lo, hi);
  }
  std::sort(asked.begin(), asked.end());
  Numbers joined;
  for (const auto& [lo, hi] : asked) {
    if (!joined.empty() && lo <= joined.back().second + 1) {
      joined.back().second = std::max(joined.back().second, hi);
    } else {
      joined.emplace_back(lo, hi);
    }
  }
  return joined;
}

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

  Numbers stored() {
    Numbers ranges;
    for (const auto& range : run(engine().coverage(group)).ranges) ranges.emplace_back(range.lo, range.hi);
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }

  std::string note() {
    const auto& notes = model->notes();
    const auto found = notes.find(group);
    return found == notes.end() ? std::string("(no note)") : found->second;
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
  EXPECT_EQ(note(), "Nothing new.");
}

INSTANTIATE_TEST_SUITE_P(BothRoads, AppLoadOlderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Archive" : "Library");
                         });

}  // namespace
}  // namespace plimsa::ui::test
