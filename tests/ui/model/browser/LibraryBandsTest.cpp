// A library list longer than LibraryBands::wholeRows shown band by band: what the source
// hands the model for each band and what it asks of the whole window, and the list model's
// jumps, selection, rebuilds and live refresh over such a list.
#include "BrowserKit.h"
#include "ui/model/browser/LibraryBands.h"

namespace plimsa::ui::test {
namespace {

constexpr std::int64_t kLibraryBand = LibraryBands::bandRows;

class LibraryBandsTest : public BrowserTest {
 protected:
  std::shared_ptr<BrowserSource> bands = LibraryBands::over(source);

  // A made-up library list of `total` sets (a whole window in the source), opened through
  // the bands.
  void openLibrary(std::int64_t total) {
    source->madeUpTotal = total;
    source->bandSize = 0;
    run(model->open(bands, 1, std::nullopt));
    (void)model->takeTopRequest();
  }

  // A library list of a million sets jumped to `row`, with 40 rows on screen from there.
  void openLibraryShownAt(std::int64_t row) {
    openLibrary(1'000'000);
    model->jump(row, 40);
    run(model->pageSettled());
    const auto top = *model->takeTopRequest();
    model->noteTop(top.row, 0, top.row + 39);
  }

  std::vector<std::int64_t> idsOf(const std::vector<SetRow>& rows) {
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    return ids;
  }
};

TEST_F(LibraryBandsTest, OnlyAListLongerThanTheBoundIsShownAsBands) {
  struct Case {
    const char* name;
    std::int64_t total;
    std::int64_t bandSize;  // the source's own (archive) bands
    bool libraryBand;
    std::int64_t held;
  };
  for (const Case& c : {Case{"short", 500, 0, false, 500},
                        Case{"at the bound", LibraryBands::wholeRows, 0, false, LibraryBands::wholeRows},
                        Case{"one past", LibraryBands::wholeRows + 1, 0, true, kLibraryBand},
                        Case{"ten million", 10'000'000, 0, true, kLibraryBand},
                        Case{"archive band", 1'000'000, 100'000, false, 100'000}}) {
    SCOPED_TRACE(c.name);
    source->madeUpTotal = c.total;
    source->bandSize = c.bandSize;
    const auto window = run(bands->openSetWindow(1, SetQuery{}, {}));
    EXPECT_EQ(bands->showsLibraryBand(window.id), c.libraryBand);
    EXPECT_EQ(window.count, c.held);
    EXPECT_EQ(window.band.has_value(), c.bandSize > 0 || c.libraryBand);
    if (window.band) EXPECT_EQ(window.band->total, c.total);
    run(bands->closeSetWindow(window));
    EXPECT_FALSE(bands->showsLibraryBand(window.id));
    EXPECT_EQ(source->closed.back(), window.id);
  }
}

TEST_F(LibraryBandsTest, ABandAsksTheWholeWindowAtItsOwnPlace) {
  source->madeUpTotal = 1'000'000;
  source->titles[400'004] = {makeSet(7), makeSet(8)};
  const auto opened = run(bands->openSetWindow(1, SetQuery{}, {}));
  const auto moves = source->count("move");
  const auto h = run(bands->moveWindow(opened, 400'000));
  // A band move is the model's own: the engine's window stays whole.
  EXPECT_EQ(source->count("move"), moves);
  ASSERT_TRUE(h.band);
  EXPECT_EQ(h.band->start, 400'000);
  EXPECT_EQ(h.count, kLibraryBand);
  EXPECT_FALSE(h.band->orderReady);
  EXPECT_FALSE(h.band->naturalOrder);

  EXPECT_EQ(idsOf(run(bands->rows(h, 0, 3))), (std::vector<std::int64_t>{400'001, 400'002, 400'003}));
  // Nothing past the band's end, though the list goes on.
  EXPECT_EQ(run(bands->rows(h, kLibraryBand - 1, kLibraryBand + 5)).size(), 1u);
  EXPECT_EQ(run(bands->setIDs(h, IndexSet{0, 2})), (std::vector<std::int64_t>{400'001, 400'003}));
  EXPECT_EQ(run(bands->positions(h, {5, 400'010})), (std::map<std::int64_t, std::int64_t>{{400'010, 9}}));
  EXPECT_EQ(run(bands->listPositions(h, {5, 400'010})), (std::map<std::int64_t, std::int64_t>{{5, 4}, {400'010, 400'009}}));
  EXPECT_EQ(run(bands->listIDs(h, IndexSet{5})), (std::vector<std::int64_t>{6}));
  const auto posts = run(bands->titlePosts(h, 3, 10));
  ASSERT_TRUE(posts);
  EXPECT_EQ(posts->count, 2);
  const auto info = run(bands->bandInfo(h));
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, *h.band);

  // The last band still reaches the list's end, and no start lies beyond it.
  const auto last = run(bands->moveWindow(h, 999'999));
  EXPECT_EQ(last.band->start, ListPaging::pageStart(1'000'000, 1'000'000, kLibraryBand));
  EXPECT_EQ(last.band->start + last.count, 1'000'000);
}

TEST_F(LibraryBandsTest, TheModelJumpsThroughAMillionSetsHoldingOneBand) {
  openLibrary(1'000'000);
  EXPECT_EQ(model->setCount(), kLibraryBand);
  EXPECT_TRUE(model->showsLibraryBand());
  // No archive band: the dates and archive commands stay with archive lists.
  EXPECT_EQ(model->band(), std::nullopt);
  EXPECT_EQ(model->listCount(), 1'000'000);
  ASSERT_TRUE(model->paging());
  EXPECT_TRUE(model->paging()->isPaged());

  model->scrollerMoved(0.5, 40);
  run(model->pageSettled());
  const std::int64_t start = model->paging()->start;
  EXPECT_EQ(start, ListPaging::pageStart(499'980, 1'000'000, kLibraryBand));
  ASSERT_TRUE(model->topRequest());
  EXPECT_EQ(start + model->topRequest()->row, 499'980);
  EXPECT_EQ(model->setRow(model->topRequest()->row, false)->id, 499'981);
  EXPECT_EQ(source->count("move"), 0);
  EXPECT_LE(model->rowCount(), kLibraryBand);
}

TEST_F(LibraryBandsTest, ASelectionLeftBehindByAJumpIsStillDownloaded) {
  openLibrary(1'000'000);
  model->select(IndexRanges{5, 6}, false);
  model->jump(900'000, 40);
  run(model->pageSettled());
  EXPECT_GT(model->paging()->start, 0);
  EXPECT_EQ(model->farSelected().count(), 2);
  // A set of the new band joins the far ones.
  model->select(IndexRanges{900'000 - model->paging()->start}, true);
  EXPECT_EQ(model->selectedSetCount(), 3);
  auto sets = run(model->selectedTargets()).sets;
  std::sort(sets.begin(), sets.end());
  EXPECT_EQ(sets, (std::vector<std::int64_t>{6, 7, 900'001}));
}

TEST_F(LibraryBandsTest, ASortChangeOpensTheListFromItsTopAndLetsTheOldWindowGo) {
  openLibrary(1'000'000);
  model->jump(700'000, 40);
  run(model->pageSettled());
  const auto before = model->handle()->id;
  model->noteTop(model->topRequest()->row, 0, model->topRequest()->row + 39);
  run(model->setSort(SetSort::size, false));
  ASSERT_TRUE(model->handle());
  EXPECT_NE(model->handle()->id, before);
  EXPECT_FALSE(bands->showsLibraryBand(before)) << "the old window was closed and forgotten";
  EXPECT_EQ(source->closed.back(), before);
  ASSERT_TRUE(source->lastQuery);
  EXPECT_EQ(source->lastQuery->sort, SetSort::size);
  EXPECT_TRUE(model->showsLibraryBand());
  EXPECT_EQ(model->paging()->start, 0);
  const auto top = model->takeTopRequest();
  ASSERT_TRUE(top);
  EXPECT_EQ(top->row, 0);
}

TEST_F(LibraryBandsTest, AListReopenedAtARememberedPlaceOpensItsBandThere) {
  source->madeUpTotal = 1'000'000;
  ListSpot spot({700'001, 700'000, 700'002});
  spot.selectedSets = {700'003};
  run(model->open(bands, 1, spot));
  ASSERT_TRUE(model->showsLibraryBand());
  const std::int64_t start = model->paging()->start;
  EXPECT_EQ(start, ListPaging::pageStart(700'000, 1'000'000, kLibraryBand));
  const auto top = model->takeTopRequest();
  ASSERT_TRUE(top);
  EXPECT_EQ(start + top->row, 700'000);
  EXPECT_EQ(model->selectedSetIndices().shifted(start).ranges(), (IndexRanges{700'002}.ranges()));
}

TEST_F(LibraryBandsTest, ASearchOpensTheMatchesFromTheirTop) {
  openLibrary(1'000'000);
  model->jump(700'000, 40);
  run(model->pageSettled());
  source->madeUpTotal = 300'000;
  model->searchText.set("holiday");
  run(model->searchChanged());
  ASSERT_TRUE(source->lastQuery);
  EXPECT_EQ(source->lastQuery->text, "holiday");
  EXPECT_TRUE(model->showsLibraryBand());
  EXPECT_EQ(model->listCount(), 300'000);
  EXPECT_EQ(model->paging()->start, 0);
  EXPECT_EQ(model->setRow(0, false)->id, 1);
}

TEST_F(LibraryBandsTest, ShowingNewPostsKeepsTheBandAtTheSetsOnScreen) {
  openLibraryShownAt(600'000);
  model->setWaiting(BrowserWaiting::count(12));
  source->nextNews = WindowNews{12, true, false, false, false, false};
  (void)run(model->showNew(false));
  EXPECT_FALSE(model->waiting());
  EXPECT_TRUE(model->showsLibraryBand());
  const auto shown = model->takeTopRequest();
  ASSERT_TRUE(shown);
  EXPECT_EQ(model->paging()->start + shown->row, 600'000);
}

// A library list is built in its order: once a fetch has ended there is no prepared order to
// switch to, so the list is not opened again (a whole second list built beside the shown one
// as every fetch ends), and the new posts it offers stay offered where they were.
TEST_F(LibraryBandsTest, AFetchsEndOpensNoSecondList) {
  openLibraryShownAt(600'000);
  const auto opens = source->count("open");
  source->nextNews = WindowNews{12, true, false, false, false, false};
  run(model->refreshLive(true, false));
  ASSERT_EQ(model->waiting(), BrowserWaiting::count(12));
  advance(1s);
  settle();
  EXPECT_EQ(source->count("open"), opens);
  EXPECT_EQ(model->waiting(), BrowserWaiting::count(12));
  EXPECT_TRUE(model->showsLibraryBand());
  EXPECT_EQ(model->paging()->start, ListPaging::pageStart(600'000, 1'000'000, kLibraryBand));
}

TEST_F(LibraryBandsTest, AListGrowingPastTheBoundIsShownAsBandsFromItsTop) {
  source->madeUpTotal = 1000;
  run(model->open(bands, 1, std::nullopt));
  EXPECT_FALSE(model->showsLibraryBand());
  const auto window = *model->handle();
  source->madeUpTotal = 300'000;
  source->growths.push_back(WindowGrowth::grown({}));
  const auto growth = run(bands->grow(window, 10, 11));
  ASSERT_EQ(growth.kind, WindowGrowth::Kind::grown);
  EXPECT_TRUE(bands->showsLibraryBand(growth.handle.id));
  ASSERT_TRUE(growth.handle.band);
  EXPECT_EQ(growth.handle.band->start, 0);
  EXPECT_EQ(growth.handle.count, kLibraryBand);

  // A band keeps its start while its list grows.
  const auto moved = run(bands->moveWindow(growth.handle, 100'000));
  source->madeUpTotal = 400'000;
  source->growths.push_back(WindowGrowth::grown({}));
  const auto again = run(bands->grow(moved, 10, 100'011));
  EXPECT_EQ(again.handle.band->start, 100'000);
  EXPECT_EQ(again.handle.band->total, 400'000);
}

}  // namespace
}  // namespace plimsa::ui::test
