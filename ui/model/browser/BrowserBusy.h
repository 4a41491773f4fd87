// Reads of window rows that wait out a busy store once: a store answer of busy, locked or
// interrupted passes by itself, so it costs one wait of BrowserModel::busyRetryDelay on the
// model's clock and one more read; any other error, or a second failure, is thrown.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/Clock.h"
#include "ui/model/browser/BrowserSource.h"

namespace plimsa::ui {

// Sleeps `seconds` on the clock (none below zero); a cancelled sleep simply ends the wait.
Task<void> browserPause(std::shared_ptr<Clock> clock, double seconds);

Task<std::vector<SetRow>> rowsRetryingBusy(std::shared_ptr<Clock> clock, std::shared_ptr<BrowserSource> source,
                                           RowWindowHandle handle, std::int64_t lower, std::int64_t upper);

}  // namespace plimsa::ui
