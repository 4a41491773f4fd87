// Empty overview answers in whole refreshes: believed only where the neighbours agree.
#include "core/refresh/library/EmptyAnswers.h"

#include <gtest/gtest.h>

#include "core/refresh/RefreshKit.h"

namespace plimsa {
namespace {

using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

class EmptyAnswersTest : public test::RefreshFixture {
 protected:
  EmptyAnswersTest() {
    config.overviewWindow = 1000;
    config.rescanCount = 0;
  }
  // Articles low...high on the server, none in the holes.
  std::int64_t serveWithHoles(std::int64_t low, std::int64_t high, Pairs holes) {
    auto s = stream(high - low + 1, low);
    auto g = s.group();
    g.overview = [s, holes](std::int64_t n) -> std::optional<testsupport::Bytes> {
      for (const auto& [lo, hi] : holes)
        if (lo <= n && n <= hi) return std::nullopt;
      return s.line(n);
    };
    server.addGroup(g);
    makePool(1);  // windows come in one after another, so neighbours are known in order
    return db->addGroup(kGroup).id;
  }
  HeaderProgress refresh(std::int64_t group, RefreshMode mode = RefreshMode::fetch(FetchAmount::everything())) {
    auto future = start(mode, group);
    return finish(future);
  }
  Pairs empties(std::int64_t group) { return db->emptyRanges(group); }
  std::int64_t rowsOf(std::int64_t lo) {
    return db->intValue("SELECT coalesce(rows, -1) FROM fetched_ranges WHERE lo=?", {lo});
  }
};

TEST_F(EmptyAnswersTest, EmptyWindowsBetweenEmptyNeighboursAreBelieved) {
  const std::int64_t group = serveWithHoles(1, 6000, {{2001, 5000}});
  const HeaderProgress done = refresh(group);
  EXPECT_EQ(done.phase, HeaderProgress::Phase::finished());
  // 4001-5000 lies next to a window with lines and 2001-3000 too: noted. 3001-4000 has only
  // empty neighbours: a fetched range without rows.
  EXPECT_EQ(done.emptyReplies, 2);
  EXPECT_EQ(done.emptyTwice, 0);
  EXPECT_EQ(empties(group), (Pairs{{2001, 3000}, {4001, 5000}}));
  EXPECT_EQ(fetched(group), (Pairs{{1, 2000}, {3001, 4000}, {5001, 6000}}));
  EXPECT_EQ(rowsOf(3001), 0);

  // Asked again by the next update, a second empty answer confirms each of them.
  const HeaderProgress again = refresh(group, RefreshMode::update());
  EXPECT_EQ(again.phase, HeaderProgress::Phase::finished());
  EXPECT_EQ(again.emptyTwice, 2);
  EXPECT_EQ(fetched(group), (Pairs{{1, 6000}}));
}

TEST_F(EmptyAnswersTest, TheTopWindowIsOnlyNoted) {
  const std::int64_t group = serveWithHoles(1, 3000, {{2001, 3000}});
  const HeaderProgress done = refresh(group);
  EXPECT_EQ(done.emptyReplies, 1);
  EXPECT_EQ(empties(group), (Pairs{{2001, 3000}}));
  EXPECT_EQ(fetched(group), (Pairs{{1, 2000}}));
}

TEST_F(EmptyAnswersTest, ALoneEmptyWindowBelowTheTopIsAccepted) {
  const std::int64_t group = serveWithHoles(1, 5000, {{1, 5000}});
  RefreshPlan plan(group, RefreshMode::articleRange(1001, 2000), {{1001, 2000, true}}, 1000, 0);
  auto future = startPlan(plan);
  const HeaderProgress done = finish(future);
  EXPECT_EQ(done.phase, HeaderProgress::Phase::finished());
  EXPECT_EQ(done.emptyReplies + done.emptyTwice, 0);
  EXPECT_EQ(fetched(group), (Pairs{{1001, 2000}}));
  EXPECT_EQ(rowsOf(1001), 0);
}

TEST_F(EmptyAnswersTest, AnAnswerOtherThanLinesIsNotedWithItsCode) {
  const std::int64_t group = serveWithHoles(1, 3000, {});
  // Numbers above the group's high: the server answers 423.
  RefreshPlan plan(group, RefreshMode::articleRange(4001, 5000), {{4001, 5000, true}}, 1000, 0);
  auto future = startPlan(plan);
  const HeaderProgress done = finish(future);
  EXPECT_EQ(done.emptyReplies, 1);
  EXPECT_EQ(db->intValue("SELECT code FROM empty_ranges"), 423);
  EXPECT_TRUE(fetched(group).empty());
}

TEST_F(EmptyAnswersTest, MarksLeftByACancelledRunAreDropped) {
  const std::int64_t group = serveWithHoles(1, 20000, {{1, 18000}});
  CancelSource cancel;
  onProgress = [&](const HeaderProgress& p) {
    // Stored numbers, not those of answers still being read or waiting to be stored.
    if (p.jobDone >= 4000) cancel.cancel();
  };
  auto future = start(RefreshMode::fetch(FetchAmount::everything()), group, cancel.token());
  EXPECT_THROW(finish(future), Cancelled);
  // 18001-19000 was noted next to the lines above it; the windows below it stayed marked.
  EXPECT_EQ(empties(group), (Pairs{{17001, 18000}}));
  EXPECT_EQ(fetched(group), (Pairs{{18001, 20000}}));
}

}  // namespace
}  // namespace plimsa
