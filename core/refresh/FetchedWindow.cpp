/*
 * Adds up the line counts of a window's batches; none gives 0.
 */
#include "core/refresh/FetchedWindow.h"

namespace plimsa {

std::int64_t FetchedWindow::lines() const noexcept {
  std::int64_t n = 0;
  for (const auto& batch : batches) n += static_cast<std::int64_t>(batch.count());
  return n;
}

}  // namespace plimsa
