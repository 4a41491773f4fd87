// The client against the built-in news server, with the faults it can be told to make.
#include "core/net/NNTPClient.h"

#include <gtest/gtest.h>

#include "support/ClientKit.h"
#include "testsupport/FakeNNTPServer.h"

namespace plimsa {
namespace {

using test::doorErrorOf;
using test::runTask;
using testsupport::Bytes;
using testsupport::FakeNNTPServer;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Builds overview lines numbered from 1, with tabs between the fields, and leaves out the closing
// dot line. A caller adds that itself, or omits it to make a broken answer.
std::string overviewText(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i)
    out += std::to_string(i) + "\tSubject " + std::to_string(i) + "\tp@example\td\t<" + std::to_string(i) + "@x>\t\t10\t1\r\n";
  return out;
}

// Gives each test a running server and clients whose coroutines run on the fixture's context,
// driven by runTask from the test's own thread.
class BuiltInServerTest : public ::testing::Test {
 protected:
  // Has to come before the first client, which is made with the server's port. The tests set up
  // the server's behaviour after this, while it is already running.
  void SetUp() override { server.start(); }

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
  // Handed to every client the fixture makes, so what one connection learns about the server, such
  // as that XZVER is off, holds for the next connection in the same test.
  std::shared_ptr<ServerTraits> traits = std::make_shared<ServerTraits>();
};

// No login is sent on connecting: the log starts with GROUP. The 480 answer to it sets off the
// login, and then the same command goes out again, so the caller sees just the group's answer.
TEST_F(BuiltInServerTest, AnswerFourEightyLogsInAndSendsTheCommandOnceMore) {
  server.setAuth("me", "secret");
  server.addGroup({"alt.test", 1, 3, {}});
  auto store = std::make_shared<InMemoryCredentialStore>();
  // The client looks the login up by account name, so this name and credentialAccount below have
  // to be the same.
  store->save(DoorLogin{"me", "secret", test::loopbackServer(server.port()).loginDestination()}, "test-server");
  NNTPOptions options;
  options.loginMode = LoginMode::clientLogsIn;
  options.credentialAccount = "test-server";
  auto c = client(options, store);
  runTask(context, c->connect());
  EXPECT_EQ(runTask(context, c->group("alt.test")), (GroupInfo{3, 1, 3}));
  EXPECT_TRUE(traits->loggedIn());
  EXPECT_EQ(server.commandLog(),
            (std::vector<std::string>{"GROUP alt.test", "AUTHINFO USER me", "AUTHINFO PASS ****", "GROUP alt.test"}));
}

// "GROUP " and 505 letters make 511 bytes, and the line end makes 513, one more than NNTP's limit
// of 512. The client refuses the line before sending it, so the connection stays in step and DATE
// is the first command the server sees.
TEST_F(BuiltInServerTest, AnOverlongCommandLeavesNothingOnTheWire) {
  auto c = connected();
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
  EXPECT_EQ(doorErrorOf(context, client()->connect()), DoorError::closedWithoutGreeting());
}

// The same compressed bytes are served twice, with the second argument at 1 and then at the
// stream's length. How the bytes are cut up must not show in the lines, which come back without
// their line ends and without the closing dot.
TEST_F(BuiltInServerTest, CompressedOverviewInOneByteChunksEqualsOneChunk) {
  const std::string lines = overviewText(12);
  const Bytes stream = bytesOf(test::zlibOf(lines + ".\r\n"));
  server.setXZVER(FakeNNTPServer::XZVERReply::scripted(stream, 1));
  const auto whole = overviewOf(connected(), 12);
  server.setXZVER(FakeNNTPServer::XZVERReply::scripted(stream, static_cast<int>(stream.size())));
  auto c = connected();
  const auto byByte = overviewOf(c, 12);
  ASSERT_EQ(whole.size(), 12u);
  EXPECT_EQ(byByte, whole);
  EXPECT_EQ(whole[4], "5\tSubject 5\tp@example\td\t<5@x>\t\t10\t1");
  EXPECT_TRUE(c->lastOverviewCompressed());
  EXPECT_TRUE(c->isUsable());
  EXPECT_FALSE(traits->xzverOff());
}

// The stream unpacks to three good lines but no closing dot, so the end of the answer is never
// confirmed. That costs the connection, and the note in the shared traits keeps the next one from
// using XZVER.
TEST_F(BuiltInServerTest, CompressedOverviewWithoutItsEndLineSwitchesCompressionOff) {
  server.setXZVER(FakeNNTPServer::XZVERReply::scripted(bytesOf(test::zlibOf(overviewText(3))), 1));
  auto c = connected();
  EXPECT_EQ(doorErrorOf(context, test::readOverview(c, 1, 3)), DoorError::protocolError("compressed overview answer"));
  EXPECT_FALSE(c->isUsable());
  EXPECT_TRUE(traits->xzverOff());
  EXPECT_FALSE(connected()->usesXZVER());
}

// All three requests go out before the first answer is read, and the answers are matched to them
// by order alone.
TEST_F(BuiltInServerTest, ThreePipelinedBodiesComeBackInOrder) {
  server.setAllowPipelining(true);
  server.setBodyLatency(0.05);
  const std::vector<std::string> bodies = {"first body\r\n", ".starts with a dot\r\n", std::string(5000, 'z') + "\r\n"};
  for (std::size_t i = 0; i < bodies.size(); ++i) server.addArticle("b" + std::to_string(i) + "@x", bytesOf(bodies[i]));
  auto c = connected();
  for (std::size_t i = 0; i < bodies.size(); ++i) runTask(context, c->sendBody("b" + std::to_string(i) + "@x"));
  EXPECT_EQ(asChars(runTask(context, c->receiveBody(std::nullopt, 1 << 20))), bodies[0]);
  // The dot that the server doubles at the start of a line is still there: receiveBody returns the
  // body as it came over the wire, and undoing this is left to its caller.
  EXPECT_EQ(asChars(runTask(context, c->receiveBody(std::nullopt, 1 << 20))), "." + bodies[1]);
  EXPECT_EQ(asChars(runTask(context, c->receiveBody(std::nullopt, 1 << 20))), bodies[2]);
  EXPECT_TRUE(c->isUsable());
  EXPECT_EQ(server.pipelineViolations(), 0);
  // No request is outstanding by now, so a further receive fails with closed instead of waiting
  // for an answer.
  EXPECT_EQ(doorErrorOf(context, c->receiveBody(std::nullopt, 1000)), DoorError::closed());
}

// Lines of 128 bytes add up to 100096 bytes, ten times the budget. The rest of that body still has
// to be taken off the wire after the error, or the next receive would start in the middle of it
// instead of at the small one.
TEST_F(BuiltInServerTest, ABodyOverTheBudgetDoesNotSpoilTheNextAnswer) {
  server.setAllowPipelining(true);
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

}  // namespace
}  // namespace plimsa
