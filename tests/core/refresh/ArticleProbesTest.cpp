// The probes against the built-in news server's made-up groups, over a pooled connection.
#include "core/refresh/ArticleProbes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "support/PoolKit.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"

namespace plimsa {
namespace {

using testsupport::Bytes;

constexpr std::int64_t kBaseDate = 1600000000;
// One article a minute: the date of article n.
constexpr std::int64_t dateOf(std::int64_t n) { return kBaseDate + n * 60; }

Bytes datedLine(std::int64_t n) {
  const std::string subject = "post " + std::to_string(n);
  const std::string from = "poster <p@example.com>";
  return testsupport::Synthetic::overviewLine(n, ByteView(reinterpret_cast<const std::uint8_t*>(subject.data()), subject.size()),
                                              ByteView(reinterpret_cast<const std::uint8_t*>(from.data()), from.size()),
                                              dateOf(n), "m" + std::to_string(n) + "@example.com", 5000, "");
}

Bytes undatedLine(std::int64_t n) {
  const std::string text = std::to_string(n) + "\tpost\tposter <p@example.com>\tnot a date\t<u" + std::to_string(n) +
                           "@example.com>\t\t5000\t40";
  return Bytes(text.begin(), text.end());
}

class ArticleProbesTest : public test::PoolFixture {
 protected:
  using Overview = std::function<std::optional<Bytes>(std::int64_t)>;
  static constexpr const char* kGroup = "alt.binaries.probes";

  ArticleProbesTest() {
    server.start();
    serverPort = server.port();
    makePool(loopback(2), settings());
  }
  ~ArticleProbesTest() override {
    if (client) wait(pool->release(client));
  }

  // Serves the group low...high whose lines `overview` gives, and selects it.
  void serve(std::int64_t low, std::int64_t high, Overview overview) {
    server.addGroup({kGroup, low, high, std::move(overview)});
    client = take();
    wait(client->group(kGroup));
    probes = std::make_unique<ArticleProbes>(client);
    server.resetLog();
  }
  // Dated lines from `first` to `last`, nothing elsewhere.
  static Overview dense(std::int64_t first, std::int64_t last) {
    return [=](std::int64_t n) -> std::optional<Bytes> {
      if (n < first || n > last) return std::nullopt;
      return datedLine(n);
    };
  }
  // The ranges asked, in order ("1-200").
  std::vector<std::string> asked() const {
    std::vector<std::string> ranges;
    for (const auto& line : server.commandLog()) {
      for (const char* verb : {"XOVER ", "OVER "}) {
        if (line.rfind(verb, 0) == 0) ranges.push_back(line.substr(std::string(verb).size()));
      }
    }
    return ranges;
  }
  bool wasAsked(const std::string& range) const {
    const auto ranges = asked();
    return std::find(ranges.begin(), ranges.end(), range) != ranges.end();
  }
  // The most asks liveLow may make: the presence check, two per gallop point, 64 halvings and
  // 16 check points of two asks each.
  static std::int64_t liveLowBound(int gallopPoints) { return 2 + 2 * gallopPoints + 2 * 64 + 2 * 16; }

  testsupport::FakeNNTPServer server{clock};
  std::shared_ptr<NNTPClient> client;
  std::unique_ptr<ArticleProbes> probes;
};

TEST_F(ArticleProbesTest, ASmallRangeIsNotSearched) {
  serve(1, 100000, dense(3000, 100000));
  EXPECT_EQ(wait(probes->liveLow(1, 5001)), 1);
  EXPECT_EQ(probes->asks(), 0);
  EXPECT_EQ(wait(probes->liveLow(1, 5002)), 1);  // 3000 lies in the wide window at 1
  EXPECT_EQ(probes->asks(), 2);
  EXPECT_EQ(asked(), (std::vector<std::string>{"1-200", "1-5000"}));
}

TEST_F(ArticleProbesTest, HeadersAtTheLowAreFoundAtOnce) {
  serve(1, 1000000, dense(1, 1000000));
  EXPECT_EQ(wait(probes->liveLow(1, 1000000)), 1);
  EXPECT_EQ(probes->asks(), 1);
}

TEST_F(ArticleProbesTest, GallopsThroughAMillionEmptyNumbers) {
  constexpr std::int64_t start = 1000001;
  serve(1, 1200000, dense(start, 1200000));
  const std::int64_t found = wait(probes->liveLow(1, 1200000));
  // The lower end of the final bracket: at or below the real start, and a bracket of at most
  // 2,000 numbers whose alive end may see the start through its 5,000-number window.
  EXPECT_LE(found, start);
  EXPECT_GE(found, start - 2000 - 5000);
  for (const char* point : {"5001-5200", "15001-15200", "35001-35200", "75001-75200", "155001-155200",
                            "315001-315200", "635001-635200"}) {
    EXPECT_TRUE(wasAsked(point)) << point;
  }
  EXPECT_LE(probes->asks(), liveLowBound(7));
  EXPECT_EQ(static_cast<std::int64_t>(asked().size()), probes->asks());
}

TEST_F(ArticleProbesTest, HeadersTheGallopSteppedOverKeepTheLow) {
  serve(1, 1200000, [](std::int64_t n) -> std::optional<Bytes> {
    if ((n >= 380000 && n <= 480000) || n >= 1000001) return datedLine(n);
    return std::nullopt;
  });
  EXPECT_EQ(wait(probes->liveLow(1, 1200000)), 1);
  EXPECT_LE(probes->asks(), liveLowBound(7));
}

TEST_F(ArticleProbesTest, UndatedLinesInTheNearWindowAskTheWideOne) {
  serve(1, 100000, [](std::int64_t n) -> std::optional<Bytes> { return n <= 200 ? undatedLine(n) : datedLine(n); });
  EXPECT_TRUE(wait(probes->hasHeaders(1, 100000)));
  EXPECT_EQ(asked(), (std::vector<std::string>{"1-200", "1-5000"}));
  EXPECT_EQ(wait(probes->firstDate(1, 200)), std::nullopt);
  EXPECT_EQ(wait(probes->firstDate(150, 300)), dateOf(201));
}

TEST_F(ArticleProbesTest, TheNumberOfADate) {
  constexpr std::int64_t start = 1000001, high = 1100000;
  serve(1, high, dense(start, high));
  // Targets whose final bracket lies among the articles: below the first article the
  // single-number asks cannot tell a missing number from a later one.
  for (const std::int64_t wanted : {std::int64_t{1050123}, std::int64_t{1010000}, high}) {
    ArticleProbes fresh(client);
    server.resetLog();
    EXPECT_EQ(wait(fresh.firstNumber(dateOf(wanted), 1, high)), wanted);
    EXPECT_LE(fresh.asks(), liveLowBound(8) + 2 * 64 + 16) << wanted;
    // A date between two articles gives the later one.
    ArticleProbes between(client);
    EXPECT_EQ(wait(between.firstNumber(dateOf(wanted) - 30, 1, high)), wanted);
  }
}

TEST_F(ArticleProbesTest, ADateAfterEveryArticleGivesOnePastTheHigh) {
  serve(1, 200000, dense(1, 200000));
  EXPECT_EQ(wait(probes->firstNumber(dateOf(200000) + 1, 1, 200000)), 200001);
}

TEST_F(ArticleProbesTest, NumberNearBracketsTheDate) {
  serve(1, 1000000, dense(1, 1000000));
  const std::int64_t lower = wait(probes->numberNear(dateOf(654321), 1, 1000000, false));
  ArticleProbes upperProbes(client);
  const std::int64_t upper = wait(upperProbes.numberNear(dateOf(654321), 1, 1000000, true));
  EXPECT_LE(lower, 654321);
  EXPECT_GE(upper, 654321);
  EXPECT_LE(upper - lower, 2000);
  EXPECT_LE(probes->asks(), 1 + 2 * 64);
}

TEST_F(ArticleProbesTest, ASmallRangeGivesItsEndsWithoutAsking) {
  serve(1, 100000, dense(1, 100000));
  EXPECT_EQ(wait(probes->numberNear(dateOf(500), 100, 2100, false)), 100);
  EXPECT_EQ(wait(probes->numberNear(dateOf(500), 100, 2100, true)), 2100);
  EXPECT_EQ(probes->asks(), 0);
}

TEST_F(ArticleProbesTest, AHighNearTheLargestNumberNeitherOverflowsNorRunsAway) {
  constexpr std::int64_t kMax = INT64_MAX;
  // The client takes GROUP numbers up to 2^62; the probes are asked for the whole range.
  serve(1, std::int64_t{1} << 62, dense(1, 1000));
  EXPECT_EQ(wait(probes->liveLow(1, kMax)), 1);
  const std::int64_t late = wait(probes->numberNear(dateOf(5000), 1, kMax, true));
  EXPECT_GE(late, 1);
  EXPECT_EQ(wait(probes->firstNumber(dateOf(1000) + 1, 1, kMax)), 1001);
  ArticleProbes empty(client);
  // Nothing dated anywhere near the top: the search climbs to the top without wrapping.
  const std::int64_t top = wait(empty.numberNear(dateOf(1), kMax - 1000000, kMax, true));
  EXPECT_EQ(top, kMax);
  EXPECT_LE(empty.asks(), liveLowBound(64) + 2 * 64);
}

TEST_F(ArticleProbesTest, ACancelledSearchStops) {
  serve(1, 1200000, dense(1000001, 1200000));
  CancelSource cancel;
  ArticleProbes cancelled(client, cancel.token());
  cancel.cancel();
  EXPECT_THROW(wait(cancelled.liveLow(1, 1200000)), Cancelled);
}

}  // namespace
}  // namespace plimsa
