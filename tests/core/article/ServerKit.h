// Built-in news servers with connection pools in front of them, for the article and
// picture tests. Pools run on a small thread pool of their own; tests wait with blockOn.
#pragma once

#include <asio/thread_pool.hpp>

#include <memory>
#include <vector>

#include "core/base/concurrency/BlockOn.h"
#include "core/net/pool/ServerRuntime.h"
#include "support/ScriptedPeer.h"
#include "testsupport/FakeNNTPServer.h"

namespace plimsa::test {

class ServerKit {
 public:
  ServerKit() = default;
  ~ServerKit() {
    for (auto& s : runtimes) blockOn(threads.get_executor(), s.pool->closeAll(true));
    threads.stop();
    threads.join();
  }

  // A started built-in server with a pool of `connections` in front of it.
  testsupport::FakeNNTPServer& addServer(int connections = 4, std::shared_ptr<Clock> clock = Clock::system()) {
    auto server = std::make_unique<testsupport::FakeNNTPServer>(std::move(clock));
    server->start();
    const int port = server->port();
    servers.push_back(std::move(server));
    addPool(port, connections);
    return *servers.back();
  }
  // A pool whose server does not listen.
  void addDeadServer() { addPool(refusing.emplace_back(std::make_unique<RefusingPort>())->port(), 2); }
  // A pool in front of a server run elsewhere (INN).
  void addServerAt(int port, bool sendModeReader) { addPool(port, 2, sendModeReader); }

  template <class T>
  T wait(Task<T> task) {
    return blockOn(threads.get_executor(), std::move(task));
  }

  asio::thread_pool threads{2};
  std::vector<std::unique_ptr<testsupport::FakeNNTPServer>> servers;
  std::vector<ServerRuntime> runtimes;
  std::vector<std::unique_ptr<RefusingPort>> refusing;

 private:
  void addPool(int port, int connections, bool sendModeReader = false) {
    const std::string id = "server-" + std::to_string(runtimes.size() + 1);
    ServerConfig config(id, "Server " + std::to_string(runtimes.size() + 1), ServerKind::direct, "127.0.0.1", port,
                        false, "", connections, true);
    ConnectionPool::Settings settings;
    settings.newPerWindow = 1000;
    settings.executor = threads.get_executor();
    settings.credentials = std::make_shared<InMemoryCredentialStore>();
    settings.options.credentialAccount = id;
    settings.options.greetingTimeout = 5;
    settings.options.connectTimeout = 5;
    settings.options.sendModeReader = sendModeReader;
    settings.backgroundQuiet = 0;
    runtimes.push_back({config, ConnectionPool::make(config, settings)});
  }
};

}  // namespace plimsa::test
