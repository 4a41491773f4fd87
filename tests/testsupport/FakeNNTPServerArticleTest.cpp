// Article answers of the built-in news server: by number and by message-id, from bodies,
// whole sources, raw answers and providers; the corrupt, cut and missing faults; delays,
// latency and byte-rate pacing; and the counters.
#include "tests/testsupport/ServerFixture.h"

#include "testsupport/FakeNNTPServerImpl.h"
#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"

#include <gmock/gmock.h>

namespace plimsa::testsupport::test {
namespace {

using FakeNNTPServerArticleTest = ServerFixture;

// Three framing cases in one text: a line with one leading dot, a line with two, and a last line
// without a line end. On the wire the dots become two and three, and the missing CRLF is added
// before the terminator.
constexpr const char* kBody = "first line\r\n.dot line\r\n..two dots\r\nlast";

// HEAD and ARTICLE show the headers the server makes up for an article stored as a bare body. The
// lower-case "article" checks that command names are taken in either case.
TEST_F(FakeNNTPServerArticleTest, BodyHeadStatAndArticleOfAStoredBody) {
  server.addArticle("m1@x.invalid", bytesOf(kBody));
  auto client = connect();
  EXPECT_EQ(ask(*client, "BODY <m1@x.invalid>"), "222 0 <m1@x.invalid>");
  // Compared as raw bytes, because block() turns CRLF into LF and drops the closing dot line,
  // which would hide framing mistakes.
  const std::string stuffed = "first line\r\n..dot line\r\n...two dots\r\nlast\r\n.\r\n";
  EXPECT_EQ(client->bytes(stuffed.size()), stuffed);
  EXPECT_EQ(ask(*client, "HEAD <m1@x.invalid>"), "221 0 <m1@x.invalid>");
  EXPECT_EQ(client->block(), "Message-ID: <m1@x.invalid>\nSubject: synthetic\n");
  EXPECT_EQ(ask(*client, "STAT <m1@x.invalid>"), "223 0 <m1@x.invalid>");
  EXPECT_EQ(ask(*client, "article <m1@x.invalid>"), "220 0 <m1@x.invalid>");
  // block() does not undo dot stuffing, so the doubled dots are expected here too. The empty line
  // between headers and body appears in ARTICLE only, not in the HEAD answer above.
  EXPECT_EQ(client->block(),
            "Message-ID: <m1@x.invalid>\nSubject: synthetic\n\nfirst line\n..dot line\n"
            "...two dots\nlast\n");
  // The "body" counters cover BODY, HEAD, STAT and ARTICLE alike: one of each makes 4.
  EXPECT_EQ(server.bodyRequests("m1@x.invalid"), 4);
  EXPECT_EQ(server.bodyRequestsArrived(), 4);
  EXPECT_EQ(server.totalBodyRequests(), 4);
}

// Held bodies: the requests let through are answered, later BODY and ARTICLE requests wait,
// each on its connection, and count as held, while STAT is answered; the release answers
// them and holds nothing after it.
TEST_F(FakeNNTPServerArticleTest, HeldBodiesWaitUntilReleased) {
  server.addArticle("m1@x.invalid", bytesOf("one"));
  // The argument is the number of requests let through before holding starts; the first BODY on
  // connection a uses it up.
  server.holdBodies(1);
  auto a = connect();
  auto b = connect();
  auto c = connect();
  EXPECT_EQ(ask(*a, "BODY <m1@x.invalid>"), "222 0 <m1@x.invalid>");
  EXPECT_EQ(a->block(), "one\n");
  // Sent without reading a reply, since none comes before the release; ask() would wait here for a
  // status line.
  b->send("BODY <m1@x.invalid>\r\n");
  c->send("ARTICLE <m1@x.invalid>\r\n");
  // The two requests travel on different connections, so the test waits until both are held before
  // it looks at the counters.
  ASSERT_TRUE(plimsa::test::eventually([&] { return server.bodiesHeld() == 2; }));
  EXPECT_EQ(ask(*a, "STAT <m1@x.invalid>"), "223 0 <m1@x.invalid>");
  EXPECT_EQ(server.answersHeld(), 2);
  // Arrivals include the held requests: BODY on a, BODY on b, ARTICLE on c and STAT on a.
  EXPECT_EQ(server.bodyRequestsArrived(), 4);
  EXPECT_EQ(server.totalBodyRequests(), 2) << "answers made: the first BODY and the STAT";
  server.releaseBodies();
  EXPECT_EQ(b->line(), "222 0 <m1@x.invalid>");
  EXPECT_EQ(b->block(), "one\n");
  EXPECT_EQ(c->line(), "220 0 <m1@x.invalid>");
  EXPECT_EQ(c->block(), "Message-ID: <m1@x.invalid>\nSubject: synthetic\n\none\n");
  EXPECT_EQ(server.bodiesHeld(), 0);
  // A BODY after the release is answered at once, so the hold does not start again. It is the
  // fifth answer: two before the release, the two held ones, and this one.
  EXPECT_EQ(ask(*a, "BODY <m1@x.invalid>"), "222 0 <m1@x.invalid>");
  EXPECT_EQ(a->block(), "one\n");
  EXPECT_EQ(server.totalBodyRequests(), 5);
}

// Neither line starts with a dot ("b." only ends with one) and the text already ends in CRLF, so
// the server must add nothing but the terminator.
TEST_F(FakeNNTPServerArticleTest, BodiesThatNeedNoStuffingGoOutUnchanged) {
  server.addArticle("plain@x", bytesOf("a\r\nb.\r\n"));
  auto client = connect();
  // All three commands go out in one write. The single byte comparison below therefore also checks
  // that the answers come back in order with nothing between them.
  client->send("BODY <plain@x>\r\nARTICLE <plain@x>\r\nHEAD <plain@x>\r\n");
  const std::string expected =
      "222 0 <plain@x>\r\na\r\nb.\r\n.\r\n"
      "220 0 <plain@x>\r\nMessage-ID: <plain@x>\r\nSubject: synthetic\r\n\r\na\r\nb.\r\n.\r\n"
      "221 0 <plain@x>\r\nMessage-ID: <plain@x>\r\nSubject: synthetic\r\n.\r\n";
  EXPECT_EQ(client->bytes(expected.size()), expected);
  // A surplus line end or second terminator would show up here as left-over bytes.
  EXPECT_EQ(client->pending(std::chrono::milliseconds(50)), "");
}

// A message-id needs both angle brackets. A bare number is a syntax error for BODY and STAT, while
// ARTICLE accepts the form and fails only because no article is found.
TEST_F(FakeNNTPServerArticleTest, MalformedAndAbsentRequests) {
  auto client = connect();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BODY", "501 Syntax"},          {"BODY abc@x", "501 Syntax"},
      {"BODY <abc@x", "501 Syntax"},   {"BODY <", "501 Syntax"},
      {"ARTICLE", "501 Syntax"},       {"BODY 5", "501 Syntax"},
      {"STAT 5", "501 Syntax"},        {"ARTICLE 5", "423 No article with that number"},
      {"BODY <>", "430 No such article"}, {"HEAD <nope@x>", "430 No such article"},
  };
  for (const auto& [command, reply] : cases) EXPECT_EQ(ask(*client, command), reply) << command;
  // Only the two requests answered with 430 are counted, each under its own id. Syntax errors and
  // the by-number ARTICLE never reach the counters.
  EXPECT_EQ(server.bodyRequestsArrived(), 2);
  EXPECT_EQ(server.bodyRequests(""), 1);
  EXPECT_EQ(server.bodyRequests("nope@x"), 1);
}

TEST_F(FakeNNTPServerArticleTest, ArticleByNumberUsesTheSelectedGroup) {
  // With a group and a number the source is filed in that group as well, so ARTICLE can find it by
  // number once the group is selected.
  server.addArticleSource("n5@x", bytesOf("Subject: five\r\n\r\n.body\r\n"), std::string(kGroup), 5);
  auto client = connect();
  EXPECT_EQ(ask(*client, "ARTICLE 5"), "423 No article with that number") << "no group yet";
  ask(*client, "GROUP a.test");
  // The status line repeats the number asked for; requests by message-id get 0 in that place.
  EXPECT_EQ(ask(*client, "ARTICLE 5"), "220 5 <n5@x>");
  EXPECT_EQ(client->block(), "Subject: five\n\n..body\n");
  EXPECT_EQ(ask(*client, "ARTICLE 6"), "423 No article with that number");
  // Selecting a group does not help BODY: by-number requests work for ARTICLE only.
  EXPECT_EQ(ask(*client, "BODY 5"), "501 Syntax");
  EXPECT_EQ(server.bodyRequestsArrived(), 0) << "by-number answers are not counted";
}

// A caching server files an article again under a new number: the old number has nothing,
// the new one the article's overview line (its number changed) and its source, and the
// group reaches up to it. A group not served is left alone.
TEST_F(FakeNNTPServerArticleTest, ARenumberedArticleAnswersAtItsNewNumberOnly) {
  server.addArticleSource("n5@x", bytesOf("Subject: five\r\n\r\nbody\r\n"), std::string(kGroup), 5);
  server.renumber(kGroup, 5, 30);
  // Must neither fail nor create the group; the last GROUP command of this test checks that.
  server.renumber("not.served", 1, 2);
  auto client = connect();
  // The fixture group runs from 1 to 20. Moving 5 to 30 raises the high mark to 30, and the count
  // follows the marks (1 to 30) although 21 to 29 hold nothing.
  EXPECT_EQ(ask(*client, "GROUP a.test"), "211 30 1 30 a.test");
  EXPECT_EQ(ask(*client, "XOVER 4-6"), "224 Overview information follows");
  EXPECT_EQ(client->block(), "4\tsubject 4\n6\tsubject 6\n");
  EXPECT_EQ(ask(*client, "XOVER 21-30"), "224 Overview information follows");
  // Only the leading number of the line is new. The subject still says 5, which shows that the old
  // line was moved and not made afresh for 30.
  EXPECT_EQ(client->block(), "30\tsubject 5\n");
  EXPECT_EQ(ask(*client, "ARTICLE 5"), "423 No article with that number");
  EXPECT_EQ(ask(*client, "ARTICLE 30"), "220 30 <n5@x>");
  EXPECT_EQ(client->block(), "Subject: five\n\nbody\n");
  EXPECT_EQ(ask(*client, "GROUP not.served"), "411 No such newsgroup");
}

// A whole source is not split into headers and body, so the commands that need one part, and STAT,
// find nothing. The source has no final line end; the server adds it, as it does for bodies.
TEST_F(FakeNNTPServerArticleTest, SourceOnlyArticleAnswersArticleAlone) {
  server.addArticleSource("src@x", bytesOf("Subject: s\r\n\r\nbody"));
  auto client = connect();
  EXPECT_EQ(ask(*client, "ARTICLE <src@x>"), "220 0 <src@x>");
  EXPECT_EQ(client->block(), "Subject: s\n\nbody\n");
  for (const char* command : {"BODY <src@x>", "HEAD <src@x>", "STAT <src@x>"}) {
    EXPECT_EQ(ask(*client, command), "430 No such article") << command;
  }
}

TEST_F(FakeNNTPServerArticleTest, MissingFaultHidesTheArticleUntilRemoved) {
  server.addArticle("m@x", bytesOf("body"));
  server.setFault(FakeNNTPServer::Fault::missing(), "m@x");
  auto client = connect();
  // The missing fault takes no count, unlike corrupt and cut. The second round shows that
  // answering does not use it up.
  for (int round = 0; round < 2; ++round) {
    for (const char* command : {"ARTICLE <m@x>", "BODY <m@x>", "HEAD <m@x>", "STAT <m@x>"}) {
      EXPECT_EQ(ask(*client, command), "430 No such article") << command;
    }
  }
  // An empty optional removes the fault, and the stored article is there again.
  server.setFault(std::nullopt, "m@x");
  EXPECT_EQ(ask(*client, "STAT <m@x>"), "223 0 <m@x>");
  const auto log = server.commandLog();
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[0], "ARTICLE <m@x>");
  // Index 5 is the second command of the second round: four commands in round one, then ARTICLE at
  // 4 and BODY at 5.
  EXPECT_EQ(log[5], "BODY <m@x>");
  // Requests answered with 430 count as well: 8 hidden ones and the final STAT.
  EXPECT_EQ(server.bodyRequests("m@x"), 9);
}

// The corrupt fault changes one byte in each of the next two answers. Length, line ends and
// stuffing stay as they were, so a client sees a well-framed article with wrong content; the third
// answer is whole again.
TEST_F(FakeNNTPServerArticleTest, CorruptFaultSpoilsTheNextAnswersOnlyAndKeepsFraming) {
  const Bytes data = Synthetic::bytes(5000, 42);
  const Bytes body = YEncEncoder::encode(data, "f.bin", data.size(), 128).front();
  server.addArticle("y@x", body);
  server.setFault(FakeNNTPServer::Fault::corrupt(2), "y@x");
  auto client = connect();
  const std::string original = text(dotStuffed(body));
  for (int answer = 0; answer < 3; ++answer) {
    EXPECT_EQ(ask(*client, "BODY <y@x>"), "222 0 <y@x>");
    const std::string got = client->bytes(original.size() + 3);
    // Stops the test on a short read, because the loop below indexes got by the length of the
    // original.
    ASSERT_EQ(got.size(), original.size() + 3);
    EXPECT_EQ(got.substr(original.size()), ".\r\n");
    std::size_t differences = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
      if (got[i] != original[i]) {
        ++differences;
        // The changed byte may be neither a yEnc escape sign nor the character after one, as
        // either would change the decoded length. It may not start a line either, where the dot
        // rule applies.
        EXPECT_NE(original[i], '=');
        EXPECT_NE(original[i - 1], '=');
        EXPECT_NE(original[i - 1], '\n');
        // Two letters are possible because a byte that already is one of them can only be spoiled
        // by the other.
        EXPECT_TRUE(got[i] == 'A' || got[i] == 'B');
      }
    }
    EXPECT_EQ(differences, answer < 2 ? 1u : 0u) << "answer " << answer;
    // The one extra line end belongs to the terminator, which original does not contain; a spoiled
    // answer gains or loses none.
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), std::count(original.begin(), original.end(), '\n') + 1);
  }
}

TEST_F(FakeNNTPServerArticleTest, CutFaultSendsHalfAndCloses) {
  const std::string body(1000, 'x');
  server.addArticle("c@x", bytesOf(body));
  server.setFault(FakeNNTPServer::Fault::cut(1), "c@x");
  auto client = connect();
  client->send("BODY <c@x>\r\n");
  std::string got;
  // readToEnd succeeds only if the server closes the connection, which is half of what the cut
  // fault promises.
  EXPECT_TRUE(client->readToEnd(got));
  // Half is measured over the status line and the body, without the closing dot line: 13 + 1000 +
  // 2 = 1015 bytes, so 507 are sent, the status line and 494 of the x's.
  const std::string whole = "222 0 <c@x>\r\n" + body + "\r\n";
  EXPECT_EQ(got, whole.substr(0, whole.size() / 2));
  EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));

  // The cut closed the first connection, so the repeat needs a new one.
  auto next = connect();
  EXPECT_EQ(ask(*next, "BODY <c@x>"), "222 0 <c@x>") << "the fault was used up";
  EXPECT_THAT(server.commandLog(), ::testing::ElementsAre("BODY <c@x>", "BODY <c@x>"));
}

TEST_F(FakeNNTPServerArticleTest, RawAnswerWinsUnlessAFaultIsSet) {
  server.addArticle("w@x", bytesOf("stored"));
  server.addArticleData("w@x", bytesOf("222 0 <w@x>\r\nraw\r\n.\r\n"));
  auto client = connect();
  EXPECT_EQ(ask(*client, "BODY <w@x>"), "222 0 <w@x>");
  EXPECT_EQ(client->block(), "raw\n");
  // Counts the bytes of raw answers only: 13 for the status line, 5 for "raw" and 3 for the
  // terminator.
  EXPECT_EQ(server.wireBytesSent(), 21);
  EXPECT_EQ(ask(*client, "HEAD <w@x>"), "221 0 <w@x>") << "raw answers serve BODY only";
  // Reads the headers away so that the next ask() sees its own status line.
  client->block();
  server.setFault(FakeNNTPServer::Fault::corrupt(1), "w@x");
  EXPECT_EQ(ask(*client, "BODY <w@x>"), "222 0 <w@x>");
  // With a fault set the stored body is used instead of the raw answer. The byte changed is the
  // middle one: index 3 of the six in "stored", the r.
  EXPECT_EQ(client->block(), "stoAed\n");
  EXPECT_EQ(server.wireBytesSent(), 21);
}

// Raw answers go out exactly as given, with no terminator added. The client's block() then times
// out with no value, while the connection still takes commands.
TEST_F(FakeNNTPServerArticleTest, RawAnswerWithoutTerminatorLeavesTheAnswerOpen) {
  server.addArticleData("open@x", bytesOf("222 0 <open@x>\r\npartial line\r\n"));
  auto client = connect();
  EXPECT_EQ(ask(*client, "BODY <open@x>"), "222 0 <open@x>");
  EXPECT_EQ(client->line(), "partial line");
  EXPECT_EQ(client->block(std::chrono::milliseconds(100)), std::nullopt);
  EXPECT_EQ(ask(*client, "DATE"), "111 20261119000000") << "the server itself goes on";
}

TEST_F(FakeNNTPServerArticleTest, ProvidersAnswerWhatIsNotStored) {
  server.setArticleProvider([](const std::string& id) -> std::optional<Bytes> {
    if (id == "p@x") return bytesOf("provided");
    return std::nullopt;
  });
  // A wire provider returns a complete raw answer as a list of blocks, sent one after another. The
  // blocks are shared pointers, so a provider can hand out the same bytes many times without
  // copying them.
  server.setWireProvider([](const std::string& id) -> std::optional<FakeNNTPServer::WireBlocks> {
    if (id != "wire@x") return std::nullopt;
    return FakeNNTPServer::WireBlocks{std::make_shared<const Bytes>(bytesOf("222 0 <wire@x>\r\n")),
                                      std::make_shared<const Bytes>(bytesOf("a\r\n.\r\n"))};
  });
  auto client = connect();
  EXPECT_EQ(ask(*client, "BODY <p@x>"), "222 0 <p@x>");
  EXPECT_EQ(client->block(), "provided\n");
  EXPECT_EQ(ask(*client, "BODY <wire@x>"), "222 0 <wire@x>");
  EXPECT_EQ(client->block(), "a\n");
  EXPECT_EQ(ask(*client, "BODY <none@x>"), "430 No such article");
  // Both wire blocks count, 16 + 6 bytes; the answer built from the article provider's body does
  // not.
  EXPECT_EQ(server.wireBytesSent(), 22);
}

// The latency runs for commands side by side. Ten sent together wait about 0.2 s in all, while ten
// sent one after another wait 0.2 s each, about 2 s. The lower bounds leave 10 ms for timer
// rounding.
TEST_F(FakeNNTPServerArticleTest, LatencyRewardsPipelining) {
  server.addArticle("l@x", bytesOf("b"));
  server.setBodyLatency(0.2);
  server.setAllowPipelining(true);
  auto client = connect();
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "STAT <l@x>\r\n";
  auto start = std::chrono::steady_clock::now();
  client->send(ten);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(client->line(), "223 0 <l@x>");
  const auto pipelined = std::chrono::steady_clock::now() - start;
  EXPECT_GE(pipelined, std::chrono::milliseconds(190));

  start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ask(*client, "STAT <l@x>"), "223 0 <l@x>");
  const auto oneByOne = std::chrono::steady_clock::now() - start;
  EXPECT_GE(oneByOne, std::chrono::milliseconds(1990));
  EXPECT_LT(pipelined, oneByOne / 2);
  // Nine of the ten commands in the batch arrived before the one ahead of them was answered. The
  // one-by-one round adds none.
  EXPECT_EQ(server.commandsSentAhead(), 9);
}

TEST_F(FakeNNTPServerArticleTest, DelayCountsArrivalsBeforeAnswers) {
  server.addArticle("d@x", bytesOf("b"));
  server.setBodyDelay(0.3);
  auto client = connect();
  client->send("STAT <d@x>\r\n");
  EXPECT_TRUE(eventually([&] { return server.bodyRequestsArrived() == 1; }));
  // Read within the 0.3 s delay: the request is known to have arrived, but its answer is not made
  // yet.
  EXPECT_EQ(server.totalBodyRequests(), 0);
  EXPECT_EQ(client->line(), "223 0 <d@x>");
  EXPECT_EQ(server.totalBodyRequests(), 1);
}

TEST_F(FakeNNTPServerArticleTest, RatePacesLargeAnswersInPieces) {
  const std::string body(300000, 'r');
  server.addArticle("big@x", bytesOf(body));
  server.setBodyRate(400000);
  auto client = connect();
  const auto start = std::chrono::steady_clock::now();
  // DATE is sent behind the body request, so its reply also shows that a later answer cannot slip
  // in between the paced pieces.
  client->send("BODY <big@x>\r\nDATE\r\n");
  EXPECT_EQ(client->line(), "222 0 <big@x>");
  // The 5 extra bytes are the CRLF that the body lacks and the closing dot line.
  const std::string got = client->bytes(body.size() + 5);
  EXPECT_EQ(got, body + "\r\n.\r\n");
  EXPECT_EQ(client->line(), "111 20261119000000");
  // Four full pieces go before the last: 4 x 65536 bytes at 400000 bytes a second.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(640));
}

// Not-a-number, negative and infinite settings must not stall or break an answer. GROUP passes
// through the group delay, BODY through the rate, delay and latency.
TEST_F(FakeNNTPServerArticleTest, UnusableScriptNumbersStillAnswer) {
  server.addArticle("n@x", bytesOf("body\r\n"));
  server.setBodyRate(std::numeric_limits<double>::quiet_NaN());
  server.setBodyDelay(std::numeric_limits<double>::quiet_NaN());
  server.setBodyLatency(-3);
  server.setGroupDelay(std::numeric_limits<double>::infinity() * -1);
  auto client = connect();
  EXPECT_EQ(ask(*client, "GROUP a.test"), "211 20 1 20 a.test");
  EXPECT_EQ(ask(*client, "BODY <n@x>"), "222 0 <n@x>");
  EXPECT_EQ(client->block(), "body\n");
}

TEST_F(FakeNNTPServerArticleTest, RateStillAnswersAnEmptyRawAnswer) {
  server.addArticleData("e@x", Bytes{});
  server.setBodyRate(1000);
  auto client = connect();
  // The empty raw answer puts nothing on the wire, so the first line to arrive is the reply to the
  // DATE sent along with the BODY. A paced send that waited for a first piece would hang here.
  EXPECT_EQ(ask(*client, "BODY <e@x>\r\nDATE"), "111 20261119000000");
}

}  // namespace
}  // namespace plimsa::testsupport::test

namespace plimsa::testsupport::test {
namespace {

TEST_F(FakeNNTPServerArticleTest, CountsAndLogKeepTheNewestRecordsOnly) {
  // More message-ids than the server remembers, asked in one go.
  server.setAllowPipelining(true);
  // 50 more than the limit, so exactly the ids 0 to 49 must drop out of the log and 50 becomes its
  // oldest entry.
  const int asked = static_cast<int>(FakeNNTPServer::recordsKept) + 50;
  std::string commands;
  for (int i = 0; i < asked; ++i) commands += "STAT <" + std::to_string(i) + "@x>\r\n";
  auto client = connect();
  client->send(commands);
  for (int i = 0; i < asked; ++i) ASSERT_EQ(client->line(), "430 No such article") << i;
  // The total is a plain counter and is not cut back when old records are dropped.
  EXPECT_EQ(server.totalBodyRequests(), asked);
  EXPECT_EQ(server.bodyRequests("0@x"), 0) << "the oldest message-ids are forgotten";
  EXPECT_EQ(server.bodyRequests(std::to_string(asked - 1) + "@x"), 1);
  const auto log = server.commandLog();
  ASSERT_EQ(log.size(), FakeNNTPServer::recordsKept);
  EXPECT_EQ(log.back(), "STAT <" + std::to_string(asked - 1) + "@x>");
  EXPECT_EQ(log.front(), "STAT <50@x>");
}

// A bare LF starts a new line for the dot rule just as CRLF does, and it is kept as it is. CRLF is
// added only when the text does not end in a line end. The closing dot line is not part of the
// result; callers add it.
TEST(ServerTextRules, DotStuffingDoublesLeadingDotsAndEndsTheText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\r\n"},
      {".", "..\r\n"},
      {"a.b\n.c\r\n", "a.b\n..c\r\n"},
      {"x\r\n..y", "x\r\n...y\r\n"},
      {"\n.\n", "\n..\n"},
      {"end\n", "end\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text(dotStuffed(bytesOf(in))), out) << in;
}

// The pattern must cover the whole name, case matters, and brackets are ordinary characters.
TEST(ServerTextRules, WildmatTakesStarsAndQuestionMarksOnly) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "?" takes one character, not one byte: the two bytes c3 a9 form a single UTF-8 character. The
  // literal is split after them because a following c would be read as part of the hex escape.
  // "*b*b" needs backtracking, since the second star must pass over the b in the middle of
  // "abcbxb" to end on the last one.
  for (const Case& c : std::vector<Case>{{"*", "", true},
                                         {"*", "a.b", true},
                                         {"a.*", "a.b.c", true},
                                         {"a.*", "ab", false},
                                         {"a?c", "abc", true},
                                         {"a?c", "ac", false},
                                         {"a?c", "a\xc3\xa9"
                                                 "c",
                                          true},
                                         {"*b*b", "abcbxb", true},
                                         {"[ab]", "a", false},
                                         {"A*", "a", false},
                                         {"a", "a", true},
                                         {"a", "ab", false}}) {
    EXPECT_EQ(wildmatMatches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

}  // namespace
}  // namespace plimsa::testsupport::test
