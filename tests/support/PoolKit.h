// A fixture for connection-pool tests: the pool runs on a small thread pool of its own,
// the test thread starts operations, polls the pool's state and moves a manual clock.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "core/base/concurrency/BlockOn.h"
#include "core/net/pool/ConnectionPool.h"
#include "support/Eventually.h"
#include "support/NewsPeer.h"

namespace plimsa::test {

class PoolFixture : public testing::Test {
 protected:
  using Priority = ConnectionPool::Priority;
  using Client = std::shared_ptr<NNTPClient>;

  NewsPeer peer;
  int serverPort = peer.port();  // where loopback() servers point
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ActivityCenter> activity = std::make_shared<ActivityCenter>(15, clock);
  std::shared_ptr<InMemoryCredentialStore> store = std::make_shared<InMemoryCredentialStore>();
  asio::thread_pool threads{2};
  std::shared_ptr<ConnectionPool> pool;

  ~PoolFixture() override {
    if (pool) blockOn(threads.get_executor(), pool->closeAll(true));
    // Connections a test keeps lent have watchdogs that would keep the threads busy.
    threads.stop();
    threads.join();
  }

  ServerConfig loopback(int connections, std::string user = "", std::optional<int> keep = 0) {
    return ServerConfig("test-server", "Test", ServerKind::direct, "127.0.0.1", serverPort, false, std::move(user),
                        connections, true, std::nullopt, keep);
  }

  ConnectionPool::Settings settings(std::int64_t newPerWindow = 100) {
    ConnectionPool::Settings s;
    s.newPerWindow = newPerWindow;
    s.activity = activity;
    s.clock = clock;
    s.credentials = store;
    s.executor = threads.get_executor();
    s.options.credentialAccount = "test-server";
    s.options.greetingTimeout = 5;
    return s;
  }

  void makePool(const ServerConfig& server, ConnectionPool::Settings s) { pool = ConnectionPool::make(server, std::move(s)); }

  template <class T>
  T wait(Task<T> task) {
    return blockOn(threads.get_executor(), std::move(task));
  }
  template <class T>
  std::future<T> start(Task<T> task) {
    return asio::co_spawn(threads.get_executor(), std::move(task), asio::use_future);
  }
  std::future<Client> borrow(Priority priority, std::optional<std::string> party = std::nullopt, CancelToken token = {}) {
    return start(pool->acquire(std::move(party), priority, false, std::nullopt, token));
  }
  Client take(Priority priority = Priority::normal, std::optional<std::string> party = std::nullopt) {
    return wait(pool->acquire(std::move(party), priority));
  }
  ConnectionPool::State state() { return wait(pool->state()); }
  ConnectionPool::Stats stats() { return wait(pool->currentStats()); }

  // Waits until a borrower has gone to sleep in the pool (it waits for the clock).
  bool waiting(std::int64_t sleepers = 1) {
    return eventually([&] { return state().sleepers >= sleepers; });
  }
  // As generous as `eventually`: a loaded machine running a sanitized build only makes a
  // failing test take longer.
  template <class T>
  static bool ready(std::future<T>& f, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return f.wait_for(limit) == std::future_status::ready;
  }
  template <class T>
  static bool stillWaiting(std::future<T>& f) {
    return f.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
  }
};

}  // namespace plimsa::test
