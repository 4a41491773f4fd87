/*
 * Runs an NNTP client against scripted peers on loopback and checks how it reads overview answers,
 * plain and compressed, and how it handles group selection, lists and capabilities. A test hands a
 * table of commands and answers to a peer, connects through the fixture, runs the client's
 * coroutines with runTask on the fixture's io_context, and compares lines, errors and usability.
 * The traits object is shared with the clients that connected() makes, so what a server's answers
 * teach can be read there and carries over to the next client. An answer is started first, then
 * read in batches until an empty one. The peer is joined before the commands it heard are
 * compared.
 */
#include "core/net/nntp/NNTPClient.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/ClientKit.h"
#include "support/ScriptedPeer.h"

namespace plimsa {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Both ends are included and every line ends in CRLF, but the "." end line is left to the caller:
// overviewLines(1, 2) gives two lines, numbered 1 and 2. Tests compare against this text through
// split(), so it must stay free of an end line.
std::string overviewLines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i)
    out += std::to_string(i) + "\tSubject " + std::to_string(i) + "\tposter@example\tdate\t<" + std::to_string(i) +
           "@x>\t\t100\t2\r\n";
  return out;
}

// Answers commands from a table (command -> answer), in any order, until the client leaves.
ScriptedPeer::Script answering(std::vector<std::pair<std::string, std::string>> table, bool byByte = false) {
  // The table is captured by value because the script runs after answering() has returned.
  return [table, byByte](PeerConnection& c) {
    c.write("200 hi\r\n");
    // An entry answers once. A command listed twice therefore gets its answers in table order:
    // with two "GROUP a" entries, 500 and then 211, the first GROUP hears 500 and the second 211.
    std::vector<bool> used(table.size());
    while (auto line = c.readLine(3s)) {
      bool answered = false;
      for (std::size_t i = 0; i < table.size() && !answered; ++i) {
        if (used[i] || table[i].first != *line) continue;
        used[i] = answered = true;
        if (byByte) {
          // The status line goes out whole and only what follows is split into single bytes. For
          // "224 ok\r\nabc" the CRLF is found at 6, so eol is 8 and "abc" is sent byte by byte.
          // The answer must contain a CRLF, as the result of find is not checked.
          const auto eol = table[i].second.find("\r\n") + 2;
          c.write(table[i].second.substr(0, eol));
          c.writeByByte(table[i].second.substr(eol));
        } else {
          c.write(table[i].second);
        }
      }
      // A command with no unused entry still gets an answer, so an unplanned command shows up as a
      // 500 at once and not as a wait for the read limit.
      if (!answered) c.write("500 not scripted\r\n");
    }
  };
}

// Each test gets a fresh fixture and with it traits that have learned nothing. Inside one test
// they persist, so a loop whose cases depend on them has to put a new object here before it
// connects.
struct OverviewTest : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<ServerTraits> traits = std::make_shared<ServerTraits>();
  // Returns only after connect() has ended. The client is given the traits that the fixture holds
  // at this moment, so replacing or presetting them has to come before this call.
  std::shared_ptr<NNTPClient> connected(int port) {
    auto c = NNTPClient::make(context.get_executor(), loopbackServer(port), false, NNTPOptions{}, {},
                              NNTPClient::Shared{.traits = traits});
    runTask(context, c->connect());
    return c;
  }
  // Needs an answer already started. An empty result from nextBatch marks the answer's end, so
  // maxLines changes only where batches end and not the list returned. The text is copied out
  // because each batch is gone at the next turn.
  std::vector<std::string> readAll(const std::shared_ptr<NNTPClient>& c, std::size_t maxLines = 1000) {
    std::vector<std::string> out;
    while (auto batch = runTask(context, c->nextBatch(maxLines, 1 << 20)))
      for (std::size_t i = 0; i < batch->count(); ++i) out.emplace_back(asChars(batch->line(i)));
    return out;
  }
  // An io_context that ran out of work counts as stopped, and poll() would then do nothing;
  // restart() comes first so that what close() left behind runs now. poll() runs only what is
  // ready and does not wait.
  void finish(const std::shared_ptr<NNTPClient>& c) {
    c->close();
    context.restart();
    context.poll();
  }
};

// Turns the text of overviewLines() into the form readAll() returns. "a\r\nb\r\n" gives "a" (from
// 0, eol 1) and "b" (from 3, eol 4), then from is 6, the size, and the loop ends. Every line must
// end in CRLF, since a failed find is not caught.
std::vector<std::string> split(const std::string& lines) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < lines.size()) {
    const auto eol = lines.find("\r\n", from);
    out.push_back(lines.substr(from, eol - from));
    from = eol + 2;
  }
  return out;
}

// The range 5 to 4 is empty and -1 is no article number. Both return false without an error, and
// the overview code stays 0 because no answer was ever read.
TEST_F(OverviewTest, EmptyOrBackwardRangesSendNothing) {
  ScriptedPeer peer(answering({}));
  auto c = connected(peer.port());
  EXPECT_FALSE(runTask(context, c->startOverview(5, 4, true)));
  EXPECT_FALSE(runTask(context, c->startOverview(-1, 4, true)));
  EXPECT_EQ(c->lastOverviewCode(), 0);
  EXPECT_EQ(c->commandsSent(), 0);
  finish(c);
}

TEST_F(OverviewTest, CompressedAnswerInOneChunkOrByteByByteGivesTheSameLines) {
  const std::string plain = overviewLines(1, 40);
  const std::string compressed = zlibOf(plain + ".\r\n");
  for (bool byByte : {false, true}) {
    SCOPED_TRACE(byByte);
    // On the wire come a plain status line, a zlib stream that holds the lines and their end line,
    // and right behind it a plain 211 line. The client has to stop inflating at the stream's end,
    // and the bytes after it must not spoil the answer before them.
    ScriptedPeer peer(answering({{"XZVER 1-40", "224 compressed follows [COMPRESS=GZIP]\r\n" + compressed + "211 1 1 1 g\r\n"}},
                                byByte));
    auto c = connected(peer.port());
    ASSERT_TRUE(runTask(context, c->startOverview(1, 40, true)));
    EXPECT_TRUE(c->lastOverviewCompressed());
    EXPECT_EQ(c->lastOverviewCode(), 224);
    // With at most 7 lines a batch, 40 lines need at least six batches, so lines are also cut at
    // places unrelated to the chunks they arrived in.
    EXPECT_EQ(readAll(c, 7), split(plain));
    EXPECT_TRUE(c->isUsable());
    finish(c);
  }
}

TEST_F(OverviewTest, BytesAfterTheCompressedStreamAreReadAsPlainProtocol) {
  const std::string compressed = zlibOf(overviewLines(1, 2) + ".\r\n");
  // The marker is in lower case here and in upper case in other tests; both must be recognised.
  ScriptedPeer peer(answering({{"XZVER 1-2", "224 ok [compress=gzip]\r\n" + compressed},
                               {"GROUP g", "211 5 1 5 g\r\n"}}));
  auto c = connected(peer.port());
  ASSERT_TRUE(runTask(context, c->startOverview(1, 2, true)));
  EXPECT_EQ(readAll(c).size(), 2u);
  // This reply is readable only if the reader went back from inflating to plain lines exactly at
  // the end of the zlib stream.
  EXPECT_EQ(runTask(context, c->group("g")), (GroupInfo{5, 1, 5}));
  finish(c);
}

// The stream inflates to nothing but the end line. Starting still succeeds, since 224 is a valid
// answer, and the first batch is already the empty one that ends it.
TEST_F(OverviewTest, CompressedAnswerWithNoLinesEndsAtOnce) {
  ScriptedPeer peer(answering({{"XZVER 1-2", "224 ok [COMPRESS=GZIP]\r\n" + zlibOf(".\r\n")}}));
  auto c = connected(peer.port());
  ASSERT_TRUE(runTask(context, c->startOverview(1, 2, true)));
  EXPECT_FALSE(runTask(context, c->nextBatch(10, 1000)));
  EXPECT_TRUE(c->isUsable());
  finish(c);
}

// The zlib stream itself is whole, but the text in it lacks the "." line, so the client cannot
// tell a complete answer from a cut one. It reports an error, gives up the connection and notes in
// the shared traits that compression is off.
TEST_F(OverviewTest, CompressedAnswerWithoutItsEndLineSwitchesCompressionOff) {
  ScriptedPeer peer(answering({{"XZVER 1-2", "224 ok [COMPRESS=GZIP]\r\n" + zlibOf(overviewLines(1, 2))}}));
  auto c = connected(peer.port());
  // The whole stream may arrive with the status line, so either step may find the fault.
  EXPECT_EQ(doorErrorOf(context, test::readOverview(c, 1, 2)), DoorError::protocolError("compressed overview answer"));
  EXPECT_FALSE(c->isUsable());
  EXPECT_TRUE(traits->xzverOff());
  EXPECT_FALSE(c->usesXZVER());
}

TEST_F(OverviewTest, TextInflatedAfterTheEndLineIsNotPiledUp) {
  // After the end line a server keeps the stream going with far more text than one inflate
  // step; left alone it would all gather unread in the line buffer.
  const std::string padding(4 * OverviewInflater::defaultStep, 'x');
  // Both overview lines and their end line are intact, yet the answer fails, because nothing may
  // follow the end line inside the stream. A run of one letter compresses to very little, so few
  // bytes on the wire grow into four inflate steps of text.
  ScriptedPeer peer(answering(
      {{"XZVER 1-2", "224 ok [COMPRESS=GZIP]\r\n" + zlibOf(overviewLines(1, 2) + ".\r\n" + padding + "\r\n.\r\n")}}));
  auto c = connected(peer.port());
  EXPECT_EQ(doorErrorOf(context, test::readOverview(c, 1, 2)), DoorError::protocolError("compressed overview answer"));
  EXPECT_FALSE(c->isUsable());
  EXPECT_TRUE(traits->xzverOff());
}

// One zlib stream in pieces: each piece's text is flushed so that it inflates on its own.
std::vector<std::string> zlibPieces(const std::vector<std::string>& texts) {
  // The braces zero the struct, which leaves the allocator fields at Z_NULL; deflateInit reads
  // them and then uses zlib's default allocator.
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // next_in may be declared without const, depending on how zlib is configured. deflate only
    // reads from it, so the cast changes nothing in the texts.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texts[i].data()));
    z.avail_in = static_cast<uInt>(texts[i].size());
    // Z_SYNC_FLUSH pushes out all pending output and keeps the stream open; Z_FINISH closes it and
    // writes the trailer. With two texts the first is flushed and the second finished, so the
    // pieces joined in order make one valid stream.
    const int flush = i + 1 == texts.size() ? Z_FINISH : Z_SYNC_FLUSH;
    std::string piece;
    int rc = Z_OK;
    // A buffer that comes back full may mean that more output is waiting, so deflate is called
    // again. The last piece must also reach Z_STREAM_END, or the trailer could be missing.
    do {
      char buffer[4096];
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      // avail_out is the space left over, so the difference is what was written: with 4000 bytes
      // left of 4096, 96 are appended.
      piece.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    out.push_back(std::move(piece));
  }
  deflateEnd(&z);
  return out;
}

TEST_F(OverviewTest, AForgedAnswerInflatedAfterTheEndLineIsNeverReadAsTheNextReply) {
  // The text after the end line comes in the same inflate step as the end line, or in a later
  // read when the server sends it apart: either way it is a broken answer and the connection
  // is closed, so the forged status line can never answer the next GROUP.
  const auto pieces = zlibPieces({overviewLines(1, 2) + ".\r\n", "211 999 1 999 g\r\n.\r\n"});
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(apart ? "in a later read" : "in the same step");
    // The first turn switches XZVER off in the traits. With the same object the second turn would
    // not ask with XZVER, and the script would leave without answering.
    traits = std::make_shared<ServerTraits>();
    ScriptedPeer peer([&](PeerConnection& p) {
      p.write("200 hi\r\n");
      // An empty result differs from the text too, so a read that timed out also ends the script.
      if (p.readLine(3s) != "XZVER 1-2") return;
      if (apart) {
        p.write("224 ok [COMPRESS=GZIP]\r\n" + pieces[0]);
        // Only makes a separate read likely; the outcome is the same either way.
        p.quietFor(20ms);
        p.write(pieces[1]);
      } else {
        p.write("224 ok [COMPRESS=GZIP]\r\n" + pieces[0] + pieces[1]);
      }
      // Keeps the connection open while the client reads, so that the error comes from the
      // answer's content and not from a hang-up.
      p.readLine(3s);
    });
    auto c = connected(peer.port());
    EXPECT_EQ(doorErrorOf(context, test::readOverview(c, 1, 2)), DoorError::protocolError("compressed overview answer"));
    EXPECT_FALSE(c->isUsable());
    // The forged line says 999 articles; a GroupInfo with that number here would mean it had been
    // taken as the reply to GROUP.
    EXPECT_EQ(doorErrorOf(context, c->group("g")), DoorError::closed());
    EXPECT_TRUE(traits->xzverOff());
    finish(c);
  }
}

// After XZVER the code 224 is not enough: without the compression marker the client cannot know
// what form the data has. The error comes from startOverview itself, before any batch is read. The
// same kind of status line is accepted after OVER.
TEST_F(OverviewTest, UnknownCompressedFormClosesAndSwitchesOff) {
  ScriptedPeer peer(answering({{"XZVER 1-2", "224 overview follows\r\n"}}));
  auto c = connected(peer.port());
  EXPECT_EQ(doorErrorOf(context, c->startOverview(1, 2, true)), DoorError::protocolError("XZVER answer"));
  EXPECT_FALSE(c->isUsable());
  EXPECT_TRUE(traits->xzverOff());
}

// The client tries XZVER, then OVER, then XOVER, going on when a form is refused. In the third
// case XZVER gets 503 and OVER gets 411, so no plain form worked either; the refusal then proves
// nothing about compression, and xzverOff stays false. In the cases where a plain form works it
// becomes true.
TEST_F(OverviewTest, FallbacksAndWhatTheServerIsTaught) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> table;
    std::vector<std::string> sent;
    // When set, startOverview must fail with exactly this error; when empty, two lines must be
    // read.
    std::optional<DoorError> error;
    bool xzverOff, xover;
  };
  const std::string lines = overviewLines(1, 2) + ".\r\n";
  const std::vector<Case> cases = {
      {"XZVER 500, OVER works", {{"XZVER 1-2", "500 what\r\n"}, {"OVER 1-2", "224 ok\r\n" + lines}},
       {"XZVER 1-2", "OVER 1-2"}, std::nullopt, true, false},
      {"XZVER 503, OVER works", {{"XZVER 1-2", "503 later\r\n"}, {"OVER 1-2", "224 ok\r\n" + lines}},
       {"XZVER 1-2", "OVER 1-2"}, std::nullopt, true, false},
      {"XZVER 503, OVER 411", {{"XZVER 1-2", "503 later\r\n"}, {"OVER 1-2", "411 no group\r\n"}},
       {"XZVER 1-2", "OVER 1-2"}, DoorError::unexpected(411, "no group"), false, false},
      {"OVER 500, XOVER works", {{"XZVER 1-2", "501 no\r\n"}, {"OVER 1-2", "500 what\r\n"}, {"XOVER 1-2", "224 ok\r\n" + lines}},
       {"XZVER 1-2", "OVER 1-2", "XOVER 1-2"}, std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without new traits, what one case taught would remove XZVER from the commands of the next.
    traits = std::make_shared<ServerTraits>();
    ScriptedPeer peer(answering(c.table));
    auto client = connected(peer.port());
    if (c.error) {
      EXPECT_EQ(doorErrorOf(context, client->startOverview(1, 2, true)), *c.error);
    } else {
      ASSERT_TRUE(runTask(context, client->startOverview(1, 2, true)));
      EXPECT_EQ(readAll(client).size(), 2u);
      // The code kept is that of the form that worked, not of the refusals before it.
      EXPECT_EQ(client->lastOverviewCode(), 224);
    }
    EXPECT_EQ(traits->xzverOff(), c.xzverOff);
    EXPECT_EQ(client->usesXOVER(), c.xover);
    finish(client);
    // The script runs until the client has left, so finish() comes first and the list of heard
    // commands is complete only after the join.
    peer.join();
    EXPECT_EQ(peer.lines(), c.sent);
  }
}

TEST_F(OverviewTest, LaterAsksFollowWhatWasLearned) {
  // Set before connecting, these stand for lessons from an earlier connection: the client goes
  // straight to XOVER, trying neither XZVER nor OVER.
  traits->turnXZVEROff("test");
  traits->setXover();
  ScriptedPeer peer(answering({{"XOVER 7-", "423 none\r\n"}}));
  auto c = connected(peer.port());
  // The largest 64-bit value as the upper end is sent as an open range, "7-". The answer 423 means
  // that there are no such articles, which is a plain false and not an error.
  EXPECT_FALSE(runTask(context, c->startOverview(7, std::numeric_limits<std::int64_t>::max(), true)));
  EXPECT_EQ(c->lastOverviewCode(), 423);
  EXPECT_TRUE(c->isUsable());
  finish(c);
  peer.join();
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"XOVER 7-"}));
}

TEST_F(OverviewTest, BatchesRespectTheLineLimitAndUnstuff) {
  // The second line begins with a doubled dot, as NNTP sends a line that starts with a dot. One
  // dot is removed, so "..2" is read as ".2" and is not mistaken for the end line.
  ScriptedPeer peer(answering({{"OVER 1-5", "224 ok\r\n1\ta\r\n..2\r\n3\tc\r\n4\td\r\n5\te\r\n.\r\n"}}));
  auto c = connected(peer.port());
  ASSERT_TRUE(runTask(context, c->startOverview(1, 5, false)));
  std::vector<std::size_t> sizes;
  std::vector<std::string> all;
  while (auto b = runTask(context, c->nextBatch(2, 1 << 20))) {
    sizes.push_back(b->count());
    for (std::size_t i = 0; i < b->count(); ++i) all.emplace_back(asChars(b->line(i)));
  }
  // Five lines with at most two a batch: 2, 2 and the remaining 1. The end line is not counted.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(all[1], ".2");
  finish(c);
}

TEST_F(OverviewTest, GroupAnswers) {
  struct Case { std::string answer; std::optional<GroupInfo> info; std::optional<DoorError> error; };
  // The numbers are count, first and last. Repeated spaces, a plus sign and a missing group name
  // are accepted, and an empty group may have its last number below its first, as in 0 5 4. The
  // large value is 2^62 + 1: it fits a signed 64-bit integer and is still refused, so the limit
  // lies below what the type can hold.
  const std::vector<Case> cases = {
      {"211 10 1 10 alt.test", GroupInfo{10, 1, 10}, std::nullopt},
      {"211 10  1  10 alt.test", GroupInfo{10, 1, 10}, std::nullopt},
      {"211 0 5 4 alt.test", GroupInfo{0, 5, 4}, std::nullopt},
      {"211 +3 1 3", GroupInfo{3, 1, 3}, std::nullopt},
      {"211 10 1", std::nullopt, DoorError::protocolError("GROUP answer")},
      {"211 10 1 4611686018427387905", std::nullopt, DoorError::protocolError("GROUP answer")},
      {"211 -1 1 3", std::nullopt, DoorError::protocolError("GROUP answer")},
      {"411 no such group", std::nullopt, DoorError::noSuchGroup("alt.test")},
      {"502 no", std::nullopt, DoorError::unexpected(502, "no")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedPeer peer(answering({{"GROUP alt.test", c.answer + "\r\n"}}));
    auto client = connected(peer.port());
    if (c.info) {
      EXPECT_EQ(runTask(context, client->group("alt.test")), *c.info);
      EXPECT_EQ(client->selectedGroup(), "alt.test");
    } else {
      EXPECT_EQ(doorErrorOf(context, client->group("alt.test")), *c.error);
      EXPECT_FALSE(client->selectedGroup());
      // Even a malformed GROUP answer keeps the connection, because it is a single line that has
      // been read to its end. Only the selection stays empty.
      EXPECT_TRUE(client->isUsable());
    }
    finish(client);
  }
}

// A refusal of a reader command before any was answered may come from a server that wants
// MODE READER; one that asked and still refuses after the switch leaves a connection of no use.
TEST_F(OverviewTest, ModeReaderWhenTheServerIsNotReadingYet) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> script;
    std::optional<DoorError> error;
    bool usable;
    std::vector<std::string> sent;
  };
  // The error reported is the refusal of GROUP, not that of MODE READER: the second case gives
  // "not for you" and not "no". The connection is lost only in the two cases where the server
  // answered 401.
  const std::vector<Case> cases = {
      {{{"GROUP a", "500 What?\r\n"}, {"MODE READER", "200 reader\r\n"}, {"GROUP a", "211 1 1 1 a\r\n"}},
       std::nullopt, true, {"GROUP a", "MODE READER", "GROUP a"}},
      {{{"GROUP a", "502 not for you\r\n"}, {"MODE READER", "502 no\r\n"}},
       DoorError::unexpected(502, "not for you"), true, {"GROUP a", "MODE READER"}},
      {{{"GROUP a", "401 MODE-READER\r\n"}, {"MODE READER", "200 reader\r\n"}, {"GROUP a", "401 MODE-READER\r\n"}},
       DoorError::unexpected(401, "MODE-READER"), false, {"GROUP a", "MODE READER", "GROUP a"}},
      {{{"GROUP a", "401 MODE-READER\r\n"}, {"MODE READER", "502 not here\r\n"}},
       DoorError::unexpected(401, "MODE-READER"), false, {"GROUP a", "MODE READER"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script.front().second + c.script.back().second);
    traits = std::make_shared<ServerTraits>();
    ScriptedPeer peer(answering(c.script));
    auto client = connected(peer.port());
    if (c.error) EXPECT_EQ(doorErrorOf(context, client->group("a")), *c.error);
    else EXPECT_EQ(runTask(context, client->group("a")), (GroupInfo{1, 1, 1}));
    EXPECT_EQ(client->isUsable(), c.usable);
    finish(client);
    peer.join();
    auto sent = peer.lines();
    // A QUIT, if the peer heard one, is not part of what the cases compare.
    std::erase(sent, "QUIT");
    EXPECT_EQ(sent, c.sent);
  }
}

// The 502 for group b is the same answer that leads to MODE READER on a new connection. Here group
// a was answered first, so the server is known to be reading, and no MODE READER is sent.
TEST_F(OverviewTest, ARefusalAfterTheServerHasReadIsJustARefusal) {
  ScriptedPeer peer(answering({{"GROUP a", "211 1 1 1 a\r\n"}, {"GROUP b", "502 not for you\r\n"}}));
  auto client = connected(peer.port());
  runTask(context, client->group("a"));
  EXPECT_EQ(doorErrorOf(context, client->group("b")), DoorError::unexpected(502, "not for you"));
  EXPECT_TRUE(client->isUsable());
  finish(client);
  peer.join();
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"GROUP a", "GROUP b"}));
}

// The table holds one answer for "GROUP a", so a second request for it would get a 500. The second
// call must therefore see that the group is already selected and send nothing.
TEST_F(OverviewTest, EnsureGroupSelectsOnlyOnce) {
  ScriptedPeer peer(answering({{"GROUP a", "211 1 1 1 a\r\n"}, {"GROUP b", "211 1 1 1 b\r\n"}}));
  auto c = connected(peer.port());
  runTask(context, c->ensureGroup("a"));
  runTask(context, c->ensureGroup("a"));
  runTask(context, c->ensureGroup("b"));
  finish(c);
  peer.join();
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"GROUP a", "GROUP b"}));
}

TEST_F(OverviewTest, ListActiveWithAndWithoutPattern) {
  ScriptedPeer peer(answering({{"LIST ACTIVE", "215 list\r\na.b 3 1 y\r\n.\r\n"},
                               {"LIST ACTIVE alt.*", "215 list\r\nalt.x 9 2 m\r\n.\r\n"}}));
  auto c = connected(peer.port());
  runTask(context, c->startListActive(std::nullopt));
  EXPECT_EQ(readAll(c), (std::vector<std::string>{"a.b 3 1 y"}));
  // A new list may start only after the last answer was read to its end, which readAll() did.
  runTask(context, c->startListActive("alt.*"));
  EXPECT_EQ(readAll(c), (std::vector<std::string>{"alt.x 9 2 m"}));
  finish(c);
}

TEST_F(OverviewTest, CapabilitiesAnswerIsBounded) {
  const std::size_t most = NNTPClient::capabilityLinesAtMost;
  // Gives count lines of the same length, without an end line; cases that should end add it
  // themselves.
  auto lines = [](std::size_t count, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += std::string(length, 'C') + "\r\n";
    return out;
  };
  struct Case {
    std::string name;
    std::string answer;  // after the status line
    bool accepted;
  };
  // Size is bounded as well as the number of lines: three lines of 60,000 characters with their
  // CRLFs make 180,006 bytes and are refused. The last case sends about 4 MB and no end line, so
  // the refusal has to come while reading and cannot wait for the end.
  const std::vector<Case> cases = {
      {"as many lines as allowed", lines(most, 10) + ".\r\n", true},
      {"one line more", lines(most + 1, 10) + ".\r\n", false},
      {"a few long lines", lines(3, 60000) + ".\r\n", false},
      // Lines over the line buffer's limit are dropped unseen; their bytes still count.
      {"over-long lines that never end", lines(40, 100000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(answering({{"CAPABILITIES", "101 caps\r\n" + c.answer}}));
    auto client = connected(peer.port());
    if (c.accepted) {
      EXPECT_EQ(runTask(context, client->capabilities()).size(), most);
      EXPECT_TRUE(client->isUsable());
    } else {
      EXPECT_EQ(doorErrorOf(context, client->capabilities()), DoorError::protocolError("CAPABILITIES answer"));
      // An answer given up midway leaves unread bytes behind, so no later reply on this connection
      // could be trusted to match its command.
      EXPECT_FALSE(client->isUsable());
    }
    finish(client);
  }
}

// The single byte E9 is not valid UTF-8. It is read as Latin-1 and comes out as the UTF-8 form of
// U+00E9, where a strict decoder would fail the whole answer.
TEST_F(OverviewTest, CapabilitiesAreDecodedLeniently) {
  ScriptedPeer peer(answering({{"CAPABILITIES", "101 caps\r\nVERSION 2\r\nIMPLEMENTATION caf\xE9\r\n.\r\n"}}));
  auto c = connected(peer.port());
  EXPECT_EQ(runTask(context, c->capabilities()), (std::vector<std::string>{"VERSION 2", "IMPLEMENTATION caf\u00E9"}));
  EXPECT_TRUE(c->isUsable());
  finish(c);
}

// The switch is read once per process, so this runs in a process of its own.
TEST(CompressedOverviewSwitch, SetToOneNoCompressedOverviewIsAsked) {
  // In this style the child process starts the test program anew and runs only this test, so the
  // variable is set before anything in that process could have read the switch.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed expectation inside the child would not reach the parent, so the three results are
  // folded into the exit code: 0 only if XZVER is off, the overview starts, and OVER was the one
  // command heard.
  EXPECT_EXIT(
      {
        ::setenv("PLIMSA_NO_XZVER", "1", 1);
        ScriptedPeer peer(answering({{"OVER 1-2", "224 ok\r\n1\ta\r\n2\tb\r\n.\r\n"}}));
        asio::io_context context;
        auto c = NNTPClient::make(context.get_executor(), loopbackServer(peer.port()));
        runTask(context, c->connect());
        const bool off = !c->usesXZVER();
        const bool lines = runTask(context, c->startOverview(1, 2, true));
        c->close();
        context.restart();
        context.poll();
        peer.join();
        const bool onlyOver = peer.lines() == std::vector<std::string>{"OVER 1-2"};
        std::_Exit(off && lines && onlyOver ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The whole value must be "1"; even a trailing space makes it something else. A null pointer
// stands for a variable that is absent.
TEST(CompressedOverviewSwitch, OnlyExactlyOneTurnsItOff) {
  EXPECT_TRUE(NNTPClient::compressedOverviewOffBy("1"));
  // The cast gives the list a single element type; a bare nullptr beside string literals would not
  // compile here.
  for (const char* value : {static_cast<const char*>(nullptr), "", "0", "true", "1 ", "yes"})
    EXPECT_FALSE(NNTPClient::compressedOverviewOffBy(value)) << (value ? value : "(absent)");
}

// A size hint only sizes the batch: the lines and where batches end stay as without it,
// whether it is right, too small, too large or beyond the batch's limits.
TEST_F(OverviewTest, ASizeHintSizesTheBatchAndChangesNoLine) {
  // 30 lines come to 1,443 bytes, 46 for a one-digit line and 49 for a two-digit one. Twelve lines
  // are far below the 4096-byte limit, so the line limit alone decides the batches: 12, 12 and 6.
  const std::string plain = overviewLines(1, 30);
  struct Case {
    const char* name;
    LineBatch::Hint hint;
    std::size_t reserved;  // the bytes the first batch holds room for at least
  };
  const std::vector<Case> cases = {
      {"none", {}, 0},
      {"right", {30, plain.size()}, plain.size()},
      {"too small", {3, 10}, 10},
      {"too large", {1000, 1 << 20}, 4096},  // held to the batch's byte limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(answering({{"OVER 1-30", "224 ok\r\n" + plain + ".\r\n"}}));
    auto client = connected(peer.port());
    ASSERT_TRUE(runTask(context, client->startOverview(1, 30, false)));
    std::vector<std::string> lines;
    std::vector<std::size_t> counts;
    bool first = true;
    while (auto batch = runTask(context, client->nextBatch(12, 4096, {}, c.hint))) {
      // Only the first batch is checked, and with "at least", because a container may reserve more
      // than it was asked for.
      if (first) EXPECT_GE(batch->bytes.capacity(), c.reserved);
      first = false;
      counts.push_back(batch->count());
      for (std::size_t i = 0; i < batch->count(); ++i) lines.emplace_back(asChars(batch->line(i)));
    }
    EXPECT_EQ(lines, split(plain));
    EXPECT_EQ(counts, (std::vector<std::size_t>{12, 12, 6}));
    finish(client);
  }
}

TEST_F(OverviewTest, ABatchIsReadIntoTheRoomGivenWithNoneOfItsOldLines) {
  const std::string plain = overviewLines(1, 30);
  ScriptedPeer peer(answering({{"OVER 1-30", "224 ok\r\n" + plain + ".\r\n"}}));
  auto client = connected(peer.port());
  ASSERT_TRUE(runTask(context, client->startOverview(1, 30, false)));
  // The batch handed over already holds a line and has room for 64 lines and 65,536 bytes. The
  // answer fits into it without growing, which is what makes the address comparison below
  // meaningful.
  LineBatch room;
  room.reserve({64, 1 << 16});
  room.appendLine(asBytes("an earlier answer's line"));
  // Taken after reserve(), which may move the storage. The same address later shows that the
  // memory was handed through and not copied.
  const auto* memory = room.bytes.data();
  auto batch = runTask(context, client->nextBatch(100, 1 << 20, {}, {30, plain.size()}, std::move(room)));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->bytes.data(), memory);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < batch->count(); ++i) lines.emplace_back(asChars(batch->line(i)));
  EXPECT_EQ(lines, split(plain));
  // The first batch took all 30 lines, so the next call finds only the end of the answer.
  EXPECT_FALSE(runTask(context, client->nextBatch(100, 1 << 20)));
  finish(client);
}

}  // namespace
}  // namespace plimsa
