/*
 * Forty coroutines on four threads borrow from one pool for three seconds, with random parties,
 * priorities and cancellations, against a peer on the loopback address. They count what they see
 * in a shared tally. Once they have finished, the test compares that tally with the pool's own
 * state, its statistics and the activity snapshot, which must agree that nothing is still lent.
 * Closing the pool comes last, and the peer must then see its connections go.
 */
#include "core/net/ConnectionPool.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <future>
#include <random>

#include "core/base/BlockOn.h"
#include "support/NewsPeer.h"

namespace plimsa {
namespace {

using namespace std::chrono_literals;
using Priority = ConnectionPool::Priority;

// Written by the borrowers from several threads at once, hence the atomics. The values are read
// for the assertions after the workers' futures are ready.
struct Tally {
  std::atomic<int> lent{0}, mostLent{0}, borrowed{0}, cancelled{0}, failed{0}, other{0};
};

Task<void> borrowAndReturn(std::shared_ptr<ConnectionPool> pool, asio::any_io_executor executor, unsigned seed,
                           std::chrono::steady_clock::time_point until, std::shared_ptr<Tally> tally) {
  // Seeded per borrower, so the choices repeat from run to run while the interleaving of the
  // threads does not.
  std::mt19937 random(seed);
  const std::optional<std::string> parties[] = {std::nullopt, "download", "archive", "reader"};
  const Priority priorities[] = {Priority::normal, Priority::download, Priority::headers, Priority::background};
  while (std::chrono::steady_clock::now() < until) {
    const auto priority = priorities[random() % 4];
    // A new source for each turn: the detached timer below may fire after its borrow is over, and
    // must not cancel the next one.
    CancelSource cancel;
    // Every background borrower gives up soon: the others rarely leave the pool quiet.
    if (priority == Priority::background || random() % 3 == 0) {
      // Background borrowers are a quarter of the turns, and a third of the others join them, so
      // about half of the turns get a timer of 0 to 29 ms.
      const auto after = std::chrono::milliseconds(random() % 30);
      asio::co_spawn(
          executor,
          [cancel, after]() -> Task<void> {
            co_await sleepFor(after);
            cancel.cancel();
          },
          asio::detached);
    }
    try {
      auto client = co_await pool->acquire(parties[random() % 4], priority, false, std::nullopt, cancel.token());
      const int now = ++tally->lent;
      int most = tally->mostLent;
      // Raises the maximum without a lock. A failed exchange reloads most: with now 4 and most 2,
      // if another thread has just stored 5, most becomes 5 and the loop ends with 5 kept.
      while (now > most && !tally->mostLent.compare_exchange_weak(most, now)) {
      }
      ++tally->borrowed;
      if (random() % 2) {
        // Errors from the command stop here, so that the count still goes down and the client
        // still goes back to the pool.
        try {
          co_await client->group("alt.test");
        } catch (...) {
          ++tally->other;
        }
      }
      // Counted down before the release. The other way round, the next borrower could be counted
      // while this one still was, and mostLent could pass 6 with the pool in order.
      --tally->lent;
      co_await pool->release(client);
    } catch (const Cancelled&) {
      ++tally->cancelled;
    } catch (const DoorError&) {
      ++tally->failed;
    }
  }
}

TEST(ConnectionPoolStress, FortyBorrowersWithRandomCancellation) {
  test::NewsPeer peer;
  asio::thread_pool threads(4);
  ConnectionPool::Settings settings;
  settings.newPerWindow = 1000;
  settings.executor = threads.get_executor();
  settings.activity = std::make_shared<ActivityCenter>();
  settings.options.greetingTimeout = 5;
  const auto server =
      ServerConfig("stress", "Stress", ServerKind::direct, "127.0.0.1", peer.port(), false, "", 6, true, std::nullopt, 1);
  auto pool = ConnectionPool::make(server, settings);
  auto tally = std::make_shared<Tally>();
  const auto until = std::chrono::steady_clock::now() + 3s;
  blockOn(threads.get_executor(), pool->downloadBegan());

  std::vector<std::future<void>> workers;
  for (unsigned i = 0; i < 40; ++i)
    workers.push_back(asio::co_spawn(threads.get_executor(),
                                     borrowAndReturn(pool, threads.get_executor(), 1000 + i, until, tally),
                                     asio::use_future));
  for (auto& w : workers) {
    // The borrowers stop starting turns after 3 s, so one that is not back in 30 s is stuck in the
    // pool. The limit makes that a failure instead of a hang in get().
    ASSERT_EQ(w.wait_for(30s), std::future_status::ready) << "a borrower never came back";
    // Rethrows whatever a borrower did not catch itself, which is anything but Cancelled and
    // DoorError.
    w.get();
  }
  blockOn(threads.get_executor(), pool->downloadEnded());

  EXPECT_GT(tally->borrowed, 40);
  EXPECT_LE(tally->mostLent, 6);
  EXPECT_EQ(tally->lent, 0);
  EXPECT_EQ(tally->failed, 0);
  EXPECT_GT(tally->cancelled, 0);
  const auto state = blockOn(threads.get_executor(), pool->state());
  EXPECT_EQ(state.inUse, 0);
  EXPECT_EQ(state.connecting, 0);
  EXPECT_EQ(state.waiters, 0);
  // With nothing lent and nothing connecting, the connections that remain have to be idle ones.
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
  // The peer learns of a close through its sockets, which can be later than the pool's own count
  // reaching 0, so it gets up to 5 s.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (peer.open() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(peer.open(), 0) << "a connection was leaked";
  threads.join();
}

}  // namespace
}  // namespace plimsa
