// RefreshProgress: the progress record of one library refresh and the figures behind it:
// the time-left estimate, the live rates of delivered and stored lines, and the verdict on
// what holds the refresh down. The storing loop owns it; it turns the board's statistics
// into a report (time left, the waiting note when answers are overdue, the window counters)
// and folds in every stored window. Times are seconds since the run's loop began.
#pragma once

#include <cstdint>
#include <optional>

#include "core/db/HeaderProgress.h"
#include "core/refresh/tuning/SmoothedRate.h"
#include "core/refresh/tuning/TimeLeftEstimate.h"
#include "core/refresh/library/WindowBoard.h"

namespace plimsa {

class RefreshProgress {
 public:
  static constexpr double kHalfLife = 90;
  static constexpr double kSampleEvery = 5;
  static constexpr double kRateTimeConstant = 120;
  // The refresh counts as held down by its connections once more than this share of its
  // time went to waiting for windows.
  static constexpr double kWaitShare = 0.15;

  RefreshProgress(HeaderProgress start, double warmUp, double stallSeconds);

  // One report at `elapsed` seconds: time left, the waiting note and the window counters.
  void report(double elapsed, const BoardStats& stats);
  // A stored window: waited `waitSeconds` for it, stored `storeSeconds`, `storedLines` lines
  // stored; the board had delivered `deliveredLines` lines by then.
  void storedWindow(double elapsed, double waitSeconds, double storeSeconds, std::int64_t storedLines,
                    std::int64_t deliveredLines);
  // A normal finish: no time left, no note.
  void finish();

  HeaderProgress& record() noexcept { return record_; }
  const HeaderProgress& record() const noexcept { return record_; }
  double deliveredRate() const noexcept { return delivered_.value; }
  double storedRate() const noexcept { return stored_.value; }
  // Whether the last report found the answers overdue.
  bool stalled() const noexcept { return stalled_; }

 private:
  HeaderProgress record_;
  TimeLeftEstimate estimate_;
  double stallSeconds_;
  SmoothedRate delivered_{0, kRateTimeConstant};
  SmoothedRate stored_{0, kRateTimeConstant};
  double waitTotal_ = 0;
  double storeTotal_ = 0;
  std::int64_t deliveredSeen_ = 0;
  double lastStoredAt_ = 0;
  bool stalled_ = false;
};

}  // namespace plimsa
