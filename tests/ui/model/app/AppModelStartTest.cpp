// Start-up and engine building over the built-in news server: the first-run sheet, builds
// one after another, the configuration a build gives the engine, the sentences of the start
// problems and what the sidebar shows after a build.
#include <gtest/gtest.h>

#include <fstream>

#include "core/base/PlimsaError.h"
#include "core/base/Brand.h"
#include "ui/model/app/AppKit.h"

namespace plimsa::ui::test {
namespace {

using AppStartTest = AppModelTest;

// started() makes the model and runs its start. Without a download folder the start goes no
// further than the sheet, so no engine is asked of the factory and no problem sentence is needed.
TEST_F(AppStartTest, WithoutADownloadFolderOnlyTheFirstRunSheetShows) {
  settings->downloadFolder.set(std::nullopt);
  auto& m = started();
  EXPECT_TRUE(m.showFirstRun.peek());
  EXPECT_FALSE(m.showServerSetup.peek());
  EXPECT_EQ(m.engine(), nullptr);
  EXPECT_EQ(factory.count(), 0u) << "nothing was built";
  // No build ran, so no engine key was ever applied and the settings still wait. A build that ran
  // and stopped on a problem counts as applied instead, as StartProblemsAreSentences checks.
  EXPECT_TRUE(m.settingsNeedApply());
}

TEST_F(AppStartTest, WithBothFoldersABuildThenTheServerSetupDecision) {
  settings->servers.modify([](std::vector<ServerConfig>& servers) { servers[0].host = " 127.0.0.1\t"; });
  settings->keepAwakeDuringFetch.set(false);
  auto& m = started();
  ASSERT_NE(m.engine(), nullptr) << m.startProblem().value_or("");
  EXPECT_FALSE(m.showFirstRun.peek());
  EXPECT_FALSE(m.showServerSetup.peek()) << "a server is set up";
  EXPECT_FALSE(m.settingsNeedApply());
  EXPECT_EQ(m.libraryFolder(), data);
  EXPECT_FALSE(m.engine()->keepAwake());
  ASSERT_EQ(factory.count(), 1u);
  const auto config = factory.made()[0].config;
  EXPECT_EQ(config.dataDirectory, data);
  ASSERT_EQ(config.servers.size(), 1u);
  EXPECT_EQ(config.servers[0].host, "127.0.0.1") << "blanks at either end are trimmed";
  EXPECT_TRUE(config.prepareArchiveOrders);
  EXPECT_TRUE(config.prepareListWalks);
  EXPECT_TRUE(config.headersInArchives);
  EXPECT_FALSE(config.keepAwakeDuringFetch);
  EXPECT_EQ(config.connectionMemory, m.connectionMemory());
  EXPECT_EQ(config.retryDelays, (std::vector<double>{2, 8, 30})) << "the user's library keeps the defaults";
  EXPECT_EQ(m.door().kind, DoorState::Kind::ready);
  EXPECT_EQ(m.sidebar(), SidebarItem::home()) << "no group to go back to";

  // Keep-awake reaches the running engine as soon as it is switched.
  settings->keepAwakeDuringFetch.set(true);
  // Setting the value only queues the watcher's work. The loop has to turn once before the running
  // engine hears of it.
  loop.poll();
  EXPECT_TRUE(m.engine()->keepAwake());

  // Every engine the model builds shares the one connection memory.
  run(m.buildEngine());
  ASSERT_EQ(factory.count(), 2u);
  EXPECT_EQ(factory.made()[1].config.connectionMemory, m.connectionMemory());
}

// The mark outweighs a setup the user skipped, but for one start only. Each start spends it,
// whether or not the sheet had to be shown.
TEST_F(AppStartTest, ASkippedSetupIsAskedOnceWhenTheModelWasMadeToAsk) {
  settings->skipServerSetup();
  settings->servers.modify([](std::vector<ServerConfig>& servers) { servers[0].enabled = false; });
  auto& m = make();
  m.askForServerOnStart = true;
  run(m.start());
  EXPECT_EQ(m.startProblem(), "No server is switched on. Add one or switch one on.");
  EXPECT_TRUE(m.showServerSetup.peek());
  EXPECT_FALSE(m.askForServerOnStart) << "decided once";
  // The sheet is closed by hand, so a true value after the second start could only come from that
  // start and not be left over from the first.
  m.showServerSetup.set(false);
  run(m.start());
  EXPECT_FALSE(m.showServerSetup.peek());

  // With a server switched on the mark asks nothing, and is spent all the same.
  settings->servers.modify([](std::vector<ServerConfig>& servers) { servers[0].enabled = true; });
  m.askForServerOnStart = true;
  run(m.start());
  EXPECT_FALSE(m.showServerSetup.peek());
  EXPECT_FALSE(m.askForServerOnStart);
}

TEST_F(AppStartTest, TwoQuickBuildsRunWholeAndInTurn) {
  settings->servers.modify([](std::vector<ServerConfig>& servers) { servers[0].connections = 8; });
  auto& m = make();
  // Held creations stop inside the factory, which lets the test look at the model in the middle of
  // a build, while opening() is true.
  factory.hold();
  // loop.start leaves the build running and gives a flag that turns true at its end, where run
  // would wait for the end and leave no room for a second build.
  const auto first = loop.start(m.buildEngine());
  ASSERT_TRUE(loop.until([&] { return factory.waiting() == 1; }, "the first engine's creation"));
  EXPECT_TRUE(m.opening());
  const auto second = loop.start(m.buildEngine());
  factory.release();
  ASSERT_TRUE(loop.until([&] { return factory.count() == 1; }, "the first engine"));
  // The second build's creation is held in its turn, and the connections kept for headers
  // change meanwhile: that change is not part of the engine key.
  factory.hold();
  // The hold is set again before the first build is seen to end, so the second creation has to
  // stop in it and cannot be over before the settings change.
  ASSERT_TRUE(loop.until([&] { return *first; }, "the first build's end"));
  EXPECT_FALSE(*second) << "the second build waits for the first";
  ASSERT_TRUE(loop.until([&] { return factory.waiting() == 1; }, "the second engine's creation"));
  // The waiting creation already has its configuration, so this 3 can reach the second engine only
  // by a path beside the build. Its recorded configuration keeps no value while its pool reports
  // 3.
  settings->servers.modify([](std::vector<ServerConfig>& servers) { servers[0].keptForHeaders = 3; });
  EXPECT_FALSE(m.settingsNeedApply());
  factory.release();
  ASSERT_TRUE(loop.until([&] { return *second; }, "the second build's end"));

  const auto made = factory.made();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_TRUE(made[1].earlierShutDown) << "never two engines at once";
  ASSERT_NE(m.engine(), nullptr);
  // The factory keeps only a weak pointer to what it made, so its records do not keep an engine
  // alive that the model has let go of.
  EXPECT_EQ(m.engine(), made[1].engine.lock());
  EXPECT_EQ(made[1].config.servers[0].keptForHeaders, std::nullopt) << "made from the settings before the change";
  EXPECT_EQ(run(engine().pool()->state()).keptForHeaders, 3) << "the change reached the new engine";
}

TEST_F(AppStartTest, StartProblemsAreSentences) {
  const auto gone = scratch.file("gone");
  const auto file = scratch.file("a file");
  // Something does exist at this path, so finding the path is not enough: the build has to see
  // that it is no folder.
  std::ofstream(file) << "not a folder";
  struct Case {
    const char* what;
    std::function<void(AppSettings&)> setUp;
    std::string problem;
  };
  // The cases also fix which problem is told first. With neither a data folder nor a server the
  // sentence is the one about the server. A host of one blank counts as no host.
  const std::vector<Case> cases{
      {"no server switched on",
       [](AppSettings& s) { s.servers.modify([](auto& servers) { servers[0].enabled = false; }); },
       "No server is switched on. Add one or switch one on."},
      {"a main server without a host", [](AppSettings& s) { s.servers.modify([](auto& servers) { servers[0].host = " "; }); },
       "Enter the host name of the news server."},
      {"no data folder", [](AppSettings& s) { s.dataFolder.set(std::nullopt); }, "Choose the folders in Settings."},
      {"no data folder and no server",
       [](AppSettings& s) {
         s.dataFolder.set(std::nullopt);
         s.servers.set({});
       },
       "No server is switched on. Add one or switch one on."},
      {"a data folder that was removed", [&](AppSettings& s) { s.dataFolder.set(gone); },
       "The folder for " + std::string(Brand::appName) + "'s header list is not available:\n" + gone +
           "\nConnect the drive it is on, or choose another folder in Settings."},
      {"a data folder that is a file", [&](AppSettings& s) { s.dataFolder.set(file); },
       AppModel::folderMissingProblem(file)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The settings object is new but the store is the same for every case, so the values a case
    // may spoil are all set to good ones again before its setUp runs.
    settings = std::make_shared<AppSettings>(store, false);
    settings->servers.set({loopbackServer("main", news.port())});
    settings->dataFolder.set(data);
    settings->downloadFolder.set(downloadsFolder);
    c.setUp(*settings);
    auto& m = make();
    run(m.buildEngine());
    EXPECT_EQ(m.startProblem(), c.problem);
    EXPECT_EQ(m.engine(), nullptr);
    EXPECT_FALSE(m.opening());
    EXPECT_FALSE(m.settingsNeedApply()) << "a build that stopped counts as applied";
    // The model is shut down before the next turn's make() puts another in its place.
    run(m.shutdown(true));
  }
  EXPECT_FALSE(std::filesystem::exists(gone)) << "a missing folder is not made";
  // Each of these problems was found before the factory was asked for an engine.
  EXPECT_EQ(factory.count(), 0u);

  // Any other failure of the creation speaks with its own sentence; a later build clears it.
  settings->dataFolder.set(data);
  // The settings are still those of the last case, whose data folder was a plain file. With the
  // folder put right, only the throwing maker below can stop the build.
  auto& m = make();
  m.makeEngine = [](EngineConfig, std::shared_ptr<CredentialStore>) -> std::shared_ptr<Engine> {
    throw PlimsaError::invalid("The library could not be opened.");
  };
  run(m.buildEngine());
  EXPECT_EQ(m.startProblem(), "The library could not be opened.");
  // The same model builds again with the working maker, so a failed creation leaves nothing behind
  // that blocks the next one.
  m.makeEngine = factory.maker();
  run(m.buildEngine());
  EXPECT_EQ(m.startProblem(), std::nullopt);
  EXPECT_NE(m.engine(), nullptr);
}

TEST_F(AppStartTest, TheSidebarAfterABuild) {
  auto& m = started();
  const auto alpha = subscribedGroup("alt.binaries.alpha");
  const auto beta = subscribedGroup("alt.binaries.beta");
  // The groups were subscribed in the engine, behind the model's back, so the model lists them
  // only after reading them again.
  run(m.reloadGroups());
  ASSERT_EQ(m.groups().size(), 2u);
  run(m.select(SidebarItem::ofGroup(beta), false));
  // The setting holds the group's name, while the sidebar item holds its id.
  EXPECT_EQ(settings->lastGroup.peek(), "alt.binaries.beta");

  // A group still subscribed stays selected.
  run(m.buildEngine());
  EXPECT_EQ(m.sidebar(), SidebarItem::ofGroup(beta));
  // One unsubscribed meanwhile gives way to the first group, and Home follows the last one.
  run(engine().setSubscribed(beta, false));
  run(m.buildEngine());
  EXPECT_EQ(m.sidebar(), SidebarItem::ofGroup(alpha));
  run(engine().setSubscribed(alpha, false));
  run(m.buildEngine());
  EXPECT_EQ(m.sidebar(), SidebarItem::home());

  // At launch the group shown last is selected again.
  run(engine().setSubscribed(beta, true));
  // The first model's engine must be gone before another model opens the same data folder.
  run(m.shutdown(true));
  auto& again = make();
  run(again.start());
  EXPECT_EQ(again.sidebar(), SidebarItem::ofGroup(beta));
}

}  // namespace
}  // namespace plimsa::ui::test
