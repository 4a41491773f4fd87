// The session's switch between the user's library and the sample server, with real engines,
// the built-in news server and the real sample environment: tries that are refused, a build
// that fails, quitting during a build, the leave question, files from outside, and the whole
// round trip through a sample download.
#include <gtest/gtest.h>

#include <filesystem>

#include "ui/model/HeldCalls.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/app/session/AppSession.h"
#include "ui/model/app/session/SampleWords.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "ui/model/settings/DemoEnvironment.h"

namespace plimsa::ui::test {
namespace {

class AppSessionTest : public AppModelTest {
 protected:
  std::string sampleFolder = scratch.file("Sample Server");
  std::shared_ptr<AppSession> session;
  HeldCalls heldBuild;
  // Set to make the sample environment's build fail with this text.
  std::optional<std::string> buildFailure;
  std::vector<AppAsker::Question> asked;
  AppAsker::Answer answer = AppAsker::Answer::first;

  void TearDown() override {
    heldBuild.holding = false;
    heldBuild.releaseAll();
    if (session) {
      loop.run(session->closeForQuit());
      model = session->model();
    }
    AppModelTest::TearDown();
    session.reset();
  }

  AppSession& sessionOf(AppModel& user) {
    session = AppSession::make(model, sampleFolder, [this] {
      return AppModel::make(loop.runtime(), settings, nullptr, credentials, PartnerList{});
    });
    session->prepareModel = [this](AppModel& m) {
      m.makeEngine = factory.maker();
      m.asker.ask = [this](AppAsker::Question question) -> Task<AppAsker::Answer> {
        asked.push_back(std::move(question));
        co_return answer;
      };
    };
    session->prepareModel(user);
    session->fetchesSampleOnStart = false;
    session->makeSample = [this](std::string folder) -> Task<std::shared_ptr<DemoEnvironment>> {
      co_await heldBuild.pass();
      if (buildFailure) throw std::runtime_error(*buildFailure);
      co_return co_await DemoEnvironment::sample(std::move(folder));
    };
    return *session;
  }

  AppSession& running() {
    started();
    auto& s = sessionOf(*model);
    return s;
  }

  // Starts a try that waits in the held build; its result once it has ended.
  std::shared_ptr<std::optional<bool>> tryHeld(AppSession& s) {
    heldBuild.holding = true;
    auto result = std::make_shared<std::optional<bool>>();
    tryBody = [&s, result]() -> Task<void> { *result = co_await s.trySampleServer(); };
    loop.start(tryBody());
    loop.until([&] { return heldBuild.waiting() == 1; }, "the sample's build never began");
    return result;
  }
  std::function<Task<void>()> tryBody;

  void letBuildGo(const std::shared_ptr<std::optional<bool>>& result) {
    heldBuild.holding = false;
    heldBuild.releaseAll();
    loop.until([&] { return result->has_value(); }, "the try never ended");
  }
};

TEST_F(AppSessionTest, ATryDuringASwitchIsRefusedAndKeepsTheGeneration) {
  auto& s = running();
  const auto user = s.model();
  EXPECT_TRUE(user->canTrySample());
  // A model nobody holds in a session cannot try the sample, and its try does nothing.
  const auto alone = AppModel::make(loop.runtime(), settings, nullptr, credentials, PartnerList{});
  EXPECT_FALSE(alone->canTrySample());
  alone->trySampleServer();
  run(alone->waitForSwitch());
  EXPECT_EQ(heldBuild.waiting(), 0u);
  const auto result = tryHeld(s);
  EXPECT_TRUE(s.switching());
  EXPECT_FALSE(run(s.trySampleServer()));
  EXPECT_EQ(s.generation(), 0);
  // A file arriving meanwhile waits, and goes where the model current at the end sends it:
  // the sample keeps it for the user's own setup.
  const auto path = postedNZB("switching", 20000);
  run(s.openFromOutside({path}));
  EXPECT_TRUE(user->pendingNZBs().empty());
  EXPECT_TRUE(run(engine().downloadList()).rows.empty());
  letBuildGo(result);
  EXPECT_TRUE(**result);
  EXPECT_EQ(s.generation(), 1);
  EXPECT_TRUE(s.isSample());
  EXPECT_EQ(s.keptForOwnSetup(), std::vector<std::string>{path});
  EXPECT_EQ(s.model()->alert.peek(), SampleWords::fileKept());
  EXPECT_FALSE(s.model()->canTrySample()) << "a sample model cannot try the sample";
  EXPECT_EQ(user->engine(), nullptr) << "the user's model was shut down";
}

TEST_F(AppSessionTest, AFailedBuildAlertsAndLeavesTheUsersModelRunning) {
  auto& s = running();
  const auto user = s.model();
  buildFailure = "the port is taken";
  const auto result = tryHeld(s);
  // A file arriving during the switch waits for its end.
  const auto path = postedNZB("meanwhile", 20000);
  run(s.openFromOutside({path}));
  EXPECT_TRUE(run(engine().downloadList()).rows.empty());
  letBuildGo(result);
  EXPECT_FALSE(**result);
  EXPECT_EQ(user->alert.peek(), std::string(SampleWords::couldNotStart) + "the port is taken");
  EXPECT_EQ(s.model(), user);
  EXPECT_EQ(s.generation(), 0);
  EXPECT_FALSE(s.switching());
  ASSERT_NE(user->engine(), nullptr) << "still running";
  EXPECT_EQ(run(engine().downloadList()).rows.size(), 1u) << "the waiting file opened after the switch";
}

TEST_F(AppSessionTest, QuittingWhileTheSampleBuildsCleansItUpAndKeepsTheUsersModel) {
  auto& s = running();
  const auto user = s.model();
  const auto result = tryHeld(s);
  const auto quit = loop.start(s.closeForQuit());
  EXPECT_FALSE(*quit) << "the quit waits for the switch";
  letBuildGo(result);
  EXPECT_FALSE(**result);
  EXPECT_FALSE(std::filesystem::exists(sampleFolder)) << "the new environment was cleaned up";
  EXPECT_EQ(s.model(), user);
  loop.until(
      [&] {
        loop.clock->advance(std::chrono::milliseconds(50));
        return *quit;
      },
      "the quit never ended");
  EXPECT_EQ(user->engine(), nullptr);
  EXPECT_FALSE(run(s.trySampleServer())) << "no switch after quitting";
}

TEST_F(AppSessionTest, TriesAreRefusedWhileDownloadsRunOrTheLibraryOpens) {
  auto& s = running();
  const auto user = s.model();
  // Bodies are held back by the news server's own clock, so the download stays running.
  news.setBodyDelay(3600);
  ASSERT_TRUE(run(user->importNZB(postedNZB("busy", 20000), false))) << user->alert.peek().value_or("");
  EXPECT_EQ(user->sampleBlockedReason(), std::string(SampleWords::downloadsRunning));
  EXPECT_FALSE(run(s.trySampleServer()));
  EXPECT_EQ(user->alert.peek(), std::string(SampleWords::downloadsRunning));
  EXPECT_EQ(s.generation(), 0);
  EXPECT_EQ(heldBuild.waiting(), 0u) << "nothing was built";
}

TEST_F(AppSessionTest, ATryWhileTheLibraryOpensIsRefused) {
  auto& user = make();
  auto& s = sessionOf(user);
  factory.hold();
  const auto startedUp = loop.start(user.start());
  loop.until([&] { return factory.waiting() == 1; }, "the engine's creation never began");
  EXPECT_TRUE(user.opening());
  EXPECT_FALSE(run(s.trySampleServer()));
  EXPECT_EQ(user.alert.peek(), std::string(SampleWords::stillOpening));
  factory.release();
  loop.until([&] { return *startedUp; }, "the start never ended");
}

TEST_F(AppSessionTest, TheSampleRoundTripLeavesNothingBehindAndTouchesNothingOfTheUsers) {
  credentials->save("secret", settings->servers.peek()[0]);
  const auto serversBefore = settings->servers.peek();
  auto& s = running();
  EXPECT_TRUE(run(s.trySampleServer())) << s.model()->alert.peek().value_or("");
  const auto sample = s.model();
  ASSERT_TRUE(sample->isSample());
  EXPECT_TRUE(sample->realHasServer.peek());
  run(s.startCurrent());
  ASSERT_NE(sample->engine(), nullptr) << sample->startProblem().value_or("");
  // The sample's start groups are subscribed, and the first one is shown.
  const auto& starts = sample->demo()->startGroups();
  ASSERT_FALSE(starts.empty());
  ASSERT_TRUE(sample->selectedGroup());
  EXPECT_EQ(sample->selectedGroup()->name, starts.front());
  EXPECT_EQ(sample->groups().size(), starts.size());
  ASSERT_TRUE(sample->demo()->sampleNZB());
  EXPECT_EQ(std::filesystem::path(*sample->demo()->sampleNZB()).filename(), "Kitchen recipes.nzb");

  // A file beside the sample folder, in one whose name merely begins with its name, is kept.
  const auto sibling = scratch.file("Sample Server2");
  std::filesystem::create_directories(sibling);
  const auto outside = test::postedNZB(news, sibling, "mine", 20000);
  run(s.openFromOutside({outside}));
  run(s.openFromOutside({outside}));
  EXPECT_EQ(sample->alert.peek(), SampleWords::fileKept());
  EXPECT_EQ(s.keptForOwnSetup(), std::vector<std::string>{outside});
  sample->alert.set(std::nullopt);

  run(sample->openSampleNZB());
  // With the download just queued, leaving asks first, and "Stay" changes nothing.
  ASSERT_EQ(sample->leaveSampleQuestion(), std::string(SampleWords::leaveQuestion));
  answer = AppAsker::Answer::first;
  sample->leaveSampleServer();
  run(sample->waitForSwitch());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].message, SampleWords::leaveQuestion);
  EXPECT_EQ(asked[0].help, SampleWords::leaveQuestionHelp);
  EXPECT_EQ(asked[0].first, SampleWords::stay);
  EXPECT_EQ(asked[0].second, SampleWords::leaveAnyway);
  EXPECT_EQ(s.model(), sample);
  EXPECT_EQ(s.generation(), 1);
  EXPECT_TRUE(std::filesystem::exists(sampleFolder));

  const auto downloads = run(sample->engine()->downloadList()).rows;
  ASSERT_EQ(downloads.size(), 1u) << sample->alert.peek().value_or("");
  const auto done = run(sample->engine()->waitForDownload(downloads[0].id));
  EXPECT_EQ(done.state, DownloadState::done);
  // Should its checking still run, the question is answered with leaving.
  answer = AppAsker::Answer::second;

  sample->leaveSampleServer();
  run(sample->waitForSwitch());
  EXPECT_FALSE(s.isSample());
  EXPECT_EQ(s.generation(), 2);
  EXPECT_FALSE(std::filesystem::exists(sampleFolder)) << "the sample folder is gone";
  EXPECT_TRUE(s.model()->askForServerOnStart);
  EXPECT_EQ(settings->servers.peek(), serversBefore);
  EXPECT_EQ(settings->downloadFolder.peek(), downloadsFolder);
  EXPECT_EQ(settings->dataFolder.peek(), data);
  ASSERT_TRUE(credentials->login("main"));
  EXPECT_EQ(credentials->login("main")->password, "secret");
  // The kept file waits for the user's engine and opens once it starts.
  EXPECT_TRUE(s.keptForOwnSetup().empty());
  EXPECT_EQ(s.model()->pendingNZBs(), std::vector<std::string>{outside});
  run(s.startCurrent());
  ASSERT_NE(s.model()->engine(), nullptr);
  EXPECT_EQ(run(s.model()->engine()->downloadList()).rows.size(), 1u);
}

TEST_F(AppSessionTest, TheSampleFetchesItsStartGroupsOnlyUntilTheyWereFetched) {
  // A demo model's start groups are not the sample's: it fetches nothing.
  const auto demo = DemoEnvironment::make(DemoEnvironment::Door::ready, "sample-fetch", scratch.path());
  model = AppModel::make(loop.runtime(), demo->makeSettings(), demo, credentials, PartnerList{});
  model->makeEngine = factory.maker();
  run(model->start());
  run(model->subscribeDemoGroups());
  ASSERT_FALSE(model->groups().empty()) << model->startProblem().value_or("");
  model->fetchSampleGroups();
  EXPECT_EQ(model->runningRefreshes(), 0u);
  run(model->shutdown(true));

  const auto sample = DemoEnvironment::makeSample(sampleFolder);
  model = AppModel::make(loop.runtime(), sample->makeSettings(), sample, credentials, PartnerList{});
  model->makeEngine = factory.maker();
  auto& m = *model;
  run(m.start());
  run(m.subscribeDemoGroups());
  const auto& starts = sample->startGroups();
  ASSERT_GE(starts.size(), 2u);
  ASSERT_EQ(m.groups().size(), starts.size()) << m.startProblem().value_or("");
  // The first start group fetched before: only the others are fetched.
  const auto first = m.groups().front().id;
  m.startRefresh(first, RefreshMode::newest());
  run(m.waitForAllRefreshes());
  run(m.reloadGroups());
  ASSERT_TRUE(m.groups().front().refreshedAt);
  m.fetchSampleGroups();
  EXPECT_EQ(m.runningRefreshes(), starts.size() - 1);
  EXPECT_FALSE(m.progress().count(first));
  run(m.waitForAllRefreshes());
  run(m.reloadGroups());
  for (const auto& row : m.groups()) EXPECT_TRUE(row.refreshedAt) << row.name;
  m.fetchSampleGroups();
  EXPECT_EQ(m.runningRefreshes(), 0u) << "every start group was fetched once";
}

TEST(AppSessionFolders, LeftoversAreRemovedOnlyUnderTheSampleName) {
  plimsa::test::ScratchFolder scratch;
  const auto other = scratch.file("Sample Server 2");
  std::filesystem::create_directories(other);
  EXPECT_FALSE(AppSession::removeLeftovers(other));
  EXPECT_TRUE(std::filesystem::exists(other));
  const auto sample = scratch.file("Sample Server");
  EXPECT_FALSE(AppSession::removeLeftovers(sample)) << "nothing there";
  // A link inside is removed as a link: what it points to stays.
  std::filesystem::create_directories(sample);
  std::filesystem::create_directory_symlink(other, sample + "/link");
  EXPECT_TRUE(AppSession::removeLeftovers(sample));
  EXPECT_FALSE(std::filesystem::exists(sample));
  EXPECT_TRUE(std::filesystem::exists(other));
  const char* before = std::getenv("XDG_CACHE_HOME");
  const std::string kept = before ? before : "";
  setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
  EXPECT_EQ(AppSession::sampleFolderPath(), "/somewhere/cache/veldrian/Sample Server");
  if (before) {
    setenv("XDG_CACHE_HOME", kept.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

}  // namespace
}  // namespace plimsa::ui::test
