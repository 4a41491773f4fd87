// The set totals of a block as saves change them window by window: what is read back is
// what the saves gave (the last total of every set), a save costs the totals it brings and
// not those the block holds, and an index written before pieces were kept reads the same.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "core/archive/format/ArchiveRunState.h"
#include "core/archive/store/ArchiveStore.h"
#include "tests/core/archive/store/StoreKit.h"

namespace plimsa {
namespace {

using Set = ArchiveStore::SetAggregate;

Set totals(std::int64_t lead, std::int64_t seen, bool complete = false) {
  Set a;
  a.lead = lead;
  a.partsSeen = seen;
  a.partsTotal = 20;
  a.files = 1 + seen % 7;
  a.bytes = 1000 * seen + lead % 1000;
  a.complete = complete;
  a.dateLo = 1'700'000'000 + lead % 5000;
  a.dateHi = a.dateLo + seen;
  a.firstNumber = lead;
  a.lastNumber = lead + seen;
  a.filesComplete = seen % 3;
  a.key = static_cast<std::uint64_t>(lead) * 31 + static_cast<std::uint64_t>(seen);
  return a;
}

class ArchiveSetsTest : public test::StoreTest {
 protected:
  std::unique_ptr<ArchiveStore> store = open();
  std::map<std::int64_t, Set> reference;  // by lead, every block

  void save(const std::vector<Set>& sets) {
    store->saveSets(sets);
    for (const Set& a : sets) reference[a.lead] = a;
  }
  std::vector<Set> expected(std::int64_t block) const {
    std::vector<Set> out;
    for (const auto& [lead, a] : reference) {
      if (ArchiveBlock::id(lead) == block) out.push_back(a);
    }
    return out;
  }
  // `count` sets of block b from its first number on, every `step` numbers.
  static std::vector<Set> spread(std::int64_t block, std::int64_t count, std::int64_t step, std::int64_t seen) {
    std::vector<Set> sets;
    for (std::int64_t i = 0; i < count; ++i) sets.push_back(totals(ArchiveBlock::firstNumber(block) + i * step, seen));
    return sets;
  }
  std::int64_t pieces(std::int64_t block) {
    return indexInt("SELECT count(*) FROM sets_p WHERE block_id = " + std::to_string(block));
  }
};

TEST_F(ArchiveSetsTest, SavingOneSetIntoABusyBlockEncodesThatSetOnly) {
  save(spread(2, 5000, 13, 1));  // more than the pieces' bound: put together at once
  ASSERT_EQ(pieces(2), 0);
  ASSERT_EQ(indexInt("SELECT sets FROM sets_b WHERE block_id = 2"), 5000);
  const std::int64_t encoded = store->setsEncoded();
  const std::int64_t decoded = store->setTotalsDecoded();
  for (std::int64_t i = 0; i < 100; ++i) save({totals(2 * 65536 + 13 * 40, 2 + i)});
  EXPECT_EQ(store->setsEncoded() - encoded, 100);
  EXPECT_EQ(store->setTotalsDecoded() - decoded, 0);
  EXPECT_EQ(pieces(2), 1);
  EXPECT_EQ(store->setsOfBlock(2), expected(2));
}

TEST_F(ArchiveSetsTest, SealingOverABusyBlobEncodesTheNewTotalsOnlyUntilTheyAreAsMany) {
  save(spread(7, 5000, 13, 1));
  ASSERT_EQ(pieces(7), 0);
  // A few new sets and a later total of a stored one, as an Update's seal of the group's top.
  std::vector<Set> sealed;
  for (std::int64_t i = 0; i < 10; ++i) sealed.push_back(totals(7 * 65536 + 13 * 5000 + 7 * i, 3, i % 2 == 0));
  sealed.push_back(totals(7 * 65536 + 13 * 40, 9, true));
  std::int64_t encoded = store->setsEncoded();
  store->seal(7, sealed, std::vector<ArchiveRow>{});
  for (const Set& a : sealed) reference[a.lead] = a;
  EXPECT_EQ(store->setsEncoded() - encoded, 11);
  EXPECT_EQ(pieces(7), 1);
  EXPECT_EQ(store->setsOfBlock(7), expected(7));
  // A seal bringing nothing new puts them together, and so does one bringing as many as the blob.
  store->seal(7, {}, std::vector<ArchiveRow>{});
  EXPECT_EQ(pieces(7), 0);
  EXPECT_EQ(indexInt("SELECT sets FROM sets_b WHERE block_id = 7"), 5010);
  std::vector<Set> many;
  for (std::int64_t i = 0; i < 5010; ++i) many.push_back(totals(7 * 65536 + 13 * i + 1, 4));
  encoded = store->setsEncoded();
  store->seal(7, many, std::vector<ArchiveRow>{});
  for (const Set& a : many) reference[a.lead] = a;
  EXPECT_EQ(store->setsEncoded() - encoded, static_cast<std::int64_t>(expected(7).size()));  // put together
  EXPECT_EQ(pieces(7), 0);
  EXPECT_EQ(store->setsOfBlock(7), expected(7));
  store.reset();
  store = open(true);
  EXPECT_EQ(store->setsOfBlock(7), expected(7));
}

// A seal reads the stored totals of its block without their run states, and puts them
// together (the states with them) when it writes them whole.
TEST_F(ArchiveSetsTest, TotalsASealPutsTogetherKeepTheirRunStates) {
  std::vector<Set> stored = spread(5, 5000, 13, 1);
  Set& withRuns = stored[40];
  auto state = std::make_shared<ArchiveRunState>();
  state->fileTotal = 2;
  state->fileNumbers = {1};
  state->files = {{0x0102030405060708ull, withRuns.lead, 3, {1, 3}, withRuns.lead, withRuns.lastNumber, 1000, 1010}};
  withRuns.runs = state;
  save(stored);
  save({totals(5 * 65536 + 13 * 41, 2)});
  ASSERT_EQ(pieces(5), 1);
  store->seal(5, {}, std::vector<ArchiveRow>{});
  EXPECT_EQ(pieces(5), 0);
  const auto read = store->set(withRuns.lead);
  ASSERT_TRUE(read.has_value());
  ASSERT_NE(read->runs, nullptr);
  EXPECT_EQ(*read->runs, *state);
  EXPECT_EQ(store->setsOfBlock(5).size(), 5000u);
}

TEST_F(ArchiveSetsTest, ManySavesReadBackAsTheLastTotalOfEverySet) {
  // Windows of 1 to 90 sets over an old block with thousands of totals, a sealed block
  // and a new one: new sets and sets saved before, some in both saves of a pair.
  save(spread(1, 3000, 17, 1));
  store->seal(3, {}, std::vector{test::row(3 * 65536 + 1)});
  std::uint64_t x = 12345;
  const auto next = [&](std::uint64_t bound) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::int64_t>((x >> 33) % bound);
  };
  const std::int64_t encoded = store->setsEncoded();
  std::int64_t brought = 0;
  std::int64_t mostPieces = 0;
  bool putTogether = false;
  for (std::int64_t save = 0; save < 400; ++save) {
    std::vector<Set> sets;
    const std::int64_t count = 1 + next(90);
    for (std::int64_t j = 0; j < count; ++j) {
      const std::int64_t block = 1 + next(3);
      sets.push_back(totals(ArchiveBlock::firstNumber(block) + 17 * next(3500), 2 + save, next(5) == 0));
    }
    brought += count;
    const std::int64_t before = pieces(1);
    this->save(sets);
    if (pieces(1) < before) putTogether = true;
    for (const std::int64_t block : {1, 2, 3}) {
      mostPieces = std::max(mostPieces, pieces(block));
      ASSERT_EQ(store->setsOfBlock(block), expected(block)) << "block " << block << " after save " << save;
    }
  }
  EXPECT_TRUE(putTogether);
  // A block keeps a few pieces, and the saves encoded a few times what they brought (the
  // totals of block 1 alone were 3000 per save when each save rewrote them).
  EXPECT_LE(mostPieces, 12);
  EXPECT_LE(store->setsEncoded() - encoded, 8 * brought);
  // A seal puts its block's totals together, pieces and all.
  ASSERT_GT(pieces(3), 0);
  store->seal(3, {}, std::vector<ArchiveRow>{});
  EXPECT_EQ(pieces(3), 0);
  EXPECT_EQ(store->setsOfBlock(3), expected(3));
  // And so does the next open: the same totals, from any store.
  store.reset();
  store = open(true);
  for (const std::int64_t block : {1, 2, 3}) EXPECT_EQ(store->setsOfBlock(block), expected(block));
}

TEST_F(ArchiveSetsTest, TotalsOfASaveRolledBackNeverComeBackThroughThePieceAfterIt) {
  // Each save folds the piece before it: the store knows what it wrote there, but a save that
  // rolled back left the piece as it was, and the piece written next takes the same number.
  std::vector<Set> first = spread(3, 50, 11, 1);
  auto state = std::make_shared<ArchiveRunState>();
  state->fileTotal = 3;
  state->fileNumbers = {1, 2};
  state->files = {{0x1122334455667788ull, first[7].lead, 4, {1, 2, 4}, first[7].lead, first[7].lead + 9, 1000, 1040}};
  first[7].runs = state;
  save(first);
  ASSERT_EQ(pieces(3), 1);
  EXPECT_THROW(store->together([&] {
    store->saveSets(spread(3, 40, 17, 5));
    throw std::runtime_error("the landing failed");
  }),
               std::runtime_error);
  ASSERT_EQ(pieces(3), 1);
  EXPECT_EQ(store->setsOfBlock(3), expected(3));
  save(spread(3, 30, 19, 2));
  save(spread(3, 30, 23, 3));
  EXPECT_EQ(store->setsOfBlock(3), expected(3));
  // Put together whole: the blob holds the same, and so does any store reading it.
  store->seal(3, {}, std::vector<ArchiveRow>{});
  ASSERT_EQ(pieces(3), 0);
  EXPECT_EQ(store->setsOfBlock(3), expected(3));
  save(spread(3, 10, 29, 4));
  EXPECT_EQ(store->setsOfBlock(3), expected(3));
  store.reset();
  store = open(true);
  EXPECT_EQ(store->setsOfBlock(3), expected(3));
  const auto read = store->set(first[7].lead);
  ASSERT_TRUE(read && read->runs);
  EXPECT_EQ(*read->runs, *state);
}

TEST_F(ArchiveSetsTest, PiecesArePutTogetherOnceTheyHoldAsManyTotalsAsTheBlob) {
  save(spread(4, 2000, 11, 1));
  ASSERT_EQ(pieces(4), 0);
  // Saves of 100 sets each, always new ones: put together at the save that brings the
  // pieces' totals to 2000.
  std::vector<std::int64_t> piecesAfter;
  for (std::int64_t i = 0; i < 20; ++i) {
    std::vector<Set> sets;
    for (std::int64_t j = 0; j < 100; ++j) sets.push_back(totals(4 * 65536 + 11 * 2000 + 100 * i + j, 5));
    save(sets);
    piecesAfter.push_back(pieces(4));
  }
  EXPECT_EQ(piecesAfter, (std::vector<std::int64_t>{1, 1, 1, 2, 1, 2, 2, 1, 2, 2, 2, 3, 1, 2, 2, 2, 3, 2, 3, 0}));
  EXPECT_EQ(indexInt("SELECT sets FROM sets_b WHERE block_id = 4"), 4000);
  EXPECT_EQ(store->setsOfBlock(4), expected(4));
}

TEST_F(ArchiveSetsTest, TotalsPutTogetherArePackedWithLZ4AndThoseOfZstandardReadTheSame) {
  const auto codecOf = [&](std::int64_t block) {
    return indexInt("SELECT CASE hex(substr(blob, 1, 1)) WHEN '06' THEN 6 WHEN '07' THEN 7 ELSE 0 END FROM sets_b "
                    "WHERE block_id = " + std::to_string(block));
  };
  const std::int64_t lz4 = ColumnCodecs::rawValue(ColumnCodec::lz4), zstd = ColumnCodecs::rawValue(ColumnCodec::zstd);
  // The totals of block 4 as a build that packed them with Zstandard left them.
  store.reset();
  {
    ArchiveStore::Options earlier = options();
    earlier.setsCodec = ColumnCodec::zstd;
    ArchiveStore before(folder, test::kLibrary, test::kGroup, false, earlier);
    before.saveSets(spread(4, 2000, 11, 1));
  }
  for (const Set& a : spread(4, 2000, 11, 1)) reference[a.lead] = a;
  ASSERT_EQ(codecOf(4), zstd);
  store = open();
  EXPECT_EQ(store->setsOfBlock(4), expected(4));
  // New totals go beside the old blob as pieces until the block's are put together again.
  for (std::int64_t i = 0; i < 20; ++i) {
    std::vector<Set> sets;
    for (std::int64_t j = 0; j < 100; ++j) sets.push_back(totals(4 * 65536 + 11 * 2000 + 100 * i + j, 5));
    save(sets);
    EXPECT_EQ(store->setsOfBlock(4), expected(4)) << i;
  }
  EXPECT_EQ(pieces(4), 0);
  EXPECT_EQ(codecOf(4), lz4);
}

TEST_F(ArchiveSetsTest, TheMarkOfABlockMovesWithEverySaveAndIsItsBlobsChecksumWithoutPieces) {
  save(spread(5, 1500, 9, 1));
  const auto blobCRC = [&] {
    return static_cast<std::uint32_t>(indexInt("SELECT crc FROM sets_b WHERE block_id = 5"));
  };
  EXPECT_EQ(store->setsMarks(), (std::map<std::int64_t, std::uint32_t>{{5, blobCRC()}}));
  std::set<std::uint32_t> marks{blobCRC()};
  for (std::int64_t i = 0; i < 40; ++i) {
    save({totals(5 * 65536 + 9 * i, 2 + i), totals(5 * 65536 + 9 * (i + 700), 2 + i)});
    const auto now = store->setsMarks();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(marks.insert(now.at(5)).second) << "save " << i << " left the mark where it was before";
  }
  store->seal(5, {}, std::vector<ArchiveRow>{});
  EXPECT_EQ(store->setsMarks(), (std::map<std::int64_t, std::uint32_t>{{5, blobCRC()}}));
}

TEST_F(ArchiveSetsTest, APieceThatDoesNotReadIsReportedUntilItIsReplaced) {
  save(spread(6, 1200, 5, 1));
  save({totals(6 * 65536 + 3, 9)});
  ASSERT_EQ(pieces(6), 1);
  indexRun("UPDATE sets_p SET crc = crc + 1");
  EXPECT_EQ(test::archiveErrorOf([&] { store->setsOfBlock(6); }),
            ArchiveError::damaged("set totals of block 6: checksum"));
  // The next save folds the piece into its own and leaves out what did not read.
  save({totals(6 * 65536 + 4, 9)});
  reference.erase(6 * 65536 + 3);
  EXPECT_EQ(pieces(6), 1);
  EXPECT_EQ(store->setsOfBlock(6), expected(6));
}

TEST_F(ArchiveSetsTest, ADamagedBlobIsReportedUntilTheBlocksTotalsArePutTogether) {
  save(spread(6, 1200, 5, 1));
  indexRun("UPDATE sets_b SET crc = crc + 1");
  // A piece saved beside it does not read the blob, so the damage stays in sight...
  save({totals(6 * 65536 + 4, 9)});
  EXPECT_EQ(test::archiveErrorOf([&] { store->setsOfBlock(6); }),
            ArchiveError::damaged("set totals of block 6: checksum"));
  // ... until the block's totals are put together whole: what did not read is left out.
  const Set sealed = totals(6 * 65536 + 5, 10, true);
  store->seal(6, std::span(&sealed, 1), std::vector<ArchiveRow>{});
  EXPECT_EQ(store->setsOfBlock(6), (std::vector{totals(6 * 65536 + 4, 9), sealed}));
  EXPECT_EQ(pieces(6), 0);
}

TEST_F(ArchiveSetsTest, AnIndexWhoseTotalsKeepNoReachGainsItAsTheyAreSavedAgain) {
  // What a writer before the reach was kept left: the tables without the column.
  save(spread(7, 300, 3, 1));
  save({totals(7 * 65536 + 1, 9)});
  store.reset();
  indexRun(
      "CREATE TABLE b2(block_id INTEGER PRIMARY KEY, sets INTEGER NOT NULL, crc INTEGER NOT NULL, blob BLOB NOT NULL);"
      "INSERT INTO b2 SELECT block_id, sets, crc, blob FROM sets_b; DROP TABLE sets_b; ALTER TABLE b2 RENAME TO sets_b;"
      "CREATE TABLE p2(piece INTEGER PRIMARY KEY, block_id INTEGER NOT NULL, sets INTEGER NOT NULL, crc INTEGER NOT NULL, "
      "blob BLOB NOT NULL); INSERT INTO p2 SELECT piece, block_id, sets, crc, blob FROM sets_p; DROP TABLE sets_p; "
      "ALTER TABLE p2 RENAME TO sets_p; CREATE INDEX sets_p_block ON sets_p(block_id, piece);");
  ASSERT_GE(pieces(7), 1);

  store = open();
  EXPECT_EQ(store->setsOfBlock(7), expected(7));
  EXPECT_EQ(store->setsReach(7), std::nullopt) << "totals without a reach are read to know";
  EXPECT_EQ(store->setsReach(8), -1) << "a block without totals";
  // A piece saved now keeps its reach; the blob of before still has none.
  save({totals(7 * 65536 + 4, 2)});
  EXPECT_EQ(store->setsReach(7), std::nullopt);
  // Put together again, the block's totals keep the highest last number of its sets.
  save(spread(7, ArchiveStore::setPiecesBound, 3, 5));
  ASSERT_EQ(pieces(7), 0);
  EXPECT_EQ(store->setsReach(7), 7 * 65536 + (ArchiveStore::setPiecesBound - 1) * 3 + 5);
  EXPECT_EQ(store->setsOfBlock(7), expected(7));
}

TEST_F(ArchiveSetsTest, AnIndexOfTheFormerFormatOpensAndReadsTheSame) {
  // What a writer of the former format left: blobs only, no pieces' table, format 1.
  save(spread(7, 1500, 3, 1));
  save(spread(8, 1100, 3, 2));
  const Set sealed = totals(9 * 65536 + 2, 4, true);
  store->seal(9, std::span(&sealed, 1), std::vector{test::row(9 * 65536 + 2)});
  reference[sealed.lead] = sealed;
  store.reset();
  indexRun("DROP TABLE sets_p; PRAGMA user_version=1;");
  ASSERT_EQ(indexInt("SELECT count(*) FROM sqlite_master WHERE name IN ('sets_p','sets_p_block')"), 0);
  const std::map<std::int64_t, std::uint32_t> formerMarks = [&] {
    std::map<std::int64_t, std::uint32_t> marks;
    for (const std::int64_t block : {7, 8, 9}) {
      marks[block] = static_cast<std::uint32_t>(
          indexInt("SELECT crc FROM sets_b WHERE block_id = " + std::to_string(block)));
    }
    return marks;
  }();

  // A reader opens it as a writer does: the same totals and marks, the table added.
  for (const bool readOnly : {true, false}) {
    store = open(readOnly);
    for (const std::int64_t block : {7, 8, 9}) EXPECT_EQ(store->setsOfBlock(block), expected(block)) << block;
    EXPECT_EQ(store->setsMarks(), formerMarks);
    EXPECT_EQ(indexInt("PRAGMA user_version"), 3);
    EXPECT_EQ(indexInt("SELECT count(*) FROM sqlite_master WHERE name IN ('sets_p','sets_p_block')"), 2);
    store.reset();
  }
  // And saves go on in pieces over the former blobs.
  store = open();
  save({totals(7 * 65536 + 3, 8), totals(7 * 65536 + 5, 8)});
  EXPECT_EQ(pieces(7), 1);
  EXPECT_EQ(store->setsOfBlock(7), expected(7));
}

}  // namespace
}  // namespace plimsa
