/*
 * Exercises how an archive store sheds old data: clearing whole blocks from the oldest end,
 * dropping message IDs inside blocks that stay, and marking blocks expired. Each test seals small
 * blocks of 65536 article numbers into a fresh store, calls one of these operations with a cutoff,
 * then checks the returned counts against what the store and its index still hold. Repeated calls
 * show that work already done is not counted again.
 */
#include "core/archive/store/ArchiveStore.h"

#include "tests/core/archive/store/StoreKit.h"

namespace plimsa {
namespace {

using State = ArchiveStore::WindowState;

class ArchiveClearingTest : public test::StoreTest {
 protected:
  std::unique_ptr<ArchiveStore> store = open();
  // Block `id` with one row dated `date`, its window covered.
  void sealDated(std::int64_t id, std::int64_t date) {
    // The window covers 100 numbers but holds a single row, so clearing such a block reports 100
    // covered numbers and one row.
    const std::int64_t lo = id * 65536;
    store->stage(lo, lo + 99, {test::row(lo + 1, date)}, State::accepted);
    store->seal(id);
  }
};

TEST_F(ArchiveClearingTest, ClearingStopsAtTheFirstBlockThatIsNotOld) {
  // The cutoff is exclusive: a row dated exactly 5000 is not older than 5000. Block 1 is old
  // enough, but clearing goes upwards from the lowest block and never gets to it.
  sealDated(0, 5000);
  sealDated(1, 100);
  EXPECT_FALSE(store->clearOlder(5000));
  EXPECT_EQ(store->blocks().size(), 2u);
  EXPECT_FALSE(store->clearTotals());
}

TEST_F(ArchiveClearingTest, ABlockWithoutDatesStopsTheWalk) {
  store->seal(0, {}, std::vector{test::row(1, 0, ArchiveFlags::unknownDate)});
  sealDated(1, 100);
  EXPECT_FALSE(store->clearOlder(1000));
}

TEST_F(ArchiveClearingTest, StagedWindowsProtectTheirBlockAndLaterOnes) {
  for (std::int64_t id = 0; id < 4; ++id) sealDated(id, 100 + id);
  // Block 3 is dated 103, well under the cutoff, so only this staged window, empty as it is, keeps
  // it from being cleared.
  store->stage(3 * 65536 + 100, 3 * 65536 + 199, {}, State::accepted);
  const auto cleared = store->clearOlder(1000);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->blocks, 3);
  EXPECT_EQ(cleared->below, 3 * 65536);
  EXPECT_EQ(store->blocks().size(), 1u);
}

TEST_F(ArchiveClearingTest, TotalsOfTwoClearsAddUp) {
  // Dates are 100, 200 and 300, so cutoff 250 takes blocks 0 and 1 and leaves block 2 to the
  // second clear. In the totals the counts add up, while the mark below which all is cleared moves
  // to the later value.
  for (std::int64_t id = 0; id < 3; ++id) sealDated(id, 100 * (id + 1));
  const auto first = store->clearOlder(250);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (ArchiveStore::Cleared{2 * 65536, 2, 2, 200, 0, 2, 0, 0, 0, 0}));
  const auto second = store->clearOlder(1000);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (ArchiveStore::Cleared{3 * 65536, 1, 1, 100, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(store->clearTotals(), (ArchiveStore::Cleared{3 * 65536, 3, 3, 300, 0, 3, 0, 0, 0, 0}));
  EXPECT_EQ(store->clearedBelow(), 3 * 65536);
  EXPECT_TRUE(store->covered(false).empty());
}

TEST_F(ArchiveClearingTest, ClearedRowsAreCountedByKind) {
  const ArchiveKind kinds[] = {ArchiveKind::part, ArchiveKind::part, ArchiveKind::file, ArchiveKind::text,
                               ArchiveKind::description, ArchiveKind::malformed};
  std::vector<ArchiveRow> rows;
  for (std::size_t i = 0; i < 6; ++i) rows.push_back(test::row(static_cast<std::int64_t>(i + 1), 100, {}, kinds[i]));
  rows.push_back(test::row(7, 100));
  // A kind of 0 is counted together with the malformed row, which makes that count 2.
  rows.back().kind = 0;
  rows[0].flags = ArchiveFlags::unknownDate;
  rows[3].flags = ArchiveFlags::unknownDate;
  store->seal(0, {}, rows);
  // Coverage below the mark goes too, whatever block held its numbers.
  store->stage(65536 * 5, 65536 * 5 + 9, {}, State::accepted);
  // Block 0 was sealed straight from rows and so has no window here; this adds ten covered numbers
  // below the mark at 65536. The ten staged in block 5 lie above it and stay out of the count.
  indexRun("INSERT INTO coverage(lo, hi, asked, received, state) VALUES(40000, 40009, 10, 0, 0)");
  const auto cleared = store->clearOlder(1000);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, (ArchiveStore::Cleared{65536, 1, 7, 10, 2, 1, 1, 1, 2, 2}));
}

TEST_F(ArchiveClearingTest, ABlockThatDoesNotReadStopsTheClearBeforeAnyChange) {
  sealDated(0, 100);
  Bytes pack = fileBytes("pack-0001.plp");
  // One flipped bit is enough to fail the block's checksum.
  pack[100] ^= 1;
  writeBytes("pack-0001.plp", pack);
  EXPECT_EQ(test::archiveErrorOf([&] { store->clearOlder(1000); }), ArchiveError::damaged("block 0: checksum"));
  EXPECT_EQ(store->blocks().size(), 1u);
  EXPECT_FALSE(store->clearTotals());
}

TEST_F(ArchiveClearingTest, OldMessageIDsAreDroppedOnce) {
  store->seal(0, {}, std::vector{test::row(1, 100), test::row(2, 900), test::row(3, 50, ArchiveFlags::unknownDate)});
  store->seal(1, {}, std::vector{test::row(65537, 100), test::row(65538, 5000)});  // newest row too new
  // The result counts rewritten blocks, not rows. Block 0 qualifies because its newest dated row,
  // 900, is under 1000.
  EXPECT_EQ(store->dropMessageIDs(1000), 1);
  const auto rows = store->readRows(*store->block(0));
  EXPECT_EQ(rows[0].messageID, "");
  EXPECT_EQ(rows[1].messageID, "");
  EXPECT_EQ(rows[2].messageID, test::row(3).messageID);  // undated rows keep theirs
  EXPECT_EQ(store->readRows(*store->block(1))[0].messageID, test::row(65537).messageID);
  EXPECT_EQ(indexInt("SELECT before FROM mids_dropped WHERE block_id = 0"), 1000);
  // The recorded cutoff of 1000 already covers an equal or lower one.
  EXPECT_EQ(store->dropMessageIDs(1000), 0);
  EXPECT_EQ(store->dropMessageIDs(500), 0);
}

TEST_F(ArchiveClearingTest, ABlockWithoutOldMessageIDsIsOnlyRecorded) {
  auto noID = test::row(1, 100);
  noID.messageID.clear();
  const auto info = store->seal(0, {}, std::vector{noID});
  EXPECT_EQ(store->dropMessageIDs(1000), 0);
  EXPECT_EQ(store->block(0), info);  // not resealed
  EXPECT_EQ(indexInt("SELECT before FROM mids_dropped WHERE block_id = 0"), 1000);
}

TEST_F(ArchiveClearingTest, AResealKeepsTheExpiredMark) {
  store->seal(0, {}, std::vector{test::row(1, 100)});
  EXPECT_EQ(store->markExpired(65536), 1);
  // Dropping IDs seals the block again, which must not lose the mark set just before.
  EXPECT_EQ(store->dropMessageIDs(1000), 1);
  EXPECT_TRUE(store->block(0)->expired);
}

TEST_F(ArchiveClearingTest, ExpiryMarksWholeBlocksBelowTheNumbersBlock) {
  for (std::int64_t id = 0; id < 4; ++id) store->seal(id, {}, std::vector{test::row(id * 65536 + 1)});
  // The number falls inside block 3, which may still hold live articles above it, so only blocks 0
  // to 2 are marked.
  EXPECT_EQ(store->markExpired(3 * 65536 + 5), 3);
  EXPECT_EQ(store->markExpired(3 * 65536 + 5), 0);
  EXPECT_FALSE(store->block(3)->expired);
  EXPECT_EQ(store->markExpired(-5), 0);
}

}  // namespace
}  // namespace plimsa
