/*
 * Runs a window read and, when its failure is one that plimsaErrorPasses accepts, pauses on the
 * given clock and reads the same range again; a cancelled pause does not cancel that second read.
 */
#include "ui/model/browser/BrowserBusy.h"

#include <chrono>
#include <exception>

#include "core/base/Error.h"
#include "core/net/PlimsaMessage.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui {

Task<void> browserPause(std::shared_ptr<Clock> clock, double seconds) {
  // Written as a negation so that NaN, which fails the comparison, also becomes zero before it is
  // converted to clock ticks.
  if (!(seconds > 0)) seconds = 0;
  try {
    co_await clock->sleepFor(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)));
  } catch (const Cancelled&) {
  }
}

Task<std::vector<SetRow>> rowsRetryingBusy(std::shared_ptr<Clock> clock, std::shared_ptr<BrowserSource> source,
                                           RowWindowHandle handle, std::int64_t lower, std::int64_t upper) {
  bool busy = false;
  try {
    co_return co_await source->rows(handle, lower, upper);
  } catch (const std::exception& error) {
    if (!plimsaErrorPasses(error)) throw;
    busy = true;
  }
  // Outside the handler: a coroutine cannot wait inside one.
  if (busy) co_await browserPause(clock, BrowserModel::busyRetryDelay);
  co_return co_await source->rows(handle, lower, upper);
}

}  // namespace plimsa::ui
