// The client against the built-in news server, with the faults it can be told to make.
#include "core/net/nntp/NNTPClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/ClientKit.h"
#include "support/WaitUntil.h"
#include "testsupport/FakeNNTPServer.h"

namespace plimsa {
namespace {

using test::doorErrorOf;
using test::runTask;
using testsupport::Bytes;
using testsupport::FakeNNTPServer;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Writes the eight tab-separated fields of an overview line: number, subject, author, date,
// message ID, empty references, bytes and lines. The end line is left out, so that a test can add
// it or go without.
std::string overviewText(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i)
    out += std::to_string(i) + "\tSubject " + std::to_string(i) + "\tp@example\td\t<" + std::to_string(i) + "@x>\t\t10\t1\r\n";
  return out;
}

// Starts a server for each test; its faults are then set while it runs. The clients made here
// share one traits object, so what one connection learns about the server, such as a need for MODE
// READER, holds for the next one too.
class BuiltInServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }

  // Returns a client that is not yet connected, for tests where connecting itself is to fail or
  // needs a login prepared.
  std::shared_ptr<NNTPClient> client(NNTPOptions options = {}, std::shared_ptr<CredentialStore> store = {}) {
    return NNTPClient::make(context.get_executor(), test::loopbackServer(server.port()), false, std::move(options),
                            std::move(store), NNTPClient::Shared{.traits = traits});
  }
  std::shared_ptr<NNTPClient> connected() {
    auto c = client();
    runTask(context, c->connect());
    return c;
  }
  std::vector<std::string> overviewOf(const std::shared_ptr<NNTPClient>& c, int count) {
    return runTask(context, test::readOverview(c, 1, count));
  }

  asio::io_context context;
  FakeNNTPServer server;
  std::shared_ptr<ServerTraits> traits = std::make_shared<ServerTraits>();
};

TEST_F(BuiltInServerTest, AnswerFourEightyLogsInAndSendsTheCommandOnceMore) {
  server.setAuth("me", "secret");
  server.addGroup({"alt.test", 1, 3, {}});
  auto store = std::make_shared<InMemoryCredentialStore>();
  // The login is stored with the destination it belongs to, under the account name that the
  // options repeat below. The server settings name no user here, and the login is sent only once
  // GROUP has been refused.
  store->save(DoorLogin{"me", "secret", test::loopbackServer(server.port()).loginDestination()}, "test-server");
  NNTPOptions options;
  options.loginMode = LoginMode::clientLogsIn;
  options.credentialAccount = "test-server";
  auto c = client(options, store);
  runTask(context, c->connect());
  // The values are count, lowest and highest number: articles 1 to 3 make three.
  EXPECT_EQ(runTask(context, c->group("alt.test")), (GroupInfo{3, 1, 3}));
  EXPECT_TRUE(traits->loggedIn());
  EXPECT_EQ(server.commandLog(),
            (std::vector<std::string>{"GROUP alt.test", "AUTHINFO USER me", "AUTHINFO PASS ****", "GROUP alt.test"}));
}

TEST_F(BuiltInServerTest, AnOverlongCommandLeavesNothingOnTheWire) {
  auto c = connected();
  // "GROUP " and 505 letters are 511 bytes, and CR LF makes 513, one more than the 512 an NNTP
  // command line may have. The refusal comes before any byte is sent, so DATE is the first command
  // in the log.
  EXPECT_EQ(doorErrorOf(context, c->command("GROUP " + std::string(505, 'a'))), DoorError::lineNotAllowed());
  EXPECT_TRUE(c->isUsable());
  EXPECT_EQ(runTask(context, c->command("DATE")).code, 111);
  EXPECT_EQ(server.commandLog(), (std::vector<std::string>{"DATE"}));
  EXPECT_EQ(server.overlongInputs(), 0);
}

TEST_F(BuiltInServerTest, ABusyGreetingIsARefusal) {
  server.setGreeting(400, "busy");
  auto c = client();
  EXPECT_EQ(doorErrorOf(context, c->connect()), DoorError::refused(400, "busy"));
  EXPECT_FALSE(c->isUsable());
}

TEST_F(BuiltInServerTest, AcceptThenCloseIsClosedWithoutGreeting) {
  server.setCloseWithoutGreeting(true);
  // A close before the greeting has an error of its own, apart from the plain closed.
  EXPECT_EQ(doorErrorOf(context, client()->connect()), DoorError::closedWithoutGreeting());
}

TEST_F(BuiltInServerTest, CompressedOverviewInOneByteChunksEqualsOneChunk) {
  const std::string lines = overviewText(12);
  // The end line is inside the compressed data, so the client can see it only after unpacking.
  const Bytes stream = bytesOf(test::zlibOf(lines + ".\r\n"));
  // The two runs differ only in the second argument, 1 and then the stream's length. Where the
  // compressed stream is cut must not change the lines that come out.
  server.setXZVER(FakeNNTPServer::XZVERReply::scripted(stream, 1));
  const auto whole = overviewOf(connected(), 12);
  server.setXZVER(FakeNNTPServer::XZVERReply::scripted(stream, static_cast<int>(stream.size())));
  auto c = connected();
  const auto byByte = overviewOf(c, 12);
  ASSERT_EQ(whole.size(), 12u);
  EXPECT_EQ(byByte, whole);
  // Index 4 is article 5, and the line comes without its CR LF.
  EXPECT_EQ(whole[4], "5\tSubject 5\tp@example\td\t<5@x>\t\t10\t1");
  EXPECT_TRUE(c->lastOverviewCompressed());
  EXPECT_TRUE(c->isUsable());
  EXPECT_FALSE(traits->xzverOff());
}

TEST_F(BuiltInServerTest, CompressedOverviewWithoutItsEndLineSwitchesCompressionOff) {
  // The compressed data unpacks to three good lines but lacks the closing dot, so nothing shows
  // that the answer is complete.
  server.setXZVER(FakeNNTPServer::XZVERReply::scripted(bytesOf(test::zlibOf(overviewText(3))), 1));
  auto c = connected();
  EXPECT_EQ(doorErrorOf(context, test::readOverview(c, 1, 3)), DoorError::protocolError("compressed overview answer"));
  EXPECT_FALSE(c->isUsable());
  EXPECT_TRUE(traits->xzverOff());
  // The switch is kept in the shared traits, so even a new connection starts without compression.
  EXPECT_FALSE(connected()->usesXZVER());
}

TEST_F(BuiltInServerTest, ThreePipelinedBodiesComeBackInOrder) {
  server.setAllowPipelining(true);
  // With the bodies held back, the later commands can reach the server while the first is still
  // unanswered.
  server.setBodyLatency(0.05);
  const std::vector<std::string> bodies = {"first body\r\n", ".starts with a dot\r\n", std::string(5000, 'z') + "\r\n"};
  for (std::size_t i = 0; i < bodies.size(); ++i) server.addArticle("b" + std::to_string(i) + "@x", bytesOf(bodies[i]));
  auto c = connected();
  for (std::size_t i = 0; i < bodies.size(); ++i) runTask(context, c->sendBody("b" + std::to_string(i) + "@x"));
  EXPECT_EQ(asChars(runTask(context, c->receiveBody(std::nullopt, 1 << 20))), bodies[0]);
  // The server doubled the leading dot on sending, and receiveBody leaves it so.
  EXPECT_EQ(asChars(runTask(context, c->receiveBody(std::nullopt, 1 << 20))), "." + bodies[1]);
  EXPECT_EQ(asChars(runTask(context, c->receiveBody(std::nullopt, 1 << 20))), bodies[2]);
  EXPECT_TRUE(c->isUsable());
  EXPECT_EQ(server.pipelineViolations(), 0);
  EXPECT_EQ(doorErrorOf(context, c->receiveBody(std::nullopt, 1000)), DoorError::closed());
}

TEST_F(BuiltInServerTest, ABodyOverTheBudgetDoesNotSpoilTheNextAnswer) {
  server.setAllowPipelining(true);
  // Lines of 128 bytes stop at 782, or 100096 bytes, about ten times the limit used below. Most of
  // the body therefore has to be read and thrown away before the next answer begins.
  std::string big;
  while (big.size() < 100000) big += std::string(126, 'y') + "\r\n";
  server.addArticle("big@x", bytesOf(big));
  server.addArticle("small@x", bytesOf("small\r\n"));
  auto c = connected();
  runTask(context, c->sendBody("big@x"));
  runTask(context, c->sendBody("small@x"));
  EXPECT_EQ(doorErrorOf(context, c->receiveBody(std::nullopt, 10000)), DoorError::bodyTooLarge());
  EXPECT_EQ(asChars(runTask(context, c->receiveBody(std::nullopt, 10000))), "small\r\n");
  EXPECT_TRUE(c->isUsable());
}


// ---- servers that close idle connections, and servers that want MODE READER ----

FakeNNTPServer::Group threeLines(std::string name) {
  // A group with articles 1 to 3 whose overview lines are made on request from the number; unlike
  // overviewText, these carry no CR LF.
  return {std::move(name), 1, 3, [](std::int64_t n) -> std::optional<Bytes> {
            return bytesOf(std::to_string(n) + "\tSubject " + std::to_string(n) + "\tp@example\td\t<" +
                           std::to_string(n) + "@x>\t\t10\t1");
          }};
}

TEST_F(BuiltInServerTest, EveryKindOfCommandGoesOnceMoreWhenTheServerHadClosedTheConnection) {
  server.addGroup(threeLines("alt.test"));
  server.addArticle("a@x", bytesOf("the body\r\n"));
  server.addArticleSource("s@x", bytesOf("Subject: s\r\n\r\nthe source\r\n"), "alt.test", 1);
  using Step = std::function<Task<void>(std::shared_ptr<NNTPClient>)>;
  // A step takes the client by value, so the coroutine holds its own reference across each wait.
  // The lambdas capture nothing, so a suspended coroutine needs nothing from the lambda object.
  struct Case {
    std::string name;
    Step step;
    std::vector<std::string> afterDrop;  // the commands the fresh connection was sent
  };
  // The selected group belongs to a connection, so the fresh one is sent GROUP before the repeated
  // command. In the first case the command is that selection itself, and GROUP goes out once, not
  // twice.
  const std::vector<Case> cases = {
      {"GROUP", [](auto c) -> Task<void> { co_await c->group("alt.test"); }, {"GROUP alt.test"}},
      {"OVER", [](auto c) -> Task<void> {
         EXPECT_EQ((co_await test::readOverview(c, 1, 3, false)).size(), 3u);
       }, {"GROUP alt.test", "OVER 1-3"}},
      {"BODY", [](auto c) -> Task<void> {
         EXPECT_EQ(co_await c->body("a@x", 1000), bytesOf("the body\n"));
       }, {"GROUP alt.test", "BODY <a@x>"}},
      {"ARTICLE", [](auto c) -> Task<void> { co_await c->articleSource("s@x", 1000); },
       {"GROUP alt.test", "ARTICLE <s@x>"}},
      {"STAT", [](auto c) -> Task<void> { EXPECT_EQ((co_await c->command("STAT <a@x>")).code, 223); },
       {"GROUP alt.test", "STAT <a@x>"}},
      {"DATE", [](auto c) -> Task<void> { EXPECT_EQ((co_await c->command("DATE")).code, 111); },
       {"GROUP alt.test", "DATE"}},
      {"LIST ACTIVE", [](auto c) -> Task<void> {
         // Starting the list reads only its status. The batches must be taken until none comes, or
         // the answer would still be open at the check for usability.
         co_await c->startListActive(std::nullopt);
         while (co_await c->nextBatch(100, 1 << 20)) {
         }
       }, {"GROUP alt.test", "LIST ACTIVE"}},
      {"CAPABILITIES", [](auto c) -> Task<void> { co_await c->capabilities(); }, {"GROUP alt.test", "CAPABILITIES"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = connected();
    runTask(context, client->group("alt.test"));
    server.dropOpenConnections();
    // Without this wait the command could go out before the server has closed its side, and the
    // step would not test a dead connection.
    ASSERT_TRUE(test::waitUntil([&] { return server.openConnections() == 0; }, "the server to close"));
    // Forgets the first GROUP, so the log holds only what was sent after the drop.
    server.resetLog();
    runTask(context, c.step(client));
    EXPECT_EQ(server.commandLog(), c.afterDrop);
    EXPECT_EQ(client->reopenCount(), 1);
    EXPECT_TRUE(client->isUsable());
    runTask(context, client->quit());
  }
}

TEST_F(BuiltInServerTest, AConnectionItsOwnerClosedIsNotOpenedAgain) {
  server.addGroup(threeLines("alt.test"));
  auto c = connected();
  c->close();
  // Reopening is for connections that the server closed. After the client's own close the command
  // fails, and the server has still seen just one connection.
  EXPECT_EQ(doorErrorOf(context, c->command("DATE")), DoorError::closed());
  EXPECT_EQ(c->reopenCount(), 0);
  EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(BuiltInServerTest, AServerThatAsksForModeReaderGetsItOnceAndThenFromTheGreetingOn) {
  server.setModeReaderRequired(true);
  server.addGroup(threeLines("alt.test"));
  auto first = connected();
  EXPECT_EQ(runTask(context, first->group("alt.test")), (GroupInfo{3, 1, 3}));
  // The first GROUP is refused, the client switches, and the same command goes once more.
  EXPECT_EQ(server.commandLog(), (std::vector<std::string>{"GROUP alt.test", "MODE READER", "GROUP alt.test"}));
  EXPECT_TRUE(traits->needsModeReader());
  server.resetLog();
  auto second = connected();
  runTask(context, second->group("alt.test"));
  // The second client finds the need in the shared traits and sends MODE READER while connecting,
  // so its GROUP is not refused first.
  EXPECT_EQ(server.commandLog(), (std::vector<std::string>{"MODE READER", "GROUP alt.test"}));
}

TEST_F(BuiltInServerTest, ModeReaderIsSentOnlyWhenAsked) {
  server.addGroup(threeLines("alt.test"));
  auto c = connected();
  runTask(context, c->group("alt.test"));
  runTask(context, c->capabilities());
  EXPECT_EQ(server.commandLog(), (std::vector<std::string>{"GROUP alt.test", "CAPABILITIES"}));
  EXPECT_FALSE(traits->needsModeReader());
}

TEST_F(BuiltInServerTest, CapabilitiesOfATransitServerAreThoseOfTheReaderItSwitchesTo) {
  server.setModeReaderRequired(true);
  auto c = connected();
  const auto lines = runTask(context, c->capabilities());
  // The returned list is the second one. The first was given before the switch, and its lines must
  // not be passed on.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "READER"), lines.end());
  EXPECT_EQ(server.commandLog(), (std::vector<std::string>{"CAPABILITIES", "MODE READER", "CAPABILITIES"}));
}

TEST_F(BuiltInServerTest, TheLoginGoesToTheReaderAfterTheSwitch) {
  server.setModeReaderRequired(true);
  server.setAuth("me", "secret");
  server.addGroup(threeLines("alt.test"));
  auto store = std::make_shared<InMemoryCredentialStore>();
  // The settings name a user here, so the login goes out while connecting and does not wait for a
  // refusal.
  const auto config = test::loopbackServer(server.port(), "me");
  store->save(DoorLogin{"me", "secret", config.loginDestination()}, "test-server");
  NNTPOptions options;
  options.credentialAccount = "test-server";
  auto c = NNTPClient::make(context.get_executor(), config, false, options, store, NNTPClient::Shared{.traits = traits});
  runTask(context, c->connect());
  EXPECT_EQ(runTask(context, c->group("alt.test")), (GroupInfo{3, 1, 3}));
  // The switch to the reader loses the login. GROUP is therefore sent three times: refused for the
  // missing mode, refused for the missing login, then answered.
  EXPECT_EQ(server.commandLog(),
            (std::vector<std::string>{"AUTHINFO USER me", "AUTHINFO PASS ****", "GROUP alt.test", "MODE READER",
                                      "GROUP alt.test", "AUTHINFO USER me", "AUTHINFO PASS ****", "GROUP alt.test"}));
}

}  // namespace
}  // namespace plimsa
