/*
 * Puts a finished sort file under an ArchiveList and compares what the list gives with a stable
 * sort, or with the same list without the file. The file holds the rows the source had when it was
 * built; rows that arrive later come from the view's delta once the list is reloaded, until a new
 * build takes them in. The filter sets the direction and the hidden rows, and damage in the file
 * must stay confined to the chunk it lies in.
 */
#include "core/archive/order/ArchiveSortFileView.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/archive/order/ArchiveSortBuilder.h"
#include "support/Sanitized.h"
#include "support/ScratchFolder.h"
#include "MemoryArchive.h"
#include "SortFileKit.h"

namespace plimsa {
namespace {

using test::MemorySource;

// The file is a picture of the source at the time of the call, so tests that add blocks have to
// call this again to get them into a file.
std::shared_ptr<const ArchiveSortFile> build(MemorySource& source, const std::filesystem::path& folder,
                                             ArchiveSortOrder order) {
  ArchiveSortBuilder builder(source, folder, order);
  builder.run();
  return ArchiveSortFile::open(folder, order);
}

// A default filter lists in descending order, while the expected order is ascending, so tests that
// compare the two directly start from this one.
ArchiveListFilter ascendingFilter() {
  ArchiveListFilter filter;
  filter.ascending = true;
  return filter;
}

TEST(ArchiveSortFileViewTest, EveryOrderStaysTheStableSortAfterNewBlocksAndAfterARebuild) {
  const auto perBlock = test::scaled<std::int64_t>(1500, 500);
  for (const auto order : ArchiveSortOrders::allCases) {
    SCOPED_TRACE(std::string(ArchiveSortOrders::word(order)));
    auto source = std::make_shared<MemorySource>();
    test::fill(*source, 2, perBlock);
    test::ScratchFolder folder;
    const auto file = build(*source, test::dirOf(folder), order);
    ASSERT_TRUE(file);
    ArchiveList list(source, ascendingFilter());
    ASSERT_TRUE(list.attach(ArchiveSortFileView::maker(file)));
    // The cast reaches the counts that belong to this kind of view, and a null result would mean
    // the list is sorted by something else.
    auto* view = dynamic_cast<ArchiveSortFileView*>(list.sorted());
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->needsLook());
    EXPECT_EQ(view->deltaRows(), 0);
    auto want = test::expected(*source, order);
    EXPECT_EQ(list.numbers(0, list.total()), want);

    // New blocks arrive: their rows come from the delta, merged in place.
    test::fill(*source, 1, perBlock, 2);
    list.reload();
    // Fetched anew after the reload, not carried over from before it.
    view = dynamic_cast<ArchiveSortFileView*>(list.sorted());
    ASSERT_NE(view, nullptr);
    EXPECT_GT(view->deltaRows(), 0);
    // The delta rows come from the new block, and each of them counts as one that a rebuild can
    // take into the file.
    EXPECT_EQ(view->foldableRows(), view->deltaRows());
    want = test::expected(*source, order);
    ASSERT_EQ(list.numbers(0, list.total()), want);
    // Every row finds its own position, from the file and from the delta.
    for (std::int64_t p = 0; p < list.total(); p += 97) {
      const auto row = list.row(want[static_cast<std::size_t>(p)]);
      ASSERT_TRUE(row);
      EXPECT_EQ(view->rowPosition(*row), p);
    }

    // After a rebuild everything comes from the file again.
    const auto rebuilt = build(*source, test::dirOf(folder), order);
    // A second list is opened on the rebuilt file, as the first one was attached to the file from
    // before. The order must not change, just where the rows come from.
    ArchiveList again(source, ascendingFilter());
    ASSERT_TRUE(again.attach(ArchiveSortFileView::maker(rebuilt)));
    EXPECT_EQ(dynamic_cast<ArchiveSortFileView*>(again.sorted())->deltaRows(), 0);
    EXPECT_EQ(again.numbers(0, again.total()), want);
  }
}

TEST(ArchiveSortFileViewTest, DescendingListsReadTheOrderFromItsEnd) {
  auto source = std::make_shared<MemorySource>();
  test::fill(*source, 2, 700);
  test::ScratchFolder folder;
  const auto file = build(*source, test::dirOf(folder), ArchiveSortOrder::date);
  ArchiveList list(source, ArchiveListFilter{});
  ASSERT_TRUE(list.attach(ArchiveSortFileView::maker(file)));
  auto want = test::expected(*source, ArchiveSortOrder::date);
  // The expected order is ascending, so it is turned round to match; want[3] is then the row
  // fourth from the end of the file and has position 3 in the list.
  std::reverse(want.begin(), want.end());
  EXPECT_EQ(list.numbers(0, 10), std::vector<std::int64_t>(want.begin(), want.begin() + 10));
  const auto row = list.row(want[3]);
  ASSERT_TRUE(row);
  EXPECT_EQ(list.sorted()->rowPosition(*row), 3);
  EXPECT_EQ(list.sorted()->land(INT64_MAX), 0);  // after every key: the top of a descending list
}

TEST(ArchiveSortFileViewTest, FiltersAndDateBoundsHideTheirFileRows) {
  auto source = std::make_shared<MemorySource>();
  test::fill(*source, 2, 900);
  test::ScratchFolder folder;
  const auto file = build(*source, test::dirOf(folder), ArchiveSortOrder::size);
  for (const bool dates : {false, true}) {
    auto filter = ascendingFilter();
    filter.classes = 0b1001;  // other and archive
    if (dates) filter.dateFrom = 1'700'000'020;
    ArchiveList plain(source, filter);
    ArchiveList viewed(source, filter);
    ASSERT_TRUE(viewed.attach(ArchiveSortFileView::maker(file))) << dates;
    // The class filter alone needs no look at the rows. A date bound does, because a file in size
    // order keeps size keys, numbers and flag bytes but no dates.
    EXPECT_EQ(dynamic_cast<ArchiveSortFileView*>(viewed.sorted())->needsLook(), dates);
    auto want = plain.numbers(0, plain.total());
    auto got = viewed.numbers(0, viewed.total());
    // The plain list is not in size order, so both are sorted by number and compared as
    // collections: the same rows must be shown and the same hidden.
    std::ranges::sort(want);
    std::ranges::sort(got);
    EXPECT_EQ(got, want) << dates;
  }
}

// Size order scatters a window over many units: those not cached are decoded side by side
// and only the window's rows are kept of them. Every row must be the one the unsorted list
// gives for its number, set totals included, and rows the filter hides must stay hidden.
TEST(ArchiveSortFileViewTest, WindowsOverManyUnitsGiveTheRowsOfTheUnsortedList) {
  auto source = std::make_shared<MemorySource>();
  test::fill(*source, 6, 900);
  test::ScratchFolder folder;
  const auto file = build(*source, test::dirOf(folder), ArchiveSortOrder::size);
  struct Case {
    const char* name;
    ArchiveListFilter filter;
    std::size_t cacheUnits;
  };
  auto hiding = ascendingFilter();
  hiding.classes = 0b1001;
  hiding.dateFrom = 1'700'000'020;
  // The last case has room for a single unit, so a window over several units cannot rely on
  // finding them in the cache.
  std::vector<Case> cases{{"all rows, ascending", ascendingFilter(), ArchiveList::defaultCacheUnits},
                          {"all rows, descending", ArchiveListFilter{}, ArchiveList::defaultCacheUnits},
                          {"classes and dates", hiding, ArchiveList::defaultCacheUnits},
                          {"one cached unit", ascendingFilter(), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveList plain(source, c.filter);
    ArchiveList viewed(source, c.filter);
    viewed.setCacheUnits(c.cacheUnits);
    ASSERT_TRUE(viewed.attach(ArchiveSortFileView::maker(file)));
    const auto total = viewed.total();
    // Makes sure that the first window of 40 is just a small part of the list and leaves units for
    // the next one to decode.
    ASSERT_GT(total, 200);
    // A first window caches some units; the whole list then mixes cached and new ones.
    for (const auto& [lower, upper] : {std::pair<std::int64_t, std::int64_t>{0, 40}, {0, total}, {total / 2, total / 2 + 150}}) {
      const auto numbers = viewed.numbers(lower, upper);
      const auto rows = viewed.rows(lower, upper);
      ASSERT_EQ(rows.size(), numbers.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // The plain list finds the row by its number without using the sort file, which makes it
        // an independent answer for row, set and expiry.
        const auto want = plain.row(numbers[i]);
        ASSERT_TRUE(want) << numbers[i];
        EXPECT_EQ(rows[i].row, want->row) << numbers[i];
        EXPECT_EQ(rows[i].set, want->set) << numbers[i];
        EXPECT_EQ(rows[i].expired, want->expired) << numbers[i];
      }
    }
    // Units decoded for a window must not stay behind beyond the limit, even after the whole list
    // has been read.
    EXPECT_LE(viewed.cachedUnits(), c.cacheUnits);
  }
}

TEST(ArchiveSortFileViewTest, ADamagedChunkFailsEveryReadOfItButNotTheView) {
  auto source = std::make_shared<MemorySource>();
  test::fill(*source, 1, 24000);
  test::ScratchFolder folder;
  auto file = build(*source, test::dirOf(folder), ArchiveSortOrder::date);
  ASSERT_GT(file->count(), ArchiveSortFile::chunk);
  // The second chunk may be the last and not full, and the error names the real end: with 10000
  // entries it would be 10000, not 16384.
  const auto end = std::min<std::int64_t>(file->count(), 2 * ArchiveSortFile::chunk);
  const auto url = file->url();
  const auto keysAt = file->layout().keysAt;
  // Lets go of the opened file before its bytes change on disk, so that what follows works on a
  // newly opened one.
  file.reset();
  // Eight bytes a key put this in the first key of the second chunk, which opening does not check.
  test::flipByte(url, static_cast<std::size_t>(keysAt + 8 * ArchiveSortFile::chunk + 5));
  const std::shared_ptr<const ArchiveSortFile> damaged = ArchiveSortFile::open(test::dirOf(folder), ArchiveSortOrder::date);
  ASSERT_TRUE(damaged);
  ArchiveList list(source, ascendingFilter());
  // Making the view must succeed in spite of the damage, and the second chunk is still unverified
  // afterwards.
  const auto view = ArchiveSortFileView::make(damaged, list);
  EXPECT_FALSE(damaged->isVerified(1));
  // The second attempt shows that a failed check is not taken as done: the chunk is refused again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto error = test::archiveErrorOf([&] { view->fileNumbers(ArchiveSortFile::chunk, ArchiveSortFile::chunk + 2); });
    ASSERT_TRUE(error);
    EXPECT_NE(error->text().find(": entries 8192-" + std::to_string(end) + ": checksum"), std::string::npos)
        << error->text();
  }
  // The first chunk is intact and must still give its numbers.
  EXPECT_EQ(view->fileNumbers(0, 2).size(), 2u);
}

TEST(ArchiveSortFileViewTest, ShortTextsComeFromTheirKeys) {
  auto source = std::make_shared<MemorySource>();
  test::fill(*source, 1, 300);
  test::ScratchFolder folder;
  const auto file = build(*source, test::dirOf(folder), ArchiveSortOrder::name);
  ArchiveList list(source, ascendingFilter());
  const auto view = ArchiveSortFileView::make(file, list);
  for (std::int64_t p = 0; p < file->count(); ++p) {
    file->checkEntry(p);
    // Long texts do not fit their key, so they are left out here. The flags are read after
    // checkEntry, so the mark itself comes from a checked chunk.
    if ((file->flags(p) & ArchiveSortFile::longText) != 0) continue;
    const auto text = view->fileText(p);
    EXPECT_LE(text.size(), 8u);
    // A text shorter than eight bytes does not fill its key, and the unused zero bytes must not
    // come out as part of the text.
    EXPECT_EQ(std::ranges::find(text, 0), text.end());
  }
  EXPECT_EQ(view->cachedStretches(), 0u) << "no archive read for short texts";
}

}  // namespace
}  // namespace plimsa
