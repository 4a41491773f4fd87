// A pool of loopback connections to the built-in news server for the fetch benchmarks:
// `connections` of them, a thousand new connections allowed a window, a long read timeout
// (a loaded machine must not cut a fetch short), on `executor`.
#pragma once

#include <memory>

#include "core/net/pool/ConnectionPool.h"

namespace plimsa::bench {

inline std::shared_ptr<ConnectionPool> loopbackPool(int port, int connections, asio::any_io_executor executor) {
  ServerConfig config("bench-server", "Bench", ServerKind::direct, "127.0.0.1", port, false, "", connections, true,
                      std::nullopt, 0);
  ConnectionPool::Settings settings;
  settings.newPerWindow = 1000;
  settings.executor = std::move(executor);
  settings.activity = std::make_shared<ActivityCenter>(15, Clock::system());
  settings.options.readTimeout = 600;
  return ConnectionPool::make(config, std::move(settings));
}

}  // namespace plimsa::bench
