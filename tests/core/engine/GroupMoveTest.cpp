#include "core/engine/GroupMove.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/db/Database.h"
#include "core/engine/HeaderMove.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::ScratchFolder;
using Spans = std::vector<ArticleSpan>;

TEST(MoveWindowsTest, RangesAndExtentsBecomeSubBlockWindows) {
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  struct Case {
    Spans ranges, extents, windows;
  };
  const std::vector<Case> cases = {
      {{{0, 20000}}, {}, {{0, 8191}, {8192, 16383}, {16384, 20000}}},
      {{{100, 199}, {200, 300}}, {}, {{100, 300}}},
      {{{100, 199}, {201, 300}}, {}, {{100, 199}, {201, 300}}},
      {{{10, 20}}, {{5, 5}}, {{5, 5}, {10, 20}}},
      {{{-5, 3}}, {}, {{0, 3}}},
      {{{-9, -1}}, {}, {}},
      {{}, {}, {}},
      {{{8190, 8193}}, {}, {{8190, 8191}, {8192, 8193}}},
      {{{1, 50}, {10, 20}}, {{60, 70}}, {{1, 50}, {60, 70}}},
      {{{highest - 2, highest}}, {}, {{highest - 2, highest}}},
  };
  for (const auto& c : cases) EXPECT_EQ(GroupMove::moveWindows(c.ranges, c.extents), c.windows);
}

TEST(FinishMoveTest, ClosesTheFirstHalfInOneGo) {
  ScratchFolder folder;
  Database db(folder.file("plimsa.sqlite"));
  LibraryFixture rows(db);
  const auto group = rows.group("a.b");
  const auto other = rows.group("a.c");
  const std::string g = std::to_string(group);
  db.execute("INSERT INTO fetched_ranges(group_id, lo, hi) VALUES(" + g + ", 1, 10), (" + std::to_string(other) +
             ", 1, 10)");
  db.execute("INSERT INTO empty_ranges(group_id, lo, hi) VALUES(" + g + ", 11, 12)");
  db.execute(
      "INSERT INTO fetch_jobs(group_id, mode, spans, total, state, created_at, updated_at) VALUES"
      "(" + g + ", 'm', '', 1, 0, 1, 1), (" + g + ", 'm', '', 1, 4, 1, 1)");
  EXPECT_TRUE(db.hasEmptyRanges(group));
  HeaderMove::setMetaValue(db, group, std::string(HeaderMove::kCopy));

  db.transaction([&] { GroupMove::finishMove(db, group, 1234); });

  EXPECT_EQ(db.intValue("SELECT count(*) FROM removals WHERE group_id=? AND phase='moved'", {group}), 1);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM fetched_ranges WHERE group_id=?", {group}), 0);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM fetched_ranges WHERE group_id=?", {other}), 1);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM empty_ranges WHERE group_id=?", {group}), 0);
  EXPECT_FALSE(db.hasEmptyRanges(group));
  EXPECT_EQ(db.intValue("SELECT count(*) FROM fetch_jobs WHERE state=5 AND updated_at=1234 AND paused_reason=?",
                        {std::string(GroupMove::kMovedReason)}),
            1);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM fetch_jobs WHERE state=4"), 1);
  EXPECT_EQ(HeaderMove::metaValue(db, group), "rows");

  // A removal already queued keeps its own phase and cursor.
  db.execute("UPDATE removals SET cursor=7");
  db.transaction([&] { GroupMove::finishMove(db, group, 1300); });
  EXPECT_EQ(db.intValue("SELECT cursor FROM removals WHERE group_id=?", {group}), 7);
}

}  // namespace
}  // namespace plimsa
