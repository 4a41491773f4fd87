// Rows and pages: display rows through the opened sets, the page cache of at most five pages
// with its least-recently-used order, and page fetches that land too late.
#include "BrowserKit.h"

namespace plimsa::ui::test {
namespace {

// Checks how display rows are answered from cached pages of 200 sets, and how missing pages come
// in. Asking setRow with true for a row not at hand answers nothing at once and starts a fetch;
// the page lands later and raises contentRevision. A request therefore has to be followed by
// settle or runUntil before its effect can be seen. Several tests hold the "rows" call to keep a
// fetch in flight while the model changes under it.
class BrowserRowsTest : public BrowserTest {};

TEST_F(BrowserRowsTest, AFreshModelIsEmpty) {
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_EQ(model->setCount(), 0);
  EXPECT_EQ(model->band(), std::nullopt);
  EXPECT_EQ(model->errorText(), std::nullopt);
  // Date descending and grouping by title are the starting values that other tests build on when
  // they change the sort or the group.
  EXPECT_TRUE(model->byTitle());
  EXPECT_EQ(model->sort(), SetSort::date);
  EXPECT_FALSE(model->ascending());
  EXPECT_EQ(model->kind.peek(), std::nullopt);
  EXPECT_EQ(model->wantedVisible(), 40);
}

TEST_F(BrowserRowsTest, AnOpenedSetPutsItsFilesUnderItsRow) {
  source->fileCounts[4] = 4;  // the set at index 3
  openList(1000);
  run(model->expand(3));
  ASSERT_TRUE(model->isExpanded(3));
  // The four files add four rows: the set stays at row 3, its files take rows 4 to 7, and the next
  // set moves from row 4 to row 8.
  EXPECT_EQ(model->rowCount(), 1004);
  for (std::int64_t r = 0; r < 3; ++r) EXPECT_EQ(model->row(r, false), BrowserRow::ofSet(r, makeSet(r + 1), false));
  EXPECT_EQ(model->row(3, false), BrowserRow::ofSet(3, makeSet(4), true));
  for (std::int64_t k = 0; k < 4; ++k) EXPECT_EQ(model->row(4 + k, false), BrowserRow::ofFile(makeFile(4, k), 3, k));
  EXPECT_EQ(model->row(8, false), BrowserRow::ofSet(4, makeSet(5), false));
}

TEST_F(BrowserRowsTest, IndicesOutsideTheWindowAnswerAbsentAndFetchNothing) {
  openList(1000);
  // The opening has already read the first page, so the number of reads is compared with this one
  // rather than with zero.
  const auto reads = source->rowReads.size();
  EXPECT_EQ(model->setRow(-1, true), std::nullopt);
  EXPECT_EQ(model->setRow(1000, true), std::nullopt);
  EXPECT_TRUE(model->loading().empty());
  settle();
  EXPECT_EQ(source->rowReads.size(), reads);
}

TEST_F(BrowserRowsTest, TwoRowsOfAMissingPageStartOneFetch) {
  openList(1000);
  auto gate = source->hold("rows");
  EXPECT_EQ(model->setRow(450, true), std::nullopt);
  EXPECT_EQ(model->setRow(451, true), std::nullopt);
  settle();
  EXPECT_EQ(source->count("rows"), 2);  // the first page at opening, then page 2 once
  EXPECT_EQ(source->rowReads.back(), (std::pair<std::int64_t, std::int64_t>{400, 600}));
  // Rows 450 and 451 both fall in page 450 / 200 = 2. The first request marks that page as loading
  // and the second finds the mark, so just one read goes out.
  EXPECT_EQ(model->loading(), (std::set<std::int64_t>{2}));
  const auto before = model->contentRevision();
  gate.settle();
  ASSERT_TRUE(runUntil([&] { return model->loading().empty(); }, "page 2"));
  // A whole page landing counts as one content change, however many rows were waiting for it.
  EXPECT_EQ(model->contentRevision(), before + 1);
  EXPECT_EQ(model->setRow(451, false), makeSet(452));
}

TEST_F(BrowserRowsTest, ThePageLeastRecentlyUsedIsEvicted) {
  struct Case {
    const char* name;
    bool touchFirst;
    std::int64_t evicted;
  };
  for (const Case& c : {Case{"untouched", false, 0}, Case{"page 0 touched again", true, 1}}) {
    SCOPED_TRACE(c.name);
    openList(2000);
    for (std::int64_t p = 1; p <= 4; ++p) loadRows(p * 200, p * 200 + 1);
    // The order runs from the page used longest ago to the latest one.
    EXPECT_EQ(model->pageOrder(), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    // Reading row 5 moves page 0 to the end of the order, which makes page 1 the oldest. Without
    // the touch, loading page 5 pushes out page 0.
    if (c.touchFirst) EXPECT_TRUE(model->setRow(5, true).has_value());
    const auto before = model->contentRevision();
    loadRows(1000, 1001);
    // The new page and the eviction together count as one change.
    EXPECT_EQ(model->contentRevision(), before + 1);
    EXPECT_FALSE(model->hasPage(c.evicted));
    EXPECT_EQ(model->pageOrder().size(), BrowserModel::maxPages);
    EXPECT_EQ(model->cachedSetRows(), 1000);
  }
}

TEST_F(BrowserRowsTest, AShortPageAnswersItsRowsAndIsNotFetchedAgain) {
  openList(437);
  loadRows(400, 401);
  // Page 2 holds only rows 400 to 436 of the 437 sets. Row 437 would fall in the same page but
  // lies past the list, so the short page must not be taken for an incomplete one and read again.
  EXPECT_EQ(model->setRow(436, true), makeSet(437));
  const auto reads = source->rowReads.size();
  EXPECT_EQ(model->setRow(437, true), std::nullopt);
  settle();
  EXPECT_EQ(source->rowReads.size(), reads);
}

TEST_F(BrowserRowsTest, AFetchLandingAfterARebuildOrABandMoveChangesNothing) {
  struct Case {
    const char* name;
    bool bandMove;
  };
  for (const Case& c : {Case{"rebuild", false}, Case{"band move", true}}) {
    SCOPED_TRACE(c.name);
    openList(400'000, c.bandMove ? 131'072 : 0);
    auto gate = source->hold("rows");
    (void)model->setRow(20'000, true);
    settle();
    // Row 20,000 is in page 100, whose read is now held.
    ASSERT_EQ(model->loading(), (std::set<std::int64_t>{100}));
    if (c.bandMove) {
      model->jump(300'000, 40);
      // The jump's own page reads come after the held one.
      ASSERT_TRUE(runUntil([&] { return !model->isMoving(); }, "the band move"));
      EXPECT_EQ(model->band()->start, ListPaging::pageStart(300'000, 400'000, 131'072));
    } else {
      run(model->reopen(false));
    }
    const auto pages = model->pageOrder();
    const auto content = model->contentRevision();
    // The pages still loading at this point belong to the new window or band. The late fetch must
    // neither put in its own page nor clear one of these marks.
    const auto loading = model->loading();
    gate.settle();
    settle();
    EXPECT_EQ(model->pageOrder(), pages);
    EXPECT_EQ(model->contentRevision(), content);
    EXPECT_EQ(model->loading(), loading);
    EXPECT_FALSE(model->hasPage(100));
  }
}

TEST_F(BrowserRowsTest, AFailedFetchIsAskedAgainByTheNextRequest) {
  openList(1000);
  source->fail("rows", diskError());
  (void)model->setRow(700, true);
  // A failed fetch has to remove its loading mark. If the mark stayed, the next request would take
  // the page for one under way and it would not be read again.
  ASSERT_TRUE(runUntil([&] { return model->loading().empty(); }, "the failed fetch"));
  EXPECT_FALSE(model->hasPage(3));
  (void)model->setRow(700, true);
  ASSERT_TRUE(runUntil([&] { return model->hasPage(3); }, "page 3 fetched again"));
}

TEST_F(BrowserRowsTest, ABusyStoreCostsOneRetryOnTheClock) {
  openList(1000);
  source->fail("rows", busyError());
  (void)model->setRow(700, true);
  settle();
  // The two reads are the first page at opening and the busy attempt. The retry comes after
  // exactly 800 ms and makes it three.
  EXPECT_EQ(source->count("rows"), 2);
  advance(std::chrono::milliseconds(799));
  EXPECT_EQ(source->count("rows"), 2);
  advance(1ms);
  ASSERT_TRUE(runUntil([&] { return model->hasPage(3); }, "page 3 after the retry"));
  EXPECT_EQ(source->count("rows"), 3);
}

TEST_F(BrowserRowsTest, LoadSetRowWaitsForThePageAndGivesUpAfterFourSeconds) {
  openList(1000);
  auto found = startValue(model->loadSetRow(650));
  // 400 steps of 10 ms are the four seconds the call may wait; the loop ends early once the row is
  // found.
  for (int i = 0; i < 400 && !found.done(); ++i) advance(10ms);
  ASSERT_TRUE(found.done());
  EXPECT_EQ(*found.value->value(), makeSet(651));

  source->gates["rows"].clear();
  auto gate = source->hold("rows");
  auto never = startValue(model->loadSetRow(950));
  for (int i = 0; i < 400 && !never.done(); ++i) advance(10ms);
  ASSERT_TRUE(runUntil([&] { return never.done(); }, "loadSetRow to give up"));
  // The outer value says that the call has ended, the inner empty one that it found no row. Giving
  // up is an ordinary answer here, not an error.
  EXPECT_EQ(*never.value, std::optional<std::optional<SetRow>>(std::optional<SetRow>()));
  gate.settle();
  settle();
}

TEST_F(BrowserRowsTest, APageFetchNeverTouchesAReleasedModel) {
  openList(1000);
  auto gate = source->hold("rows");
  (void)model->setRow(700, true);
  settle();
  // The model goes away while its fetch is still held. When the gate settles, the fetch has to
  // find that out without reaching into the freed model; nothing is left to ask, so getting to the
  // end is the result.
  model.reset();
  gate.settle();
  settle();
  SUCCEED();
}

}  // namespace
}  // namespace plimsa::ui::test
