#include "core/base/concurrency/RunOn.h"

namespace plimsa::detail {

void spawnDetached(const asio::any_io_executor& executor, Task<void> work) {
  // runBody settles the caller's outcome itself, errors included: nothing is left to report.
  asio::co_spawn(executor, std::move(work), asio::detached);
}

}  // namespace plimsa::detail
