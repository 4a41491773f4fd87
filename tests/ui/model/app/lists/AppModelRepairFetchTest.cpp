// The header fetch that a repair-file search asks for: which headers, and for which group.
#include <gtest/gtest.h>

#include "ui/model/app/AppKit.h"

namespace plimsa::ui::test {
namespace {

using AppRepairFetchTest = AppModelTest;

TEST(AppRepairFetchModeTest, OlderNearTheOldestEndNewerOverTheRangeElseAnUpdate) {
  struct Case {
    const char* what;
    bool nearOldest;
    std::optional<std::int64_t> anchor;
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    RefreshMode mode;
  };
  // The first and third rows carry both an anchor and a range, so they pin which one counts: near
  // the oldest end 500 wins and 10 to 20 is ignored, otherwise 10 to 20 wins and 500 is ignored.
  const std::vector<Case> cases = {
      {"near the oldest, from the anchor", true, 500, std::pair<std::int64_t, std::int64_t>{10, 20},
       RefreshMode::olderFrom(500, FetchAmount::days(3))},
      {"near the oldest, no anchor", true, std::nullopt, std::nullopt, RefreshMode::olderBy(FetchAmount::days(3))},
      {"the range of newer articles", false, 500, std::pair<std::int64_t, std::int64_t>{10, 20},
       RefreshMode::articleRange(10, 20)},
      {"nothing known", false, std::nullopt, std::nullopt, RefreshMode{}},
  };
  for (const auto& c : cases) {
    RepairSearch search;
    search.nearOldest = c.nearOldest;
    search.olderAnchor = c.anchor;
    search.newerRange = c.range;
    EXPECT_EQ(AppModel::repairFetchMode(search), c.mode) << c.what;
  }
}

TEST_F(AppRepairFetchTest, ASearchWithItsGroupStartsAFetchAndOneWithoutDoesNothing) {
  auto& m = make();
  run(m.start());
  // Without this, the zero count below could come from a missing engine rather than the missing
  // group.
  ASSERT_NE(m.engine(), nullptr);
  RepairSearch search;
  search.outcome = RepairSearch::Outcome::none;
  search.nearOldest = true;
  m.fetchHeaders(search);
  EXPECT_EQ(m.runningRefreshes(), 0u) << "no group, no fetch";

  // Set before the fetch starts, so the server holds its group answer and the refresh is still
  // running when it is counted.
  news.setGroupDelay(3600);
  search.groupID = subscribedGroup("alt.binaries.repair");
  m.fetchHeaders(search);
  EXPECT_EQ(m.runningRefreshes(), 1u);
  run(m.shutdown(false));
  // The news clock moves by the same 3600 seconds, so an answer still held from the fetch comes
  // due.
  news.setGroupDelay(0);
  newsClock->advance(std::chrono::hours(1));
}

}  // namespace
}  // namespace plimsa::ui::test
