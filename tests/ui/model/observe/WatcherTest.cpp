// Watchers keep something in step with a model from the main executor (an io_context on the
// test's thread here, as in every model test).
#include <gtest/gtest.h>

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/model/observe/Observed.h"
#include "ui/model/observe/Watcher.h"

namespace plimsa::ui {
namespace {

struct Counter {
  Observed<int> count{0};
  Observed<std::string> label{"none"};
};

class WatcherTest : public ::testing::Test {
 protected:
  asio::io_context main;
  std::shared_ptr<Counter> model = std::make_shared<Counter>();
  std::vector<std::pair<int, std::string>> seen;

  Watcher watchModel() {
    return Watcher::start(main.get_executor(), std::weak_ptr<Counter>(model),
                          [this](Counter& m) { seen.emplace_back(m.count.get(), m.label.get()); });
  }
  // Runs whatever the main executor has queued, and what that queues in turn.
  void settle() {
    main.restart();
    main.poll();
  }
};

TEST_F(WatcherTest, TwoQuickChangesGiveOneRunThatSeesTheLatestValues) {
  auto watcher = watchModel();
  ASSERT_EQ(seen.size(), 1u) << "the pass runs at once";
  model->count.set(1);
  model->label.set("one");
  EXPECT_EQ(seen.size(), 1u) << "a change only posts the run";
  settle();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.back(), (std::pair<int, std::string>{1, "one"}));
  model->count.set(2);
  settle();
  ASSERT_EQ(seen.size(), 3u) << "the run watches again";
  EXPECT_EQ(seen.back().first, 2);
}

TEST_F(WatcherTest, EqualWritesRunNothing) {
  auto watcher = watchModel();
  model->count.set(0);
  model->label.set("none");
  settle();
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(WatcherTest, NothingRunsAfterTheModelIsReleased) {
  auto watcher = watchModel();
  // A change whose run is queued, then the model goes before the run.
  model->count.set(1);
  model.reset();
  settle();
  EXPECT_EQ(seen.size(), 1u) << "the queued run finds the model gone";
  EXPECT_FALSE(watcher.running());
}

TEST_F(WatcherTest, TheWatcherDoesNotKeepTheModelAlive) {
  auto watcher = watchModel();
  std::weak_ptr<Counter> weak = model;
  model.reset();
  EXPECT_TRUE(weak.expired());
  settle();
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(WatcherTest, AStoppedOrDroppedWatcherRunsNoMore) {
  auto stopped = watchModel();
  {
    auto dropped = watchModel();
  }
  ASSERT_EQ(seen.size(), 2u);
  model->count.set(1);
  stopped.stop();
  settle();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(stopped.running());
}

TEST_F(WatcherTest, APassMayStopItsOwnWatcher) {
  Watcher watcher;
  int runs = 0;
  watcher = Watcher::start(main.get_executor(), std::weak_ptr<Counter>(model), [&](Counter& m) {
    ++runs;
    if (m.count.get() == 1) watcher.stop();
  });
  model->count.set(1);
  settle();
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(watcher.running());
  model->count.set(2);
  settle();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace plimsa::ui
