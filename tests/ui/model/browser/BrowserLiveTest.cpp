// Live refresh on the test clock: rows refreshed in place, growth, quiet rebuilds paced by
// their cost, announcements while the user scrolls, and showing the new posts.
#include "BrowserKit.h"

namespace plimsa::ui::test {
namespace {

// Feeds made-up news to refreshLive and checks which way the list takes it: growing in place, a
// quiet rebuild, or a notice in waiting that showNew later acts on. The choice depends on what the
// source reports, what the last build cost, whether the user scrolls and which rows are on screen.
// A test therefore opens a list, lets the table report its rows, sets the next news and then runs
// a step. The first argument of refreshLive marks the final step, which is not dropped or put off
// like an ordinary one.
class BrowserLiveTest : public BrowserTest {
 protected:
  // The table takes the model's request and shows rows 0 ... 39.
  void tableShows() {
    (void)model->takeTopRequest();
    model->noteTop(0, 0, 39);
  }
  // The two flags are passed on in the other order: WindowNews takes beforeLast ahead of
  // allBefore.
  void newSets(std::int64_t n, bool allBefore = false, bool beforeLast = false) {
    source->nextNews = WindowNews{n, beforeLast, allBefore, false, true, false};
  }
};

TEST_F(BrowserLiveTest, AWindowThatCannotGrowIsRebuiltAsOftenAsItsCostAllows) {
  struct Case {
    const char* name;
    double cost;
    std::optional<double> spacing;  // none: announced instead
  };
  // The spacings fit ten times the build's cost with a floor of 4 seconds: 0.3 s would give 3 and
  // gets 4, 0.6 s gives 6. At 0.8 s a rebuild is too costly to run unasked, so the news is
  // announced.
  for (const Case& c : {Case{"0.3 s", 0.3, 4.0}, Case{"0.6 s", 0.6, 6.0}, Case{"0.8 s", 0.8, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    source->calls.clear();
    // Build time has to pass on the clock the model reads, or the cost would not be seen.
    source->clock = clock;
    source->buildSeconds = c.cost;
    openList(1000);
    tableShows();
    newSets(1);
    run(model->refreshLive(false, false));
    if (!c.spacing) {
      EXPECT_EQ(model->waiting(), BrowserWaiting::count(1));
      EXPECT_EQ(source->count("open"), 1);
      continue;
    }
    EXPECT_EQ(model->waiting(), std::nullopt);
    EXPECT_EQ(source->count("open"), 1);
    // Stops 10 ms short of the spacing, where a step must not rebuild yet; the next 10 ms reach it
    // exactly.
    clock->advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(*c.spacing - 0.01)));
    run(model->refreshLive(false, false));
    EXPECT_EQ(source->count("open"), 1);
    clock->advance(10ms);
    run(model->refreshLive(false, false));
    EXPECT_EQ(source->count("open"), 2);
    EXPECT_EQ(source->openWindows.size(), 1u);  // the replaced window was closed
    tableShows();
    // The rebuild just done starts a new spacing, so the same news has to wait again.
    run(model->refreshLive(false, false));
    EXPECT_EQ(source->count("open"), 2);
    run(model->refreshLive(true, false));  // the last step does not wait its turn
    EXPECT_EQ(source->count("open"), 3);
  }
}

TEST_F(BrowserLiveTest, AGrownWindowTakesItsNewCountInPlace) {
  openList(300);
  tableShows();
  source->list.push_back(makeSet(301));
  newSets(1);
  // The source agrees to grow its window, so the count changes while the structure revision stays
  // and the table keeps its rows.
  source->growths = {WindowGrowth::grown({})};
  const auto structure = model->structureRevision();
  const auto counted = model->countRevision();
  run(model->refreshLive(false, false));
  EXPECT_EQ(model->setCount(), 301);
  EXPECT_EQ(model->countRevision(), counted + 1);
  EXPECT_EQ(model->structureRevision(), structure);
  EXPECT_EQ(model->waiting(), std::nullopt);
}

TEST_F(BrowserLiveTest, NewsWhileScrollingWaitsForTheFinalStep) {
  openList(1000);
  tableShows();
  // While the user scrolls, an ordinary step neither rebuilds nor announces. The final step has no
  // later one to leave the news to, so it announces the 4 sets, still without a rebuild.
  model->noteScrolling(true);
  newSets(4);
  run(model->refreshLive(false, false));
  EXPECT_EQ(model->waiting(), std::nullopt);
  run(model->refreshLive(true, false));
  EXPECT_EQ(model->waiting(), BrowserWaiting::count(4));
  EXPECT_EQ(source->count("open"), 1);
}

TEST_F(BrowserLiveTest, NewSetsAboveTheLastShownRowAreAnnouncedNotInserted) {
  openList(1000);
  tableShows();
  // Sets that sort before the last shown row would push visible rows down, so the source is not
  // even asked to grow.
  newSets(2, false, true);
  run(model->refreshLive(false, false));
  EXPECT_EQ(model->waiting(), BrowserWaiting::count(2));
  EXPECT_EQ(source->count("grow"), 0);
  // The same news again is stored silently.
  int told = 0;
  // The first function reads what is watched and the second runs when it changes; storing an equal
  // value must not wake the watcher.
  auto watch = track([&] { (void)model->waiting(); }, [&] { ++told; });
  run(model->refreshLive(false, false));
  EXPECT_EQ(told, 0);
}

TEST_F(BrowserLiveTest, ShowingNewSetsThatSortBeforeTheFirstRowGoesToTheTop) {
  struct Case {
    const char* name;
    bool allBefore;
    std::optional<std::int64_t> result;
    TopRow top;
  };
  // When the new sets all come before the first row, the list goes to the top, where they can be
  // seen, and no count is returned. Otherwise row 10 stays on top and the count of 2 is returned
  // for telling the user.
  for (const Case& c : {Case{"all before the first row", true, std::nullopt, TopRow{0, 0}},
                       Case{"some below", false, 2, TopRow{10, 0}}}) {
    SCOPED_TRACE(c.name);
    openList(1000);
    (void)model->takeTopRequest();
    model->noteTop(10, 0, 49);
    newSets(2, c.allBefore, true);
    run(model->refreshLive(false, false));
    ASSERT_EQ(model->waiting(), BrowserWaiting::count(2));
    EXPECT_EQ(run(model->showNew(false)), c.result);
    EXPECT_EQ(model->waiting(), std::nullopt);
    EXPECT_EQ(model->topRequest(), c.top);
  }
}

// A rebuild that overtakes the swap of the new posts brings them itself: the count comes
// back only once the list holds them, and not at all when the list went to another group.
TEST_F(BrowserLiveTest, NewPostsOvertakenByARebuildAreToldOnlyOnceTheListHoldsThem) {
  struct Case {
    const char* name;
    std::function<Task<void>()> overtake;
    std::optional<std::int64_t> told;
  };
  const auto sameList = [&] { return model->reopen(true); };
  const auto otherGroup = [&] { return model->open(source, 2, std::nullopt); };
  for (const Case& c :
       {Case{"the same list rebuilt", sameList, 1}, Case{"another group opened", otherGroup, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    openList(100);
    tableShows();
    source->list.push_back(makeSet(101));
    newSets(1, false, true);
    run(model->refreshLive(false, false));
    ASSERT_EQ(model->waiting(), BrowserWaiting::count(1));

    const int positions = source->count("positions");
    // Holds the swap between its start and its end, which leaves room for another opening to
    // overtake it.
    auto swapGate = source->hold("positions");
    const auto heldWhenTold = std::make_shared<std::int64_t>(-1);
    // The lambda captures nothing and takes shared pointers as arguments: a coroutine keeps its
    // parameters in its own frame, whereas captures would vanish with the temporary lambda. It
    // notes the set count at the moment the answer arrives.
    auto shown = startValue([](std::shared_ptr<BrowserModel> model,
                               std::shared_ptr<std::int64_t> held) -> Task<std::optional<std::int64_t>> {
      const auto told = co_await model->showNew(false);
      *held = model->setCount();
      co_return told;
    }(model, heldWhenTold));
    ASSERT_EQ(source->count("positions"), positions + 1) << "the swap waits for its positions";

    auto openGate = source->hold("open");
    auto rebuild = start(c.overtake());
    ASSERT_TRUE(model->isOpening());
    // The swap can go on now, but the rebuild is still held, so an answer at this point would
    // speak of sets the list does not have.
    swapGate.settle();
    settle();
    EXPECT_FALSE(shown.done()) << "told while the list still showed " << model->setCount() << " sets";

    openGate.settle();
    ASSERT_TRUE(runUntil([&] { return shown.done() && rebuild.done(); }, "the rebuild and the answer"));
    // The outer optional is filled when the task ends; the inner one is the answer, empty when
    // another group was opened.
    EXPECT_EQ(shown.value->value(), c.told);
    if (c.told) EXPECT_EQ(*heldWhenTold, 101);
  }
}

TEST_F(BrowserLiveTest, ASearchedListAsksToSearchAgain) {
  openList(100);
  tableShows();
  // A searched list has no number of new sets to offer, so the notice asks for a new search and
  // showNew returns no count.
  source->nextNews = WindowNews{0, false, false, false, true, true};
  run(model->refreshLive(false, false));
  EXPECT_EQ(model->waiting(), BrowserWaiting::search());
  EXPECT_EQ(run(model->showNew(false)), std::nullopt);
  source->nextNews = WindowNews{0, false, false, true, false, true};
  run(model->refreshLive(false, false));
  EXPECT_EQ(model->waiting(), BrowserWaiting::changed());
}

TEST_F(BrowserLiveTest, ARowRefreshedInPlaceRedrawsWithoutMovingAnything) {
  openList(100);
  tableShows();
  source->list[3].name = "Set 4, more files";
  // Set 8 is missing from the source's answer, yet its row must stay, since removing it would move
  // the rows below.
  source->list.erase(source->list.begin() + 7);  // gone: keeps its loaded row
  const auto content = model->contentRevision();
  run(model->refreshRowsInPlace());
  // The refresh counts as a single content change.
  EXPECT_EQ(model->contentRevision(), content + 1);
  EXPECT_EQ(model->setRow(3, false)->name, "Set 4, more files");
  EXPECT_EQ(model->setRow(7, false), makeSet(8));
  EXPECT_EQ(model->setCount(), 100);
  // A changed order is just flagged; moving rows to match it is left to a rebuild.
  source->inOrder = false;
  run(model->refreshRowsInPlace());
  EXPECT_TRUE(model->outOfOrder());
}

TEST_F(BrowserLiveTest, OneStepAtATime) {
  openList(100);
  tableShows();
  auto gate = source->hold("news");
  auto first = start(model->refreshLive(false, false));
  ASSERT_TRUE(model->isTicking());
  // An ordinary step that meets a running one ends at once without asking for news. The final step
  // waits and then asks itself, which makes two requests in total.
  auto dropped = start(model->refreshLive(false, false));
  EXPECT_TRUE(dropped.done());
  auto last = start(model->refreshLive(true, false));
  EXPECT_FALSE(last.done());
  gate.settle();
  ASSERT_TRUE(runUntil([&] { return last.done(); }, "the final step"));
  EXPECT_EQ(source->count("news"), 2);
  EXPECT_FALSE(model->isTicking());
}

TEST_F(BrowserLiveTest, AFinalStepWaitsForTheOpening) {
  openList(100);
  tableShows();
  auto gate = source->hold("open");
  auto opening = start(model->reopen(true));
  auto step = start(model->refreshLive(true, false));
  // The waiting step sleeps on the manual clock between looks, so time has to be moved on for it
  // to look again, and once more after the opening has ended.
  advance(10ms);
  advance(10ms);
  EXPECT_FALSE(step.done());
  EXPECT_EQ(source->count("news"), 0);
  gate.settle();
  ASSERT_TRUE(runUntil([&] { return opening.done(); }, "the opening"));
  advance(10ms);
  ASSERT_TRUE(runUntil([&] { return step.done(); }, "the final step"));
  EXPECT_EQ(source->count("news"), 1);
}

// An opening begun before a fetch's last headers came may not hold them: a final step that
// gives up waiting for it leaves the opening's end to look again. An opening that long is
// too costly to be rebuilt unasked, so the list says it changed.
TEST_F(BrowserLiveTest, AFinalStepThatOutwaitsAnOpeningHasTheOpeningsEndLookAgain) {
  openList(100);
  tableShows();
  // Clears the count of the first opening, so that the single open checked at the end is the held
  // one and shows that no rebuild followed.
  source->calls.clear();
  auto gate = source->hold("open");
  auto opening = start(model->reopen(true));
  auto step = start(model->refreshLive(true, false));
  // Passes the whole waiting time at once while the opening is still held, which also makes that
  // opening a long one.
  advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(BrowserModel::finalStepWaitsForOpening)));
  ASSERT_TRUE(runUntil([&] { return step.done(); }, "the final step to give up waiting"));
  EXPECT_EQ(source->count("news"), 0);
  EXPECT_EQ(model->waiting(), std::nullopt);
  gate.settle();
  ASSERT_TRUE(runUntil([&] { return opening.done(); }, "the opening"));
  EXPECT_EQ(model->waiting(), BrowserWaiting::changed());
  EXPECT_EQ(source->count("open"), 1);
}

TEST_F(BrowserLiveTest, ASwapWhileTheOrderIsPreparedWatchesItAndShowsItsCap) {
  openList(100);
  tableShows();
  ListBand flags;
  flags.naturalOrder = true;
  // Set after the first opening, so just the window built by the rebuild carries the band, its
  // natural order and the cap. The swap must take these over as a normal opening does.
  source->bandTemplate = flags;
  source->bandSize = 131'072;
  source->matchesCapped = true;
  EXPECT_FALSE(model->isWatchingOrder());
  newSets(1);
  run(model->refreshLive(true, false));  // not keyed: rebuilt quietly and swapped in
  ASSERT_EQ(source->count("open"), 2);
  ASSERT_TRUE(model->band().has_value());
  EXPECT_TRUE(model->isWatchingOrder());
  EXPECT_TRUE(model->matchesCapped());
}

}  // namespace
}  // namespace plimsa::ui::test
