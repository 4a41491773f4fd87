// The activity model on live engines over the built-in news server, with the test's thread
// as the main executor. Each engine's activity stream looks every half second on a clock of
// the test's, so the test decides when a change can arrive.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "core/base/Clock.h"
#include "core/engine/Engine.h"
#include "support/ScratchFolder.h"
#include "support/WaitUntil.h"
#include "testsupport/FakeNNTPServer.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/model/observe/Watch.h"

namespace plimsa::ui {
namespace {

using namespace std::chrono_literals;

// One engine with a server of its own and the clock its activity stream looks on.
struct LiveEngine {
  LiveEngine(const test::ScratchFolder& scratch, const std::string& name) {
    news.start();
    EngineConfig config(scratch.file(name));
    config.servers = {
        ServerConfig(name, "Server " + name, ServerKind::direct, "127.0.0.1", news.port(), false, "", 4, true)};
    config.standInTrash = scratch.file(name + "-trash");
    config.stopDrainSeconds = 0;
    config.clock = clock;
    engine = Engine::make(std::move(config), std::make_shared<InMemoryCredentialStore>());
  }

  testsupport::FakeNNTPServer news;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<Engine> engine;
};

class ActivityModelTest : public ::testing::Test {
 protected:
  test::ScratchFolder scratch;
  LiveEngine first{scratch, "first"};
  LiveEngine second{scratch, "second"};
  asio::io_context main;
  std::shared_ptr<ActivityModel> model = ActivityModel::make(main.get_executor());
  // How often watches of the model's snapshot were told of a change.
  int told = 0;
  Watch watch;

  void SetUp() override { watchSnapshot(); }

  void TearDown() override {
    model.reset();
    for (auto* live : {&first, &second}) {
      if (live->engine) test::runTask(main, live->engine->shutdown(true));
    }
  }

  void watchSnapshot() {
    watch = track([this] { (void)model->snapshot(); },
                  [this] {
                    ++told;
                    watchSnapshot();
                  });
  }

  // The engine's stream takes a look once its clock has moved on half a second; once its
  // sleepers are back, whatever it found has been handed to the main executor.
  void streamLooks(LiveEngine& live) {
    const auto sleeping = live.clock->sleepers();
    live.clock->advance(500ms);
    ASSERT_TRUE(test::runUntil(
        main, [&] { return live.clock->sleepers() >= sleeping; }, "the activity stream to sleep again"));
    main.restart();
    main.poll();
  }

  // Attached, with the stream's first snapshot taken (it equals the one shown at once).
  void attachAndSettle(LiveEngine& live) {
    const auto sleeping = live.clock->sleepers();
    model->attach(live.engine);
    ASSERT_TRUE(test::runUntil(
        main, [&] { return live.clock->sleepers() > sleeping; }, "the activity stream to begin"));
    main.restart();
    main.poll();
  }
};

TEST_F(ActivityModelTest, IdenticalSnapshotsNotifyNobody) {
  EXPECT_EQ(model->snapshot(), ActivitySnapshot{}) << "the empty snapshot before any engine";
  EXPECT_FALSE(model->isFollowing());
  const auto sleeping = first.clock->sleepers();
  model->attach(first.engine);
  EXPECT_EQ(told, 1) << "the engine's present activity shows at once";
  ASSERT_EQ(model->snapshot().servers.size(), 1u);
  EXPECT_EQ(model->snapshot().servers[0].name, "Server first");
  EXPECT_TRUE(model->isFollowing());
  ASSERT_TRUE(test::runUntil(
      main, [&] { return first.clock->sleepers() > sleeping; }, "the activity stream to begin"));
  main.restart();
  main.poll();
  EXPECT_EQ(told, 1) << "the stream's first snapshot is the one shown";

  told = 0;
  model->refreshNow(first.engine);
  model->setSnapshot(first.engine->activityNow());
  model->refreshNow(nullptr);
  first.clock->advance(500ms);
  main.restart();
  main.poll();
  EXPECT_EQ(told, 0) << "nothing changed, so nobody was told";

  // The same snapshot twice, at rest: the stream waits for a report now, not for its clock,
  // and the report reaches the model with the clock standing still.
  first.engine->activityCenter()->post("Something happened");
  ASSERT_TRUE(test::runUntil(main, [&] { return told == 1; }, "the event to reach the model"));
  EXPECT_EQ(model->snapshot().event, std::optional<std::string>("Something happened"));
  // While the event line shows, the stream looks on its clock again; the same snapshot
  // tells nobody.
  ASSERT_TRUE(test::runUntil(
      main, [&] { return first.clock->sleepers() > sleeping; }, "the activity stream to sleep again"));
  streamLooks(first);
  EXPECT_EQ(told, 1);
}

TEST_F(ActivityModelTest, AfterReattachingNoSnapshotOfTheFirstEngineArrives) {
  attachAndSettle(first);
  // A change of the first engine is on its way to the main executor...
  first.engine->activityCenter()->post("From the first engine");
  const auto sleeping = first.clock->sleepers();
  first.clock->advance(500ms);
  // Waited for without running the main executor.
  ASSERT_TRUE(first.clock->waitForSleepers(sleeping, test::kTaskLimit))
      << "the first engine's stream never handed its snapshot over";
  // ...when the model is attached to the second engine, before the main executor runs it.
  model->attach(second.engine);
  ASSERT_EQ(model->snapshot(), second.engine->activityNow());
  told = 0;
  ASSERT_TRUE(test::runUntil(
      main, [&] { return second.clock->sleepers() >= 1; }, "the second engine's stream to begin"));
  // The first follow task takes the snapshot on its way and ends; the first engine's stream
  // ends with it (on the engine's threads, so its clock is not waited on here).
  ASSERT_TRUE(test::runUntil(
      main, [&] { return first.engine.use_count() == 1; }, "the first engine's follow task to end"));
  EXPECT_EQ(told, 0) << "the first engine's snapshot was dropped";
  EXPECT_EQ(model->snapshot(), second.engine->activityNow());
  EXPECT_EQ(model->snapshot().servers.at(0).name, "Server second");

  second.engine->activityCenter()->post("From the second engine");
  streamLooks(second);
  EXPECT_EQ(model->snapshot().event, std::optional<std::string>("From the second engine"));

  model->attach(nullptr);
  EXPECT_EQ(model->snapshot(), ActivitySnapshot{});
  EXPECT_FALSE(model->isFollowing());
}

TEST_F(ActivityModelTest, TheFollowTaskHoldsTheModelWeaklyAndLetsGoOfTheEngine) {
  attachAndSettle(first);
  EXPECT_GT(first.engine.use_count(), 1) << "the follow task holds the engine";
  std::weak_ptr<ActivityModel> weak = model;
  model.reset();
  EXPECT_TRUE(weak.expired()) << "the task does not keep the model";
  ASSERT_TRUE(test::runUntil(
      main, [&] { return first.engine.use_count() == 1; }, "the follow task to let go of the engine"));
}

TEST_F(ActivityModelTest, AnEngineShutDownLeavesTheLastSnapshot) {
  attachAndSettle(first);
  first.engine->activityCenter()->post("Before the end");
  streamLooks(first);
  const auto last = model->snapshot();
  test::runTask(main, first.engine->shutdown(true));
  ASSERT_TRUE(test::runUntil(
      main, [&] { return first.engine.use_count() == 1; }, "the follow task to end with the stream"));
  EXPECT_EQ(model->snapshot(), last);
  // Attaching an engine already shut down shows its activity once and follows nothing more.
  model->attach(first.engine);
  ASSERT_TRUE(test::runUntil(
      main, [&] { return first.engine.use_count() == 1; }, "the follow task of a shut engine to end"));
}

}  // namespace
}  // namespace plimsa::ui
