/*
 * Drives a store through staging windows of rows, sealing them into blocks, saving set totals and
 * dropping or damaging what is stored, then compares what reads back. The numbers used fix the
 * layout: a block spans 65536 numbers and has eight sub-blocks of 8192, so number 73536 lies in
 * block 1, sub-block 0. Staging records rows, coverage and holes for a window; sealing moves the
 * staged rows into a block in a pack file and leaves coverage and holes in place. Several tests
 * compare the stored bytes with ArchiveBlock::encode over the joined rows, so a shortcut taken
 * while sealing has to give identical output.
 */
#include "core/archive/store/ArchiveStore.h"

#include "tests/core/archive/store/StoreKit.h"

#include "core/archive/format/ArchiveSubBlock.h"

#include <limits>

namespace plimsa {
namespace {

using Range = ArchiveStore::Range;
using State = ArchiveStore::WindowState;

class ArchiveWriteTest : public test::StoreTest {
 protected:
  // A hole together with the time it was seen, which store->holes() does not give here.
  struct Hole {
    std::int64_t lo, hi, seenAt;
    friend bool operator==(const Hole&, const Hole&) = default;
  };
  // Takes the ranges from the store and looks up each one's seen_at in the index by its lo, so it
  // relies on no two holes starting at the same number.
  std::vector<Hole> holeRows() {
    std::vector<Hole> out;
    for (const auto& r : store->holes()) {
      out.push_back({r.lo, r.hi, indexInt("SELECT seen_at FROM holes WHERE lo = " + std::to_string(r.lo))});
    }
    return out;
  }
  std::unique_ptr<ArchiveStore> store = open();
};

TEST_F(ArchiveWriteTest, WindowsMustLieInOneSubBlock) {
  // The edge lies at 8192: 8190 / 8192 is 0 and 8193 / 8192 is 1. A negative start and a window
  // whose end comes before its start are refused with the same message.
  EXPECT_EQ(test::archiveErrorOf([&] { store->stage(8190, 8193, {}, State::accepted); }),
            ArchiveError::badRows("window 8190-8193 crosses a sub-block"));
  EXPECT_EQ(test::archiveErrorOf([&] { store->stage(-1, 5, {}, State::accepted); }),
            ArchiveError::badRows("window -1-5 crosses a sub-block"));
  EXPECT_EQ(test::archiveErrorOf([&] { store->stage(9, 5, {}, State::accepted); }),
            ArchiveError::badRows("window 9-5 crosses a sub-block"));
  EXPECT_EQ(test::archiveErrorOf([&] { store->stage(1, 10, {test::row(11)}, State::accepted); }),
            ArchiveError::badRows("number 11 outside window 1-10"));
  // The widest window that is accepted: 8192 and 16383 both divide to sub-block 1.
  EXPECT_NO_THROW(store->stage(8192, 16383, {}, State::accepted));
}

TEST_F(ArchiveWriteTest, StagingKeepsTheLastRowOfANumberAndTheHolesBetween) {
  auto later = test::row(5);
  later.subject = "later";
  // Two of the three rows carry number 5, and the one later in the list wins. The rows left at 5
  // and 7 split 1-10 into the holes 1-4, 6-6 and 8-10.
  store->stage(1, 10, {test::row(5), later, test::row(7)}, State::short_);
  const auto rows = store->stagedRows(0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].subject, "later");
  EXPECT_EQ(holeRows(), (std::vector<Hole>{{1, 4, now}, {6, 6, now}, {8, 10, now}}));
  // The window ends at 10, spans 10 numbers and counts 2 rows, since the repeated number counts
  // once; the final 1 is the number of times it was staged.
  EXPECT_EQ(store->coverage(1), (ArchiveStore::Coverage{10, 10, 2, State::short_, 1}));
  EXPECT_EQ(store->stagedRowCount(), 2);
}

// A server may number posts up to the largest number; the holes end there instead of
// wrapping round to one that spans every number.
TEST_F(ArchiveWriteTest, ARowAtTheLargestNumberEndsTheHoles) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  // Both rows end a hole, and none may follow the second: the number after it does not fit in
  // std::int64_t.
  store->stage(kLargest - 9, kLargest, {test::row(kLargest - 5), test::row(kLargest)}, State::accepted);
  EXPECT_EQ(holeRows(), (std::vector<Hole>{{kLargest - 9, kLargest - 6, now}, {kLargest - 4, kLargest - 1, now}}));
}

TEST_F(ArchiveWriteTest, AnEmptyWindowIsOneHole) {
  // A window without rows still gets its staging record, with a row count of 0, so it counts as
  // asked for and is told apart from one that was not staged.
  store->stage(100, 199, {}, State::emptyVerified);
  EXPECT_EQ(indexInt("SELECT rows FROM staging WHERE lo = 100"), 0);
  EXPECT_EQ(store->coverage(100)->received, 0);
  EXPECT_EQ(store->holes(), (std::vector<Range>{{100, 199}}));
}

TEST_F(ArchiveWriteTest, StagingAWindowAgainReplacesItsRowsAndHoles) {
  store->stage(100, 199, {}, State::accepted);
  store->stage(200, 299, {}, State::accepted);  // a neighbour whose hole must keep its time
  // The clock moves on so that seen_at tells holes written by the second staging from those kept
  // from the first.
  now += 1000;
  // The new window is shorter than the one it replaces. The old hole 100-199 is cut back to
  // 151-199 and keeps its old time, while 100-119 and 121-150, around the row at 120, take the new
  // one.
  store->stage(100, 150, {test::row(120)}, State::accepted);
  EXPECT_EQ(indexInt("SELECT count(*) FROM staging"), 2);
  // Coverage is found by the window's start, so the second staging updates the same entry: it now
  // ends at 150, spans 51 numbers, has 1 row and was staged twice.
  EXPECT_EQ(store->coverage(100), (ArchiveStore::Coverage{150, 51, 1, State::accepted, 2}));
  EXPECT_EQ(holeRows(), (std::vector<Hole>{{100, 119, now}, {121, 150, now}, {151, 199, now - 1000},
                                           {200, 299, now - 1000}}));
}

TEST_F(ArchiveWriteTest, SealingMergesOldRowsWithStagedOnes) {
  store->stage(1, 100, {test::row(10), test::row(20)}, State::accepted);
  const auto first = store->seal(0);
  EXPECT_TRUE(store->stagedWindows().empty());
  EXPECT_TRUE(store->coverage(1));  // coverage and holes stay
  auto replaced = test::row(20);
  replaced.subject = "again";
  // Number 20 is already sealed and 25 is new, so the second seal holds 10, 20 and 25, with the
  // staged row taking the place of the sealed one at 20.
  store->stage(20, 30, {replaced, test::row(25)}, State::accepted);
  const auto second = store->seal(0);
  EXPECT_GT(second.offset, first.offset);  // the old bytes stay unused in the pack
  const auto rows = store->readRows(second);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].subject, "again");
  EXPECT_EQ(rows[2].number, 25);
  EXPECT_EQ(second.rows, 3);
  // The block is listed once, at its new place; the entry for the first copy is replaced.
  EXPECT_EQ(store->blocks(), std::vector{second});
}

TEST_F(ArchiveWriteTest, SyntheticRowsStageSealAndReadBackIdentical) {
  const auto stream = test::busyStream();
  const auto rows = test::syntheticRows(stream, 65536 + 8000, 3000);
  // The index moves on in the inner loop, which takes at least the row at lo, so each pass makes
  // progress.
  for (std::size_t i = 0; i < rows.size();) {
    const std::int64_t lo = rows[i].number;
    // A window is at most 500 numbers wide and is cut at the end of its sub-block, or stage would
    // refuse it. The first starts at 73536: lo + 499 is 74035, but the sub-block ends at 8 * 8192
    // + 8191 = 73727, so hi is 73727.
    const std::int64_t hi = std::min({lo + 499, (lo / 8192) * 8192 + 8191, rows.back().number});
    std::vector<ArchiveRow> window;
    while (i < rows.size() && rows[i].number <= hi) window.push_back(rows[i++]);
    store->stage(lo, hi, window, State::accepted);
  }
  EXPECT_EQ(store->stagedBlocks(), std::vector<std::int64_t>{1});
  const auto info = store->seal(1);
  EXPECT_EQ(store->readRows(info), rows);
  // Reading the eight sub-blocks one after another through a single header has to give the same
  // rows in the same order as reading the block whole.
  std::vector<ArchiveRow> bySubBlock;
  const auto header = store->readHeader(info);
  for (int i = 0; i < ArchiveBlock::subBlocks; ++i) {
    const auto rowsOf = store->readSubBlock(info, i, header).rows();
    bySubBlock.insert(bySubBlock.end(), rowsOf.begin(), rowsOf.end());
  }
  EXPECT_EQ(bySubBlock, rows);
  // Windows that adjoin come back as one range, also across the sub-block edge where they were
  // cut.
  EXPECT_EQ(store->covered(true), (std::vector<Range>{{65536 + 8000, 65536 + 10999}}));
}

// Rows handed over by sub-block make the block, list counts and marks that the same rows
// joined make: a sub-block given in pieces that overlap keeps the later row of a number,
// old rows of the block are kept unless a new row replaces them, and a set sealed complete
// is marked on its lead wherever in the block that lies.
TEST_F(ArchiveWriteTest, SealingBySubBlockStoresWhatSealingTheJoinedRowsStores) {
  const std::int64_t first = 2 * 65536;
  // The two old rows have different fates: the one in sub-block 0 is kept beside new rows, the one
  // in sub-block 3 is replaced.
  store->seal(2, {}, std::vector{test::row(first + 5), test::row(first + 3 * 8192 + 1)});
  ArchiveStore::SubBlockRows given;
  given[0] = {test::row(first + 7), test::row(first + 9)};
  auto again = test::row(first + 7);
  again.subject = "again";
  given[0].push_back(again);  // a window fetched again, after the first
  const auto lead = test::row(first + 5 * 8192 + 4, 100, ArchiveFlags::archive, ArchiveKind::part);
  given[5] = {lead, test::row(first + 5 * 8192 + 5, 100, ArchiveFlags::archive, ArchiveKind::part, 1)};
  auto replaced = test::row(first + 3 * 8192 + 1);
  replaced.subject = "new";
  given[3] = {replaced};
  given[7] = {test::row(first + 65535)};
  ArchiveStore::SetAggregate set;
  set.lead = lead.number;
  set.complete = true;
  int adjusted = 0;
  // The callback sees each row after merging, old rows included. Two old rows and seven given ones
  // make nine; one repeats a number and one replaces an old row, which leaves seven calls.
  const auto info =
      store->sealSubBlocks(2, std::span(&set, 1), given, std::nullopt, [&](ArchiveRow& row) {
        ++adjusted;
        if (row.number == first + 9) row.from = "adjusted";
      });

  std::vector<ArchiveRow> expected = {test::row(first + 5), again, test::row(first + 9), replaced,
                                      lead, given[5][1], test::row(first + 65535)};
  expected[2].from = "adjusted";
  EXPECT_EQ(adjusted, 7);
  EXPECT_EQ(info.rows, 7);
  EXPECT_EQ(store->readRows(info), expected);
  EXPECT_EQ(store->readBytes(info), ArchiveBlock::encode(2, expected, store->codec()));
  auto counts = ArchiveUnitCounts::perSubBlock(2, expected);
  // The row itself is sealed without the complete flag, as the comparison with expected shows. The
  // mark is kept beside the block, so counts taken from the rows alone have to be shifted by hand
  // before they match.
  EXPECT_EQ(store->completeLate(), std::vector<std::int64_t>{lead.number});
  --counts[5].cells[3];  // the lead's count moves to its complete cell
  ++counts[5].cells[7];
  EXPECT_EQ(store->listCounts(info), counts);
  EXPECT_EQ(store->set(lead.number), set);
}

// A sealed sub-block that no new row joins is moved into the block sealed again as it is
// stored, only its flags set anew; one whose message-ids the seal clears is packed anew.
// Either way the block is the one sealing the joined rows makes.
TEST_F(ArchiveWriteTest, ASealedSubBlockNoNewRowJoinsIsMovedAsStored) {
  const std::int64_t first = 2 * 65536;
  std::vector<ArchiveRow> old;
  // Rows alternate between sub-blocks 0 and 1 (offsets 3, 8196, 5, 8198 and so on), so they are
  // not in number order and have to be sorted before they can be compared.
  for (std::int64_t i = 0; i < 40; ++i) old.push_back(test::row(first + (i % 2) * 8192 + 3 + i));
  struct Case {
    const char* name;
    std::int64_t clearedID;  // an old row whose message-id the seal drops, or 0
    std::int64_t packed;     // sub-blocks packed from rows
  };
  // The new rows go to sub-block 4, which is packed in both cases. Clearing the message-id at
  // first + 3 adds sub-block 0, giving 2, while sub-block 1 is still moved as stored.
  for (const Case& c : {Case{"flags", 0, 1}, Case{"message-id", first + 3, 2}}) {
    SCOPED_TRACE(c.name);
    auto fresh = openAt(folder / c.name);
    fresh->seal(2, {}, old);
    ArchiveStore::SubBlockRows given;
    given[4] = {test::row(first + 4 * 8192 + 1), test::row(first + 4 * 8192 + 2)};
    const auto adjust = [&](ArchiveRow& row) {
      // This reaches old rows too, so a sub-block that is moved still has to come out with its
      // flags changed.
      if (row.number % 3 == 0) row.flags.insert(ArchiveFlags::complete);
      if (row.number == c.clearedID) row.messageID.clear();
    };
    std::vector<ArchiveRow> expected = ArchiveRow::sortedByNumber(old);
    expected.insert(expected.end(), given[4].begin(), given[4].end());
    for (auto& row : expected) adjust(row);
    // The first seal packed sub-blocks as well, so only the difference from here on counts.
    const std::int64_t packedBefore = fresh->subBlocksPacked();
    const auto info = fresh->sealSubBlocks(2, {}, given, std::nullopt, adjust);
    EXPECT_EQ(fresh->subBlocksPacked() - packedBefore, c.packed);
    EXPECT_EQ(fresh->readRows(info), expected);
    EXPECT_EQ(fresh->readBytes(info), ArchiveBlock::encode(2, expected, fresh->codec()));
    EXPECT_EQ(fresh->listCounts(info), ArchiveUnitCounts::perSubBlock(2, expected));
  }
}

// The word filters staging hands back seal into the very bytes a seal that builds them
// makes: adjusted flags and cleared message-ids change no word, and a sub-block that also
// holds sealed rows does not use the filter of its staged rows alone.
TEST_F(ArchiveWriteTest, SealingWithStagingsWordFiltersStoresTheSameBytes) {
  const std::int64_t first = 2 * 65536;
  // Its subject has words that the staged rows of sub-block 3 lack. A filter built from those
  // staged rows alone would miss them, and the byte comparison at the end would fail.
  auto old = test::row(first + 3 * 8192 + 1);
  old.subject = "older words only here";
  store->seal(2, {}, std::vector{old});
  ArchiveStore::SubBlockRows given;
  ArchiveStore::SubBlockFilters filters;
  for (const std::size_t k : {std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
    std::vector<ArchiveRow> window;
    for (std::int64_t i = 0; i < 50; ++i) {
      auto row = test::row(first + static_cast<std::int64_t>(k) * 8192 + 10 + 3 * i);
      row.subject = "Set " + std::to_string(k) + " - \"file" + std::to_string(i % 7) + ".rar\" yEnc";
      window.push_back(std::move(row));
    }
    const std::int64_t lo = first + static_cast<std::int64_t>(k) * 8192;
    TokenFilter filter;
    // Staging returns the rows it kept and fills in the filter that belongs to exactly those rows,
    // so the two have to be handed to the seal under the same sub-block index.
    given[k] = store->stage(lo, lo + 8191, window, State::accepted, &filter);
    EXPECT_EQ(filter, ArchiveSubBlock::tokenFilter(given[k]));
    filters[k] = std::move(filter);
  }
  const auto adjust = [&](ArchiveRow& row) {
    if (row.number % 2 == 0) row.flags.insert(ArchiveFlags::complete);
    if (row.number % 3 == 0) row.messageID.clear();
  };
  std::vector<ArchiveRow> expected;
  for (std::size_t k = 0; k < given.size(); ++k) {
    // The old row sits at offset 1 of sub-block 3 and the staged ones start at offset 10, so it
    // goes in front of them.
    if (k == 3) expected.push_back(old);
    for (const auto& row : given[k]) expected.push_back(row);
  }
  for (auto& row : expected) adjust(row);
  const auto info = store->sealSubBlocks(2, {}, given, std::nullopt, adjust, filters);
  EXPECT_EQ(store->readBytes(info), ArchiveBlock::encode(2, expected, store->codec()));
  EXPECT_EQ(store->readRows(info), expected);
}

TEST_F(ArchiveWriteTest, SealingBySubBlockRefusesRowsOutsideTheirSubBlock) {
  ArchiveStore::SubBlockRows given;
  // Number 3 belongs to sub-block 0 but is given under index 1.
  given[1] = {test::row(3)};
  EXPECT_EQ(test::archiveErrorOf([&] { store->sealSubBlocks(0, {}, given); }),
            ArchiveError::badRows("number 3 out of order or repeated"));
  given[1] = {test::row(8192 + 1)};
  // 8194 follows 8193 in ascending order, yet 8194 / 8192 is 1, so it is refused under index 2:
  // order alone is not enough.
  given[2] = {test::row(8192 + 2)};
  EXPECT_EQ(test::archiveErrorOf([&] { store->sealSubBlocks(0, {}, given); }),
            ArchiveError::badRows("number 8194 out of order or repeated"));
  // A refused seal leaves no block behind.
  EXPECT_TRUE(store->blocks().empty());
}

TEST_F(ArchiveWriteTest, LateCompletenessMarksTheLeadOnceAndMovesItsCount) {
  const auto lead = test::row(65536 + 10, 100, ArchiveFlags::archive, ArchiveKind::part);
  store->seal(1, {}, std::vector{lead, test::row(65536 + 11, 100, ArchiveFlags::archive, ArchiveKind::part, 1)});
  auto counts = store->listCounts(*store->block(1));
  EXPECT_EQ(counts[0].cells[3], 1u);
  ArchiveStore::SetAggregate set;
  set.lead = lead.number;
  set.complete = false;
  // Totals that are not complete are stored without marking the lead; the mark comes with the
  // later save that turns the set complete.
  store->saveSets(std::span(&set, 1));
  EXPECT_TRUE(store->completeLate().empty());
  set.complete = true;
  store->saveSets(std::span(&set, 1));
  EXPECT_EQ(store->completeLate(), std::vector<std::int64_t>{lead.number});
  counts = store->listCounts(*store->block(1));
  EXPECT_EQ(counts[0].cells[3], 0u);
  EXPECT_EQ(counts[0].cells[7], 1u);
  // Moving the count again here would leave 2 in cell 7, so a save has to compare with the stored
  // total before it touches the counts.
  store->saveSets(std::span(&set, 1));  // no longer newly complete
  counts = store->listCounts(*store->block(1));
  EXPECT_EQ(counts[0].cells[7], 1u);
  EXPECT_EQ(store->set(lead.number), set);
  // A reseal folds the mark into the row itself, so it outlives the cleared marks.
  store->seal(1, {}, std::vector<ArchiveRow>{});
  EXPECT_TRUE(store->completeLate().empty());
  EXPECT_TRUE(store->readRows(*store->block(1))[0].flags.contains(ArchiveFlags::complete));
  EXPECT_EQ(store->listCounts(*store->block(1))[0].cells[7], 1u);
}

TEST_F(ArchiveWriteTest, ACompleteSetOfAnUnsealedBlockGetsTotalsButNoMark) {
  ArchiveStore::SetAggregate set;
  set.lead = 3 * 65536 + 1;
  set.complete = true;
  // Block 3 was not sealed, so there is no stored lead to mark or count to move; the totals are
  // kept all the same.
  store->saveSets(std::span(&set, 1));
  EXPECT_EQ(store->setsOfBlock(3), std::vector{set});
  EXPECT_TRUE(store->completeLate().empty());
}

TEST_F(ArchiveWriteTest, DroppingStagedWindowsAndBlocks) {
  store->dropStaged(500);  // nothing there
  EXPECT_EQ(store->takeDropped(), (ArchiveStore::Dropped{0, 0}));
  store->stage(500, 599, {test::row(510), test::row(520)}, State::accepted);
  store->dropStaged(500);
  EXPECT_FALSE(store->coverage(500));
  EXPECT_TRUE(store->holes().empty());
  // The window 500-599 gives 2 rows and 100 numbers. Taking the tally also resets it, so the next
  // call reads zero.
  EXPECT_EQ(store->takeDropped(), (ArchiveStore::Dropped{2, 100}));
  EXPECT_EQ(store->takeDropped(), (ArchiveStore::Dropped{0, 0}));
}

TEST_F(ArchiveWriteTest, ADamagedBlockGivesBackTheNumbersNoStagedWindowCovers) {
  const std::int64_t first = 3 * 65536;
  store->seal(3, {}, std::vector{test::row(first + 5000)});
  store->stage(first, first + 99, {test::row(first + 1)}, State::accepted);
  store->stage(200000, 200099, {}, State::accepted);
  // Block 3 runs from 196608 to 262143. Leaving out the staged windows 196608-196707 and
  // 200000-200099 gives the two spans. The sealed row at 201608 lies in the second, so its number
  // can be fetched again, while the window without rows still counts as covered.
  const auto spans = store->dropDamagedBlock(3);
  EXPECT_EQ(spans, (std::vector<Range>{{first + 100, 199999}, {200100, 4 * 65536 - 1}}));
  EXPECT_FALSE(store->block(3));
  EXPECT_EQ(store->stagedWindows(3).size(), 2u);  // staged windows keep their coverage
}

TEST_F(ArchiveWriteTest, DamageNamesTheWindowsAndTheSealedCopyThatDoNotRead) {
  store->seal(0, {}, std::vector{test::row(1)});
  store->stage(100, 199, {test::row(150)}, State::accepted);
  store->stage(8192, 8299, {test::row(8200)}, State::accepted);
  EXPECT_EQ(store->damage(0), (ArchiveStore::Damage{{}, false}));
  // This breaks the checksum of one window and leaves the other readable, so the damage must name
  // 8192 and not 100.
  indexRun("UPDATE staging SET crc = crc + 1 WHERE lo = 8192");
  Bytes pack = fileBytes("pack-0001.plp");
  pack[30] ^= 0xFF;
  writeBytes("pack-0001.plp", pack);
  EXPECT_EQ(store->damage(0), (ArchiveStore::Damage{{8192}, true}));
  // Sealing merges the staged rows with the sealed ones, so it has to read the old copy first and
  // stops when that fails instead of writing a block without its rows.
  EXPECT_EQ(test::archiveErrorOf([&] { store->seal(0); }), ArchiveError::damaged("block 0: checksum"));
}

TEST_F(ArchiveWriteTest, CrosspostNamesKeepTheirFirstId) {
  const std::vector<std::pair<std::uint32_t, std::string>> first = {{1, "alt.a"}, {2, "alt.b"}};
  // Id 1 is taken, so "alt.c" is left out; "alt.a" already has id 1, so id 3 is left out; only the
  // pair with both a new id and a new name is added.
  const std::vector<std::pair<std::uint32_t, std::string>> second = {{1, "alt.c"}, {3, "alt.a"}, {4, "alt.d"}};
  store->saveGroupNames(first);
  store->saveGroupNames(second);
  EXPECT_EQ(store->groupNames(), (std::map<std::string, std::uint32_t>{{"alt.a", 1}, {"alt.b", 2}, {"alt.d", 4}}));
}

TEST_F(ArchiveWriteTest, AFlippedPackByteIsFoundByTheChecksum) {
  const auto info = store->seal(0, {}, test::syntheticRows(test::busyStream(), 1, 2000));
  const Bytes clean = fileBytes("pack-0001.plp");
  // Samples about 40 places spread over the block. The step is an integer division, so the block
  // has to be at least 40 bytes long or the loop would not advance.
  for (std::int64_t at = info.offset; at < info.offset + info.length; at += info.length / 40) {
    // Each round starts from the undamaged bytes, so exactly one bit of the pack is wrong at a
    // time.
    Bytes copy = clean;
    copy[static_cast<std::size_t>(at)] ^= 0x20;
    writeBytes("pack-0001.plp", copy);
    EXPECT_EQ(test::archiveErrorOf([&] { store->readRows(info); }), ArchiveError::damaged("block 0: checksum")) << at;
    // Reading one sub-block checks its own checksums instead: damage too, never rows.
    const auto e = test::archiveErrorOf([&] {
      // The rows are numbered from 1 to 2000 and so lie in sub-block 0, the one read here. The
      // flip may show up in the header or in the sub-block, so both reads are inside the check and
      // only the kind of error is compared.
      const auto header = store->readHeader(info);
      store->readSubBlock(info, 0, header);
    });
    EXPECT_EQ(e.kind(), ArchiveError::Kind::damaged) << at << " " << e.what();
  }
}

}  // namespace
}  // namespace plimsa
