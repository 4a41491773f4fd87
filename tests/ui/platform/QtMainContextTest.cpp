// The main executor of the program: work runs on the GUI thread's Qt event loop, never
// inline, and coroutines that wait on other threads resume there.
#include <gtest/gtest.h>

#include <asio/any_io_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/Clock.h"
#include "core/base/concurrency/OneShot.h"
#include "core/base/concurrency/RunOn.h"
#include "core/engine/Engine.h"
#include "support/ScratchFolder.h"
#include "testsupport/FakeNNTPServer.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/model/observe/Watcher.h"
#include "ui/platform/QtLoop.h"
#include "ui/platform/QtMainContext.h"

namespace plimsa::ui {
namespace {

using namespace std::chrono_literals;

// Checked at compile time, so an executor that lost a required operation fails the build here and
// not somewhere inside a model.
static_assert(std::is_constructible_v<asio::any_io_executor, QtMainContext::executor_type>,
              "the models take the main executor as an any_io_executor");

// Each test runs the event loop itself through processUntil, on the thread that made the
// application; that thread is the GUI thread here.
class QtMainContextTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApplication(); }
  // Taken when the fixture is constructed, on the thread that later runs the test body.
  const std::thread::id gui = std::this_thread::get_id();
};

TEST_F(QtMainContextTest, WorkRunsInOrderOnTheGuiThreadAndNeverInline) {
  QtMainContext context;
  const asio::any_io_executor main = context.get_executor();
  std::vector<int> order;
  // The order follows from the queue: this block is first and the dispatch of 0 second. Running
  // the block adds 1, queues 3 behind 0, and adds 2, which gives 1, 2, 0, 3. An inline dispatch
  // would have given 1, 3, 2.
  asio::post(main, [&] {
    order.push_back(1);
    asio::dispatch(main, [&] { order.push_back(3); });
    order.push_back(2);
  });
  // Asio lets an executor run dispatched work at once when the caller is already on its thread.
  // This call is on that thread, so the empty list afterwards shows that the context queues
  // instead.
  asio::dispatch(main, [&] { order.push_back(0); });
  EXPECT_TRUE(order.empty()) << "nothing runs inside post or dispatch";
  ASSERT_TRUE(test::processUntil([&] { return order.size() == 4; })) << "the work did not run";
  // Dispatch from the GUI thread queues too: 3 runs after 0, which was given before it.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0, 3})) << "in the order given";
  // Asked outside any queued work: the answer depends on the thread alone, not on whether the
  // context is running something.
  EXPECT_TRUE(context.get_executor().running_in_this_thread());
  // Starts as true so that the false expected below can only come from the other thread.
  bool elsewhere = true;
  std::thread([&] { elsewhere = context.get_executor().running_in_this_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST_F(QtMainContextTest, WorkPostedFromOtherThreadsRunsOnTheGuiThread) {
  QtMainContext context;
  std::vector<std::thread::id> ranOn;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The list needs no lock, because the posting threads never touch it; only the posted work
    // does, and that all belongs on one thread.
    threads.emplace_back([&, main = asio::any_io_executor(context.get_executor())] {
      for (int j = 0; j < 100; ++j) asio::post(main, [&] { ranOn.push_back(std::this_thread::get_id()); });
    });
  }
  // The event loop does not run until the joins are over, so a post that waited for its work to
  // run would hang here. All 4 times 100 pieces are queued by the time processUntil starts.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(test::processUntil([&] { return ranOn.size() == 400; })) << "posted work went missing";
  for (const auto& id : ranOn) EXPECT_EQ(id, gui);
}

TEST_F(QtMainContextTest, ACoroutineResumesOnTheGuiThreadAfterWaitingOnOtherThreads) {
  QtMainContext context;
  asio::thread_pool pool(1);
  ManualClock clock;
  OneShot<std::string> answer;
  std::vector<std::thread::id> resumedOn;
  bool finished = false;
  asio::co_spawn(
      context.get_executor(),
      [&]() -> Task<void> {
        // Work on another executor, awaited as a model awaits an engine call.
        const int sum = co_await runOn(pool.get_executor(), []() -> Task<int> { co_return 40 + 2; });
        EXPECT_EQ(sum, 42);
        // The thread is noted after each of the three waits, since each one could resume the
        // coroutine on the thread that ended it.
        resumedOn.push_back(std::this_thread::get_id());
        // A sleep on an injected clock, woken by another thread.
        co_await clock.sleepFor(5s);
        resumedOn.push_back(std::this_thread::get_id());
        // A value handed over by another thread.
        EXPECT_EQ(co_await answer.wait(), "settled elsewhere");
        resumedOn.push_back(std::this_thread::get_id());
        finished = true;
      },
      asio::detached);
  // The clock moves only when the test advances it, so the coroutine must already be asleep for
  // the advance to wake it.
  ASSERT_TRUE(test::processUntil([&] { return clock.sleepers() == 1; })) << "the coroutine never slept";
  std::thread([&] { clock.advance(5s); }).join();
  // The GUI thread has been busy joining since the advance, so the coroutine cannot have resumed
  // yet. The value is therefore settled before the coroutine waits for it, and the wait has to
  // find it.
  std::thread([&] { answer.settle(std::string("settled elsewhere")); }).join();
  ASSERT_TRUE(test::processUntil([&] { return finished; })) << "the coroutine did not finish";
  EXPECT_EQ(resumedOn, (std::vector<std::thread::id>{gui, gui, gui}));
}

TEST_F(QtMainContextTest, TimersOfTheContextCompleteOnTheGuiThread) {
  QtMainContext context;
  // The timer is built on the context's executor, so its completion goes through the context as
  // posted work does.
  asio::steady_timer timer(context.get_executor());
  // Already due: the wait completes without any real time passing.
  timer.expires_at(std::chrono::steady_clock::time_point());
  std::thread::id ranOn;
  bool fired = false;
  timer.async_wait([&](std::error_code error) {
    // A cancelled wait would also call this handler, but with an error.
    EXPECT_FALSE(error);
    ranOn = std::this_thread::get_id();
    fired = true;
  });
  ASSERT_TRUE(test::processUntil([&] { return fired; })) << "the timer did not complete";
  EXPECT_EQ(ranOn, gui);
}

TEST_F(QtMainContextTest, WorkStillQueuedWhenTheContextGoesIsDestroyedUnrun) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> weak = held;
  bool ran = false;
  {
    QtMainContext context;
    // The pointer is moved into the queued work, which becomes its only owner; the weak pointer
    // can expire only if that work is destroyed. No events are processed in this scope, so the
    // work is still waiting when the context goes.
    asio::post(context.get_executor(), [held = std::move(held), &ran] { ran = true; });
  }
  EXPECT_TRUE(weak.expired()) << "what the work held was released with the context";
  // Gives anything the context may have left in Qt's queue a chance to run before the flag is
  // checked.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

// The models run on this executor in the program: the activity of a live engine reaches
// the model, and whoever watches it, on the GUI thread only.
TEST_F(QtMainContextTest, EngineActivityReachesTheModelOnTheGuiThread) {
  plimsa::test::ScratchFolder scratch;
  testsupport::FakeNNTPServer news;
  news.start();
  EngineConfig config(scratch.file("data"));
  config.servers = {ServerConfig("main", "Main", ServerKind::direct, "127.0.0.1", news.port(), false, "", 2, true)};
  config.standInTrash = scratch.file("trash");
  config.stopDrainSeconds = 0;
  // The test and the engine share this clock, so the test decides when the engine's sleeps end.
  auto clock = std::make_shared<ManualClock>();
  config.clock = clock;
  auto engine = Engine::make(std::move(config), std::make_shared<InMemoryCredentialStore>());

  QtMainContext context;
  const asio::any_io_executor main = context.get_executor();
  auto model = ActivityModel::make(main);
  std::vector<std::thread::id> seenOn;
  std::optional<std::string> event;
  auto watcher = Watcher::start(main, std::weak_ptr<ActivityModel>(model), [&](ActivityModel& m) {
    seenOn.push_back(std::this_thread::get_id());
    event = m.snapshot().event;
  });
  model->attach(engine);
  // A sleeper on the clock shows that the stream is waiting; posting and advancing before that
  // could leave nothing for the advance to wake.
  ASSERT_TRUE(test::processUntil([&] { return clock->sleepers() >= 1; })) << "the activity stream did not begin";
  engine->activityCenter()->post("Seen on the GUI thread");
  // The stream looks, on the engine's own threads, once its clock moves on.
  clock->advance(500ms);
  ASSERT_TRUE(test::processUntil([&] { return event == std::optional<std::string>("Seen on the GUI thread"); }))
      << "the change did not reach the model";
  // The watcher ran at least once besides the run that saw the event, so the thread check below
  // covers more than one call.
  EXPECT_GE(seenOn.size(), 2u);
  for (const auto& id : seenOn) EXPECT_EQ(id, gui);

  model.reset();
  OneShot<void> closed;
  // The shutdown resumes on the context, so it must finish while the loop still runs; the context
  // is declared after the engine and is destroyed before it. The completion handler settles even
  // if the shutdown throws, so the wait ends either way.
  asio::co_spawn(
      main, [&]() -> Task<void> { co_await engine->shutdown(true); },
      [&](std::exception_ptr) { closed.settle(); });
  ASSERT_TRUE(test::processUntil([&] { return closed.settled(); })) << "the engine did not shut down";
}

}  // namespace
}  // namespace plimsa::ui
