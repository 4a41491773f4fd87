#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <functional>

#include "EngineKit.h"
#include "core/base/text/OutsideText.h"
#include "core/net/door/DoorError.h"
#include "core/net/PlimsaMessage.h"
#include "support/TlsServer.h"

namespace plimsa {
namespace {

using EngineDoorTest = test::EngineTest;

// A loopback port nobody listens on: bound, then closed again.
int refusedPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

TEST_F(EngineDoorTest, TheRightLoginIsReadyAndAWrongOneFailsWithItsSentence) {
  news.setAuth("reader", "secret");
  news.setGreeting(200, "posting allowed");
  credentials->save("secret", test::newsServer("main", news.port(), "reader"));
  credentials->save(DoorLogin{"reader", "wrong", std::nullopt}, "second");
  auto& e = start(config({test::newsServer("main", news.port(), "reader")}));
  const auto ready = run(e.doorCheck(false));
  EXPECT_EQ(ready.kind, DoorStatus::Kind::ready);
  EXPECT_TRUE(ready.posting);

  // The same server with a wrong password, in an engine of its own.
  run(e.shutdown(true));
  engine.reset();
  auto wrong = test::newsServer("main", news.port(), "reader");
  credentials->save(DoorLogin{"reader", "wrong", wrong.loginDestination()}, "main");
  auto& e2 = start(config({wrong}));
  const auto refused = run(e2.doorCheck(false));
  EXPECT_EQ(refused.kind, DoorStatus::Kind::failed);
  EXPECT_EQ(refused.text, DoorError::loginRejected(481).sentence(wrong));
  // The refusal is remembered until asked to try again; then the right login gets in.
  credentials->save(DoorLogin{"reader", "secret", wrong.loginDestination()}, "main");
  EXPECT_EQ(run(e2.doorCheck(true)).kind, DoorStatus::Kind::ready);
}

TEST_F(EngineDoorTest, GreetingsAndRefusals) {
  news.setGreeting(201, "no posting here");
  auto& e = start();
  const auto status = run(e.doorCheck(false));
  EXPECT_EQ(status.kind, DoorStatus::Kind::ready);
  EXPECT_FALSE(status.posting);
  EXPECT_EQ(status.text, "no posting here");
  run(e.shutdown(true));
  engine.reset();

  news.setGreeting(502, "go away");
  const auto refused = run(start().doorCheck(false));
  EXPECT_EQ(refused.kind, DoorStatus::Kind::refused);
  EXPECT_EQ(refused.code, 502);
  EXPECT_EQ(refused.text, "go away");
  run(engine->shutdown(true));
  engine.reset();

  news.setGreeting(200, "ready");
  news.setCloseWithoutGreeting(true);
  EXPECT_EQ(run(start().doorCheck(false)).kind, DoorStatus::Kind::busy);
}

// What a server says to a login, or in place of its greeting, reaches the door's answer as
// the sentence that names the cause: the encryption it asks for (as INN does over a plain
// connection), or its own words made one bounded line of plain text. None of these passes
// by itself.
TEST_F(EngineDoorTest, TheServersReasonReachesTheDoorsAnswer) {
  const std::string hostile = "\x1b[2J<b>Go</b> away\u202E\u2066 now\u2028" + std::string(5000, 'x');
  const std::string begin = "[2J<b>Go</b> away now ";
  const std::string said = begin + std::string(kOutsideTextCharacters - 1 - begin.size(), 'x') + "\u2026";
  const auto server = test::newsServer("main", news.port(), "reader");
  news.setAuth("reader", "secret");
  credentials->save("secret", server);
  struct Case {
    const char* name;
    std::function<void()> script;
    DoorStatus status;
  };
  const std::vector<Case> cases = {
      {"a login only over encryption", [&] { news.setAuthRefusal("483 Encryption required"); },
       {DoorStatus::Kind::failed, false, 0,
        "The news server Server main takes a login only over an encrypted connection (answer 483). Switch on "
        "\u201CEncrypted (TLS)\u201D for it in Settings, under Servers."}},
      {"a login refused in hostile words", [&] { news.setAuthRefusal("502 " + hostile); },
       {DoorStatus::Kind::failed, false, 0,
        "The news server Server main refused the login (answer 502: " + said +
            "). Check the user name and password in Settings, under Servers; if they are right, the server may be "
            "full, so wait a moment and press Try again."}},
      {"a greeting refused in hostile words",
       [&] {
         news.setAuthRefusal(std::nullopt);
         news.setGreeting(502, hostile);
       },
       {DoorStatus::Kind::refused, false, 502, said}},
      {"a greeting nobody expects", [&] { news.setGreeting(299, hostile); },
       {DoorStatus::Kind::failed, false, 0, "The news server gave an answer Veldrian did not expect: 299 " + said}},
  };
  auto& e = start(config({server}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    EXPECT_EQ(run(e.doorCheck(true)), c.status);
  }
}

// Nothing listens on the port: on loopback that is a server that is not running.
TEST_F(EngineDoorTest, ARefusedPortIsNamed) {
  const auto server = test::newsServer("main", refusedPort());
  auto& e = start(config({server}));
  EXPECT_EQ(run(e.doorCheck(false)).kind, DoorStatus::Kind::notRunning);
  const auto result = run(Engine::testServer(server, std::nullopt, false, credentials));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, plimsaMessage(DoorError::notRunning(), &server));
  EXPECT_NE(result.text.find(server.name), std::string::npos) << result.text;
}

// Each test server takes one connection, so every check gets a server of its own.
TEST_F(EngineDoorTest, TlsWithATrustedAndAnUntrustedCertificate) {
  const auto tlsServer = [] {
    std::string whyNot;
    auto tls = test::TlsServer::start({}, whyNot);
    if (!tls) ADD_FAILURE() << whyNot;
    return tls;
  };
  const auto serverOn = [](const test::TlsServer& tls) {
    auto server = test::newsServer("main", tls.port());
    server.useTLS = true;
    return server;
  };

  auto trustedServer = tlsServer();
  ASSERT_TRUE(trustedServer);
  auto trusted = config({serverOn(*trustedServer)});
  trusted.testTrustAnchors = {trustedServer->certificate().der};
  const auto ready = run(start(trusted).doorCheck(false));
  EXPECT_EQ(ready.kind, DoorStatus::Kind::ready);
  EXPECT_EQ(ready.text, "encrypted news ready");
  run(engine->shutdown(true));
  engine.reset();

  auto untrustedServer = tlsServer();
  ASSERT_TRUE(untrustedServer);
  const auto server = serverOn(*untrustedServer);
  const auto untrusted = run(start(config({server})).doorCheck(false));
  EXPECT_EQ(untrusted.kind, DoorStatus::Kind::failed);
  EXPECT_EQ(untrusted.text, DoorError::certificateNotAccepted("127.0.0.1").sentence(server));

  auto testedServer = tlsServer();
  ASSERT_TRUE(testedServer);
  EXPECT_EQ(run(Engine::testServer(serverOn(*testedServer), std::nullopt, false, credentials,
                                   {testedServer->certificate().der})),
            (ServerTestResult{true, EngineWords::connectedOpen}));
}

TEST_F(EngineDoorTest, TestingAServerBeforeItIsSaved) {
  news.setAuth("reader", "secret");
  auto server = test::newsServer("new", news.port(), "  reader\t");
  server.host = " 127.0.0.1 ";
  server.name = " ";
  // The typed password goes only into the test's own store.
  EXPECT_EQ(run(Engine::testServer(server, std::string("secret"), false, credentials)),
            (ServerTestResult{true, EngineWords::connectedLogin}));
  EXPECT_FALSE(credentials->hasLogin("new"));
  // An empty typed password means the stored login, which is missing here.
  const auto missing = run(Engine::testServer(server, std::string(), false, credentials));
  EXPECT_EQ(missing, (ServerTestResult{false, "The password for the news server 127.0.0.1 is missing from the keyring. "
                                               "Enter it in Settings, under Servers."}))
      << "named by its host";
  // Local-only never opens anything.
  const auto before = news.connectionCount();
  const auto local = run(Engine::testServer(server, std::nullopt, true, credentials));
  EXPECT_FALSE(local.ok);
  auto cleaned = server;
  cleaned.host = "127.0.0.1";
  cleaned.user = "reader";
  cleaned.name = "127.0.0.1";
  EXPECT_EQ(local.text, plimsaMessage(DoorError::directNotAllowed("127.0.0.1"), &cleaned));
  EXPECT_EQ(news.connectionCount(), before);
}

// A host pasted with a line break, or holding other control characters, is refused with a
// sentence that names it without them: the sentence is one line of plain text.
TEST_F(EngineDoorTest, ATestedHostWithControlCharactersIsNamedWithoutThem) {
  for (const std::string host : {"news.example.com\r\nQUIT", "news\r.example.com", "news.example.com\n", "news\x7f.example\x1b.com"}) {
    auto server = test::newsServer("new", news.port());
    server.host = host;
    server.name = "";
    const auto result = run(Engine::testServer(server, std::nullopt, false, credentials));
    EXPECT_FALSE(result.ok);
    for (const char c : result.text) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << "control character in: " << result.text;
    }
    EXPECT_NE(result.text.find("news"), std::string::npos) << result.text;
  }
}

TEST_F(EngineDoorTest, ConnectionsKeptForHeaders) {
  struct Case {
    int connections;
    std::optional<int> kept;
    std::int64_t keeps;
  };
  for (const auto& c : std::vector<Case>{{15, std::nullopt, 2}, {14, std::nullopt, 1}, {1, std::nullopt, 0},
                                         {100, std::nullopt, 6}, {8, 50, 7}}) {
    auto& e = start(config({test::newsServer("main", news.port(), "", c.connections)}));
    run(e.setKeptForHeaders("main", c.kept));
    run(e.setKeptForHeaders("nobody", 3));
    EXPECT_EQ(run(e.pool()->state()).keptForHeaders, c.keeps) << c.connections;
    EXPECT_EQ(e.servers().front().config.keptForHeaders, std::nullopt);
    run(e.shutdown(true));
    engine.reset();
  }
}

TEST_F(EngineDoorTest, CapabilitiesOfTheMainServer) {
  auto& e = start();
  const auto lines = run(e.capabilities());
  EXPECT_FALSE(lines.empty());
  EXPECT_EQ(run(e.connectionStats()).inUse, 0);
}

}  // namespace
}  // namespace plimsa
