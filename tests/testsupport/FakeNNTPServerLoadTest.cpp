// Load on the built-in news server: 50 loopback connections fetch bodies at the same time;
// every answer must be whole and right, and in the plain build the server's memory must stay
// flat once warmed up, however many commands it has answered.
#include "testsupport/FakeNNTPServerImpl.h"
#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"
#include "tests/testsupport/ServerFixture.h"
#include "tests/testsupport/TestHelpers.h"
#include "support/Sanitized.h"

#include <malloc.h>

#include <atomic>
#include <latch>
#include <thread>

namespace plimsa::testsupport::test {
namespace {

// Bytes the C library's allocator has handed out and not had back, over all its arenas.
std::size_t heapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(FakeNNTPServerLoad, FiftyConnectionsFetchBodiesConcurrently) {
  constexpr int kConnections = 50;
  constexpr int kArticles = 20;
  // Warming up makes every connection's buffers and fills every bounded record, so what
  // the measured rounds add is what grows per command.
  const int warmRounds = plimsa::test::scaled(100, 10);
  const int rounds = plimsa::test::scaled(400, 30);

  FakeNNTPServer server;
  server.setMaxConnections(kConnections, true);
  const Bytes file = Synthetic::bytes(kArticles * 6000, 77);
  const auto bodies = YEncEncoder::encode(file, "load.bin", 6000, 128);
  std::vector<std::string> stuffed;
  for (const auto& body : bodies) stuffed.push_back(text(dotStuffed(body)) + ".\r\n");
  // Every request names a message-id of its own ("load<article>-<connection>-<round>@x"),
  // so a record kept per message-id or per command would grow with the rounds.
  server.setArticleProvider([&bodies](const std::string& messageID) -> std::optional<Bytes> {
    const auto dash = messageID.find('-');
    if (!messageID.starts_with("load") || dash == std::string::npos) return std::nullopt;
    return bodies[static_cast<std::size_t>(std::stoi(messageID.substr(4, dash - 4)))];
  });
  server.start();

  std::atomic<int> errors{0};
  std::atomic<long> answers{0};
  std::latch warmed(kConnections + 1), measured(1), done(kConnections + 1), leave(1);
  auto fetch = [&](RawClient& client, int c, int round) {
    const int i = (c + round) % kArticles;
    const std::string id = "load" + std::to_string(i) + "-" + std::to_string(c) + "-" + std::to_string(round) + "@x";
    client.send("BODY <" + id + ">\r\n");
    const std::string want = "222 0 <" + id + ">\r\n" + stuffed[static_cast<std::size_t>(i)];
    if (client.bytes(want.size()) != want) return false;
    ++answers;
    return true;
  };
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      bool ok = false;
      std::optional<RawClient> client;
      try {
        client.emplace(server.port());
        ok = client->line() == "201 Stand-in news server, made-up posts";
        for (int round = 0; ok && round < warmRounds; ++round) ok = fetch(*client, c, round);
      } catch (const std::exception&) {
        ok = false;
      }
      warmed.count_down();
      measured.wait();
      try {
        for (int round = warmRounds; ok && round < warmRounds + rounds; ++round) ok = fetch(*client, c, round);
      } catch (const std::exception&) {
        ok = false;
      }
      done.count_down();
      leave.wait();
      try {
        if (ok) {
          client->send("QUIT\r\n");
          ok = client->line() == "205 Bye";
        }
      } catch (const std::exception&) {
        ok = false;
      }
      if (!ok) ++errors;
    });
  }
  warmed.arrive_and_wait();
  const std::size_t before = heapInUse();
  measured.count_down();
  done.arrive_and_wait();
  const std::size_t after = heapInUse();
  leave.count_down();
  for (auto& thread : clients) thread.join();

  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(answers.load(), static_cast<long>(kConnections) * (warmRounds + rounds));
  EXPECT_EQ(server.refusedTooMany(), 0);
  EXPECT_EQ(server.maxOpenConnections(), kConnections);
  EXPECT_EQ(server.totalBodyRequests(), answers.load());
  EXPECT_TRUE(eventually([&] { return server.openConnections() == 0; }));
  if (!plimsa::test::sanitized) {
    // Flat: 20,000 commands kept as log lines and per-message-id counts would add about
    // 4 MB; what the server holds must not grow with the commands answered.
    EXPECT_LT(after, before + 1024 * 1024) << "before " << before << " after " << after;
  }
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
  for (int i = 0; i < 200; ++i) ASSERT_NO_FATAL_FAILURE(oneConnection());
  ASSERT_TRUE(eventually([&] { return server.openConnections() == 0; }));
  const std::size_t before = heapInUse();
  constexpr int kConnections = 4000;
  for (int i = 0; i < kConnections && !::testing::Test::HasFatalFailure(); ++i) oneConnection();
  // A connection's record is over 1 KiB: kept for every connection ever made, 4000 of them
  // would hold about 4 MiB. The command log and the connection times take far less.
  if (!plimsa::test::sanitized) {
    EXPECT_TRUE(eventually([&] { return heapInUse() < before + 1024 * 1024; }))
        << "before " << before << " after " << heapInUse();
  }
  EXPECT_EQ(server.connectionCount(), 200 + kConnections);
  EXPECT_EQ(server.connectionTimes().size(), FakeNNTPServer::recordsKept);
  EXPECT_EQ(server.commandLog().size(), FakeNNTPServer::recordsKept);
}

}  // namespace
}  // namespace plimsa::testsupport::test
