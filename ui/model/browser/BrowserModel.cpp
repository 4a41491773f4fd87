#include "ui/model/browser/BrowserModel.h"

#include <asio/any_io_executor.hpp>
#include <cmath>

#include "ui/model/browser/BrowserBusy.h"

namespace plimsa::ui {

std::shared_ptr<BrowserModel> BrowserModel::make(const asio::any_io_executor& main, std::shared_ptr<Clock> clock) {
  return std::make_shared<BrowserModel>(main, std::move(clock));
}

BrowserModel::BrowserModel(const asio::any_io_executor& main, std::shared_ptr<Clock> clock)
    : main_(main), clock_(clock ? std::move(clock) : Clock::system()) {}

// The model's tasks hold it weakly and end by themselves; releasing it cancels nothing.
BrowserModel::~BrowserModel() = default;

void BrowserModel::syncBand() {
  std::optional<ListBand> now;
  if (handle_) now = handle_->band;
  libraryBand_.set(handle_ && engine_ && engine_->showsLibraryBand(handle_->id));
  band_.set(std::move(now));
}

Task<void> BrowserModel::pause(double seconds) { return browserPause(clock_, seconds); }

double BrowserModel::secondsSince(TimePoint start) const {
  return std::chrono::duration<double>(clock_->now() - start).count();
}

bool BrowserModel::passed(const std::optional<TimePoint>& since, double seconds) const {
  // Never happened: as if in the distant past.
  if (!since) return true;
  return secondsSince(*since) >= seconds;
}

}  // namespace plimsa::ui
