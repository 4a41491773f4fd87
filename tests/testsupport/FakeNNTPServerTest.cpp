// The built-in news server seen from a raw client: admission, greeting, line reading,
// closing, the commands that need no article data, login, and the command log.
#include "tests/testsupport/ServerFixture.h"
#include "testsupport/FakeNNTPServerImpl.h"
#include "support/CaseName.h"
#include "support/IdleDrops.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace plimsa::testsupport::test {
namespace {

using ::testing::ElementsAre;

using FakeNNTPServerTest = ServerFixture;

// The connection count is read at once, but the number of open connections is polled, because the
// server keeps it up to date on its own side of the connection.
TEST_F(FakeNNTPServerTest, ListensOnLoopbackAndGreets) {
  EXPECT_NE(server.port(), 0);
  EXPECT_FALSE(server.usesTls());
  auto client = connect();
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_TRUE(eventually([&] { return server.openConnections() == 1; }));
}

// The listening sockets of the kernel's table (/proc/net/tcp or tcp6) on `port`, as their
// local address in the table's hexadecimal form.
std::vector<std::string> listenersOnPort(const char* table, std::uint16_t port) {
  // A table that cannot be opened makes both reads fail and gives an empty result, so a host
  // without IPv6 has no tcp6 listeners here rather than an error.
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  std::vector<std::string> found;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // The first four columns are enough: row number, local address with port, remote address with
    // port, and socket state, all separated by blanks.
    fields >> slot >> local >> remote >> state;
    const auto colon = local.rfind(':');
    // State 0A is the kernel's code for a listening socket. Connections accepted on the same port
    // have their own rows with other states and must not count as listeners.
    if (colon == std::string::npos || state != "0A") continue;
    // The port is written in hexadecimal, so it is parsed in base 16 before comparing. The row
    // 0100007F:1F90 is port 8080 and yields the address 0100007F.
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) found.push_back(local.substr(0, colon));
  }
  return found;
}

// Exactly one IPv4 listener on the loopback address may exist. A server bound to every interface
// would show 00000000 in the table, or an entry in the IPv6 one.
TEST_F(FakeNNTPServerTest, ListensOnTheLoopbackAddressAlone) {
  // Eight hexadecimal digits and the terminating null.
  char loopback[9];
  // The kernel prints the address word as it lies in memory, in network byte order. Passing the
  // htonl value gives the same digits on either kind of machine, on a little-endian one 0100007F
  // for 127.0.0.1.
  std::snprintf(loopback, sizeof loopback, "%08X", htonl(INADDR_LOOPBACK));
  EXPECT_THAT(listenersOnPort("/proc/net/tcp", server.port()), ElementsAre(loopback));
  EXPECT_THAT(listenersOnPort("/proc/net/tcp6", server.port()), ::testing::IsEmpty());
}

// Both failures arrive as StartError: starting an object that already runs, and starting another
// one on a port that is in use. The first server must stay alive to the end, since it is what
// holds the port.
TEST(FakeNNTPServerStart, SecondStartAndTakenPortAreClearErrors) {
  FakeNNTPServer first;
  first.start();
  EXPECT_THROW(first.start(), FakeNNTPServer::StartError);
  FakeNNTPServer second;
  try {
    second.start(std::nullopt, first.port());
    // Reached if the second start returns normally. FAIL leaves the test at once and throws no
    // StartError, so the handler below does not swallow it.
    FAIL() << "a taken port must not be reused";
  } catch (const FakeNNTPServer::StartError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("The built-in news server could not start: "));
  }
}

// An identity that cannot be loaded does not make start throw; the server then speaks plain TCP.
// Tests that need encryption therefore have to check usesTls after starting, as a successful start
// does not prove it.
TEST(FakeNNTPServerStart, UnusableTlsIdentityFallsBackToPlainTcp) {
  FakeNNTPServer server;
  server.start(FakeNNTPServer::TlsIdentity{"not a certificate", "not a key"});
  EXPECT_FALSE(server.usesTls());
  RawClient client(server.port());
  EXPECT_EQ(client.line(), "201 Stand-in news server, made-up posts");
}

struct GreetingCase {
  int code;
  bool staysOpen;
};

class GreetingCodes : public ServerFixture, public ::testing::WithParamInterface<GreetingCase> {};

// The greeting is set on a server that already runs and applies to the next connection, which is
// why the client is made here and not taken from connect. After 400 or 502 the line is still
// delivered before the close.
TEST_P(GreetingCodes, OnlyTwoHundredCodesKeepTheConnection) {
  server.setGreeting(GetParam().code, "hello");
  RawClient client(server.port());
  EXPECT_EQ(client.line(), std::to_string(GetParam().code) + " hello");
  if (GetParam().staysOpen) {
    // An answered command proves more than an open socket: the server still reads and serves this
    // connection.
    EXPECT_EQ(ask(client, "DATE"), "111 20261119000000");
  } else {
    EXPECT_TRUE(client.closedWithoutBytes());
    EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
  }
}

// The generator names the cases Code200, Code201 and so on. Test names may hold only letters,
// digits and underscores and must differ within the suite, so a second case with the same code
// would need another name.
INSTANTIATE_TEST_SUITE_P(Codes, GreetingCodes,
                         ::testing::Values(GreetingCase{200, true}, GreetingCase{201, true},
                                           GreetingCase{400, false}, GreetingCase{502, false}),
                         [](const auto& info) { return "Code" + std::to_string(info.param.code); });

TEST_F(FakeNNTPServerTest, SpeakingBeforeTheGreetingClosesAndCountsTheBytes) {
  // The delay leaves a gap in which the client can speak too early. It has to be set before the
  // client connects.
  server.setGreetingDelay(0.3);
  RawClient client(server.port());
  client.send("DATE\r\n");
  EXPECT_TRUE(client.closedWithoutBytes());
  // DATE and its line end are six bytes. The bytes sent too early are counted, not the commands.
  EXPECT_EQ(server.bytesBeforeGreeting(), 6);
  EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
}

TEST_F(FakeNNTPServerTest, CloseWithoutGreetingSendsNothing) {
  server.setCloseWithoutGreeting(true);
  RawClient client(server.port());
  EXPECT_TRUE(client.closedWithoutBytes());
}

// A refused connection counts in connectionCount and in refusedTooMany but not among the open
// ones: after two admitted and two refused clients, both the present and the highest open count
// are 2.
TEST_F(FakeNNTPServerTest, ConnectionLimitRefusesSilentlyOrWithItsLine) {
  server.setMaxConnections(2);
  // Both clients must stay in scope until the end, because their open connections are what fills
  // the limit.
  auto a = connect();
  auto b = connect();
  RawClient third(server.port());
  EXPECT_TRUE(third.closedWithoutBytes());
  EXPECT_EQ(server.refusedTooMany(), 1);
  EXPECT_EQ(server.connectionCount(), 3);

  // The limit stays at 2 and the flag adds a line before the close. The change applies to the
  // running server, so the two open connections go on filling the limit.
  server.setMaxConnections(2, true);
  RawClient fourth(server.port());
  EXPECT_EQ(fourth.line(), "400 too many connections");
  EXPECT_TRUE(fourth.closedWithoutBytes());
  EXPECT_EQ(server.refusedTooMany(), 2);
  EXPECT_EQ(server.openConnections(), 2);
  EXPECT_EQ(server.maxOpenConnections(), 2);
}

TEST(FakeNNTPServerClock, NewConnectionLimitRefusesWithinTheWindowOnly) {
  // The clock is handed over at construction and shared with the test, so the window moves only
  // when the test advances it and a slow machine cannot let it run out early.
  auto clock = std::make_shared<ManualClock>();
  FakeNNTPServer server(clock);
  server.setNewConnectionLimit(3, 1.5);
  server.start();
  // The client is returned by pointer so that the caller decides how long the connection lives.
  // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
  const auto greeted = [&] {
    auto client = std::make_unique<RawClient>(server.port());
    EXPECT_EQ(client->line(), "201 Stand-in news server, made-up posts");
    return client;
  };
  std::vector<std::unique_ptr<RawClient>> admitted;
  for (int i = 0; i < 3; ++i) admitted.push_back(greeted());
  RawClient fourth(server.port());
  EXPECT_EQ(fourth.line(), "400 too many new connections in one minute");
  EXPECT_TRUE(fourth.closedWithoutBytes());
  // The two kinds of refusal have separate counters: too many connections in the window here, too
  // many open at the same time in the other.
  EXPECT_EQ(server.refusedTooFast(), 1);
  EXPECT_EQ(server.refusedTooMany(), 0);
  // All three admissions happened at clock time 0, so at 1.6 seconds they lie outside the window
  // of 1.5 and the next client is greeted.
  clock->advance(std::chrono::milliseconds(1600));
  auto later = greeted();
  later->send("DATE\r\n");
  EXPECT_EQ(later->line(), "111 20261119000000");
}

// One clock drives both the admission window and the delay of GROUP, and the steps add up: 29 and
// 1 seconds release the answer, 30 more end the window of 60.
TEST(FakeNNTPServerClock, MinuteWindowAndDelaysFollowAManualClock) {
  auto clock = std::make_shared<ManualClock>();
  FakeNNTPServer server(clock);
  server.addGroup({"g", 1, 3, nullptr});
  server.setNewConnectionLimit(1, 60);
  server.setGroupDelay(30);
  server.start();
  RawClient first(server.port());
  EXPECT_EQ(first.line(), "201 Stand-in news server, made-up posts");
  RawClient refused(server.port());
  EXPECT_EQ(refused.line(), "400 too many new connections in one minute");

  first.send("GROUP g\r\n");
  // The clock may move only once the server sleeps on it. If it were advanced earlier, the delay
  // would start from the later time and the 30 seconds below would not be enough to end it.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  clock->advance(std::chrono::seconds(29));
  // The wait of 50 milliseconds is real time, giving an answer released too early the chance to
  // arrive and be seen.
  EXPECT_EQ(first.pending(std::chrono::milliseconds(50)), "") << "29 of 30 seconds";
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(first.line(), "211 3 1 3 g");

  clock->advance(std::chrono::seconds(30));  // 60 seconds after the first admission
  RawClient later(server.port());
  // Exactly 60 seconds after the first admission the next client is let in, so an admission as old
  // as the window no longer counts.
  EXPECT_EQ(later.line(), "201 Stand-in news server, made-up posts");
  EXPECT_EQ(server.refusedTooFast(), 1);
}

// After the clock moved past the idle limit of a connection at work: whether its idle watch
// woke once and sleeps again, `sleepers` then sleeping on the clock. A watch that slept to the
// deadline that passed would wake again at once, over and over, holding the connection's
// strand: seen at its second wake, not at a bound.
bool idleWatchLooked(const FakeNNTPServer& server, const ManualClock& clock, std::size_t sleepers) {
  // The poll ends on success or on a second wake, whichever comes first. A watch that spins is
  // thus reported quickly instead of after the whole polling time.
  if (!eventually([&] {
        const int wakes = server.idleWatchWakes();
        return wakes >= 2 || (wakes == 1 && clock.sleepers() == sleepers);
      })) {
    return false;
  }
  // Polling also ends well when two wakes were seen, so the numbers are read again: just one wake,
  // with the expected sleepers back on the clock, is a pass.
  return server.idleWatchWakes() == 1 && clock.sleepers() == sleepers;
}

// The idle drop counts from the end of the last answer: a clock moved past the limit while
// an answer is held on it drops nothing, and the answer still comes when its time has come.
TEST(FakeNNTPServerClock, AnIdleDropWaitsForTheAnswerHeldOnTheClock) {
  auto clock = std::make_shared<ManualClock>();
  FakeNNTPServer server(clock);
  server.addArticle("held@x", bytesOf("b"));
  server.setIdleDrop(10);
  // The delay is named for the body but holds the answer to STAT as well. At 30 seconds it
  // outlasts the idle limit of 10, which makes the two timers overlap.
  server.setBodyDelay(30);
  server.start();
  RawClient client(server.port());
  EXPECT_EQ(client.line(), "201 Stand-in news server, made-up posts");
  client.send("STAT <held@x>\r\n");
  // Two sleepers are expected, the held answer and the idle watch. Moving the clock before both
  // are asleep would shift one of the deadlines.
  ASSERT_TRUE(eventually([&] { return server.answersHeld() == 1 && clock->sleepers() == 2; }));
  // At 15 seconds the idle limit has passed but the answer is not due until 30. The watch has to
  // wake, find the connection at work and sleep again, so there are still two sleepers.
  clock->advance(std::chrono::seconds(15));
  ASSERT_TRUE(idleWatchLooked(server, *clock, 2)) << "the idle watch sleeps again, a whole limit later";
  EXPECT_EQ(server.idleDrops(), 0);
  clock->advance(std::chrono::seconds(15));
  EXPECT_EQ(client.line(), "223 0 <held@x>");
  EXPECT_EQ(server.idleDrops(), 0);

  // Idle from the answer on: ten seconds more end it.
  EXPECT_EQ(plimsa::test::dropIdleConnections(server, *clock, 10), 1);
  EXPECT_TRUE(client.closedWithoutBytes());
}

// An answer the peer is slow to read keeps the connection at work: a clock moved past the
// limit while its bytes are still being written drops nothing, and the idle time counts from
// the write's end.
TEST(FakeNNTPServerClock, AnIdleDropWaitsForAnAnswerStillBeingWritten) {
  auto clock = std::make_shared<ManualClock>();
  FakeNNTPServer server(clock);
  // Far more than a small receive buffer and the server's largest send buffer (4 MB on a
  // stock system) hold: the write waits for the reader.
  const std::string line = std::string(78, 'a') + "\r\n";
  std::string body;
  // A line is 80 bytes with its line end, so 16 MiB gives 209715 whole lines, or 16777200 bytes.
  // No line starts with a dot, so the body crosses the wire unchanged and can be compared as it
  // is.
  for (std::size_t i = 0; i < (std::size_t{16} << 20) / line.size(); ++i) body += line;
  server.addArticle("large@x", Bytes(body.begin(), body.end()));
  server.setIdleDrop(10);
  server.start();
  // The second argument keeps the client's receive buffer at 64 KiB, so that the server's write
  // stalls until the client reads on.
  RawClient client(server.port(), 64 << 10);
  EXPECT_EQ(client.line(), "201 Stand-in news server, made-up posts");
  client.send("BODY <large@x>\r\n");
  EXPECT_EQ(client.line(), "222 0 <large@x>") << "the answer's one write has begun";
  // Just one sleeper this time: the idle watch. The answer has no delay on the clock, it waits on
  // the socket.
  ASSERT_TRUE(eventually([&] { return clock->sleepers() == 1; }));
  clock->advance(std::chrono::seconds(11));
  ASSERT_TRUE(idleWatchLooked(server, *clock, 1)) << "the idle watch sleeps again, a whole limit later";
  EXPECT_EQ(server.idleDrops(), 0);
  // The three extra bytes are the dot line that ends the answer; the body already ends in a line
  // end. Reading it all lets the stalled write finish, and from then on the connection is idle.
  EXPECT_EQ(client.bytes(body.size() + 3, std::chrono::seconds(60)), body + ".\r\n");

  EXPECT_EQ(plimsa::test::dropIdleConnections(server, *clock, 10), 1);
  EXPECT_TRUE(client.closedWithoutBytes());
}

// A command that arrives before the previous one is answered is counted but still served.
// setAllowPipelining changes only which counter rises, pipelineViolations or commandsSentAhead;
// the answers and their order stay the same.
TEST_F(FakeNNTPServerTest, CommandsInOnePacketAreAnsweredInOrderAndCounted) {
  auto client = connect();
  client->send("DATE\r\nMODE READER\r\n");
  EXPECT_EQ(client->line(), "111 20261119000000");
  EXPECT_EQ(client->line(), "201 Reader mode, posting prohibited");
  EXPECT_EQ(server.pipelineViolations(), 1);
  EXPECT_EQ(server.commandsSentAhead(), 0);

  server.setAllowPipelining(true);
  client->send("DATE\r\nDATE\r\n");
  EXPECT_EQ(client->line(), "111 20261119000000");
  EXPECT_EQ(client->line(), "111 20261119000000");
  // Of two commands sent together just the second is ahead of an answer, so each pair adds one.
  // The violation from the first pair stays on its own counter.
  EXPECT_EQ(server.commandsSentAhead(), 1);
  EXPECT_EQ(server.pipelineViolations(), 1);
}

TEST_F(FakeNNTPServerTest, LinesEndingInBareLineFeedOrSplitAcrossPacketsAreAccepted) {
  auto client = connect();
  client->send("DATE\n");
  EXPECT_EQ(client->line(), "111 20261119000000");
  client->send("DA");
  // The pause makes it likely that the halves arrive in separate reads. The server has to keep the
  // unfinished line until its end comes, and must not count the second half as a command sent
  // ahead.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  client->send("TE\r\n");
  EXPECT_EQ(client->line(), "111 20261119000000");
  EXPECT_EQ(server.pipelineViolations(), 0);
}

TEST_F(FakeNNTPServerTest, OverlongCommandLineClosesTheConnection) {
  auto client = connect();
  // The limit includes the line end: with its last two characters replaced by CR and LF the line
  // is exactly maxCommandLine bytes long and is still answered.
  std::string longest(FakeNNTPServer::maxCommandLine, 'X');
  longest.replace(longest.size() - 2, 2, "\r\n");
  client->send(longest);
  EXPECT_EQ(client->line(), "500 Unknown command");
  // One byte more, with no line end in sight, closes the connection without an answer. The server
  // does not wait for a line end that might never come.
  client->send(std::string(FakeNNTPServer::maxCommandLine + 1, 'X'));
  EXPECT_TRUE(client->closedWithoutBytes());
  EXPECT_EQ(server.overlongInputs(), 1);
  EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
}

TEST_F(FakeNNTPServerTest, FloodOfQueuedCommandsClosesTheConnection) {
  // Without this delay of five seconds the queue would be worked off while it is being filled, and
  // the limit might not be reached.
  server.setBodyDelay(5);  // the first command holds the queue
  auto client = connect();
  client->send("BODY <a@b>\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Each line feed is an empty command. A piece is an eighth of the limit, so the sixteen pieces
  // below come to twice the limit.
  const std::string lines(FakeNNTPServer::maxPendingInput / 8, '\n');
  try {
    for (int i = 0; i < 16 && !client->ended(); ++i) client->send(lines);
  } catch (const std::runtime_error&) {
    // the server may close while we are still sending
  }
  std::string rest;
  // Bytes before the end are allowed here, as the close is what matters. The counter is the same
  // one that an overlong line raises.
  EXPECT_TRUE(client->readToEnd(rest));
  EXPECT_EQ(server.overlongInputs(), 1);
}

// Stopping and dropping are separate steps: after the stop the old connections are still served
// while new ones fail, and dropOpenConnections then ends the old ones. The highest open count
// survives both.
TEST_F(FakeNNTPServerTest, StopKeepsOpenConnectionsAndDropClosesThem) {
  auto a = connect();
  auto b = connect();
  // Refusing, so that no server of a test beside can take the port before `late` tries it.
  server.stopRefusing();
  EXPECT_EQ(ask(*a, "DATE"), "111 20261119000000");
  EXPECT_THROW(RawClient late(server.port()), std::runtime_error);
  server.dropOpenConnections();
  EXPECT_TRUE(a->closedWithoutBytes());
  EXPECT_TRUE(b->closedWithoutBytes());
  EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
  EXPECT_EQ(server.maxOpenConnections(), 2);
}

// A server stopped refusing keeps its port: another server cannot start on it (as one
// could on the port of a server merely stopped), so a client sent there is refused rather
// than answered by whatever took the port.
TEST_F(FakeNNTPServerTest, AServerStoppedRefusingKeepsItsPortFromOthers) {
  const auto port = server.port();
  server.stopRefusing();
  EXPECT_THROW(RawClient refused(port), std::runtime_error);
  FakeNNTPServer other;
  EXPECT_THROW(other.start(std::nullopt, port), FakeNNTPServer::StartError);
}

TEST_F(FakeNNTPServerTest, QuitSaysByeAndCloses) {
  auto client = connect();
  EXPECT_EQ(ask(*client, "quit"), "205 Bye");
  EXPECT_TRUE(client->closedWithoutBytes());
  EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
}

struct ReplyCase {
  const char* command;
  const char* reply;
};

class SingleLineReplies : public ServerFixture, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SingleLineReplies, AnswerAsTheTableSays) {
  // An empty group is given as low 1 and high 0, and GROUP reports it as 0 articles with the same
  // two bounds.
  server.addGroup({"empty.group", 1, 0, nullptr});
  auto client = connect();
  EXPECT_EQ(ask(*client, GetParam().command), GetParam().reply);
  // DATE also proves that the reply was a single line: a leftover second line would be read here
  // in place of the date.
  EXPECT_EQ(ask(*client, "DATE"), "111 20261119000000") << "the connection stays usable";
}

// The table fixes the parsing rules. Command words ignore case but group names do not, several
// blanks between words count as one, a leading tab makes the command unknown, and a password with
// no user before it fails even where no login is set up.
INSTANTIATE_TEST_SUITE_P(
    Table, SingleLineReplies,
    ::testing::Values(ReplyCase{"MODE READER", "201 Reader mode, posting prohibited"},
                      ReplyCase{"mode reader", "201 Reader mode, posting prohibited"},
                      ReplyCase{"MODE STREAM", "201 Reader mode, posting prohibited"},
                      ReplyCase{"DATE", "111 20261119000000"},
                      ReplyCase{"", "500 Unknown command"},
                      ReplyCase{"POST", "500 Unknown command"},
                      ReplyCase{"\tDATE", "500 Unknown command"},
                      ReplyCase{"GROUP", "411 No such newsgroup"},
                      ReplyCase{"GROUP A.TEST", "411 No such newsgroup"},
                      ReplyCase{"GROUP   a.test", "211 20 1 20 a.test"},
                      ReplyCase{"group empty.group", "211 0 1 0 empty.group"},
                      ReplyCase{"AUTHINFO USER", "501 Syntax"},
                      ReplyCase{"AUTHINFO USER joe", "381 Password required"},
                      ReplyCase{"AUTHINFO PASS secret", "481 Authentication failed"},
                      ReplyCase{"XZVER 1-10", "500 Unknown command"}),
    [](const auto& info) { return plimsa::test::caseName(info.param.command); });

TEST_F(FakeNNTPServerTest, CapabilitiesListIsFixed) {
  auto client = connect();
  EXPECT_EQ(ask(*client, "CAPABILITIES"), "101 Capability list:");
  // The block is compared without its closing dot line and with plain line feeds, whatever line
  // ends were sent.
  EXPECT_EQ(client->block(), "VERSION 2\nREADER\nOVER\nLIST ACTIVE\n");
}

// Each line gives the high number before the low one, the reverse of the order in addGroup: bounds
// 6 and 12 are listed as 12 6.
TEST_F(FakeNNTPServerTest, ListMatchesPatternsAndKeepsFirstOrder) {
  server.addGroup({"alt.one", 5, 9, nullptr});
  server.addGroup({"b.two", 1, 0, nullptr});
  server.addGroup({"alt.one", 6, 12, nullptr});  // replaced in place
  auto client = connect();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"LIST", "a.test 20 1 y\nalt.one 12 6 y\nb.two 0 1 y\n"},
      {"LIST ACTIVE", "a.test 20 1 y\nalt.one 12 6 y\nb.two 0 1 y\n"},
      {"LIST NEWSGROUPS", "a.test 20 1 y\nalt.one 12 6 y\nb.two 0 1 y\n"},
      {"LIST ACTIVE a.*", "a.test 20 1 y\n"},
      {"LIST ACTIVE *.t??", "b.two 0 1 y\n"},
      {"LIST ACTIVE *", "a.test 20 1 y\nalt.one 12 6 y\nb.two 0 1 y\n"},
      {"LIST ACTIVE A.*", ""},
      {"list active alt.one", "alt.one 12 6 y\n"},
  };
  for (const auto& [command, groups] : cases) {
    EXPECT_EQ(ask(*client, command), "215 list of newsgroups follows") << command;
    EXPECT_EQ(client->block(), groups) << command;
  }
}

TEST_F(FakeNNTPServerTest, GroupDelayHoldsLaterCommands) {
  server.setGroupDelay(0.2);
  auto client = connect();
  const auto start = std::chrono::steady_clock::now();
  // Both commands go out together, so DATE is waiting while GROUP is held. It must neither
  // overtake GROUP nor be lost.
  client->send("GROUP a.test\r\nDATE\r\n");
  EXPECT_EQ(client->line(), "211 20 1 20 a.test");
  EXPECT_EQ(client->line(), "111 20261119000000");
  // Ten milliseconds less than the delay are accepted, to leave room for timer inaccuracy.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

// The login check comes before the command is looked at, so even an empty line gets 480 instead of
// 500.
TEST_F(FakeNNTPServerTest, LoginIsRequiredBeforeEverythingButAuthinfoAndQuit) {
  server.setAuth("joe", "s3cret");
  auto client = connect();
  for (const char* command : {"GROUP a.test", "CAPABILITIES", "MODE READER", ""}) {
    EXPECT_EQ(ask(*client, command), "480 Authentication required") << command;
  }
  EXPECT_EQ(ask(*client, "AUTHINFO PASS s3cret"), "481 Authentication failed")
      << "a password without a user fails";
  EXPECT_EQ(ask(*client, "AUTHINFO USER joe"), "381 Password required");
  EXPECT_EQ(ask(*client, "authinfo pass wrong"), "481 Authentication failed");
  // The user name given before the wrong password still holds, so the password alone is enough for
  // the second try.
  EXPECT_EQ(ask(*client, "AUTHINFO PASS s3cret"), "281 Authentication accepted");
  EXPECT_EQ(ask(*client, "GROUP a.test"), "211 20 1 20 a.test");
  // Attempts are counted by password lines: one without a user, one wrong and one right make
  // three. The AUTHINFO USER line adds none.
  EXPECT_EQ(server.authAttempts(), 3);
  EXPECT_THAT(server.commandLog(),
              ElementsAre("GROUP a.test", "CAPABILITIES", "MODE READER", "",
                          "AUTHINFO PASS ****", "AUTHINFO USER joe", "AUTHINFO PASS ****",
                          "AUTHINFO PASS ****", "GROUP a.test"));

  auto other = connect();
  EXPECT_EQ(ask(*other, "QUIT"), "205 Bye");
}

TEST_F(FakeNNTPServerTest, PasswordsAreCaseSensitiveAndFailureLineIsScripted) {
  server.setAuth("joe", "s3cret");
  server.setAuthFailure("482 Go away");
  auto client = connect();
  EXPECT_EQ(ask(*client, "AUTHINFO USER joe"), "381 Password required");
  EXPECT_EQ(ask(*client, "AUTHINFO PASS S3CRET"), "482 Go away");
  // A wrong user name is not reported at this point; the answer is the same as for the right one,
  // and the password line that follows fails.
  EXPECT_EQ(ask(*client, "AUTHINFO USER JOE"), "381 Password required");
  EXPECT_EQ(ask(*client, "AUTHINFO PASS s3cret"), "482 Go away");
  EXPECT_EQ(ask(*client, "AUTHINFO USER joe"), "381 Password required");
  // Words after the password are ignored, so a login with trailing text succeeds.
  EXPECT_EQ(ask(*client, "AUTHINFO PASS s3cret extra words"), "281 Authentication accepted");
}

// As INN on a connection that is not encrypted: the user line is refused already, the right
// login as well, and nothing else opens until the refusal is lifted.
TEST_F(FakeNNTPServerTest, AScriptedRefusalAnswersEveryLoginLine) {
  server.setAuth("joe", "s3cret");
  server.setAuthRefusal("483 Encryption required");
  auto client = connect();
  EXPECT_EQ(ask(*client, "AUTHINFO USER joe"), "483 Encryption required");
  EXPECT_EQ(ask(*client, "AUTHINFO PASS s3cret"), "483 Encryption required");
  EXPECT_EQ(ask(*client, "GROUP a.test"), "480 Authentication required");
  // Lifting the refusal takes effect on the connection already open. The user line has to be sent
  // again, since the refused one did not count.
  server.setAuthRefusal(std::nullopt);
  EXPECT_EQ(ask(*client, "AUTHINFO USER joe"), "381 Password required");
  EXPECT_EQ(ask(*client, "AUTHINFO PASS s3cret"), "281 Authentication accepted");
  EXPECT_EQ(ask(*client, "GROUP a.test"), "211 20 1 20 a.test");
}

TEST_F(FakeNNTPServerTest, CommandLogKeepsLinesAsReceivedAndResets) {
  auto client = connect();
  ask(*client, "group  a.test");
  ask(*client, "OVER 1-2");
  // The overview lines are read to their end, so that the whole answer has been sent before the
  // log and the counter are checked.
  client->block();
  EXPECT_THAT(server.commandLog(), ElementsAre("group  a.test", "OVER 1-2"));
  server.resetLog();
  EXPECT_TRUE(server.commandLog().empty());
  EXPECT_EQ(server.overviewAnswerCount(), 1) << "resetLog clears the log only";
}

TEST(ServerLog, AuthinfoLinesAreMaskedWhateverSeparatesTheirWords) {
  // A recognised password line is logged in one fixed form whatever its case and separators, and
  // other commands keep their own text. The entry with a null inside is given its length, as the
  // string would otherwise end at that null.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AUTHINFO PASS s3cret", "AUTHINFO PASS ****"},
      {"authinfo pass s3cret", "AUTHINFO PASS ****"},
      {"AUTHINFO\tPASS s3cret", "AUTHINFO PASS ****"},
      {"AUTHINFO PASS\ts3cret", "AUTHINFO PASS ****"},
      {"\t AUTHINFO  PASS   s3cret", "AUTHINFO PASS ****"},
      {std::string("AUTHINFO\vPASS\fs3cret\0more", 26), "AUTHINFO PASS ****"},
      {"AUTHINFO PASS", "AUTHINFO PASS ****"},
      {"AUTHINFO SASL PLAIN AGpvZQBzM2NyZXQ=", "AUTHINFO ****"},
      {"AUTHINFO USER joe", "AUTHINFO USER joe"},
      {"AUTHINFO", "AUTHINFO"},
      {"GROUP a.test", "GROUP a.test"},
      {"group\ta.test", "group\ta.test"},
  };
  for (const auto& [line, logged] : cases) EXPECT_EQ(loggedForm(line), logged) << line;
}

TEST_F(FakeNNTPServerTest, NoSpellingOfALoginPutsThePasswordInTheLog) {
  server.setAuth("joe", "s3cret");
  auto client = connect();
  for (const char* line : {"AUTHINFO USER joe", "AUTHINFO\tPASS s3cret", "AUTHINFO PASS\ts3cret",
                           "AUTHINFO\vPASS s3cret", "AUTHINFO PASS s3cret"}) {
    // Any answer will do, since some of these spellings need not work as a login. Waiting for it
    // makes sure the line has reached the server before the log is read.
    EXPECT_TRUE(ask(*client, line)) << line;
  }
  for (const auto& logged : server.commandLog()) EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
}

TEST_F(FakeNNTPServerTest, CommandsSentBeforeTheClientEndsItsSideAreAnswered) {
  server.addArticle("h@x", bytesOf("half\r\n"));
  auto client = connect();
  client->send("GROUP a.test\r\nBODY <h@x>\r\nDATE\r\n");
  // The client closes only its sending side, so the server meets the end of input with commands
  // still queued. It has to answer all three before it closes its own side.
  client->endSending();
  EXPECT_EQ(client->line(), "211 20 1 20 a.test");
  EXPECT_EQ(client->line(), "222 0 <h@x>");
  EXPECT_EQ(client->block(), "half\n");
  EXPECT_EQ(client->line(), "111 20261119000000");
  EXPECT_TRUE(client->closedWithoutBytes());
  EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
}

TEST_F(FakeNNTPServerTest, InvalidUtf8IsLoggedRepaired) {
  auto client = connect();
  // The byte E9 alone is not valid UTF-8. The log holds the replacement character U+FFFD in its
  // place, the bytes EF BF BD, so its entries stay valid text.
  EXPECT_EQ(ask(*client, "GROUP caf\xe9"), "411 No such newsgroup");
  EXPECT_THAT(server.commandLog(), ElementsAre("GROUP caf\xef\xbf\xbd"));
}

TEST(FakeNNTPServerLifetime, DestroyingWithOpenAndBusyConnectionsIsClean) {
  // Declared outside the block so that the client outlives the server and can see how its
  // connection ended.
  std::unique_ptr<RawClient> client;
  {
    FakeNNTPServer server;
    server.setBodyDelay(30);
    server.pauseOverview(0);
    server.addGroup({"g", 1, 10, [](std::int64_t n) { return fixtureLine(n); }});
    server.start();
    client = std::make_unique<RawClient>(server.port());
    EXPECT_TRUE(client->line().has_value());
    client->send("BODY <x@y>\r\n");
    // Gives the server time to take up the BODY command, so that it is destroyed while an answer
    // is held for 30 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The held answer is dropped, not sent early: the client sees the close and no bytes. The
  // greeting was read before, so it cannot be mistaken for one.
  EXPECT_TRUE(client->closedWithoutBytes());
}

}  // namespace
}  // namespace plimsa::testsupport::test
