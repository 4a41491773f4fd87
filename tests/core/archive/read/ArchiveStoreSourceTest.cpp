#include "core/archive/read/ArchiveStoreSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/read/ArchiveList.h"
#include "core/archive/read/ArchiveMaterializer.h"
#include "core/archive/read/ArchivePostReader.h"
#include "core/db/Database.h"
#include "core/queue/DownloadStore.h"
#include "support/ScratchFolder.h"
#include "testsupport/SyntheticArchive.h"

namespace plimsa {
namespace {

namespace Synthetic = testsupport::SyntheticArchive;

constexpr std::int64_t kBlock = 65'536;

class ArchiveStoreSourceTest : public ::testing::Test {
 protected:
  test::ScratchFolder scratch;
  std::shared_ptr<ArchiveStore> store = std::make_shared<ArchiveStore>(
      std::filesystem::path(scratch.path()) / "group", "0123456789abcdef0123456789abcdef", 7, false, options());

  static ArchiveStore::Options options() {
    ArchiveStore::Options o;
    o.unixNow = [] { return std::int64_t{1'750'000'000}; };
    return o;
  }
  // Seals synthetic block `id` (wordy rows when asked) with its set totals.
  ArchiveStore::BlockInfo seal(std::int64_t id, bool wordy = false) {
    const auto sets = Synthetic::sets(id);
    return store->seal(id, sets, wordy ? Synthetic::wordyBlock(id) : Synthetic::block(id));
  }
};

TEST_F(ArchiveStoreSourceTest, ASealedBlockListsLikeTheSameRowsInMemory) {
  seal(1);
  auto stored = std::make_shared<ArchiveStoreSource>(store);
  const auto units = stored->units();
  ASSERT_EQ(units.size(), 8u);
  for (const auto& unit : units) {
    EXPECT_EQ(unit.counts, Synthetic::counts(unit.base)) << unit.base;
    EXPECT_TRUE(unit.block);
    EXPECT_FALSE(unit.held);
  }
  auto memory = std::make_shared<testsupport::SyntheticArchiveSource>(8 * 8187, kBlock);
  for (const bool ascending : {false, true}) {
    ArchiveListFilter filter;
    filter.ascending = ascending;
    filter.completeOnly = true;
    ArchiveList fromStore(stored, filter), fromMemory(memory, filter);
    ASSERT_EQ(fromStore.total(), fromMemory.total());
    EXPECT_EQ(fromStore.numbers(0, fromStore.total()), fromMemory.numbers(0, fromMemory.total()));
    const auto rows = fromStore.rows(0, 3);
    const auto expected = fromMemory.rows(0, 3);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(rows[i].row, expected[i].row);
      EXPECT_EQ(rows[i].set, expected[i].set);
    }
  }
}

TEST_F(ArchiveStoreSourceTest, AStagedWindowMergesIntoItsSealedSubBlock) {
  seal(0);
  auto changed = *Synthetic::row(8192 + 100);
  changed.subject = "\"replaced.bin\" yEnc";
  store->stage(8192 + 64, 8192 + 127, {changed}, ArchiveStore::WindowState::accepted);
  ArchiveStoreSource source(store);
  const auto units = source.units();
  ASSERT_EQ(units.size(), 8u);
  const ArchiveUnit& unit = units[1];
  EXPECT_EQ(unit.base, 8192);
  ASSERT_TRUE(unit.block);
  EXPECT_EQ(unit.sub, 1);
  ASSERT_TRUE(unit.held);
  EXPECT_EQ(unit.staged, (std::vector<ArchiveStore::Range>{{8192 + 64, 8192 + 127}}));
  const auto read = source.rows(unit);
  EXPECT_EQ(read.bytes, 0);
  EXPECT_EQ(read.rows.count(), 8187u);
  bool found = false;
  for (std::size_t i = 0; i < read.rows.count(); ++i) {
    if (read.rows.number(i) == changed.number) {
      EXPECT_EQ(read.rows.row(i).subject, changed.subject);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  // Sealed units never look at staged windows.
  EXPECT_EQ(source.sealedUnits().size(), 8u);
}

TEST_F(ArchiveStoreSourceTest, ATokenFilterMissReadsNoOtherColumn) {
  const auto block = seal(0, true);
  ArchiveStoreSource source(store);
  const auto units = source.sealedUnits();
  ASSERT_EQ(units.size(), 8u);
  const ArchiveColumns subjects{ArchiveColumn::present, ArchiveColumn::kind, ArchiveColumn::setRef,
                                ArchiveColumn::flags, ArchiveColumn::subject};
  const auto header = store->readHeader(block);
  const std::int64_t stored = header.subs[2].length;

  const auto missed = source.scan(std::span(units).subspan(2, 1), subjects, [](const TokenFilter&) { return false; });
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_FALSE(missed[0].rows);
  const auto taken = source.scan(std::span(units).subspan(2, 1), subjects, [](const TokenFilter&) { return true; });
  ASSERT_TRUE(taken[0].rows);
  EXPECT_EQ(taken[0].rows->count(), 8187u);
  // Only the head of the sub-block and its token column were read for the miss (the block
  // header is counted on both): a small part of what reading the subjects took.
  const std::int64_t headerBytes = static_cast<std::int64_t>(ArchiveBlock::headerSize);
  EXPECT_LT(missed[0].bytes - headerBytes, stored / 4);
  EXPECT_GT(taken[0].bytes, missed[0].bytes * 2);
}

TEST_F(ArchiveStoreSourceTest, ScanningEachUnitIntoOneScratchGivesWhatAScanGives) {
  seal(0, true);
  seal(1, true);
  ArchiveStoreSource source(store);
  const auto units = source.sealedUnits();
  ASSERT_EQ(units.size(), 16u);
  const ArchiveColumns subjects{ArchiveColumn::present, ArchiveColumn::kind, ArchiveColumn::setRef,
                                ArchiveColumn::flags, ArchiveColumn::subject};
  const ArchiveColumns dates{ArchiveColumn::present, ArchiveColumn::date, ArchiveColumn::flags};
  // Every other unit ruled out, so that ruled-out and decoded units alternate in one scratch.
  int asked = 0;
  const ArchiveMayMatch alternate = [&](const TokenFilter&) { return asked++ % 2 == 0; };
  ArchiveScanScratch scratch;
  // One scratch through both blocks and both column sets in turn.
  for (const ArchiveColumns columns : {subjects, dates, subjects}) {
    for (const std::size_t first : {std::size_t{0}, std::size_t{8}}) {
      const auto slice = std::span(units).subspan(first, 8);
      asked = 0;
      const auto expected = source.scan(slice, columns, alternate);
      asked = 0;
      std::size_t visited = 0;
      source.scanEach(slice, columns, alternate, scratch, [&](std::size_t k, const SubBlock* rows, std::int64_t bytes) {
        ASSERT_EQ(k, visited++);
        EXPECT_EQ(bytes, expected[k].bytes) << k;
        ASSERT_EQ(rows != nullptr, expected[k].rows.has_value()) << k;
        if (!rows) return;
        EXPECT_EQ(*rows, *expected[k].rows) << k;
        // And the asked columns are those of the whole sub-block.
        const SubBlock whole = store->readSubBlock(*slice[k].block, slice[k].sub);
        EXPECT_EQ(rows->numbers, whole.numbers);
        EXPECT_EQ(rows->flags, whole.flags);
        if (columns.contains(ArchiveColumn::subject)) {
          EXPECT_EQ(rows->subjects, whole.subjects);
          EXPECT_EQ(rows->kinds, whole.kinds);
          EXPECT_TRUE(rows->dates.empty());
        } else {
          EXPECT_EQ(rows->dates, whole.dates);
          EXPECT_TRUE(rows->subjects.bytes.empty());
          EXPECT_TRUE(rows->kinds.empty());
        }
      });
      EXPECT_EQ(visited, 8u);
    }
  }
}

TEST_F(ArchiveStoreSourceTest, AUnitsListRowsHoldOnlyTheirFiveColumnsUntilWholeRowsAreAsked) {
  seal(0, true);
  ArchiveStoreSource source(store);
  const auto units = source.units();
  ASSERT_FALSE(units.empty());
  const ArchiveReadRows read = source.rows(units[3]);
  const std::size_t n = read.rows.count();
  ASSERT_EQ(n, 8187u);
  // Numbers, dates and set references (8 bytes each), flags (4) and kinds (1), beside the
  // stored bytes kept to decode the whole rows from; not the defaults of the other columns.
  const auto stored = static_cast<std::size_t>(read.bytes);
  EXPECT_LE(read.rows.heapBytes(), 29 * n + stored + 64);
  const ArchiveRow row = read.rows.row(10);
  EXPECT_EQ(row, *Synthetic::wordyRow(row.number));
  // The whole rows now count, and the stored bytes no longer do.
  EXPECT_GT(read.rows.heapBytes(), read.rows.subBlock().heapBytes());
  EXPECT_LT(read.rows.heapBytes(), read.rows.subBlock().heapBytes() + 29 * n + 64);
}

TEST_F(ArchiveStoreSourceTest, AListKeepsItsDecodedRowsWithinItsByteLimit) {
  seal(0, true);
  seal(1, true);
  auto stored = std::make_shared<ArchiveStoreSource>(store);
  auto memory = std::make_shared<testsupport::SyntheticArchiveSource>(16 * 8187, 0, true);
  ArchiveList list(stored, {}), reference(memory, {});
  ASSERT_EQ(list.total(), reference.total());
  ASSERT_EQ(list.units().size(), 16u);
  // One unit read with whole rows: what each unit will take.
  const std::int64_t step = list.total() / 16;
  ASSERT_EQ(list.rows(0, 1).size(), 1u);
  const std::size_t one = list.cachedBytes();
  ASSERT_GT(one, 1u << 20);
  const std::size_t limit = 2 * one + one / 2;
  list.setCacheBytes(limit);
  for (std::int64_t at = 0; at < list.total(); at += step / 2) {
    const auto rows = list.rows(at, at + 3);
    const auto expected = reference.rows(at, at + 3);
    ASSERT_EQ(rows.size(), expected.size()) << at;
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].row, expected[i].row) << at;
    // The unit decoded last may take its whole rows after the cache was trimmed for it.
    EXPECT_LE(list.cachedBytes(), limit + one + one / 8) << at;
    EXPECT_LE(list.cachedUnits(), 4u) << at;
  }
  EXPECT_GE(list.work().decodes, 16);
}

// A stored row is never rewritten: the newer size and line count of an article the server filed
// again are kept beside it and laid over it by every reader, sealed or staged, and a list or
// an order that kept what it built of the row's block builds it again.
TEST_F(ArchiveStoreSourceTest, NewerSizesLieOverTheStoredRowsForEveryReader) {
  seal(0);
  seal(1);
  auto source = std::make_shared<ArchiveStoreSource>(store);
  ArchiveList list(source, {});
  // Two listed rows of a sealed sub-block and one of another, staged over its sealed copy.
  std::vector<std::int64_t> sealedNumbers;
  std::optional<std::int64_t> stagedNumber;
  for (const std::int64_t n : list.numbers(0, list.total())) {
    if (n < 8192 && sealedNumbers.size() < 2) sealedNumbers.push_back(n);
    if (n >= 8192 && n < 2 * 8192 && !stagedNumber) stagedNumber = n;
  }
  ASSERT_EQ(sealedNumbers.size(), 2u);
  ASSERT_TRUE(stagedNumber);
  const std::int64_t refiledSealed = sealedNumbers[0], untouched = sealedNumbers[1], refiledStaged = *stagedNumber;
  store->stage(refiledStaged, refiledStaged, {*Synthetic::row(refiledStaged)}, ArchiveStore::WindowState::accepted);
  using Facts = std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>>;
  // (reader, number, bytes, lines) of the three rows as each reader gives them.
  const auto read = [&] {
    Facts out;
    const std::vector<std::int64_t> numbers{refiledSealed, untouched, refiledStaged};
    const auto units = source->units();
    const auto unitOf = [&](std::int64_t n) {
      return *std::find_if(units.begin(), units.end(), [&](const ArchiveUnit& u) { return u.base == (n & ~8191); });
    };
    for (const std::int64_t n : numbers) {
      const ArchiveReadRows rows = source->rows(unitOf(n));
      const auto at = std::lower_bound(rows.rows.numbers().begin(), rows.rows.numbers().end(), n);
      const ArchiveRow row = rows.rows.row(static_cast<std::size_t>(at - rows.rows.numbers().begin()));
      out.emplace_back("unit rows", n, row.bytes, row.lines);
    }
    for (const std::int64_t n : {refiledSealed, untouched}) {
      const ArchiveUnit unit = unitOf(n);
      for (const auto& scanned : source->scan(std::span(&unit, 1), {ArchiveColumn::bytes, ArchiveColumn::lines}, {})) {
        const auto at = std::lower_bound(scanned.rows->numbers.begin(), scanned.rows->numbers.end(), n);
        const auto i = static_cast<std::size_t>(at - scanned.rows->numbers.begin());
        out.emplace_back("scan", n, scanned.rows->bytes.at(i), scanned.rows->lines.at(i));
      }
    }
    list.reload();
    ArchivePostReader posts(store, 7);
    for (const std::int64_t n : numbers) {
      const auto listed = list.row(n);
      out.emplace_back("list", n, listed ? listed->row.bytes : -1, listed ? listed->row.lines : -1);
      const auto post = posts.row(n);
      out.emplace_back("post", n, post ? post->bytes : -1, post ? post->lines : -1);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto storedFacts = [](const std::string& reader, std::int64_t n) {
    const auto row = *Synthetic::row(n);
    return std::tuple(reader, n, row.bytes, row.lines);
  };
  Facts asStored;
  for (const char* reader : {"unit rows", "list", "post"})
    for (const std::int64_t n : {refiledSealed, untouched, refiledStaged}) asStored.push_back(storedFacts(reader, n));
  for (const std::int64_t n : {refiledSealed, untouched}) asStored.push_back(storedFacts("scan", n));
  std::sort(asStored.begin(), asStored.end());
  EXPECT_EQ(read(), asStored);
  const auto marksBefore = source->setsMarks();

  store->saveRefiled(std::vector<ArchiveStore::Refiled>{{refiledSealed, 12345, 67}, {refiledStaged, 23456, 78}});
  Facts newer = asStored;
  for (auto& [reader, n, bytes, lines] : newer) {
    if (n == refiledSealed) std::tie(bytes, lines) = std::pair(12345, 67);
    if (n == refiledStaged) std::tie(bytes, lines) = std::pair(23456, 78);
  }
  EXPECT_EQ(read(), newer);
  // Only the first block holds a row filed again: what was built of the other holds.
  auto marksAfter = source->setsMarks();
  EXPECT_NE(marksAfter[0], marksBefore.at(0));
  EXPECT_EQ(marksAfter[1], marksBefore.at(1));
}

class ArchiveMaterializeTest : public ArchiveStoreSourceTest {
 protected:
  Database db{scratch.file("plimsa.sqlite")};
  std::int64_t group = db.addGroup("alt.binaries.synthetic").id;

  std::int64_t count(const std::string& table) { return db.intValue("SELECT count(*) FROM " + table); }
};

TEST_F(ArchiveMaterializeTest, ChosenPostsBecomeDownloadableLibrarySetsOnce) {
  seal(0);
  ArchivePostReader reader(store, group);
  std::vector<ArchivePost> posts;
  for (const std::int64_t lead : {0, 64, 128}) {
    auto post = reader.post(lead);
    ASSERT_TRUE(post) << lead;
    ASSERT_EQ(post->segmentCount(), 8) << lead;
    posts.push_back(std::move(*post));
  }
  // A single-file post of one part, the first such position of the stretch.
  std::int64_t single = 8;
  while (!(Synthetic::row(single) && Synthetic::row(single)->kind == 2)) ++single;
  auto one = reader.post(single);
  ASSERT_TRUE(one);
  posts.push_back(std::move(*one));
  EXPECT_FALSE(reader.post(3));  // a part that is not its set's lead

  // Every synthetic part names another poster, and the poster is part of a file's key: each
  // part of the eight-part posts becomes a file of its own.
  const auto made = ArchiveMaterializer(db).materializeArchivePosts(group, posts);
  ASSERT_EQ(made.size(), 4u);
  EXPECT_EQ(count("sets"), 4);
  EXPECT_EQ(count("files"), 25);
  EXPECT_EQ(count("segments"), 3 * 8 + 1);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM segments WHERE message_id LIKE '%@synthetic.example'"), 25);

  const auto again = ArchiveMaterializer(db).materializeArchivePosts(group, posts);
  EXPECT_EQ(again, made);
  EXPECT_EQ(count("sets"), 4);
  EXPECT_EQ(count("files"), 25);
  EXPECT_EQ(count("segments"), 25);
  EXPECT_EQ(ArchiveMaterializer(db).archiveRef(made.at(64)), (ArchiveRef{group, 64}));

  DownloadStore downloads(db);
  const std::vector<std::int64_t> sets{made.at(0), made.at(single)};
  const std::int64_t download = db.transaction([&] {
    return downloads.enqueueDownload(sets, {}, {}, scratch.file("downloads"), 1'750'000'000, {}, false);
  });
  EXPECT_GT(download, 0);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM download_files"), 9);
  EXPECT_EQ(db.intValue("SELECT count(*) FROM download_segments"), 9);
}

}  // namespace
}  // namespace plimsa
