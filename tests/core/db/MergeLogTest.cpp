/*
 * Checks how merged ids are followed to the id that survived them, and how long those links are
 * kept. Links are recorded while at least one view is open and dropped when the last one closes;
 * advance moves the generation on and limits how many links pile up.
 */
#include "core/db/MergeLog.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

TEST(MergeLogTest, NothingIsRecordedWithoutAnOpenView) {
  MergeLog log;
  log.note(5, 9);
  EXPECT_EQ(log.resolve(5), 5);
  EXPECT_EQ(log.links(), 0u);
}

TEST(MergeLogTest, ChainsResolveToTheLastSurvivor) {
  MergeLog log;
  log.openView();
  log.note(5, 9);
  log.note(9, 12);
  EXPECT_EQ(log.resolve(5), 12);
  EXPECT_EQ(log.resolve(9), 12);
  EXPECT_EQ(log.resolve(12), 12);
}

TEST(MergeLogTest, LongAndCyclicChainsStopAfterTheHopLimit) {
  MergeLog log;
  log.openView();
  for (std::int64_t id = 1; id <= 70; ++id) log.note(id, id + 1);
  // The 70 links lead to 71, so stopping earlier shows that the hop limit, not the end of the
  // chain, ended the walk.
  EXPECT_EQ(log.resolve(1), 1 + MergeLog::kMaxHops);
  log.note(200, 201);
  log.note(201, 200);
  EXPECT_EQ(log.resolve(200), 200);  // an even number of hops around the cycle
}

TEST(MergeLogTest, LinksGoWhenTheLastViewCloses) {
  MergeLog log;
  log.openView();
  log.openView();
  log.note(1, 2);
  log.closeView();
  EXPECT_EQ(log.resolve(1), 2);
  log.closeView();
  EXPECT_EQ(log.resolve(1), 1);
  // One close too many must leave the view count at zero, not below it.
  log.closeView();
  EXPECT_EQ(log.views(), 0);
  EXPECT_EQ(log.links(), 0u);
}

TEST(MergeLogTest, AdvanceMovesTheGenerationAndBoundsTheLinks) {
  struct Case {
    std::size_t links;
    bool kept;
  };
  // Exactly kMaxLinks links survive an advance; one more and the whole log is emptied, not just
  // trimmed.
  for (const Case c : {Case{MergeLog::kMaxLinks, true}, Case{MergeLog::kMaxLinks + 1, false}}) {
    MergeLog log;
    const std::int64_t seen = log.openView();
    for (std::size_t i = 0; i < c.links; ++i) log.note(static_cast<std::int64_t>(i), -1);
    log.advance();
    EXPECT_EQ(log.generation(), seen + 1);
    EXPECT_EQ(log.links(), c.kept ? c.links : 0u) << c.links;
  }
}

TEST(MergeLogTest, AdvanceWithoutViewsDropsEverything) {
  MergeLog log;
  log.advance();
  log.advance();
  EXPECT_EQ(log.generation(), 2);
  EXPECT_EQ(log.openView(), 2);
}

}  // namespace
}  // namespace plimsa
