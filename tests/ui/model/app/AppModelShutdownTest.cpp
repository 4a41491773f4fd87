// The shut-down: quitting while the user's library opens, the demo and sample environments'
// wait, header fetches stopped on the way, and nothing left running afterwards; quitting
// while the server paces a fetch or never greets the start-up's check, which waits on
// neither. The built-in server answers on its own clock, which never moves in these cases:
// whatever the quit waited for on the server would never come.
#include <gtest/gtest.h>

#include "core/engine/EngineKit.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "support/FileText.h"
#include "ui/model/settings/DemoEnvironment.h"

namespace plimsa::ui::test {
namespace {

using AppShutdownTest = AppModelTest;

// Three whole sub-blocks of the archive from number 1: at 200 lines a second no window of a
// fetch ends while a case looks.
constexpr std::int64_t kPacedHeaders = 3 * 8192 - 1;
constexpr std::int64_t kFirstWindowEnd = 8191;

std::int64_t numbersIn(const std::vector<ArticleRange>& ranges) {
  std::int64_t n = 0;
  for (const auto& r : ranges) n += r.hi - r.lo + 1;
  return n;
}

TEST_F(AppShutdownTest, QuittingWhileTheLibraryOpensDoesNotWaitAndTheLateEngineIsNeverInstalled) {
  auto& m = make();
  factory.hold();
  const auto built = loop.start(m.buildEngine());
  ASSERT_TRUE(loop.until([&] { return factory.waiting() == 1; }, "the engine's creation"));
  ASSERT_TRUE(m.opening());

  run(m.shutdown(false));
  EXPECT_TRUE(m.quitting()) << "the build still running must see it";
  EXPECT_FALSE(*built);
  EXPECT_EQ(m.engine(), nullptr);
  EXPECT_EQ(m.door(), DoorState::unknown());

  bool told = false;
  const auto watch = track([&] { m.engine(); }, [&] { told = true; });
  factory.release();
  ASSERT_TRUE(loop.until([&] { return *built; }, "the build's end"));
  EXPECT_EQ(m.engine(), nullptr);
  EXPECT_FALSE(told) << "the late engine was never installed";
  ASSERT_EQ(factory.count(), 1u);
  const auto late = factory.made()[0].engine;
  EXPECT_TRUE(loop.until([&] { return late.expired(); }, "the late engine to be let go"));
}

TEST_F(AppShutdownTest, SwitchingAwayWaitsForTheLibrary) {
  auto& m = make();
  factory.hold();
  const auto built = loop.start(m.buildEngine());
  ASSERT_TRUE(loop.until([&] { return factory.waiting() == 1; }, "the engine's creation"));
  const auto down = loop.start(m.shutdown(true));
  loop.poll();
  EXPECT_FALSE(*down) << "it waits for the build";
  factory.release();
  ASSERT_TRUE(loop.until([&] { return *down; }, "the shut-down's end"));
  EXPECT_TRUE(*built);
  EXPECT_FALSE(m.quitting());
  EXPECT_EQ(m.engine(), nullptr) << "the new engine was torn down again";
  ASSERT_EQ(factory.count(), 1u);
  EXPECT_TRUE(loop.until([&] { return factory.made()[0].engine.expired(); }, "the engine to be let go"));
}

TEST_F(AppShutdownTest, TheSampleServerWaitsForItsBuildAndCleansUp) {
  const auto sample = DemoEnvironment::makeSample(scratch.file("Sample Server"));
  model = AppModel::make(loop.runtime(), sample->makeSettings(), sample, credentials, PartnerList{});
  model->makeEngine = factory.maker();
  factory.hold();
  const auto built = loop.start(model->start());
  ASSERT_TRUE(loop.until([&] { return factory.waiting() == 1; }, "the sample engine's creation"));
  const auto down = loop.start(model->shutdown(false));
  loop.poll();
  EXPECT_FALSE(*down) << "a sample model waits for its build in any case";
  factory.release();
  ASSERT_TRUE(loop.until([&] { return *down; }, "the shut-down's end"));
  EXPECT_FALSE(model->quitting());
  EXPECT_EQ(model->engine(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(sample->root())) << "the sample's folder is removed";
  const auto config = factory.made()[0].config;
  EXPECT_EQ(config.retryDelays, (std::vector<double>{0.1, 0.2, 0.4}));
  EXPECT_EQ(config.standInTrash, sample->root() + "/Trash");
}

TEST_F(AppShutdownTest, AfterwardsNothingRunsAndNothingIsHeld) {
  // A first round, so that whatever the process makes once (shared pools, the keep-awake
  // bus) is there before the counting starts.
  run(started().shutdown(true));
  const auto threads = plimsa::test::threadIDs();
  const auto descriptors = plimsa::test::openDescriptors();
  const auto descriptorsBefore = plimsa::test::describeDescriptors();

  auto& m = make();
  run(m.start());
  ASSERT_NE(m.engine(), nullptr);
  // Two header fetches the server holds back.
  news.setGroupDelay(3600);
  const auto first = subscribedGroup("alt.binaries.one");
  const auto second = subscribedGroup("alt.binaries.two");
  m.startRefresh(first, RefreshMode::newest());
  m.startRefresh(second, RefreshMode::newest());
  EXPECT_EQ(m.runningRefreshes(), 2u);
  const std::weak_ptr<Engine> weak = m.engine();

  run(m.shutdown(false));
  EXPECT_EQ(m.engine(), nullptr);
  EXPECT_EQ(m.door(), DoorState::unknown());
  EXPECT_EQ(m.runningRefreshes(), 0u);
  EXPECT_TRUE(m.progress().empty());
  EXPECT_FALSE(m.quitting()) << "nothing was being opened";
  EXPECT_EQ(loop.clock->sleepers(), 0u);
  news.setGroupDelay(0);
  EXPECT_TRUE(loop.until([&] { return weak.expired(); }, "the engine to be let go"));
  // The server keeps answering a peer that closed after its last command, so a GROUP that
  // reached it before the engine closed waits out its hour holding the server's socket. Its
  // clock moves on at every look, also for a GROUP read late on a busy machine.
  EXPECT_TRUE(loop.until(
      [&] {
        newsClock->advance(std::chrono::hours(1));
        return plimsa::test::onlyThreadsOf(threads) && plimsa::test::openDescriptors() == descriptors;
      },
      "the threads and descriptors to be back where they were"))
      << plimsa::test::threadsAgainst(threads) << "; " << plimsa::test::openDescriptors() << " descriptors ("
      << descriptors << " before)\nbefore:\n"
      << descriptorsBefore << "after:\n"
      << plimsa::test::describeDescriptors();
}

TEST_F(AppShutdownTest, QuittingDuringAFetchFromASlowServerKeepsWhatLandedForTheNextStart) {
  auto& m = started();
  const auto id = subscribedGroup("alt.binaries.paced", kPacedHeaders);
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(id), false));
  m.fetchArticles(1, kFirstWindowEnd);
  run(m.waitForAllRefreshes());
  // Planned at full speed (the plan samples the group's overview), then fetched slowly.
  const auto plan = run(engine().planRefresh(id, RefreshMode::fetch(FetchAmount::everything())));
  news.setOverviewRate(200);
  m.runRefresh(id, std::nullopt, plan, std::nullopt);
  ASSERT_TRUE(loop.until([&] { return news.answersHeld() >= 2; }, "both windows to be asked"));
  const std::weak_ptr<Engine> weak = m.engine();

  run(m.shutdown(false));
  EXPECT_EQ(m.engine(), nullptr);
  EXPECT_EQ(m.runningRefreshes(), 0u);
  EXPECT_TRUE(loop.until([&] { return weak.expired(); }, "the engine to be let go"));

  // The next start holds what landed, once, and fetches exactly the rest.
  news.setOverviewRate(std::nullopt);
  auto& next = make();
  run(next.start());
  const auto covered = run(engine().archiveCoveredRanges(id));
  ASSERT_TRUE(covered);
  ASSERT_EQ(covered->size(), 1u);
  EXPECT_EQ(covered->front().lo, 1);
  EXPECT_EQ(covered->front().hi, kFirstWindowEnd);
  const auto rest = run(engine().planRefresh(id, RefreshMode::fetch(FetchAmount::everything())));
  EXPECT_EQ(rest.total, kPacedHeaders - kFirstWindowEnd);
  news.resetLog();
  next.runRefresh(id, std::nullopt, rest, std::nullopt);
  run(next.waitForAllRefreshes());
  for (const auto& line : news.commandLog()) {
    for (const char* verb : {"XZVER ", "XOVER ", "OVER "}) {
      if (line.rfind(verb, 0) != 0) continue;
      EXPECT_GT(std::stoll(line.substr(std::string(verb).size())), kFirstWindowEnd) << line << " was stored before";
    }
  }
  const auto after = run(engine().archiveCoveredRanges(id));
  ASSERT_TRUE(after);
  EXPECT_EQ(numbersIn(*after), kPacedHeaders);
  EXPECT_EQ(run(engine().ingestTotals(id)).stored, kPacedHeaders);
}

TEST_F(AppShutdownTest, QuittingWhileTheStartUpChecksAServerThatNeverGreetsEndsTheCheck) {
  news.setGreetingDelay(3600);
  auto& m = make();
  // An NZB opened before there was an engine waits for the build to add it.
  const std::string nzb = scratch.file("waiting.nzb");
  plimsa::test::putFile(nzb,
                        "<?xml version=\"1.0\"?>\n<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\"><file poster=\"a@b\" "
                        "date=\"1\" subject=\"waiting.bin\"><groups><group>alt.test</group></groups><segments><segment "
                        "bytes=\"10\" number=\"1\">w@b</segment></segments></file></nzb>\n");
  run(m.openNZBs({nzb}));
  ASSERT_EQ(m.pendingNZBs(), std::vector<std::string>{nzb});
  const auto begun = loop.start(m.start());
  ASSERT_TRUE(loop.until([&] { return m.door().kind == DoorState::Kind::checking && news.answersHeld() >= 1; },
                         "the door check to wait for the greeting"));
  const std::weak_ptr<Engine> weak = m.engine();
  ASSERT_FALSE(weak.expired());

  run(m.shutdown(false));
  EXPECT_TRUE(*begun) << "the start-up ended with its check";
  EXPECT_EQ(m.engine(), nullptr);
  // The build stopped at the quit: the NZB was not added to an engine being shut down.
  EXPECT_EQ(m.pendingNZBs(), std::vector<std::string>{nzb});
  EXPECT_TRUE(m.downloads()->rows().empty());
  EXPECT_EQ(m.door(), DoorState::unknown()) << "a check cut short says nothing of the server";
  EXPECT_TRUE(loop.until([&] { return weak.expired(); }, "the engine to be let go"));

  news.setGreetingDelay(0);
  auto& next = make();
  run(next.start());
  EXPECT_EQ(next.door().kind, DoorState::Kind::ready);
}

}  // namespace
}  // namespace plimsa::ui::test
