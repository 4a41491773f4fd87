// Opening and rebuilding: overlapping rebuilds, the busy store, stopping, the progress shown
// after a while, failures, and rereads that arrive while a list opens.
#include <thread>

#include "BrowserKit.h"
#include "core/net/PlimsaMessage.h"

namespace plimsa::ui::test {
namespace {

class BrowserOpeningTest : public BrowserTest {};

TEST_F(BrowserOpeningTest, TwoRebuildsBackToBackLeaveOnlyTheSecondWindowOpen) {
  openList(1000);
  const auto first = model->handle()->id;
  auto gate = source->hold("open");
  auto a = start(model->reopen(false));
  auto b = start(model->reopen(false));
  ASSERT_TRUE(runUntil([&] { return b.done(); }, "the second rebuild"));
  const auto second = model->handle()->id;
  gate.settle();
  ASSERT_TRUE(runUntil([&] { return a.done(); }, "the first rebuild to end"));
  EXPECT_EQ(source->openWindows, (std::set<std::int64_t>{second}));
  EXPECT_EQ(model->handle()->id, second);
  EXPECT_EQ(source->closed.size(), 2u);  // the window before, and the one the first rebuild opened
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
    source->calls.clear();
    for (int i = 0; i < c.busyAnswers; ++i) source->fail("open", busyError());
    auto opening = start(model->open(source, 1, std::nullopt));
    EXPECT_EQ(source->count("open"), 1);
    advance(799ms);
    EXPECT_EQ(source->count("open"), 1);
    EXPECT_TRUE(model->isOpening());
    advance(1ms);
    ASSERT_TRUE(runUntil([&] { return opening.done(); }, "the opening"));
    EXPECT_EQ(source->count("open"), 2);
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
    auto gate = source->hold("open");
    if (c.answer) source->fail("open", c.answer);
    auto opening = start(model->open(source, 1, std::nullopt));
    ASSERT_TRUE(model->isOpening());
    const auto revision = model->structureRevision();
    model->stopOpening();
    EXPECT_TRUE(model->stopped());
    EXPECT_EQ(model->setCount(), 0);
    EXPECT_FALSE(model->isOpening());
    EXPECT_EQ(model->structureRevision(), revision + 1);
    gate.settle();
    ASSERT_TRUE(runUntil([&] { return opening.done(); }, "the stopped opening"));
    EXPECT_EQ(model->errorText(), std::nullopt);
    EXPECT_TRUE(source->openWindows.empty());
    EXPECT_EQ(model->handle(), std::nullopt);
  }
  const auto revision = model->structureRevision();
  model->stopOpening();  // not opening: nothing
  EXPECT_EQ(model->structureRevision(), revision);
  EXPECT_EQ(run(model->rereadHolding()), std::nullopt);
  EXPECT_EQ(source->count("open"), 2);
}

TEST_F(BrowserOpeningTest, ProgressShowsOnlyAfterTheBuildRanForAWhile) {
  source->list.assign(10, makeSet(1));
  auto gate = source->hold("open");
  auto opening = start(model->open(source, 1, std::nullopt));
  const auto report = [&](ListBuild build) {
    // From another thread, as the engine reports.
    std::thread([&, build] { source->lastProgress(build); }).join();
    settle();
  };
  clock->advance(699ms);
  report({10, 100, true, std::nullopt});
  EXPECT_EQ(model->preparing(), std::nullopt);
  EXPECT_TRUE(model->byDateAtOnce());
  clock->advance(1ms);
  report({20, 100, false, std::nullopt});
  EXPECT_EQ(model->preparing(), (ListBuild{20, 100, false, std::nullopt}));
  report({15, 100, false, std::nullopt});
  EXPECT_EQ(model->preparing(), (ListBuild{20, 100, false, std::nullopt}));
  report({5, 200, false, std::nullopt});
  EXPECT_EQ(model->preparing(), (ListBuild{5, 200, false, std::nullopt}));
  gate.settle();
  ASSERT_TRUE(runUntil([&] { return opening.done(); }, "the opening"));
  EXPECT_EQ(model->preparing(), std::nullopt);
  report({50, 200, false, std::nullopt});
  EXPECT_EQ(model->preparing(), std::nullopt);
}

TEST_F(BrowserOpeningTest, AFailedFirstPageShowsItsSentenceOverTheOpenWindow) {
  source->list.assign(10, makeSet(1));
  source->fail("rows", diskError());
  run(model->open(source, 1, std::nullopt));
  EXPECT_TRUE(model->handle().has_value());
  EXPECT_EQ(model->setCount(), 0);
  EXPECT_EQ(model->errorText(), plimsaMessage(diskError()));
  model->clearError();
  EXPECT_EQ(model->errorText(), std::nullopt);
}

TEST_F(BrowserOpeningTest, OpeningNoGroupGivesTheEmptyList) {
  model->groupsByTitle = [](std::int64_t) { return false; };
  run(model->open(source, 1, ListSpot({5})));
  EXPECT_FALSE(model->byTitle());
  run(model->open(source, std::nullopt, ListSpot({5})));
  EXPECT_EQ(model->setCount(), 0);
  EXPECT_EQ(model->handle(), std::nullopt);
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
    EXPECT_EQ(run(model->rereadHolding()), std::nullopt);
    EXPECT_TRUE(model->changedWhileOpening());
    gate.settle();
    ASSERT_TRUE(runUntil([&] { return opening.done(); }, "the opening"));
    EXPECT_EQ(source->count("open"), c.opens);
    EXPECT_EQ(model->waiting(), c.waiting);
    EXPECT_FALSE(model->changedWhileOpening());
  }
}

TEST_F(BrowserOpeningTest, ALargeSelectionIsNotLookedUpForARebuild) {
  struct Case {
    const char* name;
    std::int64_t selected;
    int lookups;
  };
  for (const Case& c : {Case{"2000 sets", 2000, 1}, Case{"2001 sets", 2001, 0}}) {
    SCOPED_TRACE(c.name);
    openList(5000);
    model->select(IndexRanges::range(0, c.selected), false);
    source->setIDsAsked.clear();
    run(model->reopen(true));
    EXPECT_EQ(static_cast<int>(source->setIDsAsked.size()), c.lookups);
    EXPECT_EQ(model->selectedSetCount(), c.lookups ? c.selected : 200);
  }
}

}  // namespace
}  // namespace plimsa::ui::test
