// The built-in server's own speed beside a header road's: a group's overview read over a
// pool's connections and thrown away.
#pragma once

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace plimsa {
class ConnectionPool;
}

namespace plimsa::bench {

// Reads articles 1..last of `group` in windows of 8,192 numbers over `connections`
// connections of the pool at once; answers the overview lines received.
std::int64_t readOverview(asio::any_io_executor executor, std::shared_ptr<ConnectionPool> pool, const std::string& group,
                          std::int64_t last, int connections);

}  // namespace plimsa::bench
