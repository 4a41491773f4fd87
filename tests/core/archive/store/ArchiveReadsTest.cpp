/*
 * Checks what ArchiveStore answers about covered numbers, staged and sealed rows, list counts, set
 * totals and change marks. Each test begins with a new store, brings it into some state with
 * stage(), seal() or saveSets(), and often edits the index by SQL to reach states that those calls
 * would not leave. The store stays open during such edits, so the expected answers also show what
 * it reads again from the index, what it rebuilds from rows and what it reports as damage.
 */
#include "core/archive/store/ArchiveStore.h"

#include "tests/core/archive/store/StoreKit.h"

namespace plimsa {
namespace {

using Range = ArchiveStore::Range;
using State = ArchiveStore::WindowState;

class ArchiveReadsTest : public test::StoreTest {
 protected:
  // The base fixture is constructed before this member, so open() can already use its folder.
  std::unique_ptr<ArchiveStore> store = open();
};

TEST_F(ArchiveReadsTest, CoveredMergesTouchingAndOverlappingWindows) {
  // Windows touch when one begins right after the other ends: 10 and 11 merge, while 10 and 12
  // leave 11 uncovered. In the last case the inner window must not pull the end back from 10 to 8.
  const struct {
    std::vector<Range> windows;
    std::vector<Range> covered;
  } cases[] = {
      {{{1, 10}, {11, 20}}, {{1, 20}}},
      {{{1, 10}, {12, 20}}, {{1, 10}, {12, 20}}},
      {{{1, 10}, {5, 8}}, {{1, 10}}},
  };
  for (const auto& c : cases) {
    indexRun("DELETE FROM coverage");
    for (const auto& w : c.windows) {
      indexRun("INSERT OR REPLACE INTO coverage(lo, hi, asked, received, state) VALUES(" + std::to_string(w.lo) + ", " +
               std::to_string(w.hi) + ", 1, 0, 0)");
    }
    EXPECT_EQ(store->covered(false), c.covered);
  }
}

TEST_F(ArchiveReadsTest, FinalCoverageLeavesOutShortWindows) {
  store->stage(1, 10, {}, State::short_);
  store->stage(20, 30, {}, State::accepted);
  store->stage(40, 50, {}, State::shortVerified);
  store->stage(60, 70, {}, State::emptyVerified);
  EXPECT_EQ(store->covered(false), (std::vector<Range>{{1, 10}, {20, 30}, {40, 50}, {60, 70}}));
  EXPECT_EQ(store->covered(true), (std::vector<Range>{{20, 30}, {40, 50}, {60, 70}}));
}

TEST_F(ArchiveReadsTest, CoveredNearARangeGivesWholeBlocksAndNearbyWindows) {
  store->seal(1, {}, std::vector{test::row(70000)});
  // Sealing also leaves coverage rows. With them gone the answer can come only from the block
  // itself, and it is the whole block although six numbers were asked for.
  indexRun("DELETE FROM coverage");
  EXPECT_EQ(store->covered(65536 + 100, 65536 + 105), (std::vector<Range>{{65536, 131071}}));
  indexRun("INSERT INTO coverage(lo, hi, asked, received, state) VALUES(200000, 200099, 100, 0, 0)");
  indexRun("INSERT INTO coverage(lo, hi, asked, received, state) VALUES(300000, 300010, 11, 0, 0)");
  // A window ending just below `from` is left out; one starting 8191 below it and reaching it stays.
  EXPECT_TRUE(store->covered(200100, 200200).empty());
  EXPECT_EQ(store->covered(200099, 200200), (std::vector<Range>{{200000, 200099}}));
  indexRun("INSERT INTO coverage(lo, hi, asked, received, state) VALUES(291809, 300000, 8192, 0, 0)");
  EXPECT_EQ(store->covered(300000, 300001), (std::vector<Range>{{291809, 300010}}));
}

TEST_F(ArchiveReadsTest, AnUnknownStateReadsAsShort) {
  store->stage(5, 6, {}, State::accepted);
  indexRun("UPDATE coverage SET state = 7");
  // Short is the cautious reading, because short windows are left out of final coverage.
  EXPECT_EQ(store->coverage(5)->state, State::short_);
  // The lookup goes by a window's lo, so 6 finds nothing although the window 5 to 6 contains it.
  EXPECT_FALSE(store->coverage(6));
}

TEST_F(ArchiveReadsTest, AnEmptySubBlockReadsWithItsBase) {
  const auto info = store->seal(2, {}, std::vector{test::row(2 * 65536 + 3)});
  const auto sub = store->readSubBlock(info, 5);
  EXPECT_EQ(sub.count(), 0u);
  // A sub-block spans 8192 numbers, so the sixth of block 2 begins at 131072 + 40960 = 172032,
  // even with no row to tell it.
  EXPECT_EQ(sub.base, 2 * 65536 + 5 * 8192);
  EXPECT_EQ(store->readSubBlock(info, 0).rows(), std::vector{test::row(2 * 65536 + 3)});
  auto shortInfo = info;
  shortInfo.length = 100;
  EXPECT_EQ(test::archiveErrorOf([&] { store->readHeader(shortInfo); }), ArchiveError::damaged("block 2: too short"));
}

TEST_F(ArchiveReadsTest, DamagedListCountsAreCountedAgainFromTheRows) {
  const auto info = store->seal(0, {}, std::vector{test::row(1), test::row(9000, 5, ArchiveFlags::picture)});
  const auto counts = store->listCounts(info);
  ASSERT_TRUE(store->directory().at(0).counts);
  indexRun("UPDATE list_counts SET blob = x'0208'");
  // The directory only drops counts it cannot read; listCounts() is the call that goes back to the
  // rows.
  EXPECT_FALSE(store->directory().at(0).counts);
  EXPECT_EQ(store->listCounts(info), counts);
  indexRun("DELETE FROM list_counts");
  EXPECT_EQ(store->listCounts(info), counts);
  EXPECT_EQ(counts[1].cells[1], 1u);
}

TEST_F(ArchiveReadsTest, SetTotalsOfABlock) {
  EXPECT_TRUE(store->setsOfBlock(4).empty());
  EXPECT_FALSE(store->set(4 * 65536));
  ArchiveStore::SetAggregate a;
  a.lead = 4 * 65536 + 5;
  a.dateLo = 1000;
  a.dateHi = 1200;
  a.firstNumber = a.lead;
  a.lastNumber = a.lead + 3;
  store->saveSets(std::span(&a, 1));
  EXPECT_EQ(store->set(a.lead), a);
  EXPECT_EQ(store->setsMarks().size(), 1u);
  // One set is saved as a piece beside the block's (absent) blob.
  indexRun("UPDATE sets_b SET crc = crc + 1; UPDATE sets_p SET crc = crc + 1");
  EXPECT_EQ(test::archiveErrorOf([&] { store->setsOfBlock(4); }),
            ArchiveError::damaged("set totals of block 4: checksum"));
  // Totals that do not read are replaced by a later merge.
  store->saveSets(std::span(&a, 1));
  EXPECT_EQ(store->setsOfBlock(4), std::vector{a});
}

TEST_F(ArchiveReadsTest, StagedRowsComeWindowByWindowInAscendingLo) {
  // The higher window is staged first, so the ascending order below cannot come from the order of
  // insertion.
  store->stage(65536 + 8192, 65536 + 8199, {test::row(65536 + 8195)}, State::accepted);
  store->stage(65536, 65536 + 9, {test::row(65536 + 2)}, State::accepted);
  const auto rows = store->stagedRows(1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].number, 65536 + 2);
  EXPECT_EQ(store->stagedRowsOfStretch(65536 + 8192), std::vector{test::row(65536 + 8195)});
  const auto windows = store->stagedSubBlocks();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].lo, 65536);
  EXPECT_EQ(windows[1].rows.base, 65536 + 8192);
  indexRun("UPDATE staging SET rows = 3 WHERE lo = 65536");
  EXPECT_EQ(test::archiveErrorOf([&] { store->stagedRows(1); }), ArchiveError::damaged("staged window 65536: row count"));
  // The wrong row count is still in place, so this shows that the checksum is tested before the
  // count.
  indexRun("UPDATE staging SET crc = 0 WHERE lo = 65536");
  EXPECT_EQ(test::archiveErrorOf([&] { store->stagedRows(1); }), ArchiveError::damaged("staged window 65536: checksum"));
}

TEST_F(ArchiveReadsTest, MarksAndTotalsOfANewArchive) {
  EXPECT_FALSE(store->clearedBelow());
  EXPECT_FALSE(store->clearTotals());
  EXPECT_EQ(store->changeMark(), std::vector<std::int64_t>(6, 0));
  store->stage(70, 80, {test::row(75)}, State::accepted);
  // Staging moves the last three values, ending with the window's lo; sealing sets them back to
  // zero and moves the first two. Either step therefore changes the mark.
  EXPECT_EQ(store->changeMark(), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 70}));
  store->seal(0);
  EXPECT_EQ(store->changeMark(), (std::vector<std::int64_t>{1, 1, 0, 0, 0, 0}));
  // The window 70 to 80 has eleven numbers and one row, which leaves ten holes.
  EXPECT_EQ(store->holeCount(), 10);
}

}  // namespace
}  // namespace plimsa
