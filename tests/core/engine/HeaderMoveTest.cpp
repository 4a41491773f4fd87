/*
 * Checks the bookkeeping around a header move: the phase kept in the meta table, the rule for
 * whether a group needs a move, and the free space check. The phase and group tests write rows
 * straight into a scratch database and ask HeaderMove about them. The space tests build on each
 * other: bytesNeeded gives an amount, roomRefusal weighs it against a disk, and checkFreeSpace
 * does both for a group, with a disk source passed in by the test.
 */
#include "core/engine/HeaderMove.h"

#include <gtest/gtest.h>

#include "core/base/concurrency/BlockOn.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "support/LibraryFixture.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::LibraryFixture;
using test::ScratchFolder;

// The order of the members matters: db_ opens a file inside folder_ and rows_ works on db_. They
// are built top down and destroyed in reverse.
class HeaderMoveTest : public ::testing::Test {
 protected:
  ScratchFolder folder_;
  Database db_{folder_.file("plimsa.sqlite")};
  LibraryFixture rows_{db_};
};

TEST_F(HeaderMoveTest, PhaseIsStoredUnderTheGroupsKey) {
  EXPECT_EQ(HeaderMove::metaKey(12), "headers_move.12");
  EXPECT_EQ(HeaderMove::metaValue(db_, 12), std::nullopt);
  HeaderMove::setMetaValue(db_, 12, "copy");
  EXPECT_EQ(db_.intValue("SELECT count(*) FROM meta WHERE key='headers_move.12' AND value='copy'"), 1);
  HeaderMove::setMetaValue(db_, 12, "rows");
  EXPECT_EQ(HeaderMove::metaValue(db_, 12), "rows");
  HeaderMove::setMetaValue(db_, 12, std::nullopt);
  EXPECT_EQ(HeaderMove::metaValue(db_, 12), std::nullopt);
  // A row whose value is NULL reads as an empty phase, not as no phase. Only a missing row means
  // that nothing is recorded for the group.
  db_.execute("INSERT INTO meta(key, value) VALUES('headers_move.13', NULL)");
  EXPECT_EQ(HeaderMove::metaValue(db_, 13), "");
}

TEST_F(HeaderMoveTest, WhetherAGroupNeedsAMove) {
  const auto stored = rows_.group("a.stored");
  const auto withFiles = rows_.group("a.files");
  const auto withRanges = rows_.group("a.ranges");
  const auto empty = rows_.group("a.empty");
  db_.execute("UPDATE groups SET store='x' WHERE id=" + std::to_string(stored));
  rows_.file({.group = stored});
  rows_.file({.group = withFiles});
  db_.execute("INSERT INTO fetched_ranges(group_id, lo, hi) VALUES(" + std::to_string(withRanges) + ", 1, 5)");
  EXPECT_FALSE(HeaderMove::isNeeded(db_, stored));
  EXPECT_TRUE(HeaderMove::isNeeded(db_, withFiles));
  EXPECT_TRUE(HeaderMove::isNeeded(db_, withRanges));
  EXPECT_FALSE(HeaderMove::isNeeded(db_, empty));
  EXPECT_FALSE(HeaderMove::isNeeded(db_, 999));
  // Any recorded phase, even an empty one, makes a move needed. Without it this group's store
  // setting gave false although it has files.
  HeaderMove::setMetaValue(db_, stored, "");
  EXPECT_TRUE(HeaderMove::isNeeded(db_, stored));
}

TEST_F(HeaderMoveTest, SegmentTotalSumsTheGroups) {
  const auto a = rows_.group("a");
  const auto b = rows_.group("b");
  db_.execute("UPDATE groups SET segments=10 WHERE id=" + std::to_string(a));
  db_.execute("UPDATE groups SET segments=32 WHERE id=" + std::to_string(b));
  // The unknown group 999 adds nothing, so the sum stays 10 + 32.
  const std::vector<std::int64_t> groups{a, b, 999};
  EXPECT_EQ(HeaderMove::segmentTotal(db_, groups), 42);
  EXPECT_EQ(HeaderMove::segmentTotal(db_, {}), 0);
}

TEST(HeaderMoveRoomTest, BytesNeededAndRefusalRule) {
  // The cost is 300 bytes for each segment not covered by the second count, plus 62 for every
  // segment: 1000000 and 500000 give 150000000 + 62000000. When the second count is the larger
  // one, the first part stops at 0 instead of going negative, which leaves 10 * 62 = 620.
  EXPECT_EQ(HeaderMove::bytesNeeded(1000000, 0), 362000000);
  EXPECT_EQ(HeaderMove::bytesNeeded(1000000, 500000), 500000 * 300 + 1000000 * 62);
  EXPECT_EQ(HeaderMove::bytesNeeded(10, 20), 620);
  struct Case {
    std::int64_t total;
    std::int64_t free;
    bool refused;
  };
  // What remains after the 362000000 bytes must not fall below a reserve that is larger on the
  // larger disk. With 200 GB in total, 5362000000 free leaves exactly 5 GB and passes; with 1 TB,
  // 20362000000 leaves 20 GB and passes, while 20000000000 is refused. The columns put total
  // before free, but DiskSpace takes free first.
  const std::vector<Case> cases = {
      {200000000000, 6000000000, false},
      {200000000000, 5300000000, true},
      {200000000000, 5362000000, false},  // exactly the reserve left
      {1000000000000, 20362000000, false},
      {1000000000000, 20000000000, true},
      {200000000000, -5, true},
  };
  for (const auto& c : cases) {
    const DiskSpace disk{c.free, c.total, "this disk"};
    EXPECT_EQ(HeaderMove::roomRefusal(disk, 362000000, "alt.x").has_value(), c.refused) << c.total << " " << c.free;
  }
}

TEST(HeaderMoveRoomTest, RefusalSentence) {
  const DiskSpace disk{-3, 200000000000, "STICK"};
  // The amount named includes the reserve: 1 GB for the move plus 5 GB kept free gives 6 GB.
  // Negative free space is shown as zero.
  EXPECT_EQ(HeaderMove::roomRefusal(disk, 1000000000, "alt.x"),
            "There is not enough free space on \u201cSTICK\u201d to move the stored headers of alt.x into its own "
            "store: about 6 GB is needed, Zero KB is free. Free some space; the move goes on at the next start.");
}

TEST_F(HeaderMoveTest, CheckFreeSpaceAsksTheConfiguredSourceAndNamesTheGroup) {
  const auto group = rows_.group("alt.binaries.x");
  // A million segments need 362000000 bytes, so with the 5 GB reserve the limit is 5362000000: the
  // tight disk is just below it and the roomy one above.
  db_.execute("UPDATE groups SET segments=1000000 WHERE id=" + std::to_string(group));
  std::filesystem::path asked;
  auto tight = [&](const std::filesystem::path& p) -> std::optional<DiskSpace> {
    asked = p;
    return DiskSpace{5300000000, 200000000000, "this disk"};
  };
  try {
    blockOn(Executors::shared().work(), HeaderMove::checkFreeSpace(db_, tight, group, folder_.path(), 0));
    // Reached only if nothing was thrown; FAIL records the failure and returns from the test.
    FAIL();
  } catch (const PlimsaError& e) {
    EXPECT_EQ(e.kind(), PlimsaError::Kind::invalid);
    EXPECT_NE(std::string(e.what()).find("stored headers of alt.binaries.x into"), std::string::npos) << e.what();
  }
  EXPECT_EQ(asked, std::filesystem::path(folder_.path()));
  auto roomy = [](const std::filesystem::path&) -> std::optional<DiskSpace> {
    return DiskSpace{6000000000, 200000000000, "this disk"};
  };
  EXPECT_NO_THROW(blockOn(Executors::shared().work(), HeaderMove::checkFreeSpace(db_, roomy, group, folder_.path(), 0)));
  // Nothing answers for a missing folder: the check passes.
  EXPECT_NO_THROW(blockOn(Executors::shared().work(), HeaderMove::checkFreeSpace(db_, {}, group, folder_.path() + "/absent/deeper", 0)));
}

}  // namespace
}  // namespace plimsa
