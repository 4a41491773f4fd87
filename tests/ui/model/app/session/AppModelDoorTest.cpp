// The door against the built-in news server: a ready server and its sentence, refusals, a
// wrong login, a server that is not there, a busy one that a completed header fetch shows
// ready again, and what a ready answer resumes; the reasons a server gives, a keyring that
// keeps the login back, a server that never greets, and a start that found no server and
// asks again by itself.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <functional>

#include "core/base/text/Decimal.h"
#include "core/base/text/OutsideText.h"
#include "core/net/door/DoorError.h"
#include "support/HeldKeyring.h"
#include "ui/model/activity/ActivityModel.h"
#include "ui/model/activity/ActivityWords.h"
#include "ui/model/app/AppKit.h"
#include "ui/model/downloads/DownloadsModel.h"

namespace plimsa::ui::test {
namespace {

using AppDoorTest = AppModelTest;

std::string address(int port) { return "127.0.0.1:" + decimal(port); }

// A loopback port nobody listens on: bound, then closed again.
int deadPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

TEST_F(AppDoorTest, AReadyServerAndItsSentence) {
  news.setGreeting(200, "welcome, reader");
  auto& m = started();
  EXPECT_EQ(m.door(), DoorState::ready("welcome, reader"));
  EXPECT_EQ(m.doorSentence(), "News server Server main ready (" + address(news.port()) + ")");
  EXPECT_EQ(m.doorBanner(), std::nullopt);
  EXPECT_TRUE(m.fetchesResumed()) << "a ready door resumes the remembered fetches";

  // Every server switched off after the build: the engine still names its server, and the
  // address it uses.
  settings->servers.modify([](std::vector<ServerConfig>& servers) { servers[0].enabled = false; });
  EXPECT_EQ(m.doorSentence(), "News server Server main ready (" + address(news.port()) + ")");
}

// A server edited but not in use: the sentence names the server the engine uses, its name and
// its address, until the edit is put to use; then the new one, as its door found it.
TEST_F(AppDoorTest, TheSentenceNamesTheServerInUseNotAnEditedOne) {
  auto& m = started();
  const std::string inUse = "News server Server main ready (" + address(news.port()) + ")";
  ASSERT_EQ(m.doorSentence(), inUse);
  const int port = deadPort();
  settings->servers.modify([port](std::vector<ServerConfig>& servers) {
    servers[0].port = port;
    servers[0].name = "Edited";
  });
  ASSERT_TRUE(m.settingsNeedApply());
  EXPECT_EQ(m.doorSentence(), inUse) << "the edit is not in use";
  run(m.applySettings());
  EXPECT_FALSE(m.settingsNeedApply());
  EXPECT_EQ(m.doorSentence(), "The news server Edited is not reachable (" + address(port) + ").");
}

// Discarded, an edit gives back the servers and the data folder the engine was built from,
// saved, with the kept-for-headers count the engine already took; nothing then waits to be used.
TEST_F(AppDoorTest, DiscardingAnEditPutsBackWhatTheEngineUses) {
  auto& m = started();
  const auto built = settings->servers.peek();
  const auto folder = settings->dataFolder.peek();
  settings->servers.modify([](std::vector<ServerConfig>& servers) {
    servers[0].port = 1;
    servers[0].keptForHeaders = 2;
    servers.push_back(servers[0]);
    servers.back().id = "added";
  });
  settings->dataFolder.set(scratch.file("elsewhere"));
  ASSERT_TRUE(m.settingsNeedApply());
  const int savePoints = store->savePoints;
  m.discardUnappliedSettings();
  auto expected = built;
  expected[0].keptForHeaders = 2;
  EXPECT_EQ(settings->servers.peek(), expected);
  EXPECT_EQ(settings->dataFolder.peek(), folder);
  EXPECT_FALSE(m.settingsNeedApply());
  EXPECT_GT(store->savePoints, savePoints) << "saved";
  EXPECT_EQ(m.doorSentence(), "News server Server main ready (" + address(news.port()) + ")");
}

TEST_F(AppDoorTest, ARefusingServerIsNamedWithItsWordsUntilItLetsTheReaderIn) {
  news.setGreeting(502, "no more room here");
  auto& m = started();
  EXPECT_EQ(m.door(), DoorState::refused("502 no more room here"));
  const std::string said = "The news server Server main said: 502 no more room here";
  EXPECT_EQ(m.doorSentence(), said);
  EXPECT_EQ(m.doorBanner(), said);
  EXPECT_FALSE(m.fetchesResumed()) << "only a ready answer resumes";

  news.setGreeting(200, "come in");
  run(m.checkDoor(true));
  EXPECT_EQ(m.door(), DoorState::ready("come in"));
  EXPECT_TRUE(m.fetchesResumed());
}

TEST_F(AppDoorTest, AWrongLoginFailsWithTheServersSentence) {
  news.setAuth("reader", "secret");
  const auto server = loopbackServer("main", news.port(), "reader");
  settings->servers.set({server});
  credentials->save("wrong", server);
  auto& m = started();
  // The core answers a refused user name or password (481) as a failure with its own
  // sentence; only a server's refusal with code and text is `refused`.
  const auto sentence = DoorError::loginRejected(481).sentence(server);
  EXPECT_EQ(m.door(), DoorState::failed(sentence));
  EXPECT_EQ(m.doorSentence(), sentence);
  EXPECT_EQ(m.doorBanner(), sentence);

  // The checks the model runs by itself never try a refused login again; the user's do.
  news.setAuth("reader", "wrong");
  run(m.checkDoor(false));
  EXPECT_EQ(m.door(), DoorState::failed(sentence));
  run(m.checkDoor(true));
  EXPECT_EQ(m.door().kind, DoorState::Kind::ready);
}

TEST_F(AppDoorTest, AServerThatIsNotThere) {
  const int port = deadPort();
  settings->servers.set({loopbackServer("main", port)});
  auto& m = started();
  EXPECT_EQ(m.door(), DoorState::notRunning());
  EXPECT_EQ(m.doorSentence(), "The news server Server main is not reachable (" + address(port) + ").");
  EXPECT_EQ(m.doorBanner(), m.doorSentence());
}

// The server's reason reaches the door: a login it takes only over an encrypted connection
// names the setting that switches encryption on; its own words, whatever they hold, come as
// one bounded line of plain text.
TEST_F(AppDoorTest, TheServersReasonIsTheDoorsSentence) {
  const std::string hostile = "\x1b[2J<b>Go</b> away\u202E\u2066 now\u2028" + std::string(5000, 'x');
  const std::string start = "[2J<b>Go</b> away now ";
  const std::string said = start + std::string(kOutsideTextCharacters - 1 - start.size(), 'x') + "\u2026";
  news.setAuth("reader", "secret");
  const auto server = loopbackServer("main", news.port(), "reader");
  settings->servers.set({server});
  credentials->save("secret", server);
  struct Case {
    const char* name;
    std::function<void()> script;
    DoorState door;
  };
  const std::vector<Case> cases = {
      {"a login only over encryption", [&] { news.setAuthRefusal("483 Encryption required"); },
       DoorState::failed("The news server Server main takes a login only over an encrypted connection (answer 483). "
                         "Switch on \u201CEncrypted (TLS)\u201D for it in Settings, under Servers.")},
      {"a login refused in hostile words", [&] { news.setAuthRefusal("502 " + hostile); },
       DoorState::failed("The news server Server main refused the login (answer 502: " + said +
                         "). Check the user name and password in Settings, under Servers; if they are right, the "
                         "server may be full, so wait a moment and press Try again.")},
      {"a greeting refused in hostile words",
       [&] {
         news.setAuthRefusal(std::nullopt);
         news.setGreeting(502, hostile);
       },
       DoorState::refused("502 " + said)},
  };
  auto& m = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    if (!m.engine()) {
      run(m.start());
    } else {
      run(m.checkDoor(true));
    }
    EXPECT_EQ(m.door(), c.door);
    const std::string sentence =
        c.door.kind == DoorState::Kind::refused ? "The news server Server main said: 502 " + said : c.door.text;
    EXPECT_EQ(m.doorSentence(), sentence);
    EXPECT_EQ(m.doorBanner(), sentence);
    EXPECT_EQ(m.doorRetryWait(), std::nullopt) << "none of these passes by itself";
  }
}

// Without a keyring that answers (locked, or no Secret Service running) the door check waits
// for the desktop, not for the news server: the status says so from the first moment, and
// however long the wait lasts it never reads as the server's silence.
TEST_F(AppDoorTest, AWaitForTheKeyringIsSaidFromTheFirstMoment) {
  news.setAuth("reader", "secret");
  const auto server = loopbackServer("main", news.port(), "reader");
  settings->servers.set({server});
  credentials->save("secret", server);
  const auto keyring = std::make_shared<plimsa::test::HeldKeyring>(credentials);
  // The engine's activity runs on a clock of the test's, so the wait can last a minute at once.
  const auto engineClock = std::make_shared<ManualClock>();
  auto& m = make(keyring);
  m.makeEngine = [inner = factory.maker(), engineClock](EngineConfig config, std::shared_ptr<CredentialStore> store) {
    config.clock = engineClock;
    return inner(std::move(config), std::move(store));
  };
  const auto ended = loop.start(m.start());
  ASSERT_TRUE(loop.until([&] { return keyring->asked(); }, "the door check to ask the keyring"));
  ASSERT_TRUE(m.engine());
  EXPECT_EQ(m.door(), DoorState::checking());
  const auto warning = [&] {
    m.activity()->refreshNow(m.engine());
    return ActivityWords::warning(m.activity()->snapshot());
  };
  const ActivityWords::Warning waiting{"Waiting for the desktop's keyring\u2026", "key.fill"};
  EXPECT_EQ(warning(), waiting);
  engineClock->advance(std::chrono::seconds(60));
  EXPECT_EQ(warning(), waiting);
  EXPECT_EQ(m.activity()->snapshot().silentFor, std::nullopt);

  keyring->release();
  ASSERT_TRUE(loop.until([&] { return *ended; }, "the start to end"));
  EXPECT_EQ(m.door().kind, DoorState::Kind::ready);
  EXPECT_EQ(warning(), std::nullopt);
}

// A server that takes the connection and never greets: the first Update that waits the
// greeting out says so at once, with Try again, from what the fetch met, and once: the door
// says it, on the page and in the status bar, and no note repeats it. No second wait for the
// greeting comes before the sentence.
TEST_F(AppDoorTest, AServerThatNeverGreetsIsSaidOnceAtTheFirstUpdateThatWaitedForIt) {
  const auto engineClock = std::make_shared<ManualClock>();
  auto& m = make();
  m.makeEngine = [inner = factory.maker(), engineClock](EngineConfig config, std::shared_ptr<CredentialStore> store) {
    config.clock = engineClock;
    return inner(std::move(config), std::move(store));
  };
  run(m.start());
  ASSERT_EQ(m.door().kind, DoorState::Kind::ready);
  const auto group = subscribedGroup("alt.binaries.silent");
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(group), false));
  ASSERT_EQ(m.centerState().kind, CenterState::Kind::neverUpdated);

  news.setGreetingDelay(3600);
  news.dropOpenConnections();
  const int before = news.connectionCount();
  m.startRefresh(group, RefreshMode::update());
  EXPECT_EQ(m.centerState().kind, CenterState::Kind::fetching);
  ASSERT_TRUE(loop.until([&] { return news.connectionCount() > before && news.answersHeld() >= 1; },
                         "the fetch to wait for a greeting"));
  // The greeting's wait runs out on the engine's clock, moved on a second at a step until the
  // run has ended and its door is known.
  const std::string sentence = "The news server Server main did not answer in time.";
  ASSERT_TRUE(loop.until(
      [&] {
        if (m.runningRefreshes() == 0 && m.door().kind == DoorState::Kind::failed) return true;
        engineClock->advance(std::chrono::seconds(1));
        return false;
      },
      "the fetch to end with the door's failure"));
  EXPECT_EQ(news.connectionCount() - before, 1) << "one wait for the greeting, not two";
  EXPECT_EQ(m.door(), DoorState::failed(sentence));
  EXPECT_EQ(m.centerState(), (CenterState{CenterState::Kind::doorFailed, sentence, 0, 0}));
  EXPECT_EQ(m.doorSentence(), sentence);
  EXPECT_EQ(m.doorBanner(), sentence);
  EXPECT_FALSE(m.notes().count(group)) << "the door says it; a note would say it twice";
  EXPECT_EQ(m.doorRetryWait(), 5.0) << "asked again by itself";
}

// A server that was not up when the program started is asked again by the model itself, each
// wait twice the last, until it answers: no click is needed, and meanwhile the door keeps its
// banner and Try again rather than flickering to "checking" on every retry.
TEST_F(AppDoorTest, AStartThatFoundNoServerAsksAgainByItselfUntilTheServerIsUp) {
  const int port = deadPort();
  settings->servers.set({loopbackServer("main", port)});
  auto& m = started();
  EXPECT_EQ(m.door(), DoorState::notRunning());
  EXPECT_EQ(m.doorRetryWait(), 5.0);
  loop.poll();  // the retry goes to sleep on the model's clock

  loop.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(loop.until([&] { return m.doorRetryWait() == 10.0; }, "the first retry to fail and wait longer"));
  EXPECT_EQ(m.door(), DoorState::notRunning());
  EXPECT_EQ(m.doorBanner(), m.doorSentence());
  loop.poll();

  testsupport::FakeNNTPServer later{newsClock};
  later.setGreeting(200, "up at last");
  later.start(std::nullopt, static_cast<std::uint16_t>(port));
  loop.clock->advance(std::chrono::seconds(9));
  loop.poll();
  EXPECT_EQ(later.connectionCount(), 0) << "the second retry waits its whole 10 s";
  loop.clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(loop.until([&] { return m.door().kind == DoorState::Kind::ready; }, "the server to be found"));
  EXPECT_EQ(m.door(), DoorState::ready("up at last"));
  EXPECT_EQ(m.doorBanner(), std::nullopt);
  EXPECT_EQ(m.doorRetryWait(), std::nullopt);
  // The ready answer resumes what waited for the server, as a check the user asked for does.
  EXPECT_TRUE(loop.until([&] { return m.fetchesResumed(); }, "the remembered fetches to be resumed"));
  // Down before the server that answered it.
  run(model->shutdown(true));
  model.reset();
}

// The network coming back asks at once, and the waits start from the first again.
TEST_F(AppDoorTest, TheNetworkComingBackAsksAtOnce) {
  const int port = deadPort();
  settings->servers.set({loopbackServer("main", port)});
  auto& m = started();
  loop.poll();
  loop.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(loop.until([&] { return m.doorRetryWait() == 10.0; }, "the first retry to fail"));

  m.networkReturned();
  ASSERT_TRUE(loop.until([&] { return m.doorRetryWait() == 5.0; }, "an at-once check that fails again"));
  EXPECT_EQ(m.door(), DoorState::notRunning());

  testsupport::FakeNNTPServer later{newsClock};
  later.start(std::nullopt, static_cast<std::uint16_t>(port));
  m.networkReturned();
  ASSERT_TRUE(loop.until([&] { return m.door().kind == DoorState::Kind::ready; }, "the server to be found at once"));
  EXPECT_EQ(m.doorRetryWait(), std::nullopt);
  run(model->shutdown(true));
  model.reset();
}

TEST_F(AppDoorTest, ABusyServerIsReadyAgainOnceAHeaderFetchCompletes) {
  news.setCloseWithoutGreeting(true);
  auto& m = started();
  EXPECT_EQ(m.door(), DoorState::busy());
  EXPECT_EQ(m.doorSentence(), "The news server Server main is busy. Too many connections are open at once. Wait a "
                              "moment, then press Try again.");
  EXPECT_TRUE(m.doorBanner());

  news.setCloseWithoutGreeting(false);
  const auto group = subscribedGroup("alt.binaries.door");
  m.startRefresh(group, RefreshMode::newest());
  EXPECT_EQ(m.runningRefreshes(), 1u);
  EXPECT_TRUE(m.progress().count(group));
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.runningRefreshes(), 0u);
  EXPECT_TRUE(m.progress().empty());
  run(m.waitForAllRefreshes());  // none left: at once
  EXPECT_EQ(m.door(), DoorState::ready(""));
  EXPECT_EQ(m.doorSentence(), "News server Server main ready (" + address(news.port()) + ")");
  EXPECT_EQ(m.doorBanner(), std::nullopt);
}

TEST_F(AppDoorTest, AReadyAnswerResumesTheDownloadsThatWaited) {
  news.setGreeting(502, "closed for now");
  auto& m = started();
  ASSERT_EQ(m.door().kind, DoorState::Kind::refused);
  // Queued, not started: as a download the last run left unfinished.
  const auto id = run(engine().importNZB(postedNZB("waiting.bin", 30000), downloadsFolder, PostOptions{}, false, false))
                      .downloadID;
  EXPECT_EQ(run(engine().download(id))->state, DownloadState::queued);

  news.setGreeting(200, "open again");
  run(m.checkDoor(true));
  EXPECT_EQ(m.door(), DoorState::ready("open again"));
  ASSERT_TRUE(loop.until(
      [&] {
        const auto row = m.downloads()->row(id);
        return row && row->state == DownloadState::done;
      },
      "the resumed download to finish"));
}

}  // namespace
}  // namespace plimsa::ui::test
