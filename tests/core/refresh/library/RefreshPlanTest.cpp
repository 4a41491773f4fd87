// Plans of every refresh mode against the built-in news server and what the library holds.
#include <gtest/gtest.h>

#include "core/net/door/DoorError.h"
#include "core/refresh/RefreshKit.h"

namespace plimsa {
namespace {

using Spans = std::vector<RefreshSpan>;

// A span reads lo, hi and whether its numbers get recorded as fetched, with both ends included.
// The tests compare a plan's spans in order, so a change of order fails them as much as a wrong
// bound.
class RefreshPlanTest : public test::RefreshFixture {
 protected:
  // A group of `count` articles from `base` on, with these ranges already stored.
  std::int64_t group(std::int64_t count, const std::vector<std::pair<std::int64_t, std::int64_t>>& stored = {},
                     std::int64_t base = 1) {
    const std::int64_t id = serve(stream(count, base));
    // The last argument is the size of an inclusive range: 5951 to 6000 gives 50.
    for (const auto& [lo, hi] : stored) db->addFetchedRange(id, lo, hi, std::nullopt, std::nullopt, hi - lo + 1);
    // A pool made by an earlier call is kept, so a test may call this several times with a new
    // library each time.
    if (!pool) makePool(1);
    return id;
  }
};

TEST_F(RefreshPlanTest, NewestAndOlder) {
  const struct {
    const char* name;
    // Both newest and older take this count, and 0 is planned as 1: newest gives 6000 alone, older
    // gives 5000 alone below a stored 5001-6000.
    std::int64_t newestCount;
    std::vector<std::pair<std::int64_t, std::int64_t>> stored;
    RefreshMode mode;
    Spans spans;
  } cases[] = {
      {"newest", 100, {}, RefreshMode::newest(), {{5901, 6000, true}}},
      {"newest of none is one", 0, {}, RefreshMode::newest(), {{6000, 6000, true}}},
      {"newest skips what is stored", 100, {{5951, 6000}}, RefreshMode::newest(), {{5901, 5950, true}}},
      {"older below the stored", 1000, {{5001, 6000}}, RefreshMode::older(), {{4001, 5000, true}}},
      {"older near the low", 1000, {{501, 6000}}, RefreshMode::older(), {{1, 500, true}}},
      {"older with nothing stored", 1000, {}, RefreshMode::older(), {}},
      {"older of none is one", 0, {{5001, 6000}}, RefreshMode::older(), {{5000, 5000, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchFolder scratch;
    // A new library for each case, so that the ranges stored by the one before don't change the
    // plan.
    db = std::make_shared<Database>(scratch.file("plimsa.sqlite"));
    config.newestCount = c.newestCount;
    const auto id = group(6000, c.stored);
    // The local variable hides the method of the same name from here on, even in its own
    // initializer, hence this->.
    const RefreshPlan plan = this->plan(id, c.mode);
    EXPECT_EQ(plan.spans, c.spans);
    std::int64_t total = 0;
    for (const auto& s : c.spans) total += s.hi - s.lo + 1;
    EXPECT_EQ(plan.total, total);
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_FALSE(plan.jobID);
    // Lets go of the database while its folder still exists, since scratch ends with this pass.
    db.reset();
  }
}

TEST_F(RefreshPlanTest, FetchAndOlderByAmounts) {
  const auto id = group(6000);
  EXPECT_EQ(plan(id, RefreshMode::fetch(FetchAmount::newest(500))).spans, (Spans{{5501, 6000, true}}));
  EXPECT_EQ(plan(id, RefreshMode::fetch(FetchAmount::everything())).spans, (Spans{{1, 6000, true}}));
  // Nothing stored: older by an amount plans what a fetch of it plans.
  EXPECT_EQ(plan(id, RefreshMode::olderBy(FetchAmount::newest(500))).spans, (Spans{{5501, 6000, true}}));
  // From here 1-3000 is what is left to plan. Older by 500 counts down from 3000 and gives
  // 2501-3000.
  db->addFetchedRange(id, 3001, 6000, std::nullopt, std::nullopt, 3000);
  EXPECT_EQ(plan(id, RefreshMode::olderBy(FetchAmount::newest(500))).spans, (Spans{{2501, 3000, true}}));
  EXPECT_EQ(plan(id, RefreshMode::olderBy(FetchAmount::everything())).spans, (Spans{{1, 3000, true}}));
  // The article named is itself left out: older from 1001 starts at 1000, and 300 numbers end at
  // 701.
  EXPECT_EQ(plan(id, RefreshMode::olderFrom(1001, FetchAmount::newest(300))).spans, (Spans{{701, 1000, true}}));
  EXPECT_EQ(plan(id, RefreshMode::newerFrom(1000, FetchAmount::newest(300))).spans, (Spans{{1001, 1300, true}}));
  // Everything newer than 2900 stops at 3000, where the stored range begins.
  EXPECT_EQ(plan(id, RefreshMode::newerFrom(2900, FetchAmount::everything())).spans, (Spans{{2901, 3000, true}}));
}

TEST_F(RefreshPlanTest, RangesAndGaps) {
  const auto id = group(6000, {{1, 1000}});
  // Cut at both ends: 500-1000 is stored already and the group ends at 6000.
  EXPECT_EQ(plan(id, RefreshMode::articleRange(500, 9000)).spans, (Spans{{1001, 6000, true}}));
  EXPECT_EQ(plan(id, RefreshMode::fillGap(2000, 2999)).spans, (Spans{{2000, 2999, true}}));
  // A range whose end lies before its start plans nothing and is no error.
  EXPECT_TRUE(plan(id, RefreshMode::dateRange(1700005000, 1700004000)).spans.empty());
  // Dates run two seconds apart from 1700000000: the range to a date past the newest runs to H.
  const RefreshPlan dated = plan(id, RefreshMode::dateRange(1700000000, 1800000000));
  ASSERT_EQ(dated.spans.size(), 1u);
  EXPECT_EQ(dated.spans[0].hi, 6000);
}

TEST_F(RefreshPlanTest, GoingToADateLandsThereEvenWhenItIsStored) {
  // A count of 0 still fetches one article, as the last expectation shows.
  config.goToDateCount = 0;
  const auto id = group(6000, {{1, 6000}});
  // Article n is dated 1700000000 + 2 (n - 1).
  const RefreshPlan plan = this->plan(id, RefreshMode::goToDate(1700000000 + 2 * 2999));
  EXPECT_EQ(plan.landedAt, 3000);
  EXPECT_TRUE(plan.spans.empty());
  // With the recorded range gone the same date has to be fetched. Before that, landedAt alone
  // carried the answer.
  db->execute("DELETE FROM fetched_ranges");
  EXPECT_EQ(this->plan(id, RefreshMode::goToDate(1700000000 + 2 * 2999)).spans, (Spans{{3000, 3000, true}}));
}

TEST_F(RefreshPlanTest, UpdateFetchesSmallGapsTheNewestAndARescan) {
  config.smallGapLimit = 1000;
  config.rescanCount = 0;
  // The gaps are 1001-2000 with 1,000 numbers, just within the limit, and 3001-4001 with one too
  // many.
  const auto id = group(6000, {{1, 1000}, {2001, 3000}, {4002, 5000}});
  const RefreshPlan plan = this->plan(id, RefreshMode::update());
  EXPECT_EQ(plan.spans, (Spans{{5001, 6000, true}, {1001, 2000, true}}));
  EXPECT_EQ(plan.gapsLeft, 1);  // 3001-4001 holds 1,001 numbers
  EXPECT_EQ(plan.leftForLater, 0);
  EXPECT_TRUE(plan.leftReachable);

  // A rescan asks the newest 500 stored numbers again, 4501-5000. They are recorded already, so
  // the span's flag is false, yet they count in the total: 1000 + 500 + 1000.
  config.rescanCount = 500;
  const RefreshPlan rescan = this->plan(id, RefreshMode::update());
  EXPECT_EQ(rescan.spans, (Spans{{5001, 6000, true}, {4501, 5000, false}, {1001, 2000, true}}));
  EXPECT_EQ(rescan.total, 2500);
}

TEST_F(RefreshPlanTest, UpdateAsksKnownEmptyRangesAgain) {
  config.rescanCount = 0;
  config.smallGapLimit = -1;  // no gap inside the stored stretch is fetched
  const auto id = group(6000, {{1, 2000}, {3001, 5000}});
  // Only the lower half of the gap 2001-3000 is noted as empty. It is asked again in spite of the
  // limit, and 2501-3000 remains as the one gap left.
  db->noteEmptyRange(id, 2001, 2500, 224, 1);
  const RefreshPlan plan = this->plan(id, RefreshMode::update());
  EXPECT_EQ(plan.spans, (Spans{{5001, 6000, true}, {2001, 2500, true}}));
  EXPECT_EQ(plan.gapsLeft, 1);
}

TEST_F(RefreshPlanTest, UpdateWithACapLeavesTheOldestForLater) {
  config.rescanCount = 0;
  config.daysArticleCap = 100000;
  // The cap keeps the newest 100,000 of 150,000 numbers and leaves 1-50000. A later update can
  // reach these only if its gap limit admits 50,000 numbers, so the two limits sit on either side
  // of that edge.
  for (const std::int64_t gapLimit : {49999, 50000}) {
    test::ScratchFolder scratch;
    db = std::make_shared<Database>(scratch.file("plimsa.sqlite"));
    config.smallGapLimit = gapLimit;
    const auto id = group(150000);
    const RefreshPlan plan = this->plan(id, RefreshMode::update());
    EXPECT_EQ(plan.spans, (Spans{{50001, 150000, true}}));
    EXPECT_EQ(plan.leftForLater, 50000);
    EXPECT_EQ(plan.leftReachable, gapLimit >= 50000);
    db.reset();
  }
}

TEST_F(RefreshPlanTest, DaysAreHeldToTheCapButAFetchOfDaysIsNot) {
  config.daysArticleCap = 1000;
  const auto id = group(6000);
  EXPECT_EQ(plan(id, RefreshMode::days(3650)).spans, (Spans{{5001, 6000, true}}));
  // The same days without the cap take all 6,000 articles, so it is the cap that cut the plan
  // above to 1,000.
  EXPECT_EQ(plan(id, RefreshMode::fetch(FetchAmount::days(3650))).spans, (Spans{{1, 6000, true}}));
}

TEST_F(RefreshPlanTest, AnEmptyGroupHasNothingToPlan) {
  const std::int64_t id = db->addGroup(kGroup).id;
  // A high mark one below the low mark is how a news server reports an empty group.
  server.addGroup({kGroup, 10, 9, nullptr});
  makePool(1);
  const RefreshPlan plan = this->plan(id, RefreshMode::update());
  EXPECT_TRUE(plan.spans.empty());
  EXPECT_EQ(plan.total, 0);
  // The server's answer is kept with the group.
  EXPECT_EQ(count("SELECT low FROM groups"), 10);
  EXPECT_EQ(count("SELECT high FROM groups"), 9);
}

TEST_F(RefreshPlanTest, AGarbledCompressedAnswerIsPlannedOnceMoreUncompressed) {
  // XZVER answered in a form nobody reads switches compressed overview off for the server;
  // the planning that met it is repeated once on a new connection.
  server.setXZVER(testsupport::FakeNNTPServer::XZVERReply::unknownForm());
  const auto id = group(20000);
  const RefreshPlan plan = this->plan(id, RefreshMode::fetch(FetchAmount::everything()));
  EXPECT_EQ(plan.spans, (Spans{{1, 20000, true}}));
  // The spans alone would not show the repeat: one connection met the garbled answer, the second
  // planned again.
  EXPECT_EQ(server.connectionCount(), 2);
}

}  // namespace
}  // namespace plimsa
