// A later fetch over an archive that already holds many posts: the stored rows next to its
// windows are linked again across several blocks, the later parts join their stored files
// and sets, and the archive then holds what one ingest of every article in order stores,
// while the recall decodes each block's set totals once, however many sets it finds there.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "support/ScratchFolder.h"
#include "testsupport/Synthetic.h"

namespace plimsa {
namespace recalltest {

constexpr const char* kOwnGroup = "alt.binaries.test";
constexpr const char* kLibrary = "0123456789abcdef0123456789abcdef";
constexpr auto kAccepted = ArchiveStore::WindowState::accepted;

// Posts of three files in two parts each. The first file and the first part of the second
// are stored, 800 numbers apart from one post to the next over five blocks (from 140,000);
// the rest of every post comes later, above the stored top (from 400,000).
constexpr int kPosts = 325;
constexpr std::int64_t kStoredFirst = 140'000;
constexpr std::int64_t kStoredStep = 800;
constexpr std::int64_t kLaterFirst = 400'000;
constexpr std::int64_t kLaterLast = 409'999;

std::string line(std::int64_t number, int post, int file, int part) {
  const std::string name = "Walk " + std::to_string(post);
  const std::string subject = name + " [" + std::to_string(file) + "/3] - \"walk" + std::to_string(post) + ".part" +
                              std::to_string(file) + ".rar\" yEnc (" + std::to_string(part) + "/2)";
  // The dates stay close, as the posts of one day do, however far apart their numbers.
  const auto bytes = testsupport::Synthetic::overviewLine(number, asBytes(subject), asBytes("p@example.invalid"),
                                                          1'700'000'000 + number / 10,
                                                          "n" + std::to_string(number) + "@x", 1000 + post, "");
  return std::string(bytes.begin(), bytes.end());
}

LineBatch storedLines() {
  LineBatch batch;
  for (int post = 0; post < kPosts; ++post) {
    const std::int64_t at = kStoredFirst + post * kStoredStep;
    batch.appendLine(asBytes(line(at, post, 1, 1)));
    batch.appendLine(asBytes(line(at + 1, post, 1, 2)));
    batch.appendLine(asBytes(line(at + 2, post, 2, 1)));
  }
  return batch;
}

LineBatch laterLines() {
  LineBatch batch;
  for (int post = 0; post < kPosts; ++post) {
    const std::int64_t at = kLaterFirst + post * 3;
    batch.appendLine(asBytes(line(at, post, 2, 2)));
    batch.appendLine(asBytes(line(at + 1, post, 3, 1)));
    batch.appendLine(asBytes(line(at + 2, post, 3, 2)));
  }
  return batch;
}

// Everything an archive holds of its posts: every row (sealed and staged), every block's
// set totals, and the sets marked complete after their block was sealed.
struct Held {
  std::map<std::int64_t, ArchiveRow> rows;
  std::map<std::int64_t, std::vector<ArchiveStore::SetAggregate>> sets;
  std::vector<std::int64_t> completeLate;
};

Held held(ArchiveStore& store) {
  Held out;
  auto keep = [&](std::vector<ArchiveRow> rows) {
    for (ArchiveRow& row : rows) {
      const std::int64_t number = row.number;
      EXPECT_TRUE(out.rows.emplace(number, std::move(row)).second) << "article " << number << " stored twice";
    }
  };
  for (const auto& info : store.blocks()) keep(store.readRows(info));
  for (const std::int64_t block : store.stagedBlocks()) keep(store.stagedRows(block));
  for (std::int64_t block = 0; block <= ArchiveBlock::id(kLaterLast); ++block) {
    if (auto sets = store.setsOfBlock(block); !sets.empty()) out.sets[block] = std::move(sets);
  }
  out.completeLate = store.completeLate();
  return out;
}

// The later fetch finds the stored sets by the keys their totals keep and links a set's rows
// as its later parts come; over totals that keep no key (an older writer's), it links every
// stored row near its windows first. Both store what one ingest of every article stores.
TEST(ArchiveRecallTest, ALaterFetchOverManyBlocksStoresWhatOneFetchStoresAndDecodesEachBlockOnce) {
  // One ingest of every article, in order.
  test::ScratchFolder wholeFolder;
  ArchiveStore whole(wholeFolder.path(), kLibrary, 1, false);
  {
    ArchiveIngest ingest(whole, kOwnGroup, 1, 1'000'000);
    ingest.ingest(1, kLaterFirst - 1, storedLines(), kAccepted, 0);
    ingest.ingest(kLaterFirst, kLaterLast, laterLines(), kAccepted, 0);
    ingest.flushSets();
  }
  const Held expected = held(whole);
  ASSERT_EQ(expected.rows.size(), static_cast<std::size_t>(6 * kPosts));
  // Every set whole, with its six parts, under the number of its first article.
  std::size_t sets = 0;
  for (const auto& [block, list] : expected.sets) {
    for (const auto& set : list) {
      EXPECT_TRUE(set.complete) << "set " << set.lead;
      EXPECT_NE(set.key, 0u) << "set " << set.lead;
      EXPECT_EQ(ArchiveBlock::id(set.lead), block);
      ++sets;
    }
  }
  EXPECT_EQ(sets, static_cast<std::size_t>(kPosts));

  // Stored with keys and run states, the reached sets are taken up from their states and no
  // stored row is read; with keys alone, or with neither, their rows are read and linked.
  enum class Kept { states, keys, none };
  for (const Kept kept : {Kept::states, Kept::keys, Kept::none}) {
    const bool keys = kept != Kept::none;
    SCOPED_TRACE(kept == Kept::states ? "stored sets with their run states"
                 : keys               ? "stored sets with their keys alone"
                                      : "stored sets without keys");
    // The stored articles first; then, in a later ingest, the rest after a recall.
    test::ScratchFolder laterFolder;
    ArchiveStore later(laterFolder.path(), kLibrary, 1, false);
    {
      ArchiveIngest first(later, kOwnGroup, 1, 1'000'000);
      first.ingest(1, kLaterFirst - 1, storedLines(), kAccepted, 0);
      first.flushSets();
      EXPECT_EQ(first.counts().newSets, kPosts);
    }
    for (std::int64_t block = 0; kept != Kept::states && block <= ArchiveBlock::id(kLaterLast); ++block) {
      auto stored = later.setsOfBlock(block);
      for (auto& set : stored) {
        EXPECT_NE(set.runs, nullptr) << "set " << set.lead;
        set.runs = nullptr;
        if (!keys) set.key = 0;
      }
      later.saveSets(stored);
    }
    const std::int64_t piecesBefore = later.rowPiecesRead();
    ArchiveIngest second(later, kOwnGroup, 1, 1'000'000);
    const std::vector<ArchiveIngest::Range> around = {{kLaterFirst, kLaterLast}};
    const std::int64_t decodedBefore = later.setTotalsDecoded();
    second.recall(around, 0, 1'000'000);
    const std::int64_t recallRead = later.rowPiecesRead() - piecesBefore;
    // The stored leads lie in blocks 2 to 6: each block's totals are decoded once.
    EXPECT_EQ(ArchiveBlock::id(kStoredFirst), 2);
    EXPECT_EQ(ArchiveBlock::id(kStoredFirst + (kPosts - 1) * kStoredStep), 6);
    EXPECT_EQ(later.setTotalsDecoded() - decodedBefore, 5);
    second.ingest(kLaterFirst, kLaterLast, laterLines(), kAccepted, 0);
    second.flushSets();
    // The reached sets' states come from the bytes the recall read: no block's totals are read again.
    EXPECT_EQ(later.setTotalsDecoded() - decodedBefore, 5);
    EXPECT_EQ(second.counts().newSets, 0) << "every later part joined its stored set";
    EXPECT_EQ(second.recalledRows(), 3 * kPosts);
    // Pieces of stored rows read (sealed sub-blocks and staged stretches), by the recall and
    // in all: the 31 every road reads are the ingest's own (the stretches its lines' checks
    // and seals look at); reaching the stored sets reads 63 more from their rows, and the
    // recall without keys 97 before any line.
    const std::pair<std::int64_t, std::int64_t> read = {recallRead, later.rowPiecesRead() - piecesBefore};
    const std::pair<std::int64_t, std::int64_t> expectedRead = kept == Kept::states ? std::pair{0, 31}
                                                               : keys              ? std::pair{0, 94}
                                                                                   : std::pair{97, 128};
    EXPECT_EQ(read, expectedRead);

    const Held got = held(later);
    EXPECT_EQ(got.rows.size(), expected.rows.size());
    int differing = 0;
    for (const auto& [number, row] : expected.rows) {
      const auto found = got.rows.find(number);
      if (found != got.rows.end() && found->second == row) continue;
      if (++differing <= 5) ADD_FAILURE() << "article " << number << " is stored otherwise than by one ingest";
    }
    EXPECT_EQ(differing, 0);
    // The run states saved after a later fetch are those one ingest saves.
    EXPECT_EQ(got.sets, expected.sets);
    EXPECT_EQ(got.completeLate, expected.completeLate);
  }
}

// A block wholly below the recall's ranges is read only for sets of it that reach into them:
// its totals keep the highest last number of their sets, and a block whose sets all end
// before is passed over. Totals of an earlier writer keep no such number and are read.
TEST(ArchiveRecallTest, TheTotalsOfABlockWhoseSetsAllEndBelowTheRecallAreNotRead) {
  // Ten whole posts in block 0; in block 1 a post whose third part lies in block 3, inside
  // the recall's ranges; and in block 4 a post whose last parts come later.
  LineBatch stored, later;
  for (int post = 0; post < 10; ++post) {
    for (int k = 0; k < 6; ++k) stored.appendLine(asBytes(line(1'000 + post * 10 + k, post, 1 + k / 2, 1 + k % 2)));
  }
  stored.appendLine(asBytes(line(100'000, 10, 1, 1)));
  stored.appendLine(asBytes(line(100'001, 10, 1, 2)));
  stored.appendLine(asBytes(line(200'000, 10, 2, 1)));
  for (int k = 0; k < 3; ++k) stored.appendLine(asBytes(line(300'000 + k, 11, 1 + k / 2, 1 + k % 2)));
  for (int k = 3; k < 6; ++k) later.appendLine(asBytes(line(kLaterFirst + k, 11, 1 + k / 2, 1 + k % 2)));

  test::ScratchFolder wholeFolder;
  ArchiveStore whole(wholeFolder.path(), kLibrary, 1, false);
  {
    ArchiveIngest ingest(whole, kOwnGroup, 1, 1'000'000);
    ingest.ingest(1, kLaterFirst - 1, stored, kAccepted, 0);
    ingest.ingest(kLaterFirst, kLaterLast, later, kAccepted, 0);
    ingest.flushSets();
  }
  const Held expected = held(whole);
  EXPECT_EQ(whole.setsReach(0), 1'000 + 9 * 10 + 5);
  EXPECT_EQ(whole.setsReach(1), 200'000);
  EXPECT_EQ(whole.setsReach(2), -1) << "a block without sets";
  EXPECT_EQ(whole.setsReach(4), kLaterFirst + 5);

  for (const bool earlierWriter : {false, true}) {
    SCOPED_TRACE(earlierWriter ? "totals of an earlier writer" : "totals with their reach");
    test::ScratchFolder laterFolder;
    {
      ArchiveStore first(laterFolder.path(), kLibrary, 1, false);
      ArchiveIngest ingest(first, kOwnGroup, 1, 1'000'000);
      ingest.ingest(1, kLaterFirst - 1, stored, kAccepted, 0);
      ingest.flushSets();
    }
    if (earlierWriter) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open_v2((laterFolder.path() + "/index.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, "UPDATE sets_b SET reach = NULL; UPDATE sets_p SET reach = NULL", nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    }
    ArchiveStore store(laterFolder.path(), kLibrary, 1, false);
    EXPECT_EQ(store.setsReach(0), earlierWriter ? std::nullopt : std::optional<std::int64_t>(1'095));
    ArchiveIngest second(store, kOwnGroup, 1, 1'000'000);
    const std::vector<ArchiveIngest::Range> around = {{kLaterFirst, kLaterLast}};
    const std::int64_t decodedBefore = store.setTotalsDecoded();
    second.recall(around, 0, 1'000'000);
    // Blocks 1 and 4, and block 0 where only reading tells.
    EXPECT_EQ(store.setTotalsDecoded() - decodedBefore, earlierWriter ? 3 : 2);
    second.ingest(kLaterFirst, kLaterLast, later, kAccepted, 0);
    second.flushSets();
    EXPECT_EQ(second.counts().newSets, 0) << "the later parts joined their stored set";

    const Held got = held(store);
    EXPECT_TRUE(got.rows == expected.rows) << "the rows differ from those of one ingest";
    EXPECT_EQ(got.sets, expected.sets);
    EXPECT_EQ(got.completeLate, expected.completeLate);
  }
}

// Two stored posts under one set key: the older one's lead lies just below the recall's
// ranges, so it is linked from its rows, and the newer one lies inside them and is taken up
// from its state. Both roads store what linking every stored row in order stores (totals
// with keys alone): the later file joins the newer post's set, and where the posts share a
// file, whose runs then meet, every row is linked.
TEST(ArchiveRecallTest, SetsOfOneKeyLinkedFromRowsAndTakenUpFromStatesStoreWhatLinkingEveryRowStores) {
  constexpr std::int64_t kUpdate = 600'000;
  constexpr std::int64_t kEdge = kUpdate - ArchiveIngest::assemblyNumbers;  // the ranges' lowest number
  const auto post = [](std::int64_t number, const std::string& file, int no, int part, int parts) {
    const std::string subject = "Holiday [" + std::to_string(no) + "/3] - \"" + file + "\" yEnc (" +
                                std::to_string(part) + "/" + std::to_string(parts) + ")";
    const auto bytes = testsupport::Synthetic::overviewLine(number, asBytes(subject), asBytes("p@example.invalid"),
                                                            1'700'000'000, "n" + std::to_string(number) + "@x", 1000, "");
    return std::string(bytes.begin(), bytes.end());
  };
  using Files = std::map<std::int64_t, std::pair<std::int64_t, bool>>;  // lead -> files, complete
  struct Case {
    const char* name;
    std::vector<std::string> stored, later;
    std::optional<Files> files;
  };
  const std::vector<Case> cases = {
      {"whole files of their own",
       {post(kEdge - 50, "a1.jpg", 1, 1, 1), post(kEdge + 50, "a2.jpg", 2, 1, 1), post(500'000, "b1.jpg", 1, 1, 1),
        post(500'001, "b2.jpg", 2, 1, 1)},
       {post(kUpdate, "b3.jpg", 3, 1, 1)},
       Files{{kEdge - 50, {2, false}}, {500'000, {3, true}}}},
      {"a file both posts hold",
       {post(kEdge - 50, "x.rar", 1, 1, 2), post(kEdge + 50, "x.rar", 1, 2, 2), post(500'000, "x.rar", 1, 1, 2)},
       {post(kUpdate, "x.rar", 1, 2, 2)},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineBatch stored, later;
    for (const auto& l : c.stored) stored.appendLine(asBytes(l));
    for (const auto& l : c.later) later.appendLine(asBytes(l));
    std::map<bool, Held> got;
    std::map<bool, std::map<std::int64_t, std::vector<ArchiveStore::SetAggregate>>> sets;
    for (const bool states : {true, false}) {
      SCOPED_TRACE(states ? "stored sets with their run states" : "stored sets with their keys alone");
      test::ScratchFolder folder;
      ArchiveStore store(folder.path(), kLibrary, 1, false);
      {
        ArchiveIngest first(store, kOwnGroup, 1, 1'000'000);
        first.ingest(1, kUpdate - 1, stored, kAccepted, 0);
        first.flushSets();
      }
      if (!states) {
        for (const std::int64_t block : {ArchiveBlock::id(kEdge - 50), ArchiveBlock::id(500'000)}) {
          auto kept = store.setsOfBlock(block);
          for (auto& set : kept) set.runs = nullptr;
          store.saveSets(kept);
        }
      }
      ArchiveIngest second(store, kOwnGroup, 1, 1'000'000);
      second.recall(std::vector<ArchiveIngest::Range>{{kUpdate, kUpdate}}, 0, 1'000'000);
      second.ingest(kUpdate, kUpdate, later, kAccepted, 0);
      second.flushSets();
      got[states] = held(store);
      Files files;
      for (std::int64_t block = 0; block <= ArchiveBlock::id(kUpdate); ++block) {
        auto of = store.setsOfBlock(block);
        for (auto& set : of) {
          files[set.lead] = {set.files, set.complete};
          set.runs = nullptr;
        }
        if (!of.empty()) sets[states][block] = std::move(of);
      }
      if (c.files) EXPECT_EQ(files, *c.files);
    }
    EXPECT_EQ(sets[true], sets[false]);
    EXPECT_TRUE(got[true].rows == got[false].rows);
    EXPECT_EQ(got[true].completeLate, got[false].completeLate);
  }
}

// A line that may repeat a whole file of a stored set (its key, a file number the set holds,
// a date within the set's) is looked for only in the stretches whose rows may carry its date:
// a sealed sub-block whose header's dates leave it out is not read. A real repeat (an
// article stored again under a newer number) is still found, as linking the rows finds it.
TEST(ArchiveRecallTest, TheRepeatCheckOfABusySetReadsOnlyTheSubBlocksItsDateMayLieIn) {
  constexpr std::int64_t kUpdate = 200'000;
  constexpr std::int64_t kFiles = 20;
  const auto post = [](std::int64_t number, std::int64_t file, std::int64_t date, const std::string& id) {
    const std::string subject = "Album [" + std::to_string(file) + "/" + std::to_string(kFiles) + "] - \"photo" +
                                std::to_string(file) + ".jpg\" yEnc (1/1)";
    const auto bytes = testsupport::Synthetic::overviewLine(number, asBytes(subject), asBytes("p@example.invalid"),
                                                            date, id, 1000, "");
    return std::string(bytes.begin(), bytes.end());
  };
  const auto dateOf = [](std::int64_t number) { return 1'700'000'000 + number / 10; };
  // Files 1 ... 19 of one post, each in a sub-block of its own, over three sealed blocks.
  const auto storedAt = [](std::int64_t file) { return 10'000 + (file - 1) * 8'192; };
  LineBatch stored;
  for (std::int64_t file = 1; file < kFiles; ++file) {
    const std::int64_t n = storedAt(file);
    stored.appendLine(asBytes(post(n, file, dateOf(n), "n" + std::to_string(n) + "@x")));
  }
  // The last file; then file 7 again, a new article dated where no stored row is; then file
  // 9's article again under a newer number.
  const std::string last = post(kUpdate, kFiles, dateOf(kUpdate), "last@x");
  const std::string seventh = post(kUpdate + 1, 7, dateOf(storedAt(7) + 4'000), "again7@x");
  const std::int64_t ninth = storedAt(9);
  const std::string renumbered = post(kUpdate + 2, 9, dateOf(ninth), "n" + std::to_string(ninth) + "@x");
  struct Run {
    Held held;
    std::int64_t piecesRead = 0;
  };
  const auto update = [&](const std::vector<std::string>& lines, bool states) {
    test::ScratchFolder folder;
    ArchiveStore store(folder.path(), kLibrary, 1, false);
    {
      ArchiveIngest first(store, kOwnGroup, 1, 1'000'000);
      first.ingest(1, kUpdate - 1, stored, kAccepted, 0);
      first.flushSets();
    }
    EXPECT_EQ(store.blocks().size(), 3u);
    if (!states) {
      auto kept = store.setsOfBlock(ArchiveBlock::id(storedAt(1)));
      for (auto& set : kept) set.runs = nullptr;
      store.saveSets(kept);
    }
    LineBatch later;
    for (const auto& l : lines) later.appendLine(asBytes(l));
    const std::int64_t hi = kUpdate + static_cast<std::int64_t>(lines.size()) - 1;
    Run run;
    const std::int64_t before = store.rowPiecesRead();
    ArchiveIngest second(store, kOwnGroup, 1, 1'000'000);
    second.recall(std::vector<ArchiveIngest::Range>{{kUpdate, hi}}, 0, 1'000'000);
    second.ingest(kUpdate, hi, later, kAccepted, 0);
    second.flushSets();
    run.piecesRead = store.rowPiecesRead() - before;
    run.held = held(store);
    return run;
  };
  const Run alone = update({last}, true);
  const Run withSeventh = update({last, seventh}, true);
  // Its date lies in no stored sub-block's dates: nothing more is read for it.
  EXPECT_EQ(withSeventh.piecesRead, alone.piecesRead);
  const Run withBoth = update({last, seventh, renumbered}, true);
  const Run linked = update({last, seventh, renumbered}, false);
  EXPECT_GT(withBoth.piecesRead, withSeventh.piecesRead);
  EXPECT_TRUE(withBoth.held.rows == linked.held.rows);
  EXPECT_EQ(withBoth.held.sets, linked.held.sets);
  EXPECT_EQ(withBoth.held.completeLate, linked.held.completeLate);
  // The article filed again is the stored row's, not a second file 9.
  EXPECT_EQ(withBoth.held.rows.count(kUpdate + 2), 0u);
}

}  // namespace recalltest
}  // namespace plimsa
