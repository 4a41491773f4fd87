#include "core/net/pool/ConnectionPool.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <random>
#include <set>

#include "core/base/concurrency/BlockOn.h"
#include "support/Eventually.h"
#include "support/Sanitized.h"
#include "testsupport/FakeNNTPServer.h"

namespace plimsa {
namespace {

using namespace std::chrono_literals;
using Priority = ConnectionPool::Priority;
using testsupport::FakeNNTPServer;

struct Tally {
  std::atomic<int> lent{0}, mostLent{0}, borrowed{0}, cancelled{0}, failed{0}, bodies{0};
  std::mutex lock;
  std::set<std::string> unexpected;  // what() of anything but Cancelled and DoorError
  void strange(const std::string& what) {
    std::lock_guard g(lock);
    unexpected.insert(what);
  }
};

// Ends `cancel` after the executor has run `turns` other handlers: a cancellation that lands
// anywhere in an acquire or a fetch, with no real waiting.
Task<void> cancelAfter(asio::any_io_executor executor, CancelSource cancel, int turns) {
  for (int i = 0; i < turns; ++i) co_await asio::post(executor, asio::use_awaitable);
  cancel.cancel();
}

Task<void> borrowAndReturn(std::shared_ptr<ConnectionPool> pool, asio::any_io_executor executor, unsigned seed,
                           int rounds, std::shared_ptr<Tally> tally) {
  std::mt19937 random(seed);
  const std::optional<std::string> parties[] = {std::nullopt, "download", "archive", "reader"};
  const Priority priorities[] = {Priority::normal, Priority::download, Priority::headers, Priority::background};
  const std::string articles[] = {"whole@x", "cut@x", "missing@x", "corrupt@x"};
  for (int round = 0; round < rounds; ++round) {
    const auto priority = priorities[random() % 4];
    CancelSource cancel;
    // Every background borrower gives up soon: the others rarely leave the pool quiet.
    if (priority == Priority::background || random() % 3 == 0)
      asio::co_spawn(executor, cancelAfter(executor, cancel, static_cast<int>(random() % 40)), asio::detached);
    std::shared_ptr<NNTPClient> client;
    try {
      client = co_await pool->acquire(parties[random() % 4], priority, false, std::nullopt, cancel.token());
      const int now = ++tally->lent;
      int most = tally->mostLent;
      while (now > most && !tally->mostLent.compare_exchange_weak(most, now)) {
      }
      ++tally->borrowed;
      if (random() % 2) co_await client->group("alt.test", cancel.token());
      co_await client->body(articles[random() % 4], 1 << 20, std::nullopt, std::nullopt, cancel.token());
      ++tally->bodies;
    } catch (const Cancelled&) {
      ++tally->cancelled;
    } catch (const DoorError&) {
      ++tally->failed;
    } catch (const std::exception& e) {
      tally->strange(e.what());
    }
    if (client) {
      --tally->lent;
      co_await pool->release(client);
    }
  }
}

// Forty borrowers with random priorities and cancellations against the built-in server with
// its faults on: it takes fewer connections than the pool may open and says so, it drops
// every open connection now and then, and its articles are cut off, missing or corrupted.
// Whatever fails, nothing is leaked, nothing hangs and the pool's counts stay whole.
TEST(ConnectionPoolStress, FortyBorrowersAgainstAFaultyServer) {
  constexpr unsigned kBorrowers = 40;
  const int rounds = test::scaled(40, 12);
  FakeNNTPServer server;
  server.addGroup({"alt.test", 1, 3, nullptr});
  server.addArticle("whole@x", std::vector<std::uint8_t>(3000, 'w'));
  server.addArticle("cut@x", std::vector<std::uint8_t>(3000, 'c'));
  server.addArticle("corrupt@x", std::vector<std::uint8_t>(3000, 'r'));
  server.setFault(FakeNNTPServer::Fault::cut(1 << 30), "cut@x");
  server.setFault(FakeNNTPServer::Fault::corrupt(1 << 30), "corrupt@x");
  server.setFault(FakeNNTPServer::Fault::missing(), "missing@x");
  server.setMaxConnections(4, true);
  server.start();

  asio::thread_pool threads(4);
  ConnectionPool::Settings settings;
  settings.newPerWindow = 100000;
  settings.executor = threads.get_executor();
  settings.activity = std::make_shared<ActivityCenter>();
  settings.options.greetingTimeout = 5;
  settings.options.readTimeout = 10;
  const auto config = ServerConfig("stress", "Stress", ServerKind::direct, "127.0.0.1", server.port(), false, "", 6,
                                   true, std::nullopt, 1);
  auto pool = ConnectionPool::make(config, settings);
  auto tally = std::make_shared<Tally>();
  blockOn(threads.get_executor(), pool->downloadBegan());

  std::vector<std::future<void>> workers;
  for (unsigned i = 0; i < kBorrowers; ++i)
    workers.push_back(asio::co_spawn(threads.get_executor(),
                                     borrowAndReturn(pool, threads.get_executor(), 1000 + i, rounds, tally),
                                     asio::use_future));
  // Drop every open connection each time another tenth of the borrowing is done (a bounded
  // poll of the tally; the borrowers run on their own threads).
  auto allBack = [&](std::chrono::milliseconds wait) {
    return std::all_of(workers.begin(), workers.end(),
                       [&](auto& w) { return w.wait_for(wait) == std::future_status::ready; });
  };
  const int total = static_cast<int>(kBorrowers) * rounds;
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  for (int drops = 1; drops < 10 && std::chrono::steady_clock::now() < giveUp && !allBack(1ms);) {
    if (tally->borrowed + tally->cancelled + tally->failed >= drops * total / 10) {
      server.dropOpenConnections();
      ++drops;
    }
  }
  for (auto& w : workers) {
    ASSERT_EQ(w.wait_for(60s), std::future_status::ready) << "a borrower never came back";
    w.get();
  }
  blockOn(threads.get_executor(), pool->downloadEnded());

  EXPECT_TRUE(tally->unexpected.empty()) << *tally->unexpected.begin();
  EXPECT_GT(tally->borrowed, static_cast<int>(kBorrowers));
  EXPECT_GT(tally->bodies, 0);
  EXPECT_GT(tally->failed, 0) << "the faults were on";
  EXPECT_LE(tally->mostLent, 6);
  EXPECT_EQ(tally->lent, 0);
  const auto state = blockOn(threads.get_executor(), pool->state());
  EXPECT_EQ(state.inUse, 0);
  EXPECT_EQ(state.connecting, 0);
  EXPECT_EQ(state.waiters, 0);
  EXPECT_EQ(state.total, state.idle);
  EXPECT_LE(state.total, 6);
  const auto stats = blockOn(threads.get_executor(), pool->currentStats());
  EXPECT_LE(stats.peakInUse, 6);
  EXPECT_EQ(stats.downloadInUse, 0);
  EXPECT_EQ(stats.headersInUse, 0);
  EXPECT_EQ(settings.activity->snapshot().servers[0].inUse, 0);
  EXPECT_EQ(settings.activity->snapshot().connections.size(), static_cast<std::size_t>(state.idle));

  blockOn(threads.get_executor(), pool->closeAll(true));
  EXPECT_EQ(blockOn(threads.get_executor(), pool->state()).total, 0);
  EXPECT_TRUE(settings.activity->snapshot().connections.empty());
  // A bounded poll of the server, which closes its side on its own threads.
  test::eventually([&] { return server.openConnections() == 0; });
  EXPECT_EQ(server.openConnections(), 0) << "a connection was leaked";
  threads.join();
}

}  // namespace
}  // namespace plimsa
