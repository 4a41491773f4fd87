// The header refresh run over a real engine on the built-in server: the question before a
// large fetch, a stop while the plan still waits for the server, a stop of a fetch from a
// slow server while the library is busy, the live refresh of the lists that all runs share,
// a stopped fetch taken up again, and the archive tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <future>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/app/fetch/ProgressLines.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui::test {
namespace {

// The library's writer held by other work, inside a write transaction, until the case lets
// it go.
class BusyLibrary {
 public:
  BusyLibrary(MainLoop& loop, const std::shared_ptr<Database>& db) {
    loop.start([](std::shared_ptr<Database> db, std::shared_future<void> let,
                  std::shared_ptr<std::atomic<bool>> holding) -> Task<void> {
      co_await db->perform([let, holding](Database& d) {
        d.execute("BEGIN IMMEDIATE");
        holding->store(true);
        let.wait();
        holding->store(false);
        d.execute("COMMIT");
      });
    }(db, let_.get_future().share(), holding_));
  }
  ~BusyLibrary() { release(); }
  BusyLibrary(const BusyLibrary&) = delete;
  BusyLibrary& operator=(const BusyLibrary&) = delete;

  bool holding() const { return holding_->load(); }
  void release() {
    if (released_) return;
    released_ = true;
    let_.set_value();
  }

 private:
  std::promise<void> let_;
  bool released_ = false;
  std::shared_ptr<std::atomic<bool>> holding_ = std::make_shared<std::atomic<bool>>(false);
};

class AppRunTest : public AppModelTest {
 protected:
  // A subscribed group of `count` posts, listed and selected.
  std::int64_t shownGroup(const std::string& name, std::int64_t count) {
    const auto id = subscribedGroup(name, count);
    run(model->reloadGroups());
    run(model->select(SidebarItem::ofGroup(id), false));
    return id;
  }

  bool asked(const std::string& command) const {
    for (const auto& line : news.commandLog())
      if (line == command) return true;
    return false;
  }
};

// An Update hands memory back when its fetch ends, and again once the lists it read again
// are in: what the earlier reads held is freed only then.
TEST_F(AppRunTest, AnUpdateHandsMemoryBackAgainOnceItsListsAreReadAgain) {
  LocaleScope english("en_US");
  auto handBacks = std::make_shared<std::atomic<int>>(0);
  factory.handBackMemory = [handBacks] { ++*handBacks; };
  auto& m = started();
  const auto id = shownGroup("alt.binaries.given.back", 40);
  m.update(FetchAmount::newest(5000));
  run(m.waitForAllRefreshes());
  ASSERT_TRUE(m.notes().count(id));
  EXPECT_EQ(m.notes().at(id), "40 new headers, 40 new sets.");
  EXPECT_EQ(handBacks->load(), 2);
}

TEST_F(AppRunTest, ARunOverTheLimitAsksFirstAndTheAnswerRunsThePlanItAskedAbout) {
  LocaleScope english("en_US");
  auto& m = started();
  const auto id = shownGroup("alt.binaries.asked", 40);
  const FetchAmount amount = FetchAmount::newest(5000);

  // One header over the limit: the run plans, asks, and leaves the group idle.
  m.largeFetchLimit.set(39);
  m.update(amount);
  ASSERT_TRUE(loop.until([&] { return m.runningRefreshes() == 0; }, "the run to ask"));
  ASSERT_TRUE(m.pendingLargeFetch.peek().has_value());
  const PendingFetch pending = *m.pendingLargeFetch.peek();
  EXPECT_EQ(pending.groupID, id);
  EXPECT_EQ(pending.groupName, "alt.binaries.asked");
  EXPECT_EQ(pending.count, 40);
  EXPECT_EQ(pending.remember, amount);
  ASSERT_TRUE(pending.estimate.has_value());
  EXPECT_EQ(pending.estimate->headers, 40);
  EXPECT_TRUE(m.progress().empty());
  EXPECT_FALSE(m.notes().count(id)) << "a question leaves no note";
  EXPECT_EQ(run(engine().ingestTotals(id)).asked, 0) << "nothing was fetched";
  EXPECT_TRUE(m.canUpdate());

  m.cancelLargeFetch();
  EXPECT_EQ(m.pendingLargeFetch.peek(), std::nullopt);
  EXPECT_TRUE(m.progress().empty());
  EXPECT_FALSE(m.notes().count(id));

  // At the limit the same fetch goes ahead; asked again and confirmed, it runs the plan
  // asked about and keeps the amount as the group's own.
  m.largeFetchLimit.set(40);
  m.update(amount);
  m.largeFetchLimit.set(1);
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.pendingLargeFetch.peek(), std::nullopt) << "the limit is read when the run starts";
  ASSERT_TRUE(m.notes().count(id));
  EXPECT_EQ(m.notes().at(id), "40 new headers, 40 new sets.");

  const auto other = shownGroup("alt.binaries.confirmed", 40);
  m.update(amount);
  ASSERT_TRUE(loop.until([&] { return m.pendingLargeFetch.peek().has_value(); }, "the second question"));
  EXPECT_EQ(m.pendingLargeFetch.peek()->groupID, other);
  m.confirmLargeFetch(std::nullopt);
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.pendingLargeFetch.peek(), std::nullopt) << "a confirmed plan is not asked about again";
  ASSERT_TRUE(m.notes().count(other));
  EXPECT_EQ(m.notes().at(other), "40 new headers, 40 new sets.");
  const auto row = std::find_if(m.groups().begin(), m.groups().end(), [&](const GroupRow& g) { return g.id == other; });
  ASSERT_NE(row, m.groups().end());
  EXPECT_EQ(m.fetchAmount(*row), amount) << "the amount asked with is the group's own now";
}

TEST_F(AppRunTest, ARunShowsItsProgressThenLeavesItsSummary) {
  LocaleScope english("en_US");
  auto& m = started();
  const auto id = shownGroup("alt.binaries.progress", 2000);
  m.update();
  const auto lines = progressLinesUntilIdle(loop, m, id);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "Asking the server\u2026");
  EXPECT_EQ(lines.back().rfind("Numbers: ", 0), 0u) << lines.back();
  EXPECT_EQ(m.notes().at(id), "2,000 new headers, 2,000 new sets.");
  m.update();
  run(m.waitForRefresh(id));
  EXPECT_EQ(m.runningRefreshes(), 0u);
  EXPECT_EQ(m.notes().at(id), "Nothing new.");
  run(m.waitForRefresh(id));  // no run: at once
}

TEST_F(AppRunTest, StoppingARunWhosePlanWaitsForTheServerGivesItsConnectionBack) {
  LocaleScope english("en_US");
  auto& m = started();
  const auto id = shownGroup("alt.binaries.held", 40);
  // The server holds its answer to GROUP back on its own clock, which never moves here.
  news.setGroupDelay(3600);
  news.resetLog();
  m.update();
  ASSERT_TRUE(loop.until([&] { return asked("GROUP alt.binaries.held"); }, "the plan to ask for the group"));

  EXPECT_TRUE(m.canStop());
  run(m.stop());
  EXPECT_FALSE(m.canStop());
  EXPECT_EQ(m.runningRefreshes(), 0u);
  EXPECT_TRUE(m.progress().empty());
  EXPECT_EQ(m.pendingLargeFetch.peek(), std::nullopt) << "a stopped run asks nothing";
  ASSERT_TRUE(m.notes().count(id));
  EXPECT_EQ(m.notes().at(id), "Stopped after 0 headers. Update continues where it stopped.");
  EXPECT_EQ(run(engine().connectionStats()).inUse, 0) << "the plan's connection is back";
  news.setGroupDelay(0);
}

// A stop of a fetch into the group's archive, the server pacing its overview on its own
// clock (which never moves here) and the library's writer held by other work: the stop
// returns once the run has ended, with its note, while the writer is still held. What
// landed before stays, and the next fetch asks only for the rest.
TEST_F(AppRunTest, AStopOfAFetchFromASlowServerReturnsWhileTheLibraryIsBusy) {
  // Three whole sub-blocks of the archive: no window of the run ends while the case looks.
  constexpr std::int64_t kHeaders = 3 * 8192 - 1;
  constexpr std::int64_t kLanded = 8191;
  LocaleScope english("en_US");
  auto& m = started();
  const auto id = shownGroup("alt.binaries.paced.stop", kHeaders);
  m.fetchArticles(1, kLanded);
  run(m.waitForAllRefreshes());
  // Planned at full speed (the plan samples the group's overview), then fetched slowly.
  const auto plan = run(engine().planRefresh(id, RefreshMode::fetch(FetchAmount::everything())));
  news.setOverviewRate(200);
  m.runRefresh(id, std::nullopt, plan, std::nullopt);
  ASSERT_TRUE(loop.until([&] { return news.answersHeld() >= 2; }, "both windows to be asked"));
  BusyLibrary library(loop, engine().db());
  ASSERT_TRUE(loop.until([&] { return library.holding(); }, "the library's writer to be held"));

  run(m.stop());
  EXPECT_TRUE(library.holding()) << "the stop returned while the writer was held";
  EXPECT_FALSE(m.canStop());
  EXPECT_EQ(m.runningRefreshes(), 0u);
  ASSERT_TRUE(m.notes().count(id));
  // No job is kept to resume, so the note names no menu item.
  EXPECT_EQ(m.notes().at(id), "Stopped after 0 headers. Update continues where it stopped.");
  EXPECT_FALSE(m.pausedFetches().count(id)) << "a fetch into an archive keeps no job to pause";
  library.release();

  news.setOverviewRate(std::nullopt);
  const auto rest = run(engine().planRefresh(id, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(rest.total, kHeaders - kLanded);
  news.resetLog();
  m.runRefresh(id, std::nullopt, rest, std::nullopt);
  run(m.waitForAllRefreshes());
  for (const auto& line : news.commandLog()) {
    for (const char* verb : {"XZVER ", "XOVER ", "OVER "}) {
      if (line.rfind(verb, 0) != 0) continue;
      EXPECT_GT(std::stoll(line.substr(std::string(verb).size())), kLanded) << line << " was stored before";
    }
  }
  EXPECT_EQ(run(engine().ingestTotals(id)).stored, kHeaders);
}

// A server that sends 200 overview lines a second, on one connection: the counts follow the
// lines as they come, second by second, long before the first window's answer ends, into an
// archive and into the library alike.
class AppRunRoadTest : public AppRunTest, public ::testing::WithParamInterface<bool> {
 protected:
  const bool inArchives_ = AppModel::oneStorePerGroup;
  ~AppRunRoadTest() override { AppModel::oneStorePerGroup = inArchives_; }
};

TEST_P(AppRunRoadTest, ASlowServersCountsFollowItsLinesAsTheyCome) {
  constexpr std::int64_t kHeaders = 19250;
  const bool archives = GetParam();
  AppModel::oneStorePerGroup = archives;
  LocaleScope english("en_US");
  settings->servers.set({loopbackServer("main", news.port(), "", 1)});
  auto& m = started();
  const auto id = shownGroup("alt.binaries.paced.counts", kHeaders);
  const auto plan = run(engine().planRefresh(id, RefreshMode::fetch(FetchAmount::everything())));
  news.setOverviewRate(200);
  m.runRefresh(id, std::nullopt, plan, std::nullopt);
  ASSERT_TRUE(loop.until([&] { return news.answersHeld() >= 1 && newsClock->sleepers() >= 1; }, "the answer paced"));
  const auto rows = [&] {
    const auto it = m.progress().find(id);
    return it == m.progress().end() ? std::int64_t{0} : it->second.rows;
  };
  std::vector<std::string> lines;
  for (int second = 1; second <= 3; ++second) {
    // A tenth at a time, each once the paced answer waits for it.
    for (int tenth = 0; tenth < 10; ++tenth) {
      ASSERT_TRUE(loop.until([&] { return newsClock->sleepers() >= 1; }, "the answer to wait for its next tenth"));
      newsClock->advance(std::chrono::milliseconds(100));
    }
    // The first tenth's 20 lines went before the answer first waited.
    const std::int64_t sent = 20 + 200 * second;
    ASSERT_TRUE(loop.until([&] { return rows() == sent; }, "the second's lines counted")) << rows();
    lines.push_back(AppModel::progressCount(m.progress().at(id)));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Numbers: 220 of 19,250, 220 headers received",
                                             "Numbers: 420 of 19,250, 420 headers received",
                                             "Numbers: 620 of 19,250, 620 headers received"}));
  news.setOverviewRate(std::nullopt);
  run(m.stop());
}

INSTANTIATE_TEST_SUITE_P(Roads, AppRunRoadTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "IntoAnArchive" : "IntoTheLibrary"; });

TEST_F(AppRunTest, RunsRefreshTheListsLiveAtMostOncePerLiveSecondsTogether) {
  auto& m = started();
  const auto first = shownGroup("alt.binaries.live.one", 40);
  run(m.setViewMode(GroupViewMode::list));
  ASSERT_EQ(m.lastLiveReload(), std::nullopt);

  // The first running record of a run refreshes the shown list.
  const auto start = loop.clock->now();
  m.update();
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.lastLiveReload(), start) << "the list was refreshed during the run";
  EXPECT_EQ(m.browser()->groupID(), first);
  EXPECT_GE(m.browser()->setCount(), 1);

  // Runs of other groups share the pause: none refreshes before liveSeconds have passed.
  const auto second = subscribedGroup("alt.binaries.live.two", 40);
  const auto third = subscribedGroup("alt.binaries.live.three", 40);
  run(m.reloadGroups());
  loop.clock->advance(std::chrono::milliseconds(1900));
  m.startRefresh(second, RefreshMode::newest());
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.lastLiveReload(), start);
  loop.clock->advance(std::chrono::milliseconds(100));
  m.startRefresh(third, RefreshMode::newest());
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.lastLiveReload(), start + std::chrono::seconds(2));
}

TEST_F(AppRunTest, AStoppedFetchIsPausedAndResumeFetchTakesItUp) {
  // Fetch jobs, and so their pauses, belong to groups whose headers the library keeps.
  const LibraryRoad road;
  auto& m = started();
  const auto id = shownGroup("alt.binaries.resumed", 40);
  // Overview answers wait on the server's clock, which never moves here.
  news.setOverviewDelay([](std::int64_t, std::int64_t) { return 1000.0; });
  m.update();
  ASSERT_TRUE(loop.until([&] { return news.answersHeld() >= 1; }, "the fetch to ask for headers"));
  run(m.stop());
  ASSERT_TRUE(m.notes().count(id));
  EXPECT_EQ(m.notes().at(id),
            "Stopped after 0 headers. To go on with it, choose Resume Paused Fetch in the Update button's menu.");
  EXPECT_TRUE(m.pausedFetches().count(id));

  news.setOverviewDelay([](std::int64_t, std::int64_t) { return 0.0; });
  run(m.resumeFetch(id + 1000));
  EXPECT_EQ(m.runningRefreshes(), 0u) << "a group without a job resumes nothing";
  run(m.resumeFetch(id));
  ASSERT_EQ(m.runningRefreshes(), 1u);
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.notes().at(id), "40 new headers, 40 new sets.");
  EXPECT_FALSE(m.pausedFetches().count(id));
}

TEST_F(AppRunTest, AStopTheLibraryCannotKeepSaysSoAndTheJobGoesOnAtTheNextStart) {
  const LibraryRoad road;
  auto& m = started();
  const auto id = shownGroup("alt.binaries.unkept", 40);
  news.setOverviewDelay([](std::int64_t, std::int64_t) { return 1000.0; });
  // The library refuses every pause of a fetch job.
  run(engine().db()->perform([](Database& d) {
    d.execute("CREATE TRIGGER refuse BEFORE UPDATE OF state ON fetch_jobs WHEN NEW.state=1 "
              "BEGIN SELECT RAISE(ABORT, 'no'); END");
  }));
  m.update();
  ASSERT_TRUE(loop.until([&] { return news.answersHeld() >= 1; }, "the fetch to ask for headers"));
  run(m.stop());
  ASSERT_TRUE(m.notes().count(id));
  EXPECT_EQ(m.notes().at(id),
            "Stopped after 0 headers, but the stop could not be kept: the fetch goes on by itself the next time "
            "Veldrian starts. Veldrian's header list could not be read or written (database error 19, detail 1811). "
            "Check that the drive it is on is connected and not full, then try again; if it stays like this, quit "
            "Veldrian and open it again.");
  EXPECT_FALSE(m.pausedFetches().count(id)) << "no resume is offered that is not there";
  // The job is kept as it was, and a start takes it up.
  const auto resumed = run(engine().fetchesToResume());
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].groupID, id);
  EXPECT_EQ(resumed[0].state, FetchJobState::running);
}

TEST_F(AppRunTest, ArticleRangesGapsAndDatesFetchWhatTheyName) {
  auto& m = started();
  const auto id = shownGroup("alt.binaries.tools", 40);
  const auto asked = [&] { return run(engine().ingestTotals(id)).asked; };
  m.fetchArticles(30, 21);
  run(m.waitForAllRefreshes());
  EXPECT_EQ(asked(), 10) << "21 to 30, the bounds swapped";
  m.fetchGap(StoredRange(1, 5));
  run(m.waitForAllRefreshes());
  EXPECT_EQ(asked(), 15);
  // Every post is of the last hour: the days from a week ago to tomorrow hold them all.
  const std::int64_t now = std::time(nullptr);
  m.fetchDates(now + 86'400, now - 7 * 86'400);
  run(m.waitForAllRefreshes());
  EXPECT_EQ(asked(), 40);
}

TEST_F(AppRunTest, ClearingOlderSaysWhenNothingOlderWasStored) {
  LocaleScope english("en_US");
  auto& m = started();
  shownGroup("alt.binaries.cleared", 40);
  m.update();
  run(m.waitForAllRefreshes());
  run(m.setViewMode(GroupViewMode::list));
  ASSERT_TRUE(m.browser()->band().has_value()) << "an archived group's list has a band";
  ASSERT_TRUE(m.canClearOlder());

  run(m.clearOlder(1'000'000'000));  // 2001: nothing that old
  EXPECT_EQ(m.flash(), "Nothing older was stored.");
  EXPECT_TRUE(m.removing().empty());
  EXPECT_EQ(m.alert.peek(), std::nullopt);
  EXPECT_TRUE(m.canUpdate()) << "the group left `removing`";
  EXPECT_EQ(m.browser()->setCount(), 40) << "the list was rebuilt with every set";
}

}  // namespace
}  // namespace plimsa::ui::test
