// The server and folder commands: what saving cleans, where the logins go, a keyring that
// refuses, locked settings, the order of the servers, testing a server against the built-in
// news server, the first run's folders and the remembered fetches.
#include <gtest/gtest.h>

#include <fstream>

#include "core/engine/Engine.h"
#include "core/refresh/library/FetchJobs.h"
#include "ui/model/app/AppKit.h"

namespace plimsa::ui::test {
namespace {

using AppServersTest = AppModelTest;

// A keyring that refuses every save; the rest as kept in memory.
class RefusingStore final : public CredentialStore {
 public:
  std::optional<DoorLogin> login(const std::string& account) override { return memory.login(account); }
  void save(const DoorLogin&, const std::string&) override { throw std::runtime_error("the keyring is locked"); }
  using CredentialStore::save;
  void remove(const std::string& account) override { memory.remove(account); }
  InMemoryCredentialStore memory;
};

std::vector<std::string> ids(const AppSettings& settings) {
  std::vector<std::string> list;
  for (const auto& server : settings.servers.peek()) list.push_back(server.id);
  return list;
}

TEST_F(AppServersTest, SavingCleansTheServer) {
  auto& m = make();
  struct Case {
    const char* what;
    std::string name;
    std::string host;
    int connections;
    std::string storedName;
    int storedConnections;
  };
  for (const auto& c : std::vector<Case>{{"a name of spaces", "   ", " news.example.net\t", 8, "news.example.net", 8},
                                         {"no connections", "Mine", "news.example.net", 0, "Mine", 1},
                                         {"too many connections", " Mine ", "news.example.net", 100, "Mine", 60},
                                         {"one connection", "Mine", "news.example.net", 1, "Mine", 1}}) {
    auto server = loopbackServer("new", 119, " reader ");
    server.name = c.name;
    server.host = c.host;
    server.connections = c.connections;
    run(m.saveServer(server, ""));
    const auto& stored = settings->servers.peek().back();
    EXPECT_EQ(stored.id, "new") << c.what;
    EXPECT_EQ(stored.name, c.storedName) << c.what;
    EXPECT_EQ(stored.host, "news.example.net") << c.what;
    EXPECT_EQ(stored.user, "reader") << c.what;
    EXPECT_EQ(stored.connections, c.storedConnections) << c.what;
  }
  EXPECT_EQ(ids(*settings), (std::vector<std::string>{"main", "new"})) << "saved in place, after the first save";
}

TEST_F(AppServersTest, ANewAddressWithoutAPasswordDropsTheSavedLogin) {
  auto& m = make();
  auto server = loopbackServer("main", news.port(), "reader");
  credentials->save("secret", server);
  ASSERT_TRUE(run(m.hasSavedPassword("main")));

  // The same address keeps the login.
  server.name = "Renamed";
  run(m.saveServer(server, ""));
  EXPECT_TRUE(run(m.hasSavedPassword("main")));

  // Another host: the login saved for the old one must not be sent there.
  server.host = "127.0.0.2";
  run(m.saveServer(server, ""));
  EXPECT_FALSE(run(m.hasSavedPassword("main")));

  // Another host with a password: the login is saved under the same id, for the new host.
  server.host = "127.0.0.3";
  run(m.saveServer(server, "other secret"));
  const auto login = credentials->login("main");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->password, "other secret");
  EXPECT_EQ(login->destination, server.loginDestination());

  // Removing the server removes its login.
  run(m.removeServer("main"));
  EXPECT_TRUE(settings->servers.peek().empty());
  EXPECT_FALSE(credentials->hasLogin("main"));
}

// Without a keyring (none running, or one that refuses), a server typed with a password is
// kept without it, and the user reads why and how to mend it.
TEST_F(AppServersTest, WithoutAKeyringTheServerIsKeptWithoutItsPasswordAndTheAlertSaysWhy) {
  const auto refusing = std::make_shared<RefusingStore>();
  auto& m = make(refusing);
  const auto before = settings->servers.peek();
  const int savePoints = store->savePoints;
  auto server = loopbackServer("new", news.port(), "reader");
  run(m.saveServer(server, "secret"));
  const std::string why =
      "The password could not be saved: no keyring answered on this desktop. The server was saved without it. Start "
      "the desktop's keyring (GNOME Keyring, or KWallet on KDE), then type the password again in Settings, under "
      "Servers.";
  EXPECT_EQ(m.alert.peek(), why);
  auto kept = before;
  kept.push_back(server);
  EXPECT_EQ(settings->servers.peek(), kept);
  EXPECT_GT(store->savePoints, savePoints) << "the entry was saved";
  EXPECT_FALSE(refusing->hasLogin("new"));

  // Setting up a server goes on the same way: it is saved, first, and the engine is built.
  m.alert.set(std::nullopt);
  m.showServerSetup.set(true);
  auto other = loopbackServer("other", news.port(), "reader");
  run(m.completeServerSetup(other, "secret"));
  EXPECT_EQ(m.alert.peek(), why);
  ASSERT_FALSE(settings->servers.peek().empty());
  EXPECT_EQ(settings->servers.peek().front().id, "other");
  EXPECT_FALSE(m.showServerSetup.peek());
}

TEST_F(AppServersTest, LockedSettingsIgnoreEveryServerCommand) {
  settings = std::make_shared<AppSettings>(nullptr, true);
  settings->servers.set({loopbackServer("a", 1), loopbackServer("b", 2)});
  auto& m = make();
  const auto before = settings->servers.peek();
  auto changed = before[0];
  changed.name = "Changed";
  run(m.saveServer(changed, "secret"));
  run(m.saveServer(loopbackServer("c", 3), ""));
  run(m.completeServerSetup(loopbackServer("b", 2), ""));
  run(m.removeServer("a"));
  m.moveServer("a", 1);
  m.setServerEnabled("b", false);
  EXPECT_EQ(settings->servers.peek(), before);
  EXPECT_FALSE(credentials->hasLogin("a"));
  EXPECT_EQ(factory.count(), 0u);
}

TEST_F(AppServersTest, TheOrderOfTheServersAndTheirSwitches) {
  settings->servers.set({loopbackServer("a", news.port()), loopbackServer("b", news.port()),
                         loopbackServer("c", news.port())});
  auto& m = make();
  const int savePoints = store->savePoints;
  m.moveServer("a", -1);
  m.moveServer("c", 1);
  m.moveServer("nobody", 1);
  EXPECT_EQ(ids(*settings), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(store->savePoints, savePoints) << "a move past either end saves nothing";
  m.moveServer("a", 2);
  EXPECT_EQ(ids(*settings), (std::vector<std::string>{"c", "b", "a"}));
  m.setServerEnabled("b", false);
  EXPECT_FALSE(settings->servers.peek()[1].enabled);

  // Setting up the third server makes it the main one; the others keep their order.
  run(m.completeServerSetup(settings->servers.peek()[2], ""));
  EXPECT_EQ(ids(*settings), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_FALSE(m.showServerSetup.peek());
  EXPECT_NE(m.engine(), nullptr) << "setting up builds at once";
  EXPECT_EQ(engine().mainServer().id, "a");

  m.showServerSetup.set(true);
  m.skipServerSetup();
  EXPECT_FALSE(m.showServerSetup.peek());
  EXPECT_TRUE(settings->serverSetupSkipped());
}

TEST_F(AppServersTest, AChangeOfTheConnectionsKeptForHeadersReachesTheRunningEngine) {
  settings->servers.set({loopbackServer("main", news.port(), "", 8)});
  auto& m = started();
  ASSERT_NE(m.engine(), nullptr);
  auto server = settings->servers.peek()[0];
  server.keptForHeaders = 5;
  run(m.saveServer(server, ""));
  EXPECT_FALSE(m.settingsNeedApply()) << "not part of the engine key";
  // Handed over in a task of its own.
  EXPECT_TRUE(loop.until([&] { return run(engine().pool()->state()).keptForHeaders == 5; },
                         "the running engine to keep 5 connections for headers"));
}

TEST_F(AppServersTest, TestingAServerAgainstTheBuiltInServer) {
  auto& m = make();
  news.setAuth("reader", "secret");
  const auto withLogin = run(m.testServer(loopbackServer("new", news.port(), "reader"), "secret"));
  EXPECT_TRUE(withLogin.ok);
  EXPECT_EQ(withLogin.text, "Connected. The server accepted the login.");
  // An empty password means the saved login.
  credentials->save("secret", loopbackServer("saved", news.port(), "reader"));
  EXPECT_TRUE(run(m.testServer(loopbackServer("saved", news.port(), "reader"), "")).ok);
  EXPECT_FALSE(run(m.testServer(loopbackServer("unsaved", news.port(), "reader"), "")).ok);

  news.setAuth("", "");
  const auto open = run(m.testServer(loopbackServer("new", news.port()), ""));
  EXPECT_TRUE(open.ok);
  EXPECT_EQ(open.text, "Connected. The server answered without asking for a login.");
  EXPECT_EQ(factory.count(), 0u) << "no engine is needed";
}

TEST_F(AppServersTest, TheFirstRunMakesBothFoldersThenBuilds) {
  settings->dataFolder.set(std::nullopt);
  settings->downloadFolder.set(std::nullopt);
  auto& m = started();
  ASSERT_TRUE(m.showFirstRun.peek());

  // A download folder that cannot be made leaves the data folder untried.
  const auto file = scratch.file("a file");
  std::ofstream(file) << "not a folder";
  const auto newData = scratch.file("new/data");
  run(m.completeFirstRun(file + "/Downloads", newData));
  EXPECT_EQ(m.alert.peek(), "Could not create the folder: Not a directory");
  EXPECT_FALSE(std::filesystem::exists(scratch.file("new")));
  EXPECT_EQ(settings->dataFolder.peek(), std::nullopt);
  EXPECT_TRUE(m.showFirstRun.peek());
  EXPECT_EQ(factory.count(), 0u);

  const auto newDownloads = scratch.file("new/Downloads");
  run(m.completeFirstRun(newDownloads, newData));
  EXPECT_TRUE(std::filesystem::is_directory(newDownloads));
  EXPECT_TRUE(std::filesystem::is_directory(newData));
  EXPECT_EQ(settings->downloadFolder.peek(), newDownloads);
  EXPECT_EQ(settings->dataFolder.peek(), newData);
  EXPECT_FALSE(m.showFirstRun.peek());
  EXPECT_NE(m.engine(), nullptr);
  EXPECT_FALSE(m.showServerSetup.peek());
}

TEST_F(AppServersTest, TheRememberedFetchesAreResumedOncePerModel) {
  auto& m = make();
  run(m.resumeRememberedFetches());
  EXPECT_FALSE(m.fetchesResumed()) << "nothing without an engine";
  run(m.start());
  EXPECT_TRUE(m.fetchesResumed()) << "the ready door resumed them";
  news.setGreeting(502, "busy");
  run(m.checkDoor(true));
  news.setGreeting(200, "back");
  run(m.checkDoor(true));
  EXPECT_TRUE(m.fetchesResumed());
  run(m.applySettings());
  EXPECT_EQ(factory.count(), 2u) << "applying the settings builds anew";
}

TEST_F(AppServersTest, RememberedFetchesTheLibraryCannotListAtStartAreTriedAgainThenSaid) {
  const LibraryRoad road;
  for (const bool heals : {true, false}) {
    SCOPED_TRACE(heals ? "the library heals before the second try" : "the library stays broken");
    // The last round's model is shut down first, as the program does: dropped while it runs,
    // it would wait for its engine on this thread.
    if (model) run(model->shutdown(true));
    model.reset();
    // The door opens only once the library has been broken under the started model.
    news.setGreeting(502, "busy");
    auto& m = started();
    const auto id = subscribedGroup(heals ? "alt.binaries.left.heals" : "alt.binaries.left.broken", 40);
    const auto library = [&](const char* sql) { run(engine().db()->perform([sql](Database& d) { d.execute(sql); })); };
    // A fetch left unfinished by the last run of the program.
    const auto job = run(engine().db()->perform([id](Database& d) {
      return createFetchJob(d, id, RefreshMode::update(), std::vector<RefreshSpan>{{1, 40, true}}, 1);
    }));
    library("ALTER TABLE fetch_jobs RENAME TO fetch_jobs_aside");
    news.setGreeting(200, "back");
    run(m.checkDoor(true));
    EXPECT_TRUE(m.fetchesResumed());
    EXPECT_EQ(m.runningRefreshes(), 0u);
    EXPECT_EQ(m.alert.peek(), std::nullopt) << "the first failure is tried again before it is said";

    if (heals) library("ALTER TABLE fetch_jobs_aside RENAME TO fetch_jobs");
    loop.clock->advance(std::chrono::seconds(AppModel::fetchResumeRetrySeconds));
    if (heals) {
      ASSERT_TRUE(loop.until([&] { return m.notes().count(id) != 0; }, "the second try to resume the fetch"));
      run(m.waitForAllRefreshes());
      EXPECT_EQ(m.notes().at(id), "40 new headers, 40 new sets.");
      EXPECT_EQ(m.alert.peek(), std::nullopt);
      EXPECT_EQ(run(engine().db()->perform([job](Database& d) { return fetchJob(d, job); }))->state,
                FetchJobState::done);
      continue;
    }
    ASSERT_TRUE(loop.until([&] { return m.alert.peek().has_value(); }, "the second try to fail"));
    EXPECT_EQ(m.alert.peek(),
              "The header fetches left unfinished last time could not be taken up; they stay stored and are taken up "
              "at the next start. Veldrian's header list could not be read or written (database error 1). Check that "
              "the drive it is on is connected and not full, then try again; if it stays like this, quit Veldrian and "
              "open it again.");
    EXPECT_EQ(m.runningRefreshes(), 0u);
    // Nothing stored is lost: the job is there for the next start.
    library("ALTER TABLE fetch_jobs_aside RENAME TO fetch_jobs");
    const auto left = run(engine().fetchesToResume());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, job);
  }
}

}  // namespace
}  // namespace plimsa::ui::test
