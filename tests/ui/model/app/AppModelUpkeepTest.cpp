// The library's background work on the test clock: the model builds a real engine over the
// built-in news server, and a scripted library source answers the upkeep and regroup steps,
// reading the subscribed groups from the engine itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>

#include "core/base/PlimsaError.h"
#include "ui/model/HeldCalls.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/app/LibrarySource.h"
#include "ui/model/base/ModelTask.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace plimsa::ui::test {
namespace {

using namespace std::chrono_literals;

class ScriptedLibrary final : public LibrarySource {
 public:
  // One answer of an upkeep step: a progress, nothing left, or a failure.
  struct Answer {
    enum class Kind { progress, nothing, failure } kind = Kind::nothing;
    UpkeepProgress progress;
  };
  static Answer step(std::int64_t done, std::int64_t total, int left) {
    return {Answer::Kind::progress, UpkeepProgress{"count_groups", done, total, left, false}};
  }
  static Answer idle() { return {Answer::Kind::progress, UpkeepProgress{"index_sets", 0, 0, 1, true}}; }
  static Answer failure() { return {Answer::Kind::failure, {}}; }

  // Holds the engine weakly: only the model's tasks keep it alive.
  explicit ScriptedLibrary(const std::shared_ptr<Engine>& engine) : engine_(engine) {}

  std::deque<Answer> upkeep;  // nothing once empty
  std::vector<bool> allowed;  // allowIndexes of each upkeep call
  HeldCalls upkeepHeld;
  std::deque<RegroupStep> regroup;  // done once empty
  int regroupCalls = 0;
  HeldCalls regroupHeld;
  int tidyCalls = 0;
  int groupReads = 0;
  HeldCalls groupsHeld;  // holds a read's answer after the rows were read

  Task<std::vector<GroupRow>> subscribedGroups(SubscribedSort sort) override {
    ++groupReads;
    const auto engine = engine_.lock();
    if (!engine) throw PlimsaError::invalid("gone");
    auto rows = co_await engine->subscribedGroups(sort);
    co_await groupsHeld.pass();
    co_return rows;
  }
  Task<std::int64_t> goneMarkChanges() override { co_return 0; }
  Task<bool> matchGoneMarksToServers() override { co_return false; }
  Task<RegroupStep> regroupSeriesStep() override {
    ++regroupCalls;
    co_await regroupHeld.pass();
    if (regroup.empty()) co_return RegroupStep{true, 0, 0};
    const auto next = regroup.front();
    regroup.pop_front();
    co_return next;
  }
  Task<void> tidyGoneMarks(CancelToken) override {
    ++tidyCalls;
    co_return;
  }
  Task<std::optional<UpkeepProgress>> upkeepStep(bool allowIndexes) override {
    allowed.push_back(allowIndexes);
    co_await upkeepHeld.pass();
    if (upkeep.empty()) co_return std::nullopt;
    const auto next = upkeep.front();
    upkeep.pop_front();
    if (next.kind == Answer::Kind::failure) throw PlimsaError::invalid("The upkeep step failed.");
    if (next.kind == Answer::Kind::nothing) co_return std::nullopt;
    co_return next.progress;
  }

  int upkeepCalls() const { return static_cast<int>(allowed.size()); }

 private:
  std::weak_ptr<Engine> engine_;
};

class AppUpkeepTest : public AppModelTest {
 protected:
  // Applied to each library as the model makes it, before its loops start.
  std::function<void(ScriptedLibrary&)> script = [](ScriptedLibrary&) {};
  std::vector<std::shared_ptr<ScriptedLibrary>> libraries;

  AppModel& startedWithScript() {
    make();
    model->libraryOf = [this](std::shared_ptr<Engine> engine) {
      auto library = std::make_shared<ScriptedLibrary>(engine);
      script(*library);
      libraries.push_back(library);
      return library;
    };
    return started();
  }

  ScriptedLibrary& library() { return *libraries.back(); }

  // The upkeep's pause is the one sleeper on the clock besides the model's wait for rest
  // after its start's work.
  bool upkeepSleeps() const { return loop.clock->sleepers() == 1 + (model->waitsForRest() ? 1u : 0u); }

  // The loop sleeps `seconds` after its latest call: not a moment less.
  void expectPause(double seconds, const std::string& what) {
    SCOPED_TRACE(what);
    const int calls = library().upkeepCalls();
    ASSERT_TRUE(loop.until([&] { return upkeepSleeps(); }, "the upkeep's pause"));
    const auto full = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
    loop.clock->advance(full - 1ms);
    loop.poll();
    EXPECT_EQ(library().upkeepCalls(), calls) << "called again before " << seconds << " s";
    loop.clock->advance(1ms);
    ASSERT_TRUE(loop.until([&] { return library().upkeepCalls() == calls + 1; }, "the next upkeep step"));
  }
};

TEST_F(AppUpkeepTest, FailuresBackOffFrom30To600SecondsAndAGoodStepStartsAgainAt30) {
  script = [](ScriptedLibrary& l) {
    for (int i = 0; i < 7; ++i) l.upkeep.push_back(ScriptedLibrary::failure());
    l.upkeep.push_back(ScriptedLibrary::step(1, 4, 1));
    l.upkeep.push_back(ScriptedLibrary::failure());
  };
  auto& m = startedWithScript();
  ASSERT_TRUE(loop.until([&] { return library().upkeepCalls() == 1; }, "the first upkeep step"));
  int n = 1;
  for (const double delay : {30.0, 60.0, 120.0, 240.0, 480.0, 600.0, 600.0}) {
    expectPause(delay, "failure " + std::to_string(n++));
  }
  EXPECT_EQ(m.upkeepFailures(), 7);
  // The good step came at once after the seventh pause; the failure after it waits 30 s.
  ASSERT_TRUE(loop.until([&] { return library().upkeepCalls() == 9; }, "the failure after the good step"));
  expectPause(30, "after a good step");
  run(m.waitForUpkeep());
  EXPECT_EQ(m.upkeepFailures(), 8);
  EXPECT_EQ(m.upkeepNote(), std::nullopt) << "failures show nothing";
  EXPECT_EQ(library().tidyCalls, 1) << "a regroup pass that merged nothing still tidies the gone marks";
}

TEST_F(AppUpkeepTest, IndexBuildingWaitsIn30SecondPollsWhileADownloadRuns) {
  script = [](ScriptedLibrary& l) {
    for (int i = 0; i < 3; ++i) l.upkeep.push_back(ScriptedLibrary::idle());
  };
  auto& m = startedWithScript();
  ASSERT_TRUE(loop.until([&] { return library().upkeepCalls() == 1; }, "the first upkeep step"));
  EXPECT_TRUE(library().allowed[0]) << "nothing runs yet";

  // A download whose bodies the server holds back keeps running.
  news.setBodyDelay(60);
  run(m.importNZB(postedNZB("held.bin", 30000), false));
  ASSERT_TRUE(loop.until([&] { return m.downloads()->runningCount() == 1; }, "the download to run"));
  expectPause(30, "the first wait for idle");
  EXPECT_FALSE(library().allowed[1]);
  EXPECT_EQ(m.upkeepNote(), std::nullopt);
  expectPause(30, "the second wait for idle");
  EXPECT_FALSE(library().allowed[2]);

  news.setBodyDelay(0);
  newsClock->advance(61s);
  ASSERT_TRUE(loop.until([&] { return m.downloads()->runningCount() == 0; }, "the download's end"));
  expectPause(30, "the last wait for idle");
  EXPECT_TRUE(library().allowed[3]) << "indexes may be built again";
  run(m.waitForUpkeep());
  EXPECT_EQ(m.upkeepFailures(), 0) << "waiting for idle is no failure";
}

TEST_F(AppUpkeepTest, TheNoteShowsFromTheSecondStepAndTheGroupsAreReloadedOnceAtTheEnd) {
  script = [](ScriptedLibrary& l) {
    l.upkeepHeld.holding = true;
    l.upkeep = {ScriptedLibrary::step(1, 3, 3), ScriptedLibrary::step(2, 3, 2), ScriptedLibrary::step(5, 0, 1),
                ScriptedLibrary::step(3, 3, 0)};
  };
  auto& m = startedWithScript();
  ASSERT_TRUE(loop.until([&] { return library().upkeepHeld.waiting() == 1; }, "the first upkeep step"));
  const int reads = library().groupReads;
  const auto next = [&](int calls) {
    library().upkeepHeld.releaseNext();
    return loop.until([&] { return library().upkeepCalls() == calls && library().upkeepHeld.waiting() == 1; },
                      "the next upkeep step");
  };
  ASSERT_TRUE(next(2));
  EXPECT_EQ(m.upkeepNote(), std::nullopt) << "never for the first step";
  ASSERT_TRUE(next(3));
  EXPECT_EQ(m.upkeepNote(), "Preparing the library for large groups 66%\u2026");
  ASSERT_TRUE(next(4));
  EXPECT_EQ(m.upkeepNote(), "Preparing the library for large groups\u2026") << "no share without a total";
  EXPECT_EQ(library().groupReads, reads) << "no reload between steps";
  library().upkeepHeld.releaseAll();
  run(m.waitForUpkeep());
  EXPECT_EQ(m.upkeepNote(), std::nullopt);
  EXPECT_EQ(library().groupReads, reads + 1);
}

TEST_F(AppUpkeepTest, OneStepLeavingNothingShowsNoNoteAndReloadsNothing) {
  script = [](ScriptedLibrary& l) { l.upkeep = {ScriptedLibrary::step(1, 1, 0)}; };
  auto& m = startedWithScript();
  run(m.waitForRegroup());
  run(m.waitForUpkeep());
  EXPECT_EQ(library().upkeepCalls(), 1);
  EXPECT_EQ(m.upkeepNote(), std::nullopt);
  const int reads = library().groupReads;
  loop.poll();
  EXPECT_EQ(library().groupReads, reads);
}

TEST_F(AppUpkeepTest, RegroupingRefreshesAtOnceThenAtMostEveryFourSecondsAndOnceAtTheEnd) {
  script = [](ScriptedLibrary& l) {
    l.regroupHeld.holding = true;
    for (int i = 0; i < 5; ++i) l.regroup.push_back(RegroupStep{false, 1, 0});
  };
  auto& m = startedWithScript();
  ASSERT_TRUE(loop.until([&] { return library().regroupHeld.waiting() == 1; }, "the first regroup step"));
  const int reads = library().groupReads;
  struct Step {
    std::chrono::milliseconds after;  // time since the step before
    int refreshes;                    // group reloads so far
  };
  int calls = 1;
  for (const auto& step : {Step{0ms, 1}, Step{1000ms, 1}, Step{3000ms, 1}, Step{500ms, 2}, Step{100ms, 2}}) {
    loop.clock->advance(step.after);
    library().regroupHeld.releaseNext();
    ++calls;
    ASSERT_TRUE(loop.until([&] { return library().regroupCalls == calls && library().regroupHeld.waiting() == 1; },
                           "the next regroup step"));
    EXPECT_EQ(library().groupReads - reads, step.refreshes) << "after step " << calls - 1;
  }
  // The pass ends with a merge not shown yet: one more refresh, then the gone marks' tidy.
  library().regroupHeld.releaseAll();
  run(m.waitForRegroup());
  EXPECT_EQ(library().groupReads - reads, 3);
  EXPECT_EQ(library().tidyCalls, 1);
}

// Reloads of the groups run side by side (a fetch's end, a subscription). One read before a
// group was subscribed and answering after a later read must not take the group out of the
// sidebar again: the group just added then showed as no group selected.
TEST_F(AppUpkeepTest, AReloadOfTheGroupsThatAnswersAfterALaterOneIsDropped) {
  auto& m = startedWithScript();
  run(m.waitForRegroup());
  run(m.waitForUpkeep());
  const auto shown = [&] {  // in name order, whatever the sidebar's
    std::vector<std::string> names;
    for (const auto& row : m.groups()) names.push_back(row.name);
    std::sort(names.begin(), names.end());
    return names;
  };
  auto after = shown();
  after.push_back("alt.binaries.later");
  std::sort(after.begin(), after.end());
  library().groupsHeld.holding = true;
  const auto earlier = ModelTask::start(m.runtime().main, [&m](CancelToken) { return m.reloadGroups(); });
  ASSERT_TRUE(loop.until([&] { return library().groupsHeld.waiting() == 1; }, "the earlier read"));
  library().groupsHeld.holding = false;
  subscribedGroup("alt.binaries.later");
  run(m.reloadGroups());
  EXPECT_EQ(shown(), after);
  library().groupsHeld.releaseAll();
  run(earlier.finish());
  EXPECT_EQ(shown(), after) << "the earlier answer, read before the subscription, came last";
}

// The teardown ends the upkeep loop too: left running, it woke after the engine's shut-down,
// called the engine again and kept it alive.
TEST_F(AppUpkeepTest, TheShutDownEndsTheUpkeepLoopAndLetsTheEngineGo) {
  script = [](ScriptedLibrary& l) {
    for (int i = 0; i < 5; ++i) l.upkeep.push_back(ScriptedLibrary::failure());
  };
  auto& m = startedWithScript();
  ASSERT_TRUE(loop.until([&] { return library().upkeepCalls() == 1 && upkeepSleeps(); },
                         "the upkeep's pause after a failure"));
  const std::weak_ptr<Engine> weak = m.engine();
  run(m.shutdown(true));
  EXPECT_EQ(loop.clock->sleepers(), 0u) << "no upkeep pause is left";
  loop.clock->advance(1h);
  loop.poll();
  EXPECT_EQ(library().upkeepCalls(), 1) << "the shut-down engine is not called again";
  EXPECT_TRUE(loop.until([&] { return weak.expired(); }, "the shut-down engine to be let go"));

  // The same for a rebuild: the old engine's loop ends before the old engine shuts down.
  auto& again = startedWithScript();
  ASSERT_TRUE(loop.until([&] { return library().upkeepCalls() == 1 && upkeepSleeps(); },
                         "the new upkeep's pause"));
  const auto old = libraries.back();
  again.makeEngine = [](EngineConfig, std::shared_ptr<CredentialStore>) -> std::shared_ptr<Engine> {
    throw PlimsaError::invalid("No engine this time.");
  };
  run(again.buildEngine());
  EXPECT_EQ(again.startProblem(), "No engine this time.");
  loop.clock->advance(1h);
  loop.poll();
  EXPECT_EQ(old->upkeepCalls(), 1);
}

}  // namespace
}  // namespace plimsa::ui::test
