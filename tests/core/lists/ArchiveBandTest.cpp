/*
 * Tests bands, which are windows of limited size over a group's archive list, opened through a
 * ReadStore and addressed by a handle. The list comes from a made-up source registered on the
 * store or from stretches sealed into a scratch folder. A test opens a band, asks the store for
 * rows, ids and positions, and often compares them with a list built directly over the same data.
 * Work on the store is a task that runTask drives on the fixture's context; settings and hooks go
 * in through onStore before the opening they should affect.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>
#include <variant>

#include "core/archive/order/ArchiveSortBuilder.h"
#include "core/archive/order/ArchiveTitleBuilder.h"
#include "core/archive/read/ArchiveListRow.h"
#include "core/archive/read/ArchiveStoreSource.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "core/headers/PosterParts.h"
#include "core/headers/SubjectParser.h"
#include "core/lists/ReadStore.h"
#include "support/LibraryFixture.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "testsupport/SyntheticArchive.h"

namespace plimsa {
namespace {

namespace Synthetic = testsupport::SyntheticArchive;
namespace fs = std::filesystem;
using test::runTask;
using testsupport::SyntheticArchiveSource;

constexpr const char* kLibrary = "0123456789abcdef0123456789abcdef";
constexpr std::int64_t kStretchRows = 8000;  // a little under one stretch's rows

// A made-up source whose contents can be swapped for a larger or smaller archive.
class SwappableSource : public ArchiveReadSource {
 public:
  explicit SwappableSource(std::int64_t rows, bool wordy = false) : now(std::make_shared<SyntheticArchiveSource>(rows, 0, wordy)) {}
  // The overrides ask this pointer anew at each call, so assigning another source changes the
  // archive under bands that are already open. They report it through news and take it over in
  // refreshBand.
  std::shared_ptr<SyntheticArchiveSource> now;
  std::vector<ArchiveUnit> units() override { return now->units(); }
  ArchiveReadRows rows(const ArchiveUnit& unit) override { return now->rows(unit); }
  std::vector<ArchiveSetAggregate> sets(std::int64_t block) override { return now->sets(block); }
  std::vector<ArchiveStore::Range> covered(std::int64_t from, std::int64_t to) override { return now->covered(from, to); }
  std::vector<std::int64_t> mark() override { return now->mark(); }
};

// A sorted view that shows the list's rows in reversed natural order (its file order is the
// list order, as for an ascending view).
class ReversedView : public ArchiveSortedView {
 public:
  explicit ReversedView(ArchiveList& list) : numbers_(list.unitNumbers(0, list.total())) {
    std::reverse(numbers_.begin(), numbers_.end());
  }
  std::int64_t total() override { return static_cast<std::int64_t>(numbers_.size()); }
  bool ascending() override { return true; }
  bool byDate() override { return false; }
  std::vector<std::int64_t> fileNumbers(std::int64_t lower, std::int64_t upper) override {
    // The range is cut to the view, the lower bound first so that the upper cannot fall below it.
    // With 10 rows, 8 to 15 gives the last two and 12 to 5 gives none.
    lower = std::clamp<std::int64_t>(lower, 0, total());
    upper = std::clamp<std::int64_t>(upper, lower, total());
    return {numbers_.begin() + lower, numbers_.begin() + upper};
  }
  // Searches the whole vector, which is enough for test lists. A row that the view does not hold
  // has no position.
  std::optional<std::int64_t> rowPosition(const ArchiveListRow& row) override {
    const auto at = std::find(numbers_.begin(), numbers_.end(), row.row.number);
    if (at == numbers_.end()) return std::nullopt;
    return at - numbers_.begin();
  }
  std::optional<std::int64_t> land(std::int64_t) override { return std::nullopt; }
  void dropFile() noexcept override {}

 private:
  std::vector<std::int64_t> numbers_;
};

// Shared ground for the band tests: one library with one group, and registries for sorts and
// titles that run on a clock the test holds. Members use those declared above them, so their order
// must stay: store is a reference obtained from db, and sorts and titles are built with clock.
class ArchiveBandTest : public ::testing::Test {
 protected:
  test::ScratchFolder scratch;
  Database db{scratch.file("plimsa.sqlite")};
  test::LibraryFixture lib{db};
  std::int64_t g = lib.group("alt.binaries.archived");
  asio::io_context context;
  ReadStore& store = db.reader();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ArchiveSorts sorts{clock};
  ArchiveTitles titles{clock};
  fs::path folder = fs::path(scratch.path()) / "archive";

  void SetUp() override {
    // The store is given the addresses of registries that the fixture owns. They are set before a
    // test opens its first band.
    runTask(context, store.inspect([this](ReadStore& s) {
      s.sortRegistry = &sorts;
      s.titleRegistry = &titles;
    }));
  }

  template <class F>
  auto onStore(F body) {
    // runTask comes back with the body's result, so the body has ended by then and may capture the
    // caller's locals by reference.
    return runTask(context, store.inspect(std::move(body)));
  }

  // Registers a made-up list of about `rows` rows for the group and opens a band over it.
  RowWindowHandle madeUp(std::shared_ptr<ArchiveReadSource> source, SetQuery query = {}, std::int64_t bandRows = 131072) {
    // Both settings must be in place before the band opens, and they stay on the store for later
    // openings. The default of 131072 rows is more than the made-up lists here hold, so without a
    // smaller value the window is the whole list.
    onStore([&](ReadStore& s) {
      s.madeUpLists[g] = source;
      s.bandRows = bandRows;
    });
    auto handle = runTask(context, store.openMadeUpBand(g, query));
    // EXPECT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(handle.has_value());
    return *handle;
  }

  std::vector<std::int64_t> idsOf(const std::vector<std::int64_t>& numbers) {
    std::vector<std::int64_t> out;
    for (const auto n : numbers) out.push_back(ArchiveListRow::setID(g, n));
    return out;
  }

  // Seals stretches of the first synthetic blocks into the archive folder.
  void sealBlocks(std::initializer_list<std::int64_t> ids) {
    ArchiveStore writer(folder, kLibrary, g, false);
    for (const auto id : ids) {
      // Just the block's first stretch is written. Sets led by a post past that stretch are taken
      // out, as their leading rows are not sealed with them.
      const std::int64_t first = id * Synthetic::blockSpan;
      auto sets = Synthetic::sets(id);
      std::erase_if(sets, [&](const ArchiveSetAggregate& set) { return set.lead >= first + Synthetic::stretchSpan; });
      writer.seal(id, sets, Synthetic::stretch(first));
    }
  }
  std::shared_ptr<ArchiveStoreSource> storedSource() {
    // Opens the folder anew at each call and so sees what has been sealed up to then.
    return std::make_shared<ArchiveStoreSource>(std::make_shared<ArchiveStore>(folder, kLibrary, g, true));
  }
  RowWindowHandle openStored(SetQuery query, std::optional<OpenTicket> ticket = std::nullopt) {
    return runTask(context, store.openArchiveBand(g, folder, kLibrary, query, Synthetic::t0, ticket));
  }
  std::vector<std::int64_t> rowIDs(const RowWindowHandle& h, std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> ids;
    for (const auto& row : runTask(context, store.windowRows(h, from, to))) ids.push_back(row.id);
    return ids;
  }
  // The title list a band over the stored archive should show, from the file on disk.
  ArchiveTitleList storedTitles(const SetQuery& query) {
    // Of the query, just the direction goes into the filter, so the titles are taken over the
    // whole archive. The sort goes to the title list instead.
    ArchiveListFilter whole;
    whole.ascending = query.ascending;
    auto list = std::make_shared<ArchiveList>(storedSource(), whole);
    return ArchiveTitleList(std::make_shared<ArchiveTitleFile>(folder / ArchiveTitleFile::fileName), list, g,
                            ArchiveSortOrders::fromSetSort(query.sort), query.ascending);
  }
};

TEST_F(ArchiveBandTest, AGroupWithoutAMadeUpListOpensNoBand) {
  EXPECT_EQ(runTask(context, store.openMadeUpBand(g, {})), std::nullopt);
}

TEST_F(ArchiveBandTest, ABandExposesItsWindowOfTheListAndMovesOverIt) {
  auto source = std::make_shared<SyntheticArchiveSource>(3 * kStretchRows);
  ArchiveList reference(source, ArchiveListFilter::of({}, 0));
  const std::int64_t total = reference.total();
  ASSERT_GT(total, 1000);
  const auto all = idsOf(reference.numbers(0, total));

  const RowWindowHandle h = madeUp(source, {}, 100);
  EXPECT_EQ(h.count, 100);
  ASSERT_TRUE(h.band);
  EXPECT_EQ(h.band->total, total);
  EXPECT_EQ(h.band->start, 0);
  EXPECT_EQ(h.band->size, 100);
  EXPECT_TRUE(h.band->naturalOrder);
  EXPECT_FALSE(h.band->titles);
  EXPECT_EQ(h.band->preparing, std::nullopt);  // no folder: nothing to prepare

  // 90 to 120 reaches past the window of 100 rows: rows 90 to 99 come back and the rest is cut off
  // without an error.
  const auto rows = runTask(context, store.windowRows(h, 90, 120));
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, all[90 + i]);

  // Window moves: (kind, asked position, start, count).
  struct Move {
    bool rebase;
    std::int64_t to, start, count;
  };
  // A rebase centres the window: 500 less half of 100 gives 450, and at both ends it is pushed
  // back so that it stays full. A move starts the window at the asked position, held between 0 and
  // the last row, so past the end a single row is left.
  for (const Move m : {Move{true, 0, 0, 100}, Move{true, 500, 450, 100}, Move{true, total - 1, total - 100, 100},
                       Move{false, total + 50, total - 1, 1}, Move{false, -5, 0, 100}, Move{false, 300, 300, 100}}) {
    const auto moved = runTask(context, m.rebase ? store.rebaseWindow(h, m.to) : store.moveWindow(h, m.to));
    EXPECT_EQ(moved.band->start, m.start) << m.to;
    EXPECT_EQ(moved.count, m.count) << m.to;
    // The id is still the one from the opening: the view behind it has moved, and calls with the
    // old handle follow it.
    EXPECT_EQ(runTask(context, store.count(h.id)), m.count);
  }
  // Now at 300: window positions count from the band's start, list ids from the list's start.
  const auto window = runTask(context, store.windowRows(h, 0, 3));
  ASSERT_EQ(window.size(), 3u);
  EXPECT_EQ(window[0].id, all[300]);
  IndexSet picked;
  // Ranges exclude their end, so this picks 0, 1 and 99 to 104. setIDs drops 100 to 104, which lie
  // outside the window; listIDs counts from the list's start and finds them.
  picked.insert(0, 2);
  picked.insert(99, 105);
  EXPECT_EQ(runTask(context, store.setIDs(h, picked)),
            (std::vector<std::int64_t>{all[300], all[301], all[399]}));
  EXPECT_EQ(runTask(context, store.listIDs(h, picked)),
            (std::vector<std::int64_t>{all[0], all[1], all[99], all[100], all[101], all[102], all[103], all[104]}));

  EXPECT_EQ(runTask(context, store.position(h, all[305])), 5);
  EXPECT_EQ(runTask(context, store.position(h, all[10])), std::nullopt);     // listed, outside the window
  EXPECT_EQ(runTask(context, store.position(h, 12345)), std::nullopt);       // a library set id
  EXPECT_EQ(runTask(context, store.position(h, ArchiveListRow::setID(g + 1, 3))), std::nullopt);  // another group
  // An id asked twice gives one entry, and the one outside the window gives none. all[399] is the
  // window's last row: 399 - 300 = 99.
  const auto positions = runTask(context, store.positions(h, {all[305], all[10], all[399], all[305]}));
  EXPECT_EQ(positions, (std::map<std::int64_t, std::int64_t>{{all[305], 5}, {all[399], 99}}));
  const auto listed = runTask(context, store.listPositions(h, {all[305], all[10], 777}));
  EXPECT_EQ(listed, (std::map<std::int64_t, std::int64_t>{{all[305], 305}, {all[10], 10}}));

  // A band never throws for a missing view of its own kind; a closed one is gone.
  runTask(context, store.closeView(h.id));
  EXPECT_EQ(runTask(context, store.bandInfo(h)), std::nullopt);
  EXPECT_THROW(runTask(context, store.moveWindow(h, 0)), PlimsaError);
  EXPECT_EQ(store.merges()->views(), 0);
}

TEST_F(ArchiveBandTest, RebasingABandShorterThanItsSizeStartsAtZero) {
  const RowWindowHandle h = madeUp(std::make_shared<SyntheticArchiveSource>(kStretchRows));
  // Half of the default 131072 rows is more than 5000, so centring would start below 0. The window
  // starts at 0 instead and holds the whole list.
  const auto moved = runTask(context, store.rebaseWindow(h, 5000));
  EXPECT_EQ(moved.band->start, 0);
  EXPECT_EQ(moved.count, moved.band->total);
}

TEST_F(ArchiveBandTest, AMadeUpListCountsAnAgeLimitFromTimeZero) {
  auto source = std::make_shared<SyntheticArchiveSource>(kStretchRows);
  SetQuery aged;
  aged.maxAgeDays = 7;
  const auto limited = madeUp(source, aged);
  // Every dated row is kept (a date bound of any kind leaves out rows without a date).
  ArchiveListFilter dated;
  dated.dateFrom = 1;
  EXPECT_EQ(limited.band->total, ArchiveList(source, dated).total());
  EXPECT_GT(limited.band->total, 0);
  // 0 - 7 * 86400 = -604800. This lies below the dates of the made-up rows, so the limit leaves
  // out no more than a bound of 1 does.
  EXPECT_EQ(ArchiveListFilter::of(aged, 0).dateFrom, -7 * 86400);
}

TEST_F(ArchiveBandTest, RowsAgainAnswersTheBandsOwnRowsAndNothingForOthers) {
  auto source = std::make_shared<SyntheticArchiveSource>(kStretchRows);
  const RowWindowHandle h = madeUp(source);
  const auto shown = runTask(context, store.windowRows(h, 0, 2));
  ASSERT_EQ(shown.size(), 2u);
  // One slot per asked id, in the order asked. An id of another group and a library set id leave
  // their slots empty instead of shifting the ones behind them.
  const auto again =
      runTask(context, store.rowsAgain(h, {shown[1].id, ArchiveListRow::setID(g + 1, 5), 42, shown[0].id}));
  ASSERT_EQ(again.rows.size(), 4u);
  EXPECT_TRUE(again.inOrder);
  ASSERT_TRUE(again.rows[0]);
  EXPECT_EQ(again.rows[0]->id, shown[1].id);
  EXPECT_EQ(again.rows[1], std::nullopt);
  EXPECT_EQ(again.rows[2], std::nullopt);
  ASSERT_TRUE(again.rows[3]);
  EXPECT_EQ(*again.rows[3], shown[0]);
}

TEST_F(ArchiveBandTest, GoneMarksOfMaterialisedSetsLieOverTheirArchivedRows) {
  auto source = std::make_shared<SyntheticArchiveSource>(kStretchRows);
  const RowWindowHandle h = madeUp(source);
  const auto plain = runTask(context, store.windowRows(h, 0, 3));
  ASSERT_EQ(plain.size(), 3u);
  for (const auto& row : plain) EXPECT_EQ(std::tie(row.goneFiles, row.goneParts, row.deadFiles), std::tuple(0, 0, 0));

  test::SetToMake materialised;
  materialised.group = g;
  materialised.name = "materialised";
  const std::int64_t set = lib.set(materialised);
  // number undoes setID and gives the archive's own number of the row. arch_items ties that number
  // to a library set, and gone_sets keeps its counts under the library set's id, so a mark reaches
  // the archived row through both tables.
  const std::int64_t ref = *ArchiveListRow::number(plain[1].id);
  db.execute("INSERT INTO arch_items(group_id, set_ref, set_id) VALUES(" + std::to_string(g) + "," +
             std::to_string(ref) + "," + std::to_string(set) + ")");
  db.execute("INSERT INTO gone_sets(set_id, files, parts, dead_files) VALUES(" + std::to_string(set) + ",3,40,1)");

  const auto marked = runTask(context, store.windowRows(h, 0, 3));
  ASSERT_EQ(marked.size(), 3u);
  EXPECT_EQ(std::tie(marked[1].goneFiles, marked[1].goneParts, marked[1].deadFiles), std::tuple(3, 40, 1));
  EXPECT_EQ(marked[0], plain[0]);
  EXPECT_EQ(marked[2], plain[2]);
  const auto again = runTask(context, store.rowsAgain(h, {plain[1].id}));
  ASSERT_TRUE(again.rows[0]);
  EXPECT_EQ(again.rows[0]->goneParts, 40);
}

TEST_F(ArchiveBandTest, NewsOfABandCountsTheRowsItsArchiveGained) {
  auto source = std::make_shared<SwappableSource>(2 * kStretchRows);
  SetQuery ascending;
  ascending.ascending = true;
  const RowWindowHandle down = madeUp(source);
  const RowWindowHandle up = madeUp(source, ascending);
  EXPECT_EQ(runTask(context, store.news(down, 0, 10)), WindowNews{});

  const std::int64_t before = down.band->total;
  source->now = std::make_shared<SyntheticArchiveSource>(3 * kStretchRows);
  const std::int64_t after = ArchiveList(source, ArchiveListFilter::of({}, 0)).total();
  ASSERT_GT(after, before);
  const WindowNews grown = runTask(context, store.news(down, 0, 10));
  // The descending list has its newest posts first, so the gained rows come in at the top and the
  // two flags after the count are set. In the ascending list they follow at the end and these
  // flags stay false. The count is the same for both.
  EXPECT_EQ(grown, (WindowNews{after - before, true, true, false, true, false}));
  EXPECT_EQ(runTask(context, store.news(up, 0, 10)), (WindowNews{after - before, false, false, false, true, false}));
  // The band itself is unchanged until it is refreshed.
  EXPECT_EQ(runTask(context, store.bandInfo(down))->total, before);

  // The refresh makes the larger archive the band's own, so the next news is measured from it and
  // is empty.
  const auto refreshed = runTask(context, store.refreshBand(down));
  EXPECT_EQ(refreshed.band->total, after);
  EXPECT_EQ(runTask(context, store.news(down, 0, 10)), WindowNews{});

  // An archive that lost rows: nothing new, but the list changed.
  source->now = std::make_shared<SyntheticArchiveSource>(kStretchRows);
  EXPECT_EQ(runTask(context, store.news(down, 0, 10)), (WindowNews{0, false, false, true, true, false}));
}

TEST_F(ArchiveBandTest, RefreshKeepsTheBandInsideAShrunkList) {
  auto source = std::make_shared<SwappableSource>(3 * kStretchRows);
  const RowWindowHandle h = madeUp(source, {}, 100);
  // The window starts 150 rows before the end of three stretches, far past the end of the single
  // one that is left. After the refresh it covers the last 100 rows and is still full.
  runTask(context, store.moveWindow(h, h.band->total - 150));
  source->now = std::make_shared<SyntheticArchiveSource>(kStretchRows);
  const auto refreshed = runTask(context, store.refreshBand(h));
  EXPECT_EQ(refreshed.band->start, refreshed.band->total - 100);
  EXPECT_EQ(refreshed.count, 100);
  EXPECT_EQ(runTask(context, store.sortOrderWanted(h)), std::nullopt);  // a made-up list has no folder
}

// ---- The archive search

class ArchiveBandSearchTest : public ArchiveBandTest {
 protected:
  std::shared_ptr<SyntheticArchiveSource> wordy = std::make_shared<SyntheticArchiveSource>(4 * kStretchRows, 0, true);
  int steps = 0;

  void SetUp() override {
    ArchiveBandTest::SetUp();
    onStore([this](ReadStore& s) {
      s.searchFirstStep = 1;
      // Called between the steps of a search, which makes the counter a measure of the work done.
      // The lambda is stored on the store and captures the fixture, which lives through the whole
      // test.
      s.sliceHook = [this]() -> Task<void> {
        ++steps;
        co_return;
      };
    });
  }
  std::shared_ptr<ArchiveSearch> search(const fs::path& where, std::string_view text,
                                        std::optional<std::string> poster = std::nullopt,
                                        std::optional<OpenTicket> ticket = std::nullopt) {
    // The coroutine captures by reference, the parameters of this function among them. That holds
    // because runTask returns only when the coroutine has delivered its result.
    return runTask(context, store.run([&]() -> Task<std::shared_ptr<ArchiveSearch>> {
      co_return co_await store.searchBand(wordy, where, ArchiveSearchQuery(text, poster), ticket, {});
    }));
  }
  std::vector<std::string> cachedKeys() {
    return onStore([](ReadStore& s) {
      std::vector<std::string> keys;
      for (const auto& entry : s.archiveSearches) keys.push_back(entry.first);
      return keys;
    });
  }
};

TEST_F(ArchiveBandSearchTest, ASecondEqualSearchStartsFromTheCachedSnapshotAndIsDoneAtOnce) {
  const auto first = search(folder, "alpha");
  EXPECT_TRUE(first->done());
  EXPECT_GT(steps, 1);  // the steps grew from one group
  const int stepped = steps;
  const auto second = search(folder, "alpha");
  EXPECT_EQ(steps, stepped);  // nothing was left to search
  EXPECT_EQ(second->found(), first->found());
  EXPECT_EQ(cachedKeys().size(), 1u);
}

TEST_F(ArchiveBandSearchTest, TheCacheKeepsTheLastFourSearchesPerFolderAndQuery) {
  wordy = std::make_shared<SyntheticArchiveSource>(kStretchRows, 0, true);  // seven searches: one stretch
  for (const char* text : {"a", "b", "c", "d", "e"}) search(folder, text);
  auto keys = cachedKeys();
  ASSERT_EQ(keys.size(), 4u);
  // Five searches for four places: "a" is gone, and "b" to "e" are left with the oldest first, so
  // place i holds the letter 'b' + i.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(keys[i], ReadStore::searchKey(folder, ArchiveSearchQuery(std::string(1, char('b' + i)), std::nullopt)));
  }
  // The same words over another group's archive are another entry; a poster alone ends the key.
  search(fs::path(scratch.path()) / "other", "e");
  search(folder, "", std::string("poster"));
  // The two new entries have pushed out "b" and "c". Left are "d", "e", the "e" of the other
  // folder and the poster search, in this order.
  keys = cachedKeys();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[1], ReadStore::searchKey(folder, ArchiveSearchQuery("e", std::nullopt)));
  EXPECT_NE(keys[2], keys[1]);
  // A zero byte stands before the poster in the key. It is built as a string of one character,
  // since inside a plain literal it would end the text.
  EXPECT_TRUE(keys[3].ends_with(std::string(1, '\0') + "poster")) << keys[3];
}

TEST_F(ArchiveBandSearchTest, AnAbandonedTicketStopsTheSearchBetweenStepsAndCachesNothing) {
  const auto lane = std::make_shared<OpenTickets>();
  // The ticket is taken while the lane is still in force. The hook below replaces the counting one
  // from SetUp and abandons the lane once the search is under way.
  const OpenTicket ticket = OpenTicket::current(lane);
  onStore([&](ReadStore& s) {
    s.sliceHook = [lane]() -> Task<void> {
      lane->abandon();
      co_return;
    };
  });
  EXPECT_THROW(search(folder, "alpha", std::nullopt, ticket), Cancelled);
  EXPECT_TRUE(cachedKeys().empty());
}

// ---- Bands over an archive folder

TEST_F(ArchiveBandTest, AnArchiveFolderOpensAsABandOfItsList) {
  sealBlocks({0});
  // With no maker for sorted views the opening falls back on the list's natural order, and the
  // date order stays reported as wanted.
  onStore([](ReadStore& s) { s.sortedViews = nullptr; });
  ArchiveList reference(storedSource(), ArchiveListFilter::of({}, Synthetic::t0));
  const RowWindowHandle h = openStored({});
  ASSERT_TRUE(h.band);
  EXPECT_EQ(h.band->total, reference.total());
  EXPECT_TRUE(h.band->naturalOrder);
  EXPECT_FALSE(h.band->orderReady);
  EXPECT_EQ(idsOf(reference.numbers(0, 5)), runTask(context, store.setIDs(h, IndexSet::range(0, 5))));
  // No sorted view can be made here: the band keeps wanting its order.
  const auto wanted = runTask(context, store.sortOrderWanted(h));
  ASSERT_TRUE(wanted);
  EXPECT_EQ(wanted->first, folder);
  EXPECT_EQ(wanted->second, ArchiveSortOrder::date);
  EXPECT_EQ(runTask(context, store.news(h, 0, 1)), WindowNews{});

  // A sort file that appears later is reported, by the band info and by the news.
  ArchiveStoreSource source(std::make_shared<ArchiveStore>(folder, kLibrary, g, true));
  // Built directly, past the store. The open band finds the new file without being refreshed.
  ArchiveSortBuilder(source, folder, ArchiveSortOrder::date).run();
  EXPECT_TRUE(runTask(context, store.bandInfo(h))->orderReady);
  EXPECT_TRUE(runTask(context, store.news(h, 0, 1)).changed);
}

TEST_F(ArchiveBandTest, FiltersAnArchiveCannotApplyAreNamedAndTitlesWaitForNoFilters) {
  sealBlocks({0});
  SetQuery q;
  q.byTitle = true;
  q.completeOnly = true;
  q.hideGone = true;
  const RowWindowHandle h = openStored(q);
  ASSERT_TRUE(h.band);
  EXPECT_EQ(h.band->notApplied, ArchiveListFilter::notApplied(q));
  EXPECT_TRUE(h.band->notApplied.has_value());
  EXPECT_EQ(h.band->titleLine, "Titles show when no search or filter is set: posts are listed one by one.");
  // The filters switch titles off, and a finished title file would not change that, so nothing is
  // reported as pending.
  EXPECT_FALSE(h.band->titlesPending);
}

TEST_F(ArchiveBandTest, TitlesOfASmallArchiveAreBuiltAtOpeningAndListedInPlaceOfPosts) {
  sealBlocks({0});
  for (const SetQuery& q : {SetQuery{.byTitle = true}, SetQuery{.byTitle = true, .sort = SetSort::name, .ascending = true}}) {
    const RowWindowHandle h = openStored(q);
    ASSERT_TRUE(h.band);
    EXPECT_TRUE(h.band->titles);
    EXPECT_EQ(h.band->titleLine, std::nullopt);
    EXPECT_FALSE(h.band->titlesPending);
    EXPECT_EQ(runTask(context, store.titlesWanted(h)), std::nullopt);
    auto expected = storedTitles(q);
    const std::int64_t total = expected.total();
    ASSERT_GT(total, 10);
    EXPECT_EQ(h.band->total, total);
    EXPECT_EQ(h.count, total);
    std::vector<std::int64_t> titleIDs;
    for (const auto& row : expected.rows(0, total)) titleIDs.push_back(row.id);
    EXPECT_EQ(rowIDs(h, 0, total), titleIDs);
    // Ids and positions go through the titles; the posts of one title come with its count.
    EXPECT_EQ(runTask(context, store.listIDs(h, IndexSet::range(3, 5))), idsOf(expected.numbers(3, 5)));
    const auto members = expected.numbers(7, 8);
    ASSERT_FALSE(members.empty());
    // The id of a post leads to the row of its title, even though the post itself is not a row of
    // the band.
    EXPECT_EQ(runTask(context, store.position(h, ArchiveListRow::setID(g, members.front()))), 7);
    const auto posts = runTask(context, store.titlePosts(h, 7, 1000));
    ASSERT_TRUE(posts);
    const auto want = expected.posts(7, 1000);
    EXPECT_EQ(posts->count, want.count);
    ASSERT_EQ(posts->rows.size(), want.rows.size());
    for (std::size_t i = 0; i < want.rows.size(); ++i) EXPECT_EQ(posts->rows[i].id, want.rows[i].id);
  }
  // A band that lists posts has no title posts. Its opening builds the date order's sort
  // file, which is no news to a band of titles.
  const RowWindowHandle titled = openStored({.byTitle = true});
  EXPECT_EQ(runTask(context, store.titlePosts(openStored({}), 0, 10)), std::nullopt);
  ASSERT_TRUE(fs::exists(folder / ArchiveSortOrders::fileName(ArchiveSortOrder::date)));
  EXPECT_EQ(runTask(context, store.news(titled, std::nullopt, std::nullopt)), WindowNews{});
}

TEST_F(ArchiveBandTest, TitlesArePreparedWhileThisProcessWritesTheArchiveAndShownStaleFromAnOlderFile) {
  sealBlocks({0});
  const SetQuery q{.byTitle = true};
  {
    // No file, and none may be built under this process's own writer lock: posts one by one.
    const auto writer = std::make_shared<ArchiveStore>(folder, kLibrary, g, false);
    // The writer above lives until the end of this scope and keeps its lock that long, so the
    // opening cannot build a title file and lists posts for now.
    const RowWindowHandle h = openStored(q);
    ASSERT_TRUE(h.band);
    EXPECT_FALSE(h.band->titles);
    EXPECT_EQ(h.band->titleLine, "Grouping by title is being prepared. Until then, posts are listed one by one.");
    EXPECT_TRUE(h.band->titlesPending);
    EXPECT_FALSE(h.band->orderReady);
    EXPECT_EQ(runTask(context, store.titlesWanted(h)), folder);
    ArchiveList posts(storedSource(), ArchiveListFilter::of(q, Synthetic::t0));
    EXPECT_EQ(h.band->total, posts.total());
    // A file that appears later is ready: the band is opened again to show it.
    ArchiveStoreSource source(std::make_shared<ArchiveStore>(folder, kLibrary, g, true));
    ArchiveTitleBuilder(source, folder).buildFile();
    EXPECT_TRUE(runTask(context, store.bandInfo(h))->orderReady);
  }
  // The writer of the scope above has been destroyed, so sealBlocks can open its own. Block 1
  // takes the archive past the mark that the title file was built for.
  sealBlocks({1});  // the archive moves on: the file is for an older mark
  {
    const auto writer = std::make_shared<ArchiveStore>(folder, kLibrary, g, false);
    const RowWindowHandle h = openStored(q);
    ASSERT_TRUE(h.band);
    // An outdated title file is shown rather than falling back to posts. Its total is compared
    // below with what the file on disk gives.
    EXPECT_TRUE(h.band->titles);
    EXPECT_EQ(h.band->titleLine, "New posts are being grouped by title. They show when that is done.");
    EXPECT_TRUE(h.band->titlesPending);
    EXPECT_FALSE(h.band->orderReady);
    EXPECT_EQ(runTask(context, store.titlesWanted(h)), folder);
    EXPECT_EQ(h.band->total, storedTitles(q).total());
  }
  // Without the writer the small archive gets a fresh file during the opening.
  const RowWindowHandle h = openStored(q);
  EXPECT_TRUE(h.band->titles);
  EXPECT_FALSE(h.band->titlesPending);
  EXPECT_EQ(runTask(context, store.titlesWanted(h)), std::nullopt);
}

TEST_F(ArchiveBandTest, AMadeUpListShowsItsMadeUpTitlesOnlyWithoutSearchOrFilter) {
  auto source = std::make_shared<SyntheticArchiveSource>(2 * kStretchRows, 0, true);
  // Nothing is sealed in this test, so the folder is made before the builder writes into it.
  fs::create_directories(folder);
  ArchiveTitleBuilder(*source, folder).buildFile();
  const auto file = std::make_shared<ArchiveTitleFile>(folder / ArchiveTitleFile::fileName);
  onStore([&](ReadStore& s) {
    s.madeUpTitles[g] = [file](const std::shared_ptr<ArchiveList>&) -> std::shared_ptr<const ArchiveTitleIndex> {
      return file;
    };
  });
  const RowWindowHandle titled = madeUp(source, {.byTitle = true});
  ASSERT_TRUE(titled.band);
  EXPECT_TRUE(titled.band->titles);
  EXPECT_EQ(titled.band->total, file->titleCount());
  EXPECT_EQ(titled.band->titleLine, std::nullopt);
  EXPECT_FALSE(titled.band->orderReady);
  EXPECT_EQ(runTask(context, store.titlesWanted(titled)), std::nullopt);  // no folder to prepare

  // With a search text the list ignores the text and lists every post one by one.
  const RowWindowHandle searched = madeUp(source, {.text = "nothing matches this", .byTitle = true});
  ArchiveList all(source, ArchiveListFilter::of({}, 0));
  EXPECT_FALSE(searched.band->titles);
  EXPECT_EQ(searched.band->total, all.total());
  EXPECT_EQ(searched.band->titleLine, "Titles show when no search or filter is set: posts are listed one by one.");
  EXPECT_FALSE(searched.band->titlesPending);
}

// The subjects whose names a list by name must place by their folded bytes: a parenthesis
// comes before every letter, and within parentheses the letters decide as anywhere else.
const std::vector<std::string> kNamedSubjects{
    "(Collection.Linux.2019) [01/29] - \"collection.part01.rar\" yEnc (1/100)",
    "(Collection.Vol.1995) - \"vol.part01.rar\" yEnc (1/10)",
    "(Alpha.Remastered.1996) [1/8] \"alpha.remastered.1996.mkv\" yEnc (1/50)",
    "Alpha (1995) [01/10] - \"Alpha.1995.part01.rar\" yEnc (1/99)",
    "alpha (1995) [02/10] - \"Alpha.1995.part02.rar\" yEnc (1/99)",
    "\"(Collection.Linux.2019).part01.rar\" yEnc (1/100)",
    "[01/29] - \"(Alpha.Remastered.1996).part01.rar\" yEnc (1/100)",
    "[01/29] - \"Alpha (1995).part01.rar\" yEnc (1/100)",
    "ALPHA 10 [1/1] - \"a10.nfo\" yEnc (1/1)",
    "alpha 9 [1/1] - \"a9.nfo\" yEnc (1/1)",
};

// Every order the list's header offers, both ways, over a sealed archive whose rows carry
// those names among the synthetic ones: the band lists exactly the rows of a stable sort by
// the order's rule, worked out here from the stored rows and set totals.
TEST_F(ArchiveBandTest, EveryHeaderOrderListsTheRowsOfItsRuleBothWays) {
  const std::int64_t first = 0;
  auto rows = Synthetic::stretch(first);
  // Each seventh row gets the next of the ten names: row 0 takes the first, row 63 the last, and
  // row 70 the first again. This has to happen before the seal, which stores the subjects.
  for (std::size_t i = 0; i < rows.size(); i += 7) rows[i].subject = kNamedSubjects[(i / 7) % kNamedSubjects.size()];
  auto sets = Synthetic::sets(0);
  std::erase_if(sets, [&](const ArchiveSetAggregate& set) { return set.lead >= first + Synthetic::stretchSpan; });
  {
    ArchiveStore writer(folder, kLibrary, g, false);
    writer.seal(0, sets, rows);
  }
  // Both maps hold pointers into the vectors, so rows and sets must not change from here on. A
  // number without an entry in setOf leads no set and is ranked by its own row.
  std::map<std::int64_t, const ArchiveRow*> byNumber;
  for (const auto& row : rows) byNumber[row.number] = &row;
  std::map<std::int64_t, const ArchiveSetAggregate*> setOf;
  for (const auto& set : sets) setOf[set.lead] = &set;

  // Drops zero bytes and lowers A to Z; other bytes stay, and texts compare by bytes. So "("
  // (0x28) comes before "a" (0x61), and "ALPHA 10" before "alpha 9", because "1" is less than "9".
  const auto fold = [](std::string text) {
    std::erase(text, '\0');
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  using Key = std::pair<std::variant<std::int64_t, double, std::string>, std::int64_t>;
  // The row number as second half settles equal values, so the keys of two rows never tie. Within
  // one sort the variant holds one type, which matters because variants of different types compare
  // by the type's place, not by value.
  const auto keyOf = [&](SetSort sort, std::int64_t number) -> Key {
    const ArchiveRow& row = *byNumber.at(number);
    const auto found = setOf.find(number);
    const ArchiveSetAggregate* set = found == setOf.end() ? nullptr : found->second;
    switch (sort) {
      case SetSort::date: {
        // An unknown date counts as 0. A set goes by its latest date if that is above 0.
        const std::int64_t own = row.flags.contains(ArchiveFlags::unknownDate) ? 0 : row.date;
        return {set && set->dateHi > 0 ? set->dateHi : own, number};
      }
      case SetSort::size: return {set ? set->bytes : std::max<std::int64_t>(row.bytes, 0), number};
      case SetSort::completeness: {
        // A post without a set counts as complete. A set with 50 of 100 parts and 1 of 2 files
        // gets 0.5 * 0.5 = 0.25. Having the seen count among the maxima keeps each ratio at 1 or
        // less, and the 1 keeps the divisor above zero.
        if (!set) return {1.0, number};
        const double parts = static_cast<double>(set->partsSeen) /
                             static_cast<double>(std::max({set->partsSeen, set->partsTotal, std::int64_t{1}}));
        const double files = static_cast<double>(std::max<std::int64_t>(set->files, 1)) /
                             static_cast<double>(std::max({set->files, std::int64_t{row.setTotal}, std::int64_t{1}}));
        return {parts * files, number};
      }
      case SetSort::name: {
        std::string title = SubjectParser::postTitle(row.subject);
        if (title.empty()) title = archiveSubjectName(row.subject).name;
        return {fold(title), number};
      }
      case SetSort::posterName:
      case SetSort::posterEmail: {
        const auto keys = PosterParts::keys(row.from);
        const bool email = sort == SetSort::posterEmail;
        // The other half of the poster breaks ties. The separator 0x01 is below the printable
        // characters, so "ab" stays ahead of "abc" whatever follows it.
        return {(email ? keys.email : keys.name) + '\x01' + (email ? keys.name : keys.email), number};
      }
    }
    return {std::int64_t{0}, number};
  };

  std::set<std::string> namedSeen;
  for (const SetSort sort : {SetSort::name, SetSort::size, SetSort::completeness, SetSort::posterName,
                             SetSort::posterEmail, SetSort::date}) {
    for (const bool ascending : {true, false}) {
      SCOPED_TRACE(testing::Message() << "sort " << int(sort) << " ascending " << ascending);
      SetQuery q;
      q.sort = sort;
      q.ascending = ascending;
      const RowWindowHandle h = openStored(q);
      // This holds for the date order too: it comes from a sort file and not from the list's
      // natural order.
      ASSERT_FALSE(h.band->naturalOrder);
      ArchiveList natural(storedSource(), ArchiveListFilter::of(q, Synthetic::t0));
      auto numbers = natural.unitNumbers(0, natural.total());
      // Keys are worked out once per row and the sort moves indexes into them, since a key can
      // mean parsing a subject or a sender.
      std::vector<Key> keys;
      for (const auto n : numbers) keys.push_back(keyOf(sort, n));
      std::vector<std::size_t> order(numbers.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
      // As no keys tie, turning the order round also turns rows of equal value: sizes 5, 5, 9 of
      // rows 1, 2, 3 are then listed as 3, 2, 1.
      if (!ascending) std::reverse(order.begin(), order.end());
      std::vector<std::int64_t> expected;
      for (const auto at : order) expected.push_back(ArchiveListRow::setID(g, numbers[at]));
      const auto shown = runTask(context, store.windowRows(h, 0, natural.total()));
      std::vector<std::int64_t> ids;
      for (const auto& row : shown) {
        ids.push_back(row.id);
        if (sort == SetSort::name) namedSeen.insert(row.name);
      }
      EXPECT_EQ(ids, expected);
    }
  }
  // The names of the rule's hard cases are among the rows compared.
  for (const char* name : {"(Collection.Linux.2019)", "(Collection.Vol.1995)", "(Alpha.Remastered.1996)", "Alpha (1995)"}) {
    // Guards the test itself: if these names did not reach the lists, the comparison above could
    // pass without having tried them.
    EXPECT_TRUE(namedSeen.contains(name)) << name;
  }
}

TEST_F(ArchiveBandTest, ASortFileOfASmallArchiveIsBuiltAtOnceAndAttached) {
  sealBlocks({0});
  onStore([](ReadStore& s) {
    // The maker ignores the sort file and gives the natural order reversed, so the checks below
    // show that the band follows its view. The file must exist all the same, as the opening builds
    // it first.
    s.sortedViews = [](std::shared_ptr<ArchiveSortFile>) -> ArchiveSortedViewMaker {
      return [](ArchiveList& list) { return std::make_unique<ReversedView>(list); };
    };
  });
  SetQuery bySize;
  bySize.sort = SetSort::size;
  const RowWindowHandle h = openStored(bySize);
  EXPECT_TRUE(fs::exists(folder / ArchiveSortOrders::fileName(ArchiveSortOrder::size)));
  EXPECT_FALSE(h.band->naturalOrder);
  EXPECT_EQ(runTask(context, store.sortOrderWanted(h)), std::nullopt);
  // Rows in the view's order, positions through it.
  ArchiveList natural(storedSource(), ArchiveListFilter::of(bySize, Synthetic::t0));
  const auto all = natural.unitNumbers(0, natural.total());
  const auto first = runTask(context, store.windowRows(h, 0, 1));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, ArchiveListRow::setID(g, all.back()));
  EXPECT_EQ(runTask(context, store.position(h, ArchiveListRow::setID(g, all.front()))), natural.total() - 1);
}

TEST_F(ArchiveBandTest, TheSortFileItselfOrdersABandByDefault) {
  sealBlocks({0});
  SetQuery bySize;
  bySize.sort = SetSort::size;
  const RowWindowHandle h = openStored(bySize);
  EXPECT_FALSE(h.band->naturalOrder);
  EXPECT_EQ(runTask(context, store.sortOrderWanted(h)), std::nullopt);
  ArchiveList natural(storedSource(), ArchiveListFilter::of(bySize, Synthetic::t0));
  const auto rows = runTask(context, store.windowRows(h, 0, natural.total()));
  ASSERT_EQ(static_cast<std::int64_t>(rows.size()), natural.total());
  std::vector<std::int64_t> ids, expected;
  for (const auto& row : rows) ids.push_back(row.id);
  for (const auto number : natural.unitNumbers(0, natural.total())) expected.push_back(ArchiveListRow::setID(g, number));
  EXPECT_TRUE(std::is_permutation(ids.begin(), ids.end(), expected.begin(), expected.end()));
  // is_sorted fails only where a row belongs before its predecessor, so equal sizes pass both
  // checks. A list of one single size would pass them too, which the comparison of the first and
  // last row rules out.
  const bool ascending = std::is_sorted(rows.begin(), rows.end(), [](const SetRow& a, const SetRow& b) { return a.bytes < b.bytes; });
  const bool descending = std::is_sorted(rows.begin(), rows.end(), [](const SetRow& a, const SetRow& b) { return a.bytes > b.bytes; });
  EXPECT_NE(rows.front().bytes, rows.back().bytes);  // sizes that differ, so the order shows
  EXPECT_TRUE(ascending || descending);
}

TEST_F(ArchiveBandTest, AnOpeningWhoseTicketIsAbandonedDuringItsSearchRegistersNothing) {
  sealBlocks({0, 1});
  const auto lane = store.tickets();
  onStore([lane](ReadStore& s) {
    // A small first step leaves work over when the hook runs. The hook abandons the store's own
    // lane, from which the ticket below is taken.
    s.searchFirstStep = 1;
    s.sliceHook = [lane]() -> Task<void> {
      lane->abandon();
      co_return;
    };
  });
  SetQuery q;
  q.text = "part";
  EXPECT_THROW(openStored(q, OpenTicket::current(lane)), Cancelled);
  EXPECT_TRUE(onStore([](ReadStore& s) { return s.views.empty(); }));
}

TEST_F(ArchiveBandTest, AnInjectedFaultFailsTheNextOpeningOnly) {
  sealBlocks({0});
  // The fault is used up by the opening it fails, so the second one goes through.
  onStore([](ReadStore& s) { s.openFaults.push_back(DBError(1, "injected", 1)); });
  EXPECT_THROW(openStored({}), DBError);
  EXPECT_NO_THROW(openStored({}));
}

}  // namespace
}  // namespace plimsa
