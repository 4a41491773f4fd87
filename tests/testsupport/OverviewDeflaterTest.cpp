// The built-in news server's compressed overview: the deflater alone against the client's
// inflater, and whole XZVER answers read back by the NNTP client byte for byte equal to the
// plain answers of the same ranges, faults included.
#include "testsupport/OverviewDeflater.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/net/door/DoorError.h"
#include "core/net/nntp/NNTPClient.h"
#include "core/net/nntp/OverviewInflater.h"
#include "support/ClientKit.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SyntheticStream.h"

namespace plimsa::testsupport {
namespace {

using plimsa::test::runTask;

ByteView viewOf(std::string_view text) { return asBytes(text); }
std::string textOf(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(OverviewDeflater, EveryStepInflatesAtOnceAndTheLastEndsTheStream) {
  const std::vector<std::string> pieces = {"1\tfirst\r\n", "", std::string(300000, 'x') + "\r\n",
                                           "2\tsecond\r\n3\tthird\r\n"};
  for (const int level : {-1, 1, 9}) {
    OverviewDeflater deflater(level);
    OverviewInflater inflater;
    std::string sent, inflated;
    for (const auto& piece : pieces) {
      sent += piece;
      const auto out = inflater.feed(deflater.step(viewOf(piece)));
      inflated += textOf(out.text);
      // Nothing of a step waits for the next one.
      EXPECT_EQ(inflated, sent) << level;
      EXPECT_FALSE(inflater.ended());
    }
    const Bytes last = deflater.finish(viewOf(".\r\n"));
    EXPECT_TRUE(deflater.finished());
    const auto out = inflater.feed(last);
    inflated += textOf(out.text);
    EXPECT_EQ(inflated, sent + ".\r\n") << level;
    EXPECT_TRUE(inflater.ended());
    EXPECT_TRUE(out.rest.empty()) << "the stream ends with the last step's bytes";
    EXPECT_THROW(deflater.step(viewOf("more")), std::logic_error);
  }
}

TEST(OverviewDeflater, AnAnswerWithoutLinesIsTheEndLineAlone) {
  OverviewDeflater deflater;
  OverviewInflater inflater;
  const auto out = inflater.feed(deflater.finish(viewOf(".\r\n")));
  EXPECT_EQ(textOf(out.text), ".\r\n");
  EXPECT_TRUE(inflater.ended());
  EXPECT_TRUE(inflater.terminatorSeen());
}

// One answer as the client hands it out: lines, their lengths, and how it was asked.
struct Answer {
  bool started = false;
  int code = 0;
  bool compressed = false;
  LineBatch lines;
};

Task<Answer> readAnswer(std::shared_ptr<NNTPClient> client, std::int64_t lo, std::int64_t hi, bool compressed) {
  Answer answer;
  answer.started = co_await client->startOverview(lo, hi, compressed);
  answer.code = client->lastOverviewCode();
  answer.compressed = client->lastOverviewCompressed();
  if (!answer.started) co_return answer;
  while (auto batch = co_await client->nextBatch(300, 1 << 20)) answer.lines.append(*batch);
  co_return answer;
}

class CompressedOverviewTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kCount = 6000;

  CompressedOverviewTest() {
    stream.name = "alt.binaries.test.compressed";
    stream.base = 101;
    stream.count = kCount;
    stream.partsPerFile = 25;
    stream.filesPerSet = 6;
    stream.startDate = 1'700'000'000;
    server.addGroup(stream.group());
    // Numbers that are multiples of 7 have no line, as on a server that lost some.
    server.addGroup({"alt.test.holes", 1, 100, [](std::int64_t n) -> std::optional<Bytes> {
                       if (n % 7 == 0) return std::nullopt;
                       const std::string line = std::to_string(n) + "\tsubject " + std::to_string(n) + "\tp@x\t\t<" +
                                                std::to_string(n) + "@x>\t\t10\t1";
                       return Bytes(line.begin(), line.end());
                     }});
    server.setXZVER(FakeNNTPServer::XZVERReply::compressed());
    server.start();
  }

  std::shared_ptr<NNTPClient> connected(const std::string& group) {
    auto client = NNTPClient::make(context.get_executor(), plimsa::test::loopbackServer(server.port()), false, {}, {},
                                   NNTPClient::Shared{.traits = traits});
    runTask(context, client->connect());
    runTask(context, client->group(group));
    return client;
  }

  // The lines the group gives for lo ... hi, as the client should hand them out.
  LineBatch expected(std::int64_t lo, std::int64_t hi) const {
    LineBatch lines;
    for (std::int64_t n = std::max(lo, stream.base); n <= std::min(hi, stream.base + kCount - 1); ++n) {
      if (auto line = stream.line(n)) lines.appendLine(*line);
    }
    return lines;
  }

  asio::io_context context;
  SyntheticStream stream;
  FakeNNTPServer server;
  std::shared_ptr<ServerTraits> traits = std::make_shared<ServerTraits>();
};

TEST_F(CompressedOverviewTest, TheClientReadsEveryRangeBackByteForByte) {
  constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t lo, hi;
  } ranges[] = {
      {101, 101},        // one line
      {101, 6100},       // the whole group: many batches, one flush after each
      {1, 150},          // clamped to the group's low
      {6050, kOpen},     // open-ended
      {2000, 2499},      // exactly one server batch
      {3000, 3000 + 2},  // a few
  };
  // Every answer on one connection: each stream must end cleanly for the next one to read.
  auto client = connected(stream.name);
  for (const auto& range : ranges) {
    const Answer compressed = runTask(context, readAnswer(client, range.lo, range.hi, true));
    ASSERT_TRUE(compressed.started) << range.lo;
    EXPECT_TRUE(compressed.compressed) << range.lo;
    EXPECT_EQ(compressed.code, 224);
    const Answer plain = runTask(context, readAnswer(client, range.lo, range.hi, false));
    EXPECT_FALSE(plain.compressed);
    EXPECT_EQ(compressed.lines, plain.lines) << range.lo << "-" << range.hi;
    EXPECT_EQ(compressed.lines, expected(range.lo, range.hi)) << range.lo << "-" << range.hi;
  }
  EXPECT_TRUE(client->isUsable());
  EXPECT_FALSE(traits->xzverOff());
}

TEST_F(CompressedOverviewTest, NumbersWithoutLinesAndRangesWithoutArticles) {
  auto client = connected("alt.test.holes");
  const Answer holes = runTask(context, readAnswer(client, 1, 100, true));
  EXPECT_TRUE(holes.compressed);
  EXPECT_EQ(holes.lines.count(), 100u - 14u);
  EXPECT_EQ(holes.lines, runTask(context, readAnswer(client, 1, 100, false)).lines);

  // Only numbers without a line: the stream holds the end line alone.
  const Answer none = runTask(context, readAnswer(client, 7, 7, true));
  EXPECT_TRUE(none.started);
  EXPECT_TRUE(none.compressed);
  EXPECT_EQ(none.lines.count(), 0u);

  const Answer above = runTask(context, readAnswer(client, 101, 200, true));
  EXPECT_FALSE(above.started);
  EXPECT_EQ(above.code, 423);
  EXPECT_TRUE(client->isUsable());
  EXPECT_EQ(runTask(context, readAnswer(client, 48, 50, true)).lines.count(), 2u);
}

TEST_F(CompressedOverviewTest, AnAnswerCutMidStreamFailsAndLeavesCompressionOn) {
  server.cutOverview(1, 700);
  auto client = connected(stream.name);
  EXPECT_THROW(runTask(context, readAnswer(client, 101, 2100, true)), DoorError);
  EXPECT_FALSE(client->isUsable());
  // A lost connection says nothing about the compressed form: the next ask is compressed.
  EXPECT_FALSE(traits->xzverOff());
  const Answer again = runTask(context, readAnswer(connected(stream.name), 101, 2100, true));
  EXPECT_TRUE(again.compressed);
  EXPECT_EQ(again.lines, expected(101, 2100));
}

}  // namespace
}  // namespace plimsa::testsupport
