// Load on the built-in news server: 50 loopback connections fetch bodies at the same time
// for a few seconds; every answer must be whole and right, and the server's memory must stay
// flat once warmed up.
#include "testsupport/FakeNNTPServerImpl.h"
#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"
#include "tests/testsupport/ServerFixture.h"
#include "tests/testsupport/TestHelpers.h"

#include <malloc.h>

#include <atomic>
#include <thread>

namespace plimsa::testsupport::test {
namespace {

TEST(FakeNNTPServerLoad, FiftyConnectionsFetchBodiesConcurrently) {
  constexpr int kConnections = 50;
  constexpr int kArticles = 20;
  const auto runFor = std::chrono::seconds(3);

  FakeNNTPServer server;
  server.setMaxConnections(kConnections, true);
  std::vector<std::string> expected;
  const Bytes file = Synthetic::bytes(kArticles * 60000, 77);
  const auto bodies = YEncEncoder::encode(file, "load.bin", 60000, 128);
  for (int i = 0; i < kArticles; ++i) {
    server.addArticle("load" + std::to_string(i) + "@x", bodies[static_cast<std::size_t>(i)]);
    expected.push_back("222 0 <load" + std::to_string(i) + "@x>\r\n" +
                       text(dotStuffed(bodies[static_cast<std::size_t>(i)])) + ".\r\n");
  }
  server.start();

  std::atomic<int> errors{0};
  std::atomic<long> answers{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      try {
        RawClient client(server.port());
        if (client.line() != "201 Stand-in news server, made-up posts") {
          ++errors;
          return;
        }
        for (int n = c; std::chrono::steady_clock::now() - start < runFor; ++n) {
          const int i = n % kArticles;
          client.send("BODY <load" + std::to_string(i) + "@x>\r\n");
          const std::string& want = expected[static_cast<std::size_t>(i)];
          if (client.bytes(want.size()) != want) {
            ++errors;
            return;
          }
          ++answers;
        }
        client.send("QUIT\r\n");
        if (client.line() != "205 Bye") ++errors;
      } catch (const std::exception&) {
        ++errors;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t warmed = residentBytes();
  for (auto& thread : clients) thread.join();
  const std::size_t after = residentBytes();

  EXPECT_EQ(errors.load(), 0);
  EXPECT_GT(answers.load(), kConnections);
  EXPECT_EQ(server.refusedTooMany(), 0);
  EXPECT_EQ(server.maxOpenConnections(), kConnections);
  EXPECT_EQ(server.totalBodyRequests(), answers.load());
  EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
  // Flat: what the server holds per connection does not grow with the answers sent.
  EXPECT_LT(after, warmed + 48 * 1024 * 1024) << "warmed " << warmed << " after " << after;
}

// Bytes the C library's allocator has handed out and not had back, over all its arenas.
std::size_t heapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(FakeNNTPServerLoad, ClosedConnectionsLeaveNoRecordBehind) {
  FakeNNTPServer server;
  server.start();
  auto oneConnection = [&] {
    RawClient client(server.port());
    ASSERT_EQ(client.line(), "201 Stand-in news server, made-up posts");
    client.send("QUIT\r\n");
    ASSERT_EQ(client.line(), "205 Bye");
    std::string rest;
    ASSERT_TRUE(client.readToEnd(rest));
  };
  for (int i = 0; i < 200; ++i) oneConnection();
  ASSERT_TRUE(eventually([&] { return server.openConnections() == 0; }));
  const std::size_t before = heapInUse();
  constexpr int kConnections = 4000;
  for (int i = 0; i < kConnections && !::testing::Test::HasFatalFailure(); ++i) oneConnection();
  // A connection's record is over 1 KiB: kept for every connection ever made, 4000 of them
  // would hold about 4 MiB. The command log and the connection times take far less.
  EXPECT_TRUE(eventually([&] { return heapInUse() < before + 1024 * 1024; }))
      << "before " << before << " after " << heapInUse();
  EXPECT_EQ(server.connectionCount(), 200 + kConnections);
}

}  // namespace
}  // namespace plimsa::testsupport::test
