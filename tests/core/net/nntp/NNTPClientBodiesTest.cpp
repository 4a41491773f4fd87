/*
 * Drives the client against a scripted peer on loopback, where each test decides how the answers
 * are cut into writes. A body command is sent with one call and its answer taken with another, in
 * the order of sending, so the tests can queue several commands first. They check that the end of
 * an answer is found wherever the cuts fall, that a body over its byte budget is refused without
 * harming the next answer, and when the client counts as usable again.
 */
#include "core/net/nntp/NNTPClient.h"
#include "core/net/pool/ConnectionSlot.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <future>

#include "support/ClientKit.h"
#include "support/ScriptedPeer.h"
#include "support/WaitUntil.h"
#include "support/BytesText.h"

namespace plimsa {
namespace {

using namespace std::chrono_literals;
using namespace test;

using plimsa::test::text;

// Greets, then after reading `commands` command lines writes `reply` in the given pieces.
ScriptedPeer::Script replyAfter(int commands, std::vector<std::string> pieces) {
  // The pieces are captured by copy because the script runs after this function has returned.
  return [commands, pieces](PeerConnection& c) {
    c.write("200 hi\r\n");
    for (int i = 0; i < commands; ++i)
      if (!c.readLine(3s)) return;
    for (const auto& p : pieces) {
      c.write(p);
      // The pause makes it likely that each piece reaches the client as a read of its own; TCP may
      // join writes that follow closely.
      std::this_thread::sleep_for(20ms);
    }
    // Keeps the script from returning right after the last piece, while the client may still be
    // reading.
    c.readLine(3s);
  };
}

struct BodyTest : ::testing::Test {
  asio::io_context context;
  std::shared_ptr<NNTPClient> connected(int port) {
    auto c = NNTPClient::make(context.get_executor(), loopbackServer(port));
    runTask(context, c->connect());
    return c;
  }
  void finish(const std::shared_ptr<NNTPClient>& c) {
    c->close();
    // A context that has run out of work is stopped, and poll would return without running
    // anything. After the restart, the handlers that the close cancelled can run while the context
    // still exists.
    context.restart();
    context.poll();
  }
};

TEST_F(BodyTest, PipelinedBodiesComeBackInOrder) {
  // The first piece holds one whole answer and the status line of the next, and the last end line
  // is cut between its dot and its CR LF.
  ScriptedPeer peer(replyAfter(3, {"222 0 <a@x>\r\none\r\n.\r\n222 0 <b@x>\r\n", "..two\r\n.\r\n",
                                   "222 0 <c@x>\r\nthree\r\n.", "\r\n"}));
  auto c = connected(peer.port());
  for (const char* id : {"a@x", " <b@x> ", "c@x"}) runTask(context, c->sendBody(id));
  // Three answers are still owed, so the client is not free for other work until the third has
  // been read.
  EXPECT_FALSE(c->isUsable());
  EXPECT_EQ(text(runTask(context, c->receiveBody(std::nullopt, 1000))), "one\r\n");
  // The doubled dot stays: receiveBody gives the lines as they were on the wire.
  EXPECT_EQ(text(runTask(context, c->receiveBody(std::nullopt, 1000))), "..two\r\n");
  EXPECT_EQ(text(runTask(context, c->receiveBody(std::nullopt, 1000))), "three\r\n");
  EXPECT_TRUE(c->isUsable());
  // No command is waiting for an answer, so the call fails instead of waiting for bytes that
  // nobody asked for.
  EXPECT_EQ(doorErrorOf(context, c->receiveBody(std::nullopt, 1000)), DoorError::closed());
  finish(c);
  peer.join();
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"BODY <a@x>", "BODY <b@x>", "BODY <c@x>"}));
}

// A body asked one at a time shows what it fetches from the moment the command is sent,
// not the connection's previous task nor "asking".
TEST_F(BodyTest, ACommandWithATaskShowsItWhileTheAnswerIsAwaited) {
  // Holds back the peer's answer until the test has looked at the slot, so the check surely falls
  // between command and answer.
  std::promise<void> seen;
  auto slot = std::make_shared<ConnectionSlot>(1, "main");
  ScriptedPeer peer([&](PeerConnection& c) {
    c.write("200 hi\r\n");
    if (!c.readLine(3s)) return;
    seen.get_future().wait();
    c.write("222 0 <a@x>\r\none\r\n.\r\n");
    c.readLine(3s);
  });
  auto c = NNTPClient::make(context.get_executor(), loopbackServer(peer.port()), false, {}, {}, {.slot = slot});
  runTask(context, c->connect());
  // Connecting may have left its own task in the slot. From a known idle state, the wait below
  // ends only when the command sets something new.
  slot->setDoing(ConnectionDoing::of(ConnectionDoing::Kind::idle));
  // Spawned and not run to its end, because the peer answers only after the promise is set further
  // down; waiting here for the result would hold up both sides.
  auto answer = asio::co_spawn(context, c->command("BODY <a@x>", ConnectionDoing::article("alpha.bin")), asio::use_future);
  runUntil(context, [&] { return slot->doing().kind != ConnectionDoing::Kind::idle; },
           "the connection to show the task of its command");
  EXPECT_EQ(slot->doing(), ConnectionDoing::article("alpha.bin"));
  seen.set_value();
  ASSERT_TRUE(runUntil(context, [&] { return answer.wait_for(0s) == std::future_status::ready; },
                       "the answer to the body command"));
  const auto response = answer.get();
  EXPECT_EQ(response.code, 222);
  EXPECT_EQ(text(runTask(context, c->readBody(response, 1000))), "one\r\n");
  EXPECT_EQ(slot->doing(), ConnectionDoing::article("alpha.bin"));
  finish(c);
  peer.join();
}

TEST_F(BodyTest, AnOverBudgetBodyIsReadToItsEndAndTheNextStillReads) {
  // maxBytes 1000 gives a budget of 1000 + 62 + 1024 = 2086 bytes.
  std::string big;
  while (big.size() < 2087) big += std::string(60, 'y') + "\r\n";
  // A line is 62 bytes: 33 lines make 2046, so the loop stops at 34 lines or 2108 bytes, 22 over
  // the budget. The cut at 700 falls 18 bytes into a line, and the small answer shares a piece
  // with the end of the big one.
  ScriptedPeer peer(replyAfter(2, {"222 big\r\n" + big.substr(0, 700), big.substr(700) + ".\r\n222 small\r\nok\r\n.\r\n"}));
  auto c = connected(peer.port());
  runTask(context, c->sendBody("big@x"));
  runTask(context, c->sendBody("small@x"));
  EXPECT_EQ(doorErrorOf(context, c->receiveBody(std::nullopt, 1000)), DoorError::bodyTooLarge());
  EXPECT_EQ(text(runTask(context, c->receiveBody(std::nullopt, 1000))), "ok\r\n");
  EXPECT_TRUE(c->isUsable());
  finish(c);
}

TEST_F(BodyTest, ExactlyTheBudgetIsAcceptedAndOneByteMoreIsNot) {
  // The end line arrives whole, or its dot comes with the body and the rest later.
  for (auto [extra, split] : {std::pair{0, false}, std::pair{1, false}, std::pair{0, true}, std::pair{1, true}}) {
    // Traces the four cases as 0, 1, 10 and 11.
    SCOPED_TRACE(extra + 10 * split);
    // 2084 letters and CR LF make exactly 2086 bytes; the extra letter makes 2087. The end line is
    // not counted, or the first case would be refused.
    std::string body(2086 - 2 + static_cast<std::size_t>(extra), 'z');
    body += "\r\n";
    ScriptedPeer peer(split ? replyAfter(2, {"222 b\r\n" + body + ".", "\r\n222 c\r\nnext\r\n.\r\n"})
                            : replyAfter(2, {"222 b\r\n" + body + ".\r\n", "222 c\r\nnext\r\n.\r\n"}));
    auto c = connected(peer.port());
    runTask(context, c->sendBody("b@x"));
    runTask(context, c->sendBody("c@x"));
    if (extra == 0)
      EXPECT_EQ(runTask(context, c->receiveBody(std::nullopt, 1000)).size(), body.size());
    else
      EXPECT_EQ(doorErrorOf(context, c->receiveBody(std::nullopt, 1000)), DoorError::bodyTooLarge());
    EXPECT_EQ(text(runTask(context, c->receiveBody(std::nullopt, 1000))), "next\r\n");
    finish(c);
  }
}

TEST_F(BodyTest, ADroppedLineThatStartsWithADotDoesNotEndTheAnswer) {
  // One endless line fills the budget; its tail "." + CR LF must not be taken for the end.
  const std::string endless(5000, 'q');
  // The 5000 bytes pass the budget of 2086 in mid-line, and the dot then opens a new piece. The
  // client must still know, after it stops keeping bytes, that no line end came before that dot;
  // the real end is the one after "more".
  ScriptedPeer peer(replyAfter(1, {"222 b\r\n" + endless, ".", "\r\nmore\r\n.\r\n"}));
  auto c = connected(peer.port());
  runTask(context, c->sendBody("b@x"));
  EXPECT_EQ(doorErrorOf(context, c->receiveBody(std::nullopt, 1000)), DoorError::bodyTooLarge());
  EXPECT_TRUE(c->isUsable());
  finish(c);
}

TEST_F(BodyTest, EndLineSplitAcrossChunksIsFound) {
  // The cuts fall on both sides of the dot, inside the CR LF of the end line, and inside the CR LF
  // of the last body line. In the fourth case the end line follows the status line directly.
  for (auto pieces : {std::vector<std::string>{"222 b\r\nabc\r\n", ".", "\r\n"},
                      std::vector<std::string>{"222 b\r\nabc\r\n.\r", "\n"},
                      std::vector<std::string>{"222 b\r\nabc\r", "\n.\r\n"},
                      std::vector<std::string>{"222 b\r\n", ".\r\n"}}) {
    ScriptedPeer peer(replyAfter(1, pieces));
    auto c = connected(peer.port());
    runTask(context, c->sendBody("b@x"));
    const auto body = text(runTask(context, c->receiveBody(std::nullopt, 1000)));
    // Only the fourth case has ".\r\n" as its second of two pieces, and its body is empty: the dot
    // counts as the end although no body line comes before it.
    EXPECT_EQ(body, pieces.size() == 2 && pieces[1] == ".\r\n" ? "" : "abc\r\n");
    EXPECT_TRUE(c->isUsable());
    finish(c);
  }
}

TEST_F(BodyTest, MissingArticleKeepsThePipelineUsable) {
  // Three commands get two answers, in one piece. Each refusal is a single line with no end line
  // after it, so the 480 must be read as the second answer.
  ScriptedPeer peer(replyAfter(3, {"430 no such article\r\n480 login\r\n"}));
  auto c = connected(peer.port());
  runTask(context, c->sendBody("a@x"));
  runTask(context, c->sendBody("b@x"));
  runTask(context, c->sendBody("c@x"));
  EXPECT_EQ(doorErrorOf(context, c->receiveBody(std::nullopt, 1000)), DoorError::noSuchArticle());
  EXPECT_EQ(doorErrorOf(context, c->receiveBody(std::nullopt, 1000)), DoorError::loginRequired());
  // The third command is still unanswered here.
  EXPECT_FALSE(c->isUsable());
  finish(c);
}

TEST_F(BodyTest, MessageIDsAreNormalisedOrRefused) {
  ScriptedPeer peer(replyAfter(1, {"222 b\r\nx\r\n.\r\n"}));
  auto c = connected(peer.port());
  // An ID without an at-sign, an ID with a space inside and the article number 0 are refused
  // before anything is sent. The client therefore stays usable, and the peer sees only the one
  // good command.
  EXPECT_EQ(doorErrorOf(context, c->sendBody("no-at-sign")), DoorError::lineNotAllowed());
  EXPECT_EQ(doorErrorOf(context, c->body("a b@x", 100)), DoorError::lineNotAllowed());
  EXPECT_EQ(doorErrorOf(context, c->articleSource(0, 100)), DoorError::lineNotAllowed());
  EXPECT_TRUE(c->isUsable());
  runTask(context, c->sendBody("  <id@x>  "));
  runTask(context, c->receiveBody(std::nullopt, 100));
  finish(c);
  peer.join();
  EXPECT_EQ(peer.lines(), (std::vector<std::string>{"BODY <id@x>"}));
}

TEST_F(BodyTest, TextBodyLimit) {
  struct Case { std::string lines; std::optional<std::string> result; };
  // The limit of 10 counts the text with LF line ends. The first case is 12 bytes on the wire but
  // 4 + 6 = 10 as text, and fits; "ij" and its LF raise it to 13. The third also loses its stuffed
  // dot.
  const std::vector<Case> cases = {
      {"abc\r\ndefgh\r\n", "abc\ndefgh\n"},
      {"abc\r\ndefgh\r\nij\r\n", std::nullopt},
      {"..dot\r\n", ".dot\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    ScriptedPeer peer(replyAfter(1, {"222 body\r\n" + c.lines + ".\r\n"}));
    auto client = connected(peer.port());
    if (c.result)
      EXPECT_EQ(text(runTask(context, client->body("a@x", 10))), *c.result);
    else
      EXPECT_EQ(doorErrorOf(context, client->body("a@x", 10)), DoorError::bodyTooLarge());
    EXPECT_TRUE(client->isUsable());
    finish(client);
  }
}

TEST_F(BodyTest, ArticleSourceIsUnstuffedAndBodiesAreNot) {
  ScriptedPeer peer(replyAfter(1, {"220 article\r\nSubject: s\r\n\r\n..dots\r\n.\r\n"}));
  auto c = connected(peer.port());
  // The source loses the stuffed dot but keeps CR LF, while the text from body() gets plain LF and
  // receiveBody changes neither.
  EXPECT_EQ(text(runTask(context, c->articleSource("a@x", 1000))), "Subject: s\r\n\r\n.dots\r\n");
  finish(c);
  ScriptedPeer numbered(replyAfter(1, {"220 article\r\nx\r\n.\r\n"}));
  auto d = connected(numbered.port());
  EXPECT_EQ(text(runTask(context, d->articleSource(17, 1000))), "x\r\n");
  finish(d);
  numbered.join();
  EXPECT_EQ(numbered.lines(), (std::vector<std::string>{"ARTICLE 17"}));
}

TEST_F(BodyTest, SendBodyWhileAnAnswerIsReadBreaksTheClient) {
  ScriptedPeer peer(replyAfter(1, {"215 list\r\n"}));
  auto c = connected(peer.port());
  // The status line has been read, but the peer sends no list lines and no end line, so this
  // answer is still open when the next command is tried.
  runTask(context, c->startListActive(std::nullopt));
  EXPECT_EQ(doorErrorOf(context, c->sendBody("a@x")),
            DoorError::protocolError("a command was sent before the last answer had ended"));
  EXPECT_FALSE(c->isUsable());
  finish(c);
}

TEST_F(BodyTest, HugeLimitsAndHintsReserveOnlyWhatIsSane) {
  ScriptedPeer peer(replyAfter(1, {"222 b\r\nsmall\r\n.\r\n"}));
  auto c = connected(peer.port());
  runTask(context, c->sendBody("b@x"));
  const auto most = std::numeric_limits<std::int64_t>::max();
  // Both the limit and the size hint are the largest 64-bit value. Adding the budget's allowance
  // to it plainly would overflow, and reserving what the hint says could not succeed.
  const auto body = runTask(context, c->receiveBody(std::nullopt, most, most));
  EXPECT_EQ(text(body), "small\r\n");
  EXPECT_LE(body.capacity(), std::size_t(1) << 20);
  finish(c);
}

}  // namespace
}  // namespace plimsa
