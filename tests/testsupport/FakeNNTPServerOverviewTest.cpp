// Overview answers of the built-in news server (OVER, XOVER) with their scripts (delay, rate,
// pause, cut, scripted text) and the compressed-overview (XZVER) script forms.
#include "tests/testsupport/ServerFixture.h"
#include "support/CaseName.h"

#include <gmock/gmock.h>

namespace plimsa::testsupport::test {
namespace {

using FakeNNTPServerOverviewTest = ServerFixture;

// Builds the expected answer in the form block() returns, with LF line ends and no terminator. A
// range whose last is below its first gives an empty text.
std::string linesFor(std::int64_t first, std::int64_t last) {
  std::string out;
  for (std::int64_t n = first; n <= last; ++n) {
    // The fixture group has no article 7, so ranges across it skip a line.
    if (n != 7) out += text(fixtureLine(n)) + "\n";
  }
  return out;
}

// The default range 0 to -1 is empty, so rows with an error status need not fill it in.
struct RangeCase {
  const char* command;
  const char* status;
  std::int64_t first = 0;  // lines expected when the status is 224
  std::int64_t last = -1;
};

class OverviewRanges : public ServerFixture, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(OverviewRanges, AnswerTheClampedRange) {
  auto client = connect();
  EXPECT_EQ(ask(*client, "GROUP a.test"), "211 20 1 20 a.test");
  EXPECT_EQ(ask(*client, GetParam().command), GetParam().status);
  // Only a 224 reply is followed by lines; waiting for a block after an error status would time
  // out.
  if (std::string(GetParam().status).starts_with("224")) {
    EXPECT_EQ(client->block(), linesFor(GetParam().first, GetParam().last));
  }
  // A reply in step shows that the answer left no stray bytes and that the connection survives bad
  // ranges.
  EXPECT_EQ(ask(*client, "DATE"), "111 20261119000000");
}

constexpr const char* kFollows = "224 Overview information follows";
// The group holds 1 to 20, so 18-30 is cut to 18 to 20 and 0-4 to 1 to 4. A range left empty by
// this (21-40) or given backwards (9-3) gets 423, but 7, inside the group with no article, gets
// 224 and no lines. Parsing is lenient after the first number: "4-x" is open-ended and "6-8-junk"
// drops the tail. A leading minus or a number too large for 64 bits is a syntax error.
INSTANTIATE_TEST_SUITE_P(
    Table, OverviewRanges,
    ::testing::Values(RangeCase{"OVER 5", kFollows, 5, 5}, RangeCase{"XOVER 5-", kFollows, 5, 20},
                      RangeCase{"OVER 18-30", kFollows, 18, 20},
                      RangeCase{"OVER 0-4", kFollows, 1, 4},
                      RangeCase{"OVER -3-4", "501 Syntax"},
                      RangeCase{"OVER +2-+3", kFollows, 2, 3},
                      RangeCase{"OVER 6-8-junk", kFollows, 6, 8},
                      RangeCase{"OVER 7", kFollows, 1, 0},
                      RangeCase{"OVER 4-x", kFollows, 4, 20},
                      RangeCase{"OVER 21-40", "423 No articles in that range"},
                      RangeCase{"OVER 9-3", "423 No articles in that range"},
                      RangeCase{"OVER -5", "501 Syntax"}, RangeCase{"OVER x", "501 Syntax"},
                      RangeCase{"OVER 99999999999999999999", "501 Syntax"},
                      RangeCase{"OVER", "420 No article selected"}),
    [](const auto& info) { return plimsa::test::caseName(info.param.command); });

TEST_F(FakeNNTPServerOverviewTest, NeedsASelectedGroup) {
  auto client = connect();
  EXPECT_EQ(ask(*client, "XOVER 1-5"), "412 No newsgroup selected");
}

// The switch turns off one command name only, so a client can fall back from OVER to XOVER on the
// same connection.
TEST_F(FakeNNTPServerOverviewTest, OverUnsupportedLeavesXoverWorking) {
  server.setOverUnsupported(true);
  auto client = connect();
  ask(*client, "GROUP a.test");
  EXPECT_EQ(ask(*client, "OVER 1-2"), "500 Unknown command");
  EXPECT_EQ(ask(*client, "XOVER 1-2"), kFollows);
  EXPECT_EQ(client->block(), linesFor(1, 2));
}

// The script sees the numbers as the client sent them, beyond the group's limits. Only an open end
// is filled in, with the group's last number: "3-" arrives as 3 to 20.
TEST_F(FakeNNTPServerOverviewTest, ScriptedReplyGetsTheUnclampedRange) {
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;
  server.setOverviewReply([&](std::int64_t first, std::int64_t last) -> std::optional<std::string> {
    asked.emplace_back(first, last);
    // No text from the script means that there is nothing in the range, and the server answers
    // 423.
    if (first == 100) return std::nullopt;
    // The script supplies status line, lines and closing dot itself; the server adds the last line
    // end.
    return "224 scripted\r\nline\r\n.";
  });
  auto client = connect();
  ask(*client, "GROUP a.test");
  EXPECT_EQ(ask(*client, "OVER 0-500"), "224 scripted");
  EXPECT_EQ(client->block(), "line\n");
  EXPECT_EQ(ask(*client, "OVER 100-200"), "423 No articles in that range");
  EXPECT_EQ(ask(*client, "OVER 3-"), "224 scripted");
  EXPECT_EQ(client->block(), "line\n");
  using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(asked, (Ranges{{0, 500}, {100, 200}, {3, 20}}));
  // The range answered with 423 was asked for but does not count as an overview answer.
  EXPECT_EQ(server.overviewAnswerCount(), 2);
}

// Unlike the scripted reply, the delay function gets the range after clamping: 0-99 becomes 1 to
// 20. The wait comes before the status line, which is why the clock is read right after ask().
TEST_F(FakeNNTPServerOverviewTest, DelayIsAskedWithTheClampedRange) {
  std::pair<std::int64_t, std::int64_t> asked;
  server.setOverviewDelay([&](std::int64_t first, std::int64_t last) {
    asked = {first, last};
    return 0.15;
  });
  auto client = connect();
  ask(*client, "GROUP a.test");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(*client, "OVER 0-99"), kFollows);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
  EXPECT_EQ(client->block(), linesFor(1, 20));
  EXPECT_EQ(asked.first, 1);
  EXPECT_EQ(asked.second, 20);
}

// With 0 the answers stop between the status line and the first overview line. The pause holds for
// every connection, and one resume lets them all go on.
TEST_F(FakeNNTPServerOverviewTest, PauseParksEveryAnswerUntilResumed) {
  server.pauseOverview(0);
  auto a = connect();
  auto b = connect();
  ask(*a, "GROUP a.test");
  ask(*b, "GROUP a.test");
  EXPECT_EQ(ask(*a, "OVER 1-20"), kFollows);
  EXPECT_EQ(ask(*b, "XOVER 3-4"), kFollows);
  // Sent behind the parked answer: it must not be answered until the overview is complete.
  a->send("DATE\r\n");
  EXPECT_EQ(a->pending(std::chrono::milliseconds(100)), "") << "parked right after the status";
  server.resumeOverview();
  EXPECT_EQ(a->block(), linesFor(1, 20));
  EXPECT_EQ(a->line(), "111 20261119000000");
  EXPECT_EQ(b->block(), linesFor(3, 4));
}

TEST_F(FakeNNTPServerOverviewTest, PauseAfterSomeLinesSendsThemFirst) {
  server.pauseOverview(3);
  auto client = connect();
  ask(*client, "GROUP a.test");
  EXPECT_EQ(ask(*client, "OVER 1-20"), kFollows);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(client->line(), text(fixtureLine(n)));
  EXPECT_EQ(client->pending(std::chrono::milliseconds(100)), "") << "parked after three lines";
  server.resumeOverview();
  EXPECT_EQ(client->block(), linesFor(4, 20));
}

TEST_F(FakeNNTPServerOverviewTest, CutClosesOneAnswerAtTheBoundary) {
  std::vector<Bytes> lines;
  server.addGroup({"big", 1, 1000, [](std::int64_t n) { return fixtureLine(n); }});
  // One answer is to be cut, after 100 lines.
  server.cutOverview(1, 100);
  auto client = connect();
  ask(*client, "GROUP big");
  EXPECT_EQ(ask(*client, "OVER 1-1000"), kFollows);
  std::string rest;
  EXPECT_TRUE(client->readToEnd(rest));
  std::string expected;
  for (int n = 1; n <= 100; ++n) expected += text(fixtureLine(n)) + "\r\n";
  // The text ends after a complete line and has no closing dot line, so a client can tell the cut
  // only by the missing terminator and the close.
  EXPECT_EQ(rest, expected);

  auto next = connect();
  ask(*next, "GROUP big");
  EXPECT_EQ(ask(*next, "OVER 1-1000"), kFollows);
  auto block = next->block();
  ASSERT_TRUE(block);
  // The cut was used up by the first answer. This group has a line for each number, 7 included,
  // hence the full 1000.
  EXPECT_EQ(std::count(block->begin(), block->end(), '\n'), 1000);
}

// The rate is in lines per second: 300 lines make three batches with 0.1 s after each of the first
// two, about 0.2 s in all.
TEST_F(FakeNNTPServerOverviewTest, RateSendsBatchesOverTime) {
  server.addGroup({"big", 1, 300, [](std::int64_t n) { return fixtureLine(n); }});
  server.setOverviewRate(1000);
  auto client = connect();
  ask(*client, "GROUP big");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(*client, "OVER 1-300"), kFollows);
  auto block = client->block();
  ASSERT_TRUE(block);
  EXPECT_EQ(std::count(block->begin(), block->end(), '\n'), 300);
  // Batches of 100 lines, each followed by 0.1 s, the last one sent at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

// Each setXZVER replaces the script before it, so one connection can go through all the forms.
// None of them needs a selected group.
TEST_F(FakeNNTPServerOverviewTest, XzverScriptForms) {
  auto client = connect();
  EXPECT_EQ(ask(*client, "XZVER 1-10"), "500 Unknown command");

  // The given number replaces only the code; the text stays that of an unknown command.
  server.setXZVER(FakeNNTPServer::XZVERReply::refused(502));
  EXPECT_EQ(ask(*client, "XZVER"), "502 Unknown command");

  server.setXZVER(FakeNNTPServer::XZVERReply::damaged());
  EXPECT_EQ(ask(*client, "XZVER 1-10"), "224 Overview Information Follows [COMPRESS=GZIP]");
  std::string expected = "\x78\x01" + std::string(64, '\xFF');
  // The damaged data has no end mark to read up to, so the test collects whatever arrives within
  // 100 ms.
  EXPECT_EQ(client->pending(std::chrono::milliseconds(100)), expected);
  EXPECT_EQ(ask(*client, "DATE"), "111 20261119000000") << "the connection stays open";

  server.setXZVER(FakeNNTPServer::XZVERReply::unknownForm());
  EXPECT_EQ(ask(*client, "XZVER 1-10"), "224 compressed data follows");
  // This form is ordinary text with a closing dot line, so block() can read it, unlike the binary
  // forms.
  EXPECT_EQ(client->block(), "=ybegin line=128 size=10 name=xzver\nabc\n=yend size=10\n");

  server.setXZVER(FakeNNTPServer::XZVERReply::scripted(bytesOf("0123456789"), 1));
  // Status line and data are compared as one run of bytes, which shows that the scripted data
  // follows directly and unchanged.
  client->send("XZVER 1-10\r\n");
  const std::string whole = "224 Overview Information Follows [COMPRESS=GZIP]\r\n0123456789";
  EXPECT_EQ(client->bytes(whole.size()), whole);
}

// Ten bytes do not divide evenly by four, so the pieces cannot all be the same size and none of
// the bytes may be lost in the split. The lower time bound fails if the data is sent in one go.
TEST_F(FakeNNTPServerOverviewTest, XzverScriptInPiecesArrivesInChunksInOrder) {
  server.setXZVER(FakeNNTPServer::XZVERReply::scripted(bytesOf("0123456789"), 4));
  auto client = connect();
  const auto start = std::chrono::steady_clock::now();
  client->send("XZVER\r\nDATE\r\n");
  EXPECT_EQ(client->line(), "224 Overview Information Follows [COMPRESS=GZIP]");
  EXPECT_EQ(client->bytes(10), "0123456789");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
  EXPECT_EQ(client->line(), "111 20261119000000") << "later commands wait for the last chunk";
}

}  // namespace
}  // namespace plimsa::testsupport::test
