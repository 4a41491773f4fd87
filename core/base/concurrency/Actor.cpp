/*
 * Holds the parts of Actor that need no template: reporting a detached task's error and the strand
 * hop that call() shares.
 */
#include "core/base/concurrency/Actor.h"

#include "core/base/Error.h"

#include <cstdio>

namespace plimsa {

void reportDetachedFailure(std::exception_ptr error) noexcept {
  if (isCancelled(error)) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Veldrian: a background task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Veldrian: a background task failed.\n");
  }
}

Task<void> Actor::callErased(std::unique_ptr<detail::ErasedCall> body) const {
  return run([body = std::move(body)]() -> Task<void> {
    (*body)();
    // This co_return makes the lambda a coroutine; without it no Task would be returned.
    co_return;
  });
}

}  // namespace plimsa
