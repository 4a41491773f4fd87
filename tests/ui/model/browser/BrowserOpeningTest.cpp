// Opening and rebuilding: overlapping rebuilds, the busy store, stopping, the progress shown
// after a while, failures, and rereads that arrive while a list opens.
#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "BrowserKit.h"
#include "core/net/PlimsaMessage.h"

namespace plimsa::ui::test {
namespace {

// Drives the model through opening and rebuilding against a scripted source, on a clock moved by
// hand. A typical test queues failures or holds the "open" call at a gate, starts the opening
// without waiting for it, checks the state in between, then settles the gate and runs until the
// opening is done. The gate or failure has to be in place before the opening starts, because the
// source meets it during that call. Tests that loop over cases keep one model and one source, so a
// case clears or resets what the case before it left behind.
class BrowserOpeningTest : public BrowserTest {};

TEST_F(BrowserOpeningTest, TwoRebuildsBackToBackLeaveOnlyTheSecondWindowOpen) {
  openList(1000);
  const auto first = model->handle()->id;
  // The gate catches only the first "open" call. The second rebuild therefore overtakes the first
  // one and finishes while the first still waits for its window.
  auto gate = source->hold("open");
  auto a = start(model->reopen(false));
  auto b = start(model->reopen(false));
  ASSERT_TRUE(runUntil([&] { return b.done(); }, "the second rebuild"));
  const auto second = model->handle()->id;
  gate.settle();
  ASSERT_TRUE(runUntil([&] { return a.done(); }, "the first rebuild to end"));
  // The window that reaches the overtaken rebuild belongs to nobody, so it must be closed on
  // arrival. Otherwise two windows would stay open in the source, or the late one would replace
  // the handle of the second rebuild.
  EXPECT_EQ(source->openWindows, (std::set<std::int64_t>{second}));
  EXPECT_EQ(model->handle()->id, second);
  EXPECT_EQ(source->closed.size(), 2u);  // the window before, and the one the first rebuild opened
  // The order matters too: the window shown before the rebuilds is given up first, and the late
  // one follows once its gate settles.
  EXPECT_EQ(source->closed.front(), first);
  EXPECT_FALSE(model->isOpening());
}

TEST_F(BrowserOpeningTest, ABusyStoreIsAskedOnceMoreAfterTheRetryDelay) {
  struct Case {
    const char* name;
    int busyAnswers;
    bool shown;
  };
  for (const Case& c : {Case{"busy once", 1, true}, Case{"busy twice", 2, false}}) {
    SCOPED_TRACE(c.name);
    // Call counts run on across cases, so without this the second case would start at two opens
    // instead of none.
    source->calls.clear();
    // Queued failures are used up one per call. With one, the retry gets a window; with two, the
    // retry is busy as well and the opening ends there, with no third attempt.
    for (int i = 0; i < c.busyAnswers; ++i) source->fail("open", busyError());
    auto opening = start(model->open(source, 1, std::nullopt));
    EXPECT_EQ(source->count("open"), 1);
    // 799 ms and then 1 ms pin the delay at exactly 800 ms: one "open" call just before it, the
    // second on reaching it. The model counts as opening for the whole wait.
    advance(799ms);
    EXPECT_EQ(source->count("open"), 1);
    EXPECT_TRUE(model->isOpening());
    advance(1ms);
    ASSERT_TRUE(runUntil([&] { return opening.done(); }, "the opening"));
    EXPECT_EQ(source->count("open"), 2);
    // The second case starts with the window the first one opened. An opening that fails therefore
    // also leaves no earlier handle in place, only the error text.
    EXPECT_EQ(model->handle().has_value(), c.shown);
    EXPECT_EQ(model->errorText().has_value(), !c.shown);
  }
}

TEST_F(BrowserOpeningTest, StoppingTheOpeningLeavesAStoppedEmptyListWithoutASentence) {
  struct Case {
    const char* name;
    std::exception_ptr answer;
  };
  for (const Case& c : {Case{"the window comes later", nullptr},
                       Case{"the build gives up", std::make_exception_ptr(Cancelled())}}) {
    SCOPED_TRACE(c.name);
    source->openWindows.clear();
    source->list.assign(10, makeSet(1));
    // With the gate held, the queued Cancelled comes out only after the stop, just as the window
    // does in the other case. Both cases thus test an answer that arrives for an opening already
    // given up.
    auto gate = source->hold("open");
    if (c.answer) source->fail("open", c.answer);
    auto opening = start(model->open(source, 1, std::nullopt));
    ASSERT_TRUE(model->isOpening());
    const auto revision = model->structureRevision();
    model->stopOpening();
    EXPECT_TRUE(model->stopped());
    EXPECT_EQ(model->setCount(), 0);
    EXPECT_FALSE(model->isOpening());
    // Stopping changes the structure once, at the moment of the call, and does not wait for the
    // source to answer.
    EXPECT_EQ(model->structureRevision(), revision + 1);
    gate.settle();
    ASSERT_TRUE(runUntil([&] { return opening.done(); }, "the stopped opening"));
    EXPECT_EQ(model->errorText(), std::nullopt);
    // In the first case a window does arrive after the stop, and it must be closed rather than
    // kept. In the second, Cancelled is the expected end of a stopped opening, so it leaves no
    // error text.
    EXPECT_TRUE(source->openWindows.empty());
    EXPECT_EQ(model->handle(), std::nullopt);
  }
  const auto revision = model->structureRevision();
  model->stopOpening();  // not opening: nothing
  EXPECT_EQ(model->structureRevision(), revision);
  EXPECT_EQ(run(model->rereadHolding()), std::nullopt);
  // The two opens are those of the two cases, since the calls are not cleared here. A reread of a
  // stopped list adds none: it stays stopped until somebody opens it again.
  EXPECT_EQ(source->count("open"), 2);
}

TEST_F(BrowserOpeningTest, ProgressShowsOnlyAfterTheBuildRanForAWhile) {
  source->list.assign(10, makeSet(1));
  auto gate = source->hold("open");
  auto opening = start(model->open(source, 1, std::nullopt));
  const auto report = [&](ListBuild build) {
    // From another thread, as the engine reports.
    std::thread([&, build] { source->lastProgress(build); }).join();
    // The thread is joined first, so the report has been handed over; settling then lets the model
    // take it in before the next check reads its state.
    settle();
  };
  // The bound is 700 ms: a report at 699 ms is not shown, one at 700 ms is. The date flag in the
  // first report is taken at once, even while the progress is held back.
  clock->advance(699ms);
  report({10, 100, true, std::nullopt});
  EXPECT_EQ(model->preparing(), std::nullopt);
  EXPECT_TRUE(model->byDateAtOnce());
  clock->advance(1ms);
  report({20, 100, false, std::nullopt});
  EXPECT_EQ(model->preparing(), (ListBuild{20, 100, false, std::nullopt}));
  // With the total unchanged, a lower figure is ignored: 15 of 100 after 20 of 100 leaves 20 on
  // show, so the progress does not run backwards. A new total starts a new count, which is why 5
  // of 200 is accepted below.
  report({15, 100, false, std::nullopt});
  EXPECT_EQ(model->preparing(), (ListBuild{20, 100, false, std::nullopt}));
  report({5, 200, false, std::nullopt});
  EXPECT_EQ(model->preparing(), (ListBuild{5, 200, false, std::nullopt}));
  gate.settle();
  ASSERT_TRUE(runUntil([&] { return opening.done(); }, "the opening"));
  EXPECT_EQ(model->preparing(), std::nullopt);
  // A report can still be on its way when the opening ends. It must not bring the progress back
  // over a list that is already shown.
  report({50, 200, false, std::nullopt});
  EXPECT_EQ(model->preparing(), std::nullopt);
}

TEST_F(BrowserOpeningTest, AFailedFirstPageShowsItsSentenceOverTheOpenWindow) {
  source->list.assign(10, makeSet(1));
  // Opening takes two steps, the window and then its first page, and only the second fails here.
  // The window stays held by the model although it has no sets to show.
  source->fail("rows", diskError());
  run(model->open(source, 1, std::nullopt));
  EXPECT_TRUE(model->handle().has_value());
  EXPECT_EQ(model->setCount(), 0);
  EXPECT_EQ(model->errorText(), plimsaMessage(diskError()));
  model->clearError();
  EXPECT_EQ(model->errorText(), std::nullopt);
}

TEST_F(BrowserOpeningTest, OpeningNoGroupGivesTheEmptyList) {
  // Grouping by title is asked per group, and this answer turns it off for group 1. Opening no
  // group has no such answer to follow and goes back to true, the value of a fresh model.
  model->groupsByTitle = [](std::int64_t) { return false; };
  run(model->open(source, 1, ListSpot({5})));
  EXPECT_FALSE(model->byTitle());
  run(model->open(source, std::nullopt, ListSpot({5})));
  EXPECT_EQ(model->setCount(), 0);
  EXPECT_EQ(model->handle(), std::nullopt);
  // The place handed over with no group is dropped as well, so it cannot be applied to a list
  // opened later.
  EXPECT_EQ(model->returning(), std::nullopt);
  EXPECT_TRUE(model->byTitle());
  EXPECT_EQ(model->place(), std::nullopt);
}

TEST_F(BrowserOpeningTest, AReadWhileOpeningIsAnsweredWhenTheBuildEnds) {
  struct Case {
    const char* name;
    double buildSeconds;
    int opens;
    std::optional<BrowserWaiting> waiting;
  };
  // How long the build took decides what a change during it leads to. After 0.75 s the list is
  // built again at once, giving two opens; from 0.8 s the single open stands and the change is
  // only offered to the user.
  for (const Case& c : {Case{"a quick build rebuilds at once", 0.75, 2, std::nullopt},
                       Case{"a slow build offers the reread", 0.8, 1, BrowserWaiting::changed()}}) {
    SCOPED_TRACE(c.name);
    source->calls.clear();
    source->list.assign(10, makeSet(1));
    source->clock = clock;
    source->buildSeconds = c.buildSeconds;
    auto gate = source->hold("open");
    auto opening = start(model->open(source, 1, ListSpot({1})));
    EXPECT_EQ(model->place(), ListSpot({1}));  // the place handed to open, while it opens
    // The build is still held, so the reread cannot act yet. It returns without an error and
    // leaves a mark, which the end of the opening reads and clears.
    EXPECT_EQ(run(model->rereadHolding()), std::nullopt);
    EXPECT_TRUE(model->changedWhileOpening());
    gate.settle();
    ASSERT_TRUE(runUntil([&] { return opening.done(); }, "the opening"));
    EXPECT_EQ(source->count("open"), c.opens);
    EXPECT_EQ(model->waiting(), c.waiting);
    EXPECT_FALSE(model->changedWhileOpening());
  }
}

// The sets of list positions [lo, hi) of the made-up list, by id (a set's id is its
// position + 1 in the list as opened).
std::vector<std::int64_t> idsOf(std::int64_t lo, std::int64_t hi) {
  std::vector<std::int64_t> ids;
  for (std::int64_t p = lo; p < hi; ++p) ids.push_back(p + 1);
  return ids;
}

// Takes its argument by value, so the caller's vector keeps its order. The comparison below is
// about which sets are taken, not the order they come in.
std::vector<std::int64_t> sorted(std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A selection is the user's: every rebuild that keeps the selection, those the program
// starts on its own included, keeps all of it, by id, and Download takes all of it.
TEST_F(BrowserOpeningTest, ALargeSelectionIsKeptWholeByEveryRebuild) {
  struct Case {
    const char* name;
    std::int64_t total;
    std::int64_t lo, hi;  // the range selected, as select-all or a shift-click makes it
    bool waitsForOrder;   // opened as a band whose order is still being prepared
    std::function<void()> rebuild;
  };
  // The upkeep's own reread, with the table reporting rows 0 to 39 as shown. It has to rebuild
  // here without asking, and still carry the 50,000 selected sets over.
  const auto reread = [&] {
    model->noteTop(0, 0, 39);
    EXPECT_EQ(run(model->rereadHolding()), std::nullopt);
  };
  // The five new sets go to the end of the list with the next free ids, so the sets already there
  // keep both id and position. The news is only offered at first, and showNew then does the
  // rebuild.
  const auto newHeaders = [&] {
    model->noteTop(0, 0, 39);
    const std::int64_t total = source->total();
    for (std::int64_t id = total + 1; id <= total + 5; ++id) source->list.push_back(makeSet(id));
    source->nextNews = WindowNews{5, false, false, false, true, false};
    run(model->refreshLive(false, false));
    ASSERT_EQ(model->waiting(), BrowserWaiting::count(5)) << "a selection this large holds the list still";
    run(model->showNew(false));
  };
  // Plays the order watch to its end: the next answer about the band says the order is ready, and
  // the poll that reads it starts a rebuild. The band must be open, since its value is copied
  // here.
  const auto orderReady = [&] {
    ListBand ready = *model->band();
    ready.orderReady = true;
    source->bandInfos = {ready};
    // The gate stops the rebuild between its "open" call and the answer. That is the moment at
    // which the list can be turned round, so the new window shows the new order while the
    // selection was made in the old one.
    auto gate = source->hold("open");
    const int opens = source->count("open");
    advance(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(BrowserModel::orderPollSeconds)));
    ASSERT_TRUE(runUntil([&] { return source->count("open") == opens + 1; }, "the rebuild to open its list"));
    // The order that became ready puts the new list the other way round.
    std::reverse(source->list.begin(), source->list.end());
    gate.settle();
    ASSERT_TRUE(runUntil([&] { return !model->isOpening(); }, "the rebuild"));
    settle();
  };
  for (const Case& c :
       {Case{"every set, kept by the reopen", 60'000, 0, 60'000, false, [&] { run(model->reopen(true)); }},
        Case{"50,000 sets, the upkeep's reread", 60'000, 0, 50'000, false, reread},
        Case{"50,000 sets, new headers shown", 60'000, 10'000, 60'000, false, newHeaders},
        Case{"3,000 sets, a sort order ready", 5'000, 1'000, 4'000, true, orderReady}}) {
    // Ranges are half open: 1,000 to 4,000 means 3,000 sets, with ids 1,001 to 4,000.
    SCOPED_TRACE(c.name);
    ListBand flags;
    flags.naturalOrder = c.waitsForOrder;
    source->bandTemplate = flags;
    openList(c.total, c.waitsForOrder ? 131'072 : 0);
    // This fills five pages of 200. The selections that start at 0 are thus partly backed by
    // records and partly bare ranges, while those starting at 1,000 and 10,000 have no record at
    // hand at all.
    loadRows(0, 1000);  // records at hand for the first rows
    model->select(IndexRanges::range(c.lo, c.hi), false);
    ASSERT_EQ(model->selectedSetCount(), c.hi - c.lo);
    const int opens = source->count("open");

    c.rebuild();
    EXPECT_GT(source->count("open"), opens) << "the list was rebuilt";
    EXPECT_EQ(model->errorText(), std::nullopt);
    EXPECT_EQ(model->selectedSetCount(), c.hi - c.lo);
    const auto targets = run(model->selectedTargets());
    EXPECT_EQ(sorted(targets.sets), idsOf(c.lo, c.hi)) << "Download takes every selected set";
    EXPECT_TRUE(targets.files.empty());
    // The band settings would otherwise carry over into the next case, which opens its list on the
    // same source.
    source->bandTemplate.reset();
    source->bandInfos.clear();
    model->stopOpening();
    run(model->reopen(false));  // ends any watch of this window
  }
}

// Past the most a rebuild carries, the program does not rebuild the list on its own, and a
// rebuild the user asks for says plainly that the selection could not be kept.
TEST_F(BrowserOpeningTest, ASelectionPastTheLimitIsNotDroppedSilently) {
  // The limit is a static shared by every model. The member initializer saves the old value before
  // the constructor body lowers it, and the destructor puts it back even when an ASSERT leaves the
  // test early.
  struct Limit {
    std::int64_t before = BrowserModel::maxKeptSets;
    Limit() { BrowserModel::maxKeptSets = 1000; }
    ~Limit() { BrowserModel::maxKeptSets = before; }
  } limit;
  openList(3000);
  model->select(IndexRanges::range(0, 2000), false);
  model->noteTop(0, 0, 39);
  const int opens = source->count("open");
  EXPECT_EQ(run(model->rereadHolding()), std::nullopt);
  EXPECT_EQ(source->count("open"), opens) << "no rebuild behind the user's back";
  // 2,000 selected sets are over the lowered limit of 1,000, so the reread leaves the list alone
  // and offers the change instead. The selection stays whole for as long as the user does not
  // accept.
  EXPECT_EQ(model->waiting(), BrowserWaiting::changed());
  EXPECT_EQ(model->selectedSetCount(), 2000);

  run(model->showNew(false));
  EXPECT_GT(source->count("open"), opens);
  // The selection is dropped as a whole, not cut to the first 1,000, so a later download cannot
  // take an arbitrary part of it. The text names both numbers.
  EXPECT_EQ(model->selectedSetCount(), 0);
  EXPECT_TRUE(model->selection().empty());
  EXPECT_EQ(model->errorText(),
            "The 2,000 selected sets could not be kept while the list was updated: at most 1,000 are. Select them "
            "again.");
}

}  // namespace
}  // namespace plimsa::ui::test
