/*
 * Reads the overview of articles 1 to `last` over several pooled connections at once and returns
 * the number of lines received. One coroutine per connection takes windows from a shared atomic
 * counter, so no window is read twice and a faster connection simply takes more of them.
 */
#include "bench/OverviewReads.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <future>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/net/nntp/NNTPClient.h"

namespace plimsa::bench {
namespace {

constexpr std::int64_t kWindow = 8192;

// One connection's share: windows taken from the shared counter until it passes `last`.
Task<std::int64_t> readWindows(std::shared_ptr<ConnectionPool> pool, std::string group, std::int64_t last,
                               std::shared_ptr<std::atomic<std::int64_t>> next) {
  auto client = co_await pool->acquire(std::string("bench"), ConnectionPool::Priority::headers);
  co_await client->group(group);
  std::int64_t lines = 0;
  for (;;) {
    // With `last` at 10,000 the windows are 1 to 8192 and 8193 to 10,000; the next start, 16,385,
    // ends the loop.
    const std::int64_t lo = next->fetch_add(kWindow);
    if (lo > last) break;
    if (!co_await client->startOverview(lo, std::min(lo + kWindow - 1, last), true)) continue;
    while (auto batch = co_await client->nextBatch(4096, 2097152)) lines += static_cast<std::int64_t>(batch->count());
  }
  co_await pool->release(std::move(client));
  co_return lines;
}

}  // namespace

std::int64_t readOverview(asio::any_io_executor executor, std::shared_ptr<ConnectionPool> pool, const std::string& group,
                          std::int64_t last, int connections) {
  auto next = std::make_shared<std::atomic<std::int64_t>>(1);
  std::vector<std::future<std::int64_t>> readers;
  for (int i = 0; i < connections; ++i) {
    readers.push_back(asio::co_spawn(executor, readWindows(pool, group, last, next), asio::use_future));
  }
  std::int64_t lines = 0;
  // get() blocks, so another thread must run the executor. It also rethrows a reader's exception.
  for (auto& r : readers) lines += r.get();
  return lines;
}

}  // namespace plimsa::bench
