// Search, filter and sort: the query, the notes about orders and filters, and the watch of
// an order being prepared.
#include "BrowserKit.h"
#include "ui/model/observe/Watch.h"

namespace plimsa::ui::test {
namespace {

// Checks how search text, filters and sort become the query, and how the model follows a sort
// order that is still being prepared. Setting a field changes only the query to come;
// searchChanged and setSort reopen the list, and only if something differs from the query in use.
// While an order is prepared the model asks for the band's state on the clock: a ready order
// rebuilds the list, a failed one ends the asking. The band settings must be given to the source
// before the list is opened.
class BrowserQueryTest : public BrowserTest {
 protected:
  // Opens a band whose sort order is still being prepared, which starts the watch. An empty share
  // means that no percentage is known.
  void openNaturalOrder(std::optional<double> share) {
    ListBand flags;
    flags.naturalOrder = true;
    flags.preparing = share;
    source->bandTemplate = flags;
    openList(1000, 131'072);
  }
};

// Text of spaces alone does not count as a filter, yet the query carries it untrimmed. The picture
// kind then makes it a filter by itself.
TEST_F(BrowserQueryTest, BlankSearchIsNoFilterButStaysInTheQuery) {
  model->searchText.set("   ");
  EXPECT_FALSE(model->hasFilter());
  EXPECT_EQ(model->currentQuery().text, "   ");
  model->kind.set(FileKind::picture);
  EXPECT_TRUE(model->hasFilter());
  EXPECT_EQ(model->currentQuery().kinds, (std::set<FileKind>{FileKind::picture}));
}

TEST_F(BrowserQueryTest, ADayRangeRunsFromLocalMidnightToItsLastSecond) {
  const std::int64_t noon = 1'760'000'000;
  model->dateFrom.set(noon);
  model->dateTo.set(noon + 3600);
  const auto query = model->currentQuery();
  ASSERT_TRUE(query.dateFrom && query.dateTo);
  // Two times on the same local day give that whole day: 24 × 3,600 - 1 = 86,399 seconds from its
  // first second to its last. The times of day passed in do not narrow the range.
  EXPECT_EQ(*query.dateTo - *query.dateFrom, 86399);
  EXPECT_LE(*query.dateFrom, noon);
  EXPECT_GT(*query.dateFrom + 86400, noon);
  EXPECT_TRUE(model->hasDateRange());
}

TEST_F(BrowserQueryTest, AssigningTheSameValueTellsNoWatch) {
  int told = 0;
  auto watch = track([&] { (void)model->completeOnly.get(); (void)model->searchText.get(); }, [&] { ++told; });
  model->completeOnly.set(false);
  EXPECT_EQ(told, 0);
  // set compares the old and new value, but modify tells its watchers even when the text comes out
  // equal. A caller that wants silence for an unchanged value has to use set.
  model->searchText.modify([](std::string& text) { text += ""; });
  EXPECT_EQ(told, 1);
}

TEST_F(BrowserQueryTest, TheOrderLineTellsWhatIsPrepared) {
  struct Case {
    const char* name;
    std::optional<double> share;
    std::optional<std::string> titleLine;
    std::string line;
  };
  // A share of 0.425 reads as 42%, not rounded up to 43%. A title line replaces the sort sentence
  // completely, even when a share is known.
  const Case cases[] = {
      {"with a share", 0.425, std::nullopt,
       "Sorting by name is being prepared (42%). Until then, posts are listed in the order they came."},
      {"without a share", std::nullopt, std::nullopt,
       "Sorting by name is being prepared. Until then, posts are listed in the order they came."},
      {"a title line first", 0.425, "Titles are being grouped.", "Titles are being grouped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListBand flags;
    flags.naturalOrder = true;
    flags.preparing = c.share;
    flags.titleLine = c.titleLine;
    source->bandTemplate = flags;
    source->list.assign(10, makeSet(1));
    source->bandSize = 131'072;
    run(model->open(source, 1, std::nullopt));
    run(model->setSort(SetSort::name, false));
    EXPECT_EQ(model->orderLine(), c.line);
  }
}

TEST_F(BrowserQueryTest, ASortIsChangedOnlyWhenItDiffers) {
  openList(10);
  // Date descending is the sort a model starts with, so this asks for nothing new and the count
  // stays at the one open from openList.
  run(model->setSort(SetSort::date, false));
  EXPECT_EQ(source->count("open"), 1);
  run(model->setSort(SetSort::date, true));
  EXPECT_EQ(source->count("open"), 2);
  EXPECT_TRUE(source->lastQuery->ascending);
  // The search text has not changed since the last opening, so no rebuild follows. Only the new
  // text below brings the third open.
  run(model->searchChanged());
  EXPECT_EQ(source->count("open"), 2);
  model->searchText.set("show");
  run(model->searchChanged());
  EXPECT_EQ(source->count("open"), 3);
  EXPECT_EQ(model->appliedSearch(), "show");
}

// A ready order is taken at once, also while the list offers new posts: they are in the list
// it is rebuilt into, so the note goes with the rebuild.
TEST_F(BrowserQueryTest, AReadyOrderIsTakenAlsoWhileANewsNoteIsPending) {
  for (const bool newsPending : {false, true}) {
    SCOPED_TRACE(newsPending ? "a note pending" : "no note");
    source->calls.clear();
    openNaturalOrder(0.5);
    ASSERT_TRUE(model->isWatchingOrder());
    if (newsPending) {
      model->noteTop(0, 0, 39);
      source->nextNews = WindowNews{3, true, false, false, true, false};
      run(model->refreshLive(false, false));
      ASSERT_EQ(model->waiting(), BrowserWaiting::count(3));
    }
    // The answer is a copy of the open band with one flag changed, so the model sees the same band
    // with its order finished.
    ListBand ready = *model->band();
    ready.orderReady = true;
    source->bandInfos = {ready};
    advance(1s);
    settle();
    // One second lets a single poll through. The two opens are the first opening and the rebuild
    // that the poll starts.
    EXPECT_EQ(source->count("bandInfo"), 1);
    EXPECT_EQ(source->count("open"), 2);
    EXPECT_EQ(model->waiting(), std::nullopt);
    source->bandInfos.clear();
    model->stopOpening();
    run(model->reopen(false));  // ends the watch of this window
  }
}

TEST_F(BrowserQueryTest, AFailedOrderEndsTheWatchWithItsLine) {
  openNaturalOrder(0.5);
  ListBand failed = *model->band();
  failed.orderFailed = true;
  source->bandInfos = {failed};
  advance(1s);
  settle();
  EXPECT_EQ(model->orderLine(), "The exact date order could not be prepared. Posts are listed in the order they came.");
  // No sleeper on the clock means the polling loop has ended. A watch that went on would be asleep
  // here, waiting for its next poll.
  EXPECT_EQ(clock->sleepers(), 0u);
}

TEST_F(BrowserQueryTest, NotesAndCountsFollowTheBand) {
  openList(10);
  // In this small list goTo makes no position call and both counts agree. In the large one the
  // model holds a band of 131,072, while listCount gives the full 400,000.
  EXPECT_EQ(model->listCount(), model->setCount());
  EXPECT_EQ(model->filterNote(), std::nullopt);
  run(model->goTo(1'760'000'000));
  EXPECT_EQ(source->count("listPosition"), 0);
  ListBand flags;
  flags.notApplied = "hide gone posts";
  source->bandTemplate = flags;
  openList(400'000, 131'072);
  EXPECT_EQ(model->filterNote(), "hide gone posts");
  EXPECT_EQ(model->listCount(), 400'000);
  source->datePositions[1'760'000'000] = 300'000;
  run(model->goTo(1'760'000'000));
  EXPECT_FALSE(model->isMoving());
  // The band does not start at position 300,000 itself but at the page start worked out for it, so
  // the target lies inside the band.
  EXPECT_EQ(model->band()->start, ListPaging::pageStart(300'000, 400'000, 131'072));
}

}  // namespace
}  // namespace plimsa::ui::test
