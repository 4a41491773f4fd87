// A header fetch into an archive from a real news server: a private INN on loopback with a
// small posted group. INN refuses compressed overview with 500, so the fetch falls back to
// plain overview; posts that arrive later come with the next fetch.
#include <gtest/gtest.h>

#include "support/InnServer.h"
#include "tests/core/refresh/archive/ArchiveFetchKit.h"

namespace plimsa {
namespace {

constexpr const char* kInnGroup = "veldrian.archive";

// The result depends on i alone, so expectPosts() can rebuild what was posted instead of keeping
// it. Posters repeat every three posts: article(4) comes from "Poster 1".
test::InnServer::Article article(int i) {
  const std::string n = std::to_string(i);
  return {"<a" + n + "@archive.invalid>", kInnGroup, "Holiday pictures [" + n + "/40] - \"p" + n + ".jpg\" yEnc (1/1)",
          "Poster " + std::to_string(i % 3) + " <p" + std::to_string(i % 3) + "@archive.invalid>",
          "line of post " + n + "\r\n"};
}

class ArchiveFetchInnTest : public test::ArchiveFetchFixture {
 protected:
  // Sets pool itself, because fetcher() would otherwise fill an empty pool with connections to the
  // built-in server.
  void SetUp() override {
    std::string whyNot;
    inn = test::InnServer::start({kInnGroup}, whyNot);
    // Skipping here leaves pool null, which the base fixture's teardown allows for.
    if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
    for (int i = 1; i <= 30; ++i) inn->post(article(i));
    ServerConfig config("test-server", "Test", ServerKind::direct, "127.0.0.1", inn->port(), false, "", 4, true,
                        std::nullopt, 0);
    ConnectionPool::Settings s;
    s.newPerWindow = 1000;
    s.activity = activity;
    s.clock = clock;
    s.executor = threads.get_executor();
    // INN's innd hands a connection to its reader process on MODE READER; makePool() does not set
    // this option.
    s.options.sendModeReader = true;
    s.options.greetingTimeout = 30;
    s.options.readTimeout = 3600;
    pool = ConnectionPool::make(config, std::move(s));
  }

  ArchiveFetch::Report fetchGroup() {
    auto fetch = fetcher(calm(), {}, kInnGroup);
    auto future = start(fetch);
    // The asks go to INN, not to the built-in server whose held answers drive() counts, so the
    // manual clock moves only while no ask is in flight.
    return drive(future);
  }

  // Relies on INN numbering the posts from 1 without gaps, in posting order; the map then yields
  // them in that same order.
  void expectPosts(int count) {
    const auto rows = storedRows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
    int i = 0;
    for (const auto& [number, row] : rows) {
      const auto posted = article(++i);
      EXPECT_EQ(number, i);
      EXPECT_EQ(row.subject, posted.subject);
      EXPECT_EQ(row.from, posted.from);
      EXPECT_EQ(row.messageID, posted.messageID);
      EXPECT_FALSE(row.flags.contains(ArchiveFlags::unknownDate)) << number;
      // article() sets no date or size, so these are only checked for being plausible.
      EXPECT_GT(row.date, 1'600'000'000) << number;
      EXPECT_GT(row.bytes, 0) << number;
    }
  }

  std::unique_ptr<test::InnServer> inn;
};

TEST_F(ArchiveFetchInnTest, APostedGroupLandsInTheArchiveOverPlainOverview) {
  const auto report = fetchGroup();
  EXPECT_EQ(report.outcome, ArchiveFetch::Outcome::finished());
  EXPECT_EQ(report.low, 1);
  EXPECT_EQ(report.high, 30);
  EXPECT_EQ(report.received, 30);
  // INN answered XZVER with 500: every answer came plain.
  EXPECT_EQ(report.compressedAnswers, 0);
  EXPECT_GE(report.plainAnswers, 1);
  EXPECT_EQ(report.errors, 0);
  expectPosts(30);
}

TEST_F(ArchiveFetchInnTest, PostsArrivingLaterComeWithTheNextFetch) {
  ASSERT_EQ(fetchGroup().received, 30);
  for (int i = 31; i <= 45; ++i) inn->post(article(i));
  const auto second = fetchGroup();
  EXPECT_EQ(second.outcome, ArchiveFetch::Outcome::finished());
  // Only 31 to 45 are fetched; asking for the whole group again would give 45.
  EXPECT_EQ(second.received, 15);
  EXPECT_EQ(second.high, 45);
  expectPosts(45);
}

}  // namespace
}  // namespace plimsa
