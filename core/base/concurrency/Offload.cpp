/*
 * Queues an owned call on an executor.
 */
#include "core/base/concurrency/Offload.h"

#include <asio/post.hpp>

namespace plimsa::detail {

void postErased(const asio::any_io_executor& pool, std::unique_ptr<ErasedCall> call) {
  // A handler dropped unrun still frees the call.
  asio::post(pool, [call = std::move(call)] { (*call)(); });
}

}  // namespace plimsa::detail
