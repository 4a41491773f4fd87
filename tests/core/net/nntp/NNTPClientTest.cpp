/*
 * Checks the life of one client connection: greeting, login, which commands may be sent, time
 * limits, cancelling, and the moments at which the connection stops being usable. A scripted peer
 * or a fake server plays the other side on loopback, while the test runs the client's coroutines
 * to their end on the fixture's io_context. Failures are compared as whole DoorError values, and
 * isUsable() shows whether another command may follow. Where a test closes the client itself, it
 * calls settle() afterwards so that the peer sees the end at once, and it joins the peer before
 * reading the lines it heard.
 */
#include "core/net/nntp/NNTPClient.h"

#include <gtest/gtest.h>

#include "support/ClientKit.h"
#include "support/ScriptedPeer.h"
#include "testsupport/FakeNNTPServer.h"

namespace plimsa {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Greets, then answers each expected command in turn; anything else ends the script.
ScriptedPeer::Script dialogue(std::string greeting, std::vector<std::pair<std::string, std::string>> steps) {
  // The greeting and steps are captured by value, as the script runs after this function has
  // returned.
  return [greeting, steps](PeerConnection& c) {
    c.write(greeting);
    for (const auto& [expect, answer] : steps) {
      auto line = c.readLine(5s);
      // A missing or different line ends the script, so a client that departs from the steps gets
      // no further answer.
      if (!line || *line != expect) return;
      c.write(answer);
    }
    // Holds the connection for up to two seconds after the last answer, so the client is not met
    // by a hang-up while it still works on that answer.
    c.readLine(2s);
  };
}

// Greets, then reads but never answers.
ScriptedPeer::Script greetThenSilence() {
  return [](PeerConnection& c) {
    c.write("200 hi\r\n");
    // The first read takes the client's command; the second keeps the connection open for up to
    // three more seconds. A client with a shorter limit therefore meets its own timeout and not a
    // closed connection.
    c.readLine(3s);
    c.readLine(3s);
  };
}

// The io_context is declared here so that it outlives the clients a test makes from it. It does
// not run by itself: work goes forward inside runTask and settle().
struct ClientTest : ::testing::Test {
  asio::io_context context;
  // Runs what close() left for the client's strand, so the peer sees the end at once.
  void settle() {
    // After a run that ended for lack of work the context counts as stopped, and poll() would
    // return without running anything.
    context.restart();
    context.poll();
  }
  // No traits are passed in, unlike in the overview tests. The false is the argument that the door
  // policy test sets to true to be refused.
  std::shared_ptr<NNTPClient> client(int port, NNTPOptions options = {}, std::string user = "",
                                     std::shared_ptr<CredentialStore> store = {}) {
    return NNTPClient::make(context.get_executor(), loopbackServer(port, std::move(user)), false, std::move(options),
                            std::move(store));
  }
};

TEST_F(ClientTest, GreetingsDecideTheConnection) {
  struct Case { std::string greeting; std::optional<DoorError> error; };
  // 200 and 201 are accepted, 400 and 502 are refusals with their code and text, and 199 is a
  // proper status line with a code that does not belong in a greeting. The empty greeting makes
  // the peer hang up without a byte, and "hello" has no code at all.
  const std::vector<Case> cases = {
      {"200 news.example ready\r\n", std::nullopt},
      {"201 no posting\r\n", std::nullopt},
      {"400 busy\r\n", DoorError::refused(400, "busy")},
      {"502 go away\r\n", DoorError::refused(502, "go away")},
      {"199 odd\r\n", DoorError::unexpected(199, "odd")},
      {"", DoorError::closedWithoutGreeting()},
      {"hello\r\n", DoorError::protocolError("not a status line")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.greeting);
    ScriptedPeer peer([&](PeerConnection& p) {
      p.write(c.greeting);
      // After a greeting that should fail the peer leaves at once; otherwise it stays to hear the
      // QUIT.
      if (!c.error) p.readLine(2s);
    });
    auto nntp = client(peer.port());
    if (c.error) {
      EXPECT_EQ(doorErrorOf(context, nntp->connect()), *c.error);
      EXPECT_FALSE(nntp->isUsable());
    } else {
      const auto greeting = runTask(context, nntp->connect());
      // The expected code is the first three characters of the greeting, such as 201 from "201 no
      // posting".
      EXPECT_EQ(greeting.code, std::stoi(c.greeting.substr(0, 3)));
      EXPECT_EQ(nntp->greeting(), greeting);
      EXPECT_TRUE(nntp->isUsable());
      runTask(context, nntp->quit());
      EXPECT_FALSE(nntp->isUsable());
    }
  }
}

TEST_F(ClientTest, NothingListeningIsNotRunning) {
  // Kept in scope for the whole test, so that the port goes on refusing while the client tries it.
  const test::RefusingPort refusing;
  auto nntp = client(refusing.port());
  EXPECT_EQ(doorErrorOf(context, nntp->connect()), DoorError::notRunning());
}

TEST_F(ClientTest, DoorPolicyRefusesBeforeAnythingOpens) {
  // Nothing needs to listen on port 119, because both clients fail before a connection is tried:
  // the first for the space in its host name, the second for the argument given as true.
  auto bad = NNTPClient::make(context.get_executor(), loopbackServer(119, "", false, "bad host"));
  EXPECT_EQ(doorErrorOf(context, bad->connect()), DoorError::hostNameNotUsable("bad host"));
  auto local = NNTPClient::make(context.get_executor(), loopbackServer(119), true);
  EXPECT_EQ(doorErrorOf(context, local->connect()), DoorError::directNotAllowed("Test"));
}

TEST_F(ClientTest, StoredLoginIsCheckedBeforeConnecting) {
  testsupport::FakeNNTPServer server;
  server.start();
  const int port = server.port();
  auto store = std::make_shared<InMemoryCredentialStore>();
  // A login belongs to one destination. This one is for the next port, so for the server under
  // test it counts as no usable password.
  auto other = loopbackServer(port + 1, "me");
  store->save(DoorLogin{"me", "pw", other.loginDestination()}, "door");
  EXPECT_EQ(doorErrorOf(context, client(port, {}, "me", store)->connect()), DoorError::passwordNeededAgain());
  // A login saved without any destination is turned down in the same way; it is not taken as valid
  // for every server.
  store->save(DoorLogin{"me", "pw", std::nullopt}, "door");
  EXPECT_EQ(doorErrorOf(context, client(port, {}, "me", store)->connect()), DoorError::passwordNeededAgain());
  // The server takes connections in the order they come: once this one has been greeted, any
  // the failed clients had opened would have been counted before it.
  auto probe = client(port);
  runTask(context, probe->connect());
  // The one connection is the probe's own.
  EXPECT_EQ(server.connectionCount(), 1) << "a client connected before its login was checked";
  runTask(context, probe->quit());
}

// A user name whose password is not in the store (the keyring did not take it): the server is
// tried without a login, and only one that then asks for a login hears that the password is
// missing, on either login mode and on a command or a pipelined body alike.
TEST_F(ClientTest, AUserNameWithoutAPasswordIsTriedWithoutALogin) {
  testsupport::FakeNNTPServer server;
  server.start();
  auto store = std::make_shared<InMemoryCredentialStore>();
  // No store at all and a store without this login must behave alike.
  for (const auto& withStore : {std::shared_ptr<CredentialStore>(), std::shared_ptr<CredentialStore>(store)}) {
    auto nntp = client(server.port(), {}, "me", withStore);
    runTask(context, nntp->connect());
    runTask(context, nntp->quit());
  }
  EXPECT_EQ(server.connectionCount(), 2);
  EXPECT_EQ(server.authAttempts(), 0);
  // Each client sent only its QUIT, so no AUTHINFO went out although a user name was set.
  EXPECT_EQ(server.commandLog(), (std::vector<std::string>{"QUIT", "QUIT"}));

  for (const auto mode : {LoginMode::clientLogsIn, LoginMode::doorLogsIn}) {
    SCOPED_TRACE(static_cast<int>(mode));
    ScriptedPeer peer(dialogue("200 hi\r\n", {{"GROUP alt.test", "480 login first\r\n"}}));
    NNTPOptions options;
    options.loginMode = mode;
    auto nntp = client(peer.port(), options, "me", store);
    runTask(context, nntp->connect());
    // The user name turns the 480 into "password missing". The peer's lines below show that
    // neither a login nor a second GROUP was tried.
    EXPECT_EQ(doorErrorOf(context, nntp->group("alt.test")), DoorError::passwordMissing());
    nntp->close();
    settle();
    peer.join();
    EXPECT_EQ(peer.lines(), (std::vector<std::string>{"GROUP alt.test"}));
  }
  // Without a user name the server's request is the plain one.
  ScriptedPeer peer(dialogue("200 hi\r\n", {{"GROUP alt.test", "480 login first\r\n"}}));
  NNTPOptions options;
  options.loginMode = LoginMode::clientLogsIn;
  auto nntp = client(peer.port(), options, "", store);
  runTask(context, nntp->connect());
  // The same 480 gives a different error here, because there is no user name that a password could
  // be missing for.
  EXPECT_EQ(doorErrorOf(context, nntp->group("alt.test")), DoorError::loginRequired());
  nntp->close();
  settle();
  peer.join();
}

TEST_F(ClientTest, LoginAnswers) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> steps;
    // Decides what a 502 after the password means. Before any login has succeeded it counts as a
    // rejected login; once one has, the same answer is a refusal by the server, and the password
    // is not blamed.
    bool loggedInBefore;
    std::optional<DoorError> error;
  };
  const std::vector<Case> cases = {
      {"user accepted alone", {{"AUTHINFO USER me", "281 ok\r\n"}}, false, std::nullopt},
      {"user and password", {{"AUTHINFO USER me", "381 more\r\n"}, {"AUTHINFO PASS pw", "281 ok\r\n"}}, false, std::nullopt},
      {"password refused", {{"AUTHINFO USER me", "381 more\r\n"}, {"AUTHINFO PASS pw", "481 no\r\n"}}, false,
       DoorError::loginRejected(481, "no")},
      {"full, first time", {{"AUTHINFO USER me", "381 more\r\n"}, {"AUTHINFO PASS pw", "502 full\r\n"}}, false,
       DoorError::loginRejected(502, "full")},
      {"full after a success", {{"AUTHINFO USER me", "381 more\r\n"}, {"AUTHINFO PASS pw", "502 full\r\n"}}, true,
       DoorError::refused(502, "full")},
      {"user refused", {{"AUTHINFO USER me", "482 no\r\n"}}, false, DoorError::loginRejected(482, "no")},
      // As INN answers a login on a connection that is not encrypted: to the user line already.
      {"encryption required", {{"AUTHINFO USER me", "483 Encryption required\r\n"}}, false,
       DoorError::loginRejected(483, "Encryption required")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(dialogue("200 hi\r\n", c.steps));
    auto store = std::make_shared<InMemoryCredentialStore>();
    // Bound to this peer's own port, as a login saved for another destination would stop connect()
    // before it reached the peer.
    store->save(DoorLogin{"me", "pw", loopbackServer(peer.port()).loginDestination()}, "door");
    auto nntp = client(peer.port(), {}, "me", store);
    // Has to be set before connect(), since with the default options the login is part of
    // connecting.
    if (c.loggedInBefore) nntp->traits()->setLoggedIn();
    if (c.error) {
      EXPECT_EQ(doorErrorOf(context, nntp->connect()), *c.error);
    } else {
      runTask(context, nntp->connect());
      EXPECT_TRUE(nntp->traits()->loggedIn());
      EXPECT_TRUE(nntp->isUsable());
      nntp->close();
      settle();
    }
    peer.join();
    std::vector<std::string> expected;
    for (const auto& s : c.steps) expected.push_back(s.first);
    // Exact equality also shows what was not sent: after a 281 or a refusal to the user line, no
    // password follows.
    EXPECT_EQ(peer.lines(), expected);
  }
}

// The 480 makes the client log in on its own and send the same GROUP again, so the caller sees
// only the final 211 and never the request for a login.
TEST_F(ClientTest, AnswerFourEightyLogsInAndResendsOnceForPooledClients) {
  ScriptedPeer peer(dialogue("200 hi\r\n", {{"GROUP alt.test", "480 login first\r\n"},
                                           {"AUTHINFO USER me", "381 more\r\n"},
                                           {"AUTHINFO PASS pw", "281 ok\r\n"},
                                           {"GROUP alt.test", "211 3 1 3 alt.test\r\n"}}));
  auto store = std::make_shared<InMemoryCredentialStore>();
  auto server = loopbackServer(peer.port());
  store->save(DoorLogin{"me", "pw", server.loginDestination()}, "test-server");
  NNTPOptions options;
  // In this mode connect() sends no login even though one is stored; the script expects GROUP as
  // its first line and would leave at an AUTHINFO.
  options.loginMode = LoginMode::clientLogsIn;
  // Must be the name the login was saved under two lines above; the other tests here save theirs
  // as "door".
  options.credentialAccount = "test-server";
  auto nntp = NNTPClient::make(context.get_executor(), server, false, options, store);
  runTask(context, nntp->connect());
  EXPECT_EQ(runTask(context, nntp->group("alt.test")), (GroupInfo{3, 1, 3}));
  nntp->close();
  settle();
  peer.join();
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"GROUP alt.test", "AUTHINFO USER me", "AUTHINFO PASS pw", "GROUP alt.test"}));
}

// With default options and no user name the client has nothing to log in with, so the 480 reaches
// the caller as an error.
TEST_F(ClientTest, AnswerFourEightyWithoutClientLoginIsLoginRequired) {
  ScriptedPeer peer(dialogue("200 hi\r\n", {{"GROUP alt.test", "480 login first\r\n"}}));
  auto nntp = client(peer.port());
  runTask(context, nntp->connect());
  EXPECT_EQ(doorErrorOf(context, nntp->group("alt.test")), DoorError::loginRequired());
}

TEST_F(ClientTest, ModeReaderMustBeAccepted) {
  for (auto [answer, ok] : {std::pair{"200 reader\r\n", true}, std::pair{"502 no\r\n", false}}) {
    ScriptedPeer peer(dialogue("200 hi\r\n", {{"MODE READER", answer}}));
    NNTPOptions options;
    // Makes MODE READER a part of connect(), so a refusal of it fails the connect and leaves the
    // client unusable.
    options.sendModeReader = true;
    auto nntp = client(peer.port(), options);
    if (ok) {
      EXPECT_NO_THROW(runTask(context, nntp->connect()));
      EXPECT_TRUE(nntp->isUsable());
    } else {
      EXPECT_EQ(doorErrorOf(context, nntp->connect()), DoorError::unexpected(502, "no"));
      EXPECT_FALSE(nntp->isUsable());
    }
  }
}

TEST_F(ClientTest, OverlongOrControlCommandsAreRefusedWithNothingOnTheWire) {
  // One letter and 509 more make 510 characters, and with the CRLF 512, the longest command line
  // NNTP allows. One more "a" is too long.
  const std::string longest = "X" + std::string(509, 'a');
  ScriptedPeer peer(dialogue("200 hi\r\n", {{longest, "500 what\r\n"}, {"DATE", "111 20260101000000\r\n"}}));
  auto nntp = client(peer.port());
  runTask(context, nntp->connect());
  EXPECT_EQ(runTask(context, nntp->command(longest)).code, 500);
  // Control characters are refused along with length. A line feed inside a command would otherwise
  // let the server read "DATE" as a command of its own.
  for (const std::string& bad : {longest + "a", std::string("GROUP a\tb"), std::string("GROUP a\nDATE")})
    EXPECT_EQ(doorErrorOf(context, nntp->command(bad)), DoorError::lineNotAllowed());
  // The refused commands were stopped before anything was written, so no answer is outstanding and
  // the connection stays in step; the DATE that follows proves it.
  EXPECT_TRUE(nntp->isUsable());
  EXPECT_EQ(runTask(context, nntp->command("DATE")).code, 111);
  nntp->close();
  settle();
  peer.join();
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{longest, "DATE"}));
}

TEST_F(ClientTest, LoginFieldsObeyTheLineRule) {
  ScriptedPeer peer([](PeerConnection& c) {
    c.write("200 hi\r\n");
    c.readLine(1s);
  });
  auto store = std::make_shared<InMemoryCredentialStore>();
  // The user name carries a CRLF and a second command. The stored login's own fields are ordinary,
  // so it is the AUTHINFO line built from this name that is refused, and the peer hears nothing.
  auto server = loopbackServer(peer.port(), "me\r\nQUIT");
  store->save(DoorLogin{"x", "pw", server.loginDestination()}, "door");
  auto nntp = NNTPClient::make(context.get_executor(), server, false, NNTPOptions{}, store);
  EXPECT_EQ(doorErrorOf(context, nntp->connect()), DoorError::lineNotAllowed());
  peer.join();
  EXPECT_TRUE(peer.lines().empty());
}

// Once a reply is no status line, the client cannot know where the next one begins. It becomes
// unusable, and the second DATE fails as closed without waiting for the peer.
TEST_F(ClientTest, ABadStatusLineBreaksTheClient) {
  ScriptedPeer peer(dialogue("200 hi\r\n", {{"DATE", "garbage\r\n"}}));
  auto nntp = client(peer.port());
  runTask(context, nntp->connect());
  EXPECT_EQ(doorErrorOf(context, nntp->command("DATE")), DoorError::protocolError("not a status line"));
  EXPECT_FALSE(nntp->isUsable());
  EXPECT_EQ(doorErrorOf(context, nntp->command("DATE")), DoorError::closed());
}

TEST_F(ClientTest, ClosedClientRefusesCommands) {
  ScriptedPeer peer(dialogue("200 hi\r\n", {}));
  auto nntp = client(peer.port());
  runTask(context, nntp->connect());
  nntp->close();
  settle();
  EXPECT_FALSE(nntp->isUsable());
  EXPECT_EQ(doorErrorOf(context, nntp->command("DATE")), DoorError::closed());
  // A probe reports a closed client as false, where command() fails with an error.
  EXPECT_FALSE(runTask(context, nntp->probe(1)));
}

TEST_F(ClientTest, ASilentServerTimesOutAndBreaksTheClient) {
  ScriptedPeer peer(greetThenSilence());
  NNTPOptions options;
  // Far below the three seconds or more that the peer stays connected, so only the client's own
  // limit can end the read.
  options.readTimeout = 0.2;
  auto nntp = client(peer.port(), options);
  runTask(context, nntp->connect());
  EXPECT_EQ(doorErrorOf(context, nntp->command("DATE")), DoorError::timeout("reading"));
  EXPECT_FALSE(nntp->isUsable());
}

TEST_F(ClientTest, SetDeadlineBoundsTheCurrentAnswer) {
  ScriptedPeer peer(greetThenSilence());
  auto nntp = client(peer.port());
  runTask(context, nntp->connect());
  // The peer hangs up after a few seconds, long before the 60 s read limit: a deadline that
  // did not hold would end as "closed".
  EXPECT_EQ(doorErrorOf(context, [](std::shared_ptr<NNTPClient> c) -> Task<void> {
              // The client comes in as a parameter, which is kept in the coroutine's own frame; a
              // capture would live only as long as the lambda object.
              co_await c->sendBody("a@b");
              // Set between the request and the reading of its answer, so it limits this answer
              // and not the sending.
              c->setDeadline(0.2);
              co_await c->receiveBody(std::nullopt, 1000);
            }(nntp)),
            DoorError::timeout("reading"));
}

TEST_F(ClientTest, CancellingAReadEndsTheConnection) {
  ScriptedPeer peer(greetThenSilence());
  auto nntp = client(peer.port());
  runTask(context, nntp->connect());
  CancelSource source;
  asio::steady_timer timer(context, 100ms);
  // The timer runs on the same context as the read and fires while the command waits for its
  // answer. The source is captured by value, and cancelling the copy also reaches the token given
  // to the command.
  timer.async_wait([source](const asio::error_code&) { source.cancel(); });
  EXPECT_THROW(runTask(context, nntp->command("DATE", source.token())), Cancelled);
  // The reply could still arrive later and be taken for the answer to the next command, so the
  // connection cannot be used again.
  EXPECT_FALSE(nntp->isUsable());
}

// The question is only whether the server still speaks the protocol: a 500 is as good as a
// success, while "junk" is no status line, gives false and breaks the client.
TEST_F(ClientTest, ProbeAcceptsAnyStatusLine) {
  ScriptedPeer peer(dialogue("200 hi\r\n", {{"DATE", "500 what\r\n"}, {"DATE", "junk\r\n"}}));
  auto nntp = client(peer.port());
  runTask(context, nntp->connect());
  EXPECT_TRUE(runTask(context, nntp->probe(2)));
  EXPECT_FALSE(runTask(context, nntp->probe(2)));
  EXPECT_FALSE(nntp->isUsable());
}

TEST_F(ClientTest, DrainReadsTheRestOrGivesUp) {
  for (bool arrives : {true, false}) {
    SCOPED_TRACE(arrives);
    ScriptedPeer peer([arrives](PeerConnection& c) {
      c.write("200 hi\r\n");
      c.readLine(3s);
      // The list begins but has no end line yet, so the client is left in the middle of an answer.
      c.write("215 list\r\na 1 1 y\r\n");
      std::this_thread::sleep_for(100ms);
      // The rest comes 100 ms later, well within the drain's three seconds. In the other case it
      // never comes, and the drain gives up after 0.3 s while the peer still holds the connection.
      if (arrives) c.write("b 1 1 y\r\n.\r\n");
      c.readLine(3s);
    });
    auto nntp = client(peer.port());
    runTask(context, nntp->connect());
    runTask(context, nntp->startListActive(std::nullopt));
    // An answer not yet read to its end makes the client unusable for now; a drain that succeeds
    // makes it usable again.
    EXPECT_FALSE(nntp->isUsable());
    EXPECT_EQ(runTask(context, nntp->drain(arrives ? 3 : 0.3)), arrives);
    EXPECT_EQ(nntp->isUsable(), arrives);
    nntp->close();
    settle();
  }
}

TEST_F(ClientTest, CommandWhileAnAnswerIsPendingBreaksTheClient) {
  // The answer has no end line, so the list stays pending. A command sent now would have its reply
  // mixed with the list, which is why the client breaks instead of sending it.
  ScriptedPeer peer(dialogue("200 hi\r\n", {{"LIST ACTIVE", "215 list\r\n"}}));
  auto nntp = client(peer.port());
  runTask(context, nntp->connect());
  runTask(context, nntp->startListActive(std::nullopt));
  EXPECT_EQ(doorErrorOf(context, nntp->command("DATE")),
            DoorError::protocolError("a command was sent before the last answer had ended"));
  EXPECT_FALSE(nntp->isUsable());
}

TEST_F(ClientTest, FinishingBoundsEveryReadUnlessTheReaderHasLeft) {
  for (bool readerLeft : {true, false}) {
    SCOPED_TRACE(readerLeft);
    ScriptedPeer peer([](PeerConnection& c) {
      c.write("200 hi\r\n");
      c.readLine(3s);
      c.write("215 list\r\n");
      c.readLine(2s);
    });
    // The peer hangs up two seconds after the list's status line, long before the read
    // limit: the read ends as "closed" unless finishing's limit ended it first.
    NNTPOptions options;
    options.readTimeout = 30;
    auto nntp = client(peer.port(), options);
    runTask(context, nntp->connect());
    runTask(context, nntp->startListActive(std::nullopt));
    // The function tells whether the reader has left, and 0.1 s is the limit for reads while it
    // has not. With false the read times out after 0.1 s; with true the limit does not apply, and
    // the read lasts until the peer hangs up two seconds later.
    nntp->finishing([readerLeft] { return readerLeft; }, 0.1);
    EXPECT_EQ(doorErrorOf(context, nntp->nextBatch(10, 1000)),
              readerLeft ? DoorError::closed() : DoorError::timeout("reading"));
  }
}

// A probe needs a reply of its own, and the next line would belong to the list. It returns false,
// and the peer hears no DATE.
TEST_F(ClientTest, ProbeSendsNothingWhileAnAnswerIsPending) {
  ScriptedPeer peer(dialogue("200 hi\r\n", {{"LIST ACTIVE", "215 list\r\n"}}));
  auto nntp = client(peer.port());
  runTask(context, nntp->connect());
  runTask(context, nntp->startListActive(std::nullopt));
  EXPECT_FALSE(runTask(context, nntp->probe(1)));
  nntp->close();
  settle();
  peer.join();
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"LIST ACTIVE"}));
}

TEST_F(ClientTest, OverlongLinesAreDroppedAndCounted) {
  // The middle line has 70,000 characters, more than the client keeps of one line. It is dropped
  // whole and counted, and the lines before and after it are still read.
  ScriptedPeer peer(dialogue("200 hi\r\n", {{"LIST ACTIVE", "215 list\r\na 1 1 y\r\n" + std::string(70000, 'z') +
                                                               "\r\nb 1 1 y\r\n.\r\n"}}));
  auto nntp = client(peer.port());
  runTask(context, nntp->connect());
  runTask(context, nntp->startListActive(std::nullopt));
  const auto batch = runTask(context, nntp->nextBatch(10, 1 << 20));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->count(), 2u);
  EXPECT_EQ(nntp->droppedLines(), 1);
  // The end line was already read with the only batch, so the client is ready for a new command
  // without another nextBatch().
  EXPECT_TRUE(nntp->isUsable());
  nntp->close();
  settle();
}

}  // namespace
}  // namespace plimsa
