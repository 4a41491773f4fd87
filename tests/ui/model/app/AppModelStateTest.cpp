// The application model as it is made: its state, the values beside it (the engine key, the
// quit texts, the large-fetch rule), what it installs on its sub-models and its watchers.
#include <gtest/gtest.h>

#include "core/base/Brand.h"
#include "core/net/door/DoorStatus.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/base/Words.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/DemoEnvironment.h"
#include "ui/model/settings/PartnerClicks.h"
#include "ui/model/shelves/ThumbnailModel.h"

namespace plimsa::ui::test {
namespace {

using AppStateTest = AppModelTest;

TEST_F(AppStateTest, ANewModelHasNothingYetAndAsksForAnEngine) {
  // make() only constructs the model. Nothing is started or built, so the values below are the
  // ones it is born with.
  const auto& m = make();
  EXPECT_EQ(m.door(), DoorState::unknown());
  EXPECT_TRUE(m.sidebarShown.peek());
  EXPECT_TRUE(m.settingsNeedApply()) << "no engine was built from any key yet";
  EXPECT_EQ(m.engine(), nullptr);
  EXPECT_FALSE(m.opening());
  EXPECT_EQ(m.startProblem(), std::nullopt);
  EXPECT_EQ(m.headerMove(), std::nullopt);
  EXPECT_EQ(m.sidebar(), std::nullopt);
  EXPECT_EQ(m.alert.peek(), std::nullopt);
  EXPECT_EQ(m.flash(), std::nullopt);
  EXPECT_EQ(m.upkeepNote(), std::nullopt);
  EXPECT_EQ(m.openSet(), std::nullopt);
  EXPECT_EQ(m.listProgress(), std::nullopt);
  EXPECT_EQ(m.pendingLargeFetch.peek(), std::nullopt);
  EXPECT_TRUE(m.groups().empty());
  EXPECT_TRUE(m.progress().empty());
  EXPECT_TRUE(m.notes().empty());
  EXPECT_TRUE(m.removing().empty());
  EXPECT_TRUE(m.coverage().empty());
  EXPECT_TRUE(m.missingOnServer().empty());
  EXPECT_TRUE(m.pausedFetches().empty());
  EXPECT_TRUE(m.textPostGroups().empty());
  EXPECT_TRUE(m.pendingNZBs().empty());
  EXPECT_TRUE(m.duplicateNZBs().empty());
  EXPECT_TRUE(m.setFiles().empty());
  EXPECT_EQ(m.runningRefreshes(), 0u);
  EXPECT_EQ(m.upkeepFailures(), 0);
  EXPECT_FALSE(m.showFirstRun.peek());
  EXPECT_FALSE(m.showServerSetup.peek());
  EXPECT_FALSE(m.isDemo());
  EXPECT_FALSE(m.isSample());
  EXPECT_EQ(m.activity()->snapshot(), ActivitySnapshot());
  // The answers about the door from here on come from the settings alone, as there is no engine to
  // ask. An unknown door reads as "not checked yet" and raises no banner.
  EXPECT_TRUE(m.mainIsNewsServer()) << "the settings hold a switched-on server";
  EXPECT_EQ(m.doorSentence(), "News server Server main: not checked yet");
  EXPECT_EQ(m.doorBanner(), std::nullopt);
}

TEST_F(AppStateTest, TheEngineKeyIsTheServersAndTheDataFolder) {
  const auto& m = make();
  EXPECT_EQ(m.engineKey(), settings->serversKey() + "|" + data);
  settings->dataFolder.set(std::nullopt);
  // A copy of the key as it is now, which the two changes further down are compared with.
  const auto key = m.engineKey();
  // Calling back() on an empty string is undefined, so the test must stop here if the key were
  // empty.
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(key.back(), '|') << "nothing after the bar without a data folder";
  EXPECT_EQ(key, settings->serversKey() + "|");

  // The connections kept for headers reach the engine without a rebuild: not in the key.
  settings->servers.modify([](std::vector<ServerConfig>& servers) { servers[0].keptForHeaders = 2; });
  EXPECT_EQ(m.engineKey(), key);
  // The number of connections is part of the servers' key, so this change does call for a new
  // engine.
  settings->servers.modify([](std::vector<ServerConfig>& servers) { servers[0].connections = 9; });
  EXPECT_NE(m.engineKey(), key);
}

// Any one limit is enough to ask, and each has to be passed, not just reached: 2,000,000,000 bytes
// or 1800 seconds go through without a question. In the storing case fetching takes only 10
// seconds, so 1800.5 seconds of storing ask by themselves.
TEST_F(AppStateTest, LargeFetchesAskFirst) {
  struct Case {
    const char* what;
    std::int64_t bytes;
    double fetchSeconds;
    double storeSeconds;
    std::int64_t freeLess;  // free space below what the rule needs, in bytes
    bool asks;
  };
  // Roomy unless a case takes room away: free space is the bytes, the reserve, a fiftieth
  // of the bytes and 2 GiB, less `freeLess`.
  for (const auto& c : std::vector<Case>{{"2,000,000,000 bytes", 2'000'000'000, 0, 0, 0, false},
                                         {"one byte more", 2'000'000'001, 0, 0, 0, true},
                                         {"1800 s of fetching", 1000, 1800, 0, 0, false},
                                         {"1800.5 s of fetching", 1000, 1800.5, 0, 0, true},
                                         {"1800.5 s of storing", 1000, 10, 1800.5, 0, true},
                                         {"free space equal to the sum", 5'000'000, 0, 0, 0, false},
                                         {"one byte less", 5'000'000, 0, 0, 1, true}}) {
    FetchEstimate estimate;
    estimate.bytes = c.bytes;
    estimate.fetchSeconds = c.fetchSeconds;
    estimate.storeSeconds = c.storeSeconds;
    estimate.reserve = 1'000'000;
    // For 5,000,000 bytes this is 5,000,000 + 1,000,000 + 100,000 + 2,147,483,648 = 2,153,583,648
    // bytes free, which is just enough. With freeLess at 1 it is 2,153,583,647, and the question
    // comes. The fiftieth is a whole number here, so rounding does not blur that edge.
    estimate.free = estimate.bytes + estimate.reserve + estimate.bytes / 50 + 2'147'483'648 - c.freeLess;
    EXPECT_EQ(AppModel::needsQuestion(estimate), c.asks) << c.what;
  }
}

TEST_F(AppStateTest, QuitTextsFollowTheDownloads) {
  auto& m = make();
  // State and stage are set apart because a download can be done fetching while its files are
  // still being worked on, and that must hold up quitting too.
  const auto row = [](std::int64_t id, DownloadState state, PostStage stage) {
    DownloadRow r;
    r.id = id;
    r.state = state;
    r.stage = stage;
    return r;
  };
  const auto brand = std::string(Brand::appName);
  // No value means that the program may quit without asking. The title of the staying button has a
  // text all the same.
  EXPECT_EQ(m.quitQuestion(), std::nullopt);
  EXPECT_EQ(m.quitStayTitle(), "Keep Going");

  m.downloads()->apply({row(1, DownloadState::done, PostStage::unpacking)}, loop.clock->now());
  EXPECT_EQ(m.quitQuestion(), "A download is still being checked, repaired or unpacked. Quit anyway?");
  EXPECT_EQ(m.quitHelp(), "It stops now and is checked again the next time " + brand +
                              " is started. The downloaded files stay as they are.");
  EXPECT_EQ(m.quitStayTitle(), "Keep Going");

  // Row 1 is handed over again unchanged beside a running row 2. Of the two reasons to ask, the
  // running download wins, and question, help and button title all change together.
  m.downloads()->apply({row(1, DownloadState::done, PostStage::unpacking), row(2, DownloadState::running, PostStage::none)},
                       loop.clock->now());
  EXPECT_EQ(m.quitQuestion(), "Downloads are running. Quit anyway?");
  EXPECT_EQ(m.quitHelp(), "They stop now and continue the next time " + brand + " is started.");
  EXPECT_EQ(m.quitStayTitle(), "Keep Downloading");
}

// doorState is static and needs no model. Only a refusal puts the server's code before the text,
// so 481 and "Authentication failed" become one string. Ready and failed carry the text alone, and
// notRunning and busy carry none.
TEST_F(AppStateTest, TheDoorsStateForEachAnswer) {
  const auto status = [](DoorStatus::Kind kind, int code, std::string text) {
    DoorStatus s;
    s.kind = kind;
    s.code = code;
    s.text = std::move(text);
    return s;
  };
  EXPECT_EQ(AppModel::doorState(status(DoorStatus::Kind::ready, 0, "hello")), DoorState::ready("hello"));
  EXPECT_EQ(AppModel::doorState(status(DoorStatus::Kind::refused, 481, "Authentication failed")),
            DoorState::refused("481 Authentication failed"));
  EXPECT_EQ(AppModel::doorState(status(DoorStatus::Kind::failed, 0, "It broke.")), DoorState::failed("It broke."));
  EXPECT_EQ(AppModel::doorState(status(DoorStatus::Kind::notRunning, 0, "")), DoorState::notRunning());
  EXPECT_EQ(AppModel::doorState(status(DoorStatus::Kind::busy, 0, "")), DoorState::busy());
}

TEST_F(AppStateTest, WithoutAServerOrAnEngineTheDoorAsksForOne) {
  settings->servers.set({});
  auto& m = make();
  EXPECT_FALSE(m.mainIsNewsServer());
  EXPECT_EQ(m.doorSentence(), "Add your news server");
  EXPECT_EQ(m.doorBanner(), std::nullopt);
  // The three titles have a wording of their own for a model without any server to name.
  EXPECT_EQ(m.downTitle(), "The news server is not reachable");
  EXPECT_EQ(m.busyTitle(), "The news server is busy");
  EXPECT_EQ(m.problemTitle(), "The news server has a problem");

  // A model never built reports no change of its door at its shut-down: it was unknown.
  bool told = false;
  // The second function is called when what the first one reads changes. The shut-down leaves the
  // door at unknown, where it was already, and setting an equal value must not count as a change.
  const auto watch = track([&] { m.door(); }, [&] { told = true; });
  run(m.shutdown(true));
  EXPECT_FALSE(told);
  EXPECT_EQ(m.door(), DoorState::unknown());
}

TEST_F(AppStateTest, TheDownloadsListStartsInTheStoredSortAndKeepsTheUsersChoice) {
  // The sort is stored before make(), because the model hands it to the downloads list as it is
  // constructed.
  settings->downloadSort.set(DownloadSort::size);
  settings->downloadSortAscending.set(false);
  auto& m = make();
  EXPECT_EQ(m.downloads()->sort(), DownloadSort::size);
  EXPECT_FALSE(m.downloads()->sortAscending());
  // Counted just before the choice, so that the check below sees this choice's save alone: exactly
  // one, although both the sort and its direction are stored.
  const int savePoints = store->savePoints;
  m.downloads()->choose(DownloadSort::name);
  EXPECT_EQ(settings->downloadSort.peek(), DownloadSort::name);
  // Compared with the list's own direction and not with a fixed value, since the downloads model
  // decides which way a newly chosen sort runs.
  EXPECT_EQ(settings->downloadSortAscending.peek(), m.downloads()->sortAscending());
  EXPECT_EQ(store->savePoints, savePoints + 1) << "the window state was saved";

  // What the downloads model says goes to the model's notices.
  m.downloads()->say("Said.");
  m.downloads()->warn("Warned.");
  // The two kinds of notice go separate ways: say() ends in the flash and warn() in the alert.
  EXPECT_EQ(m.flash(), "Said.");
  EXPECT_EQ(m.alert.peek(), "Warned.");
}

TEST_F(AppStateTest, TheCardPictureWatcherActsOnceOnTheLatestValueAndArmsAgain) {
  settings->fetchCardPictures.set(false);
  auto& m = make();
  EXPECT_FALSE(m.thumbnails()->fetchingOn()) << "as the settings say from the start";
  // Switched on and off and on again before the watcher's task runs: one action, which
  // sees the setting on.
  settings->fetchCardPictures.set(true);
  settings->fetchCardPictures.set(false);
  settings->fetchCardPictures.set(true);
  EXPECT_FALSE(m.thumbnails()->fetchingOn()) << "the action runs on the main executor, later";
  loop.poll();
  EXPECT_TRUE(m.thumbnails()->fetchingOn());
  // Armed again.
  settings->fetchCardPictures.set(false);
  // A watcher that fired only once would leave fetching switched on here.
  loop.poll();
  EXPECT_FALSE(m.thumbnails()->fetchingOn());
}

TEST_F(AppStateTest, AModelLetGoOfRunsNoWatcherAndNoCallback) {
  auto& m = make();
  // The test holds the sub-models itself, so they outlive the model and their callbacks can still
  // be called once it is gone.
  const auto thumbnails = m.thumbnails();
  const auto downloads = m.downloads();
  const auto browser = m.browser();
  const std::weak_ptr<AppModel> weak = model;
  // The fixture's pointer is the only one left that should own the model. From here on m refers to
  // a destroyed object and must not be used.
  model.reset();
  // A callback or watcher holding a shared pointer to the model would form a ring and keep it
  // alive, so whatever is installed may hold it only weakly.
  EXPECT_TRUE(weak.expired()) << "nothing it installed holds it";
  // The setting is turned to the opposite of this value, so a watcher still at work would show as
  // a change after the poll.
  const bool before = thumbnails->fetchingOn();
  settings->fetchCardPictures.set(!before);
  settings->keepAwakeDuringFetch.set(!settings->keepAwakeDuringFetch.peek());
  loop.poll();
  EXPECT_EQ(thumbnails->fetchingOn(), before);
  downloads->say("Nobody hears this.");
  // This callback has to give an answer even without a model behind it, and the answer is then
  // true.
  EXPECT_TRUE(browser->groupsByTitle(12)) << "an unknown group is grouped by title";
}

TEST_F(AppStateTest, DemoAndSampleModels) {
  // The environment is passed to AppModel::make as well as making the settings, and it is what
  // turns isDemo() on. The models here are local and not the fixture's, so the test shuts each one
  // down itself.
  const auto demo = DemoEnvironment::make(DemoEnvironment::Door::ready, "app-state", scratch.path());
  const auto demoModel = AppModel::make(loop.runtime(), demo->makeSettings(), demo, credentials, PartnerList{});
  EXPECT_TRUE(demoModel->isDemo());
  EXPECT_FALSE(demoModel->isSample());
  run(demoModel->shutdown(true));
  EXPECT_FALSE(std::filesystem::exists(demo->root())) << "the shut-down cleans the environment up";

  const auto sample = DemoEnvironment::makeSample(scratch.file("Sample Server"));
  const auto sampleModel = AppModel::make(loop.runtime(), sample->makeSettings(), sample, credentials, PartnerList{});
  // A sample counts as a demo too, so code that must tell them apart has to ask isSample().
  EXPECT_TRUE(sampleModel->isDemo());
  EXPECT_TRUE(sampleModel->isSample());
  run(sampleModel->shutdown(true));
}

TEST_F(AppStateTest, APartnerIsCountedAndOpenedOnlyWhenListed) {
  Partner listed;
  listed.id = "good-news";
  listed.name = "Good News";
  PartnerList partners;
  partners.partners = {listed};
  std::vector<std::string> opened;
  // The last argument stands in for opening a link: it records the link and reports success, so
  // the test opens no browser.
  model = AppModel::make(loop.runtime(), settings, nullptr, credentials, partners, [&](const std::string& link) {
    opened.push_back(link);
    return true;
  });
  // The stranger differs from the listed partner in its id alone, which shows that the id decides
  // whether a partner is listed.
  Partner stranger = listed;
  stranger.id = "elsewhere";
  model->openPartner(stranger);
  EXPECT_TRUE(opened.empty());
  model->openPartner(listed);
  EXPECT_EQ(opened, std::vector<std::string>{listed.address()});
  // Clicks are counted under the partner's id. at() throws if that id has no count, which fails
  // the test as well.
  EXPECT_EQ(model->partnerClicks().counts().at("good-news"), 1);

  model->showPartners.set(true);
  // One call closes the partners sheet and opens the server setup in its place, so the two do not
  // stand open together.
  model->iHaveOne();
  EXPECT_FALSE(model->showPartners.peek());
  EXPECT_TRUE(model->showServerSetup.peek());
}

}  // namespace
}  // namespace plimsa::ui::test
