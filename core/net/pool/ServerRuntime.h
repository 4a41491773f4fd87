// ServerRuntime: one configured news server with its connection pool, as the engine keeps
// them in configuration order; operations that read articles walk such a list from the
// first.
#pragma once

#include <memory>

#include "core/net/pool/ConnectionPool.h"
#include "core/net/ServerConfig.h"

namespace plimsa {

struct ServerRuntime {
  ServerConfig config;
  std::shared_ptr<ConnectionPool> pool;
};

}  // namespace plimsa
