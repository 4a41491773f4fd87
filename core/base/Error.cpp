#include "core/base/Error.h"

namespace plimsa {

bool isCancelled(const std::exception_ptr& error) noexcept {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const Cancelled&) {
    return true;
  } catch (...) {
    // Any other error is not a cancellation.
    return false;
  }
}

}  // namespace plimsa
