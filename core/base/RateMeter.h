// RateMeter: how fast a running count grows (bytes, lines), the one measure behind every
// speed the program shows: each connection's and the total in the status bar and the
// activity panel, and each download's row. Fed readings of the count at any cadence, fine
// (a snapshot every half second) or coarse (a download list whenever a batch of parts was
// recorded), it measures from one growth to another over about `window`, so a count that
// grows in steps shows a steady rate, not a saw.
//
// Two rules keep a stall honest: the rate is nothing once the count has not grown for
// longer than the window (whoever shows it wakes at decaysAt() rather than waiting for a
// reading that may not come), and the first growth after such a stall is not measured
// across it: the measure starts again from the last reading before that growth, when that
// reading lies within the window, or else from the growth itself.
//
// A plain value: no lock, no clock of its own; a reading earlier than the last starts the
// measure again. Small and inline: the core and the interface's models both keep many.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "core/base/Clock.h"

namespace plimsa {

class RateMeter {
 public:
  using TimePoint = Clock::TimePoint;

  // How far back a rate looks, and how long a rate lasts after the count stopped growing.
  static constexpr Clock::Duration window = std::chrono::seconds(5);
  // The shortest span a first rate is measured over: two readings close together say little.
  static constexpr Clock::Duration firstMeasure = std::chrono::milliseconds(500);
  // Growths kept closer together than this are merged, so frequent readings keep few points.
  static constexpr Clock::Duration pointGap = std::chrono::milliseconds(450);

  // A reading of the count at `at`. A count that went back starts the measure again.
  void add(TimePoint at, std::int64_t count);
  // Per second at `now`; 0 before a first measure and once the count rested longer than
  // the window.
  double rate(TimePoint now) const;
  // When a rate above 0 falls to nothing if the count does not grow again; none while the
  // rate is 0 already or has not been measured.
  std::optional<TimePoint> decaysAt() const;
  bool started() const noexcept { return !points_.empty(); }

 private:
  struct Point {
    TimePoint at;
    std::int64_t count = 0;
  };
  // Growths at least pointGap apart, oldest first: the newest is the latest growth, the
  // oldest the measure's start (at most one lies before the window).
  std::deque<Point> points_;
  // The latest reading, grown or not.
  Point seen_;
};

inline void RateMeter::add(TimePoint at, std::int64_t count) {
  const Point reading{at, count};
  if (points_.empty() || count < points_.back().count || at < seen_.at) {
    points_ = {reading};
    seen_ = reading;
    return;
  }
  if (count == points_.back().count) {
    seen_ = reading;
    return;
  }
  if (at - points_.back().at > window) {
    // A stall: what came before it says nothing about the speed after it.
    const bool seenLately = seen_.at > points_.back().at && at - seen_.at <= window;
    points_.clear();
    if (seenLately) points_.push_back(seen_);
    points_.push_back(reading);
  } else if (points_.size() >= 2 && points_.back().at - points_[points_.size() - 2].at < pointGap) {
    // The newest point is still too close to the one before it: it moves on instead.
    points_.back() = reading;
  } else {
    points_.push_back(reading);
  }
  seen_ = reading;
  // One point at or before the window's start stays as the measure's start.
  while (points_.size() > 2 && at - points_[1].at >= window) points_.pop_front();
}

inline double RateMeter::rate(TimePoint now) const {
  if (points_.size() < 2) return 0;
  const auto& first = points_.front();
  const auto& last = points_.back();
  if (now - last.at > window) return 0;
  const auto span = last.at - first.at;
  if (span < firstMeasure) return 0;
  return static_cast<double>(last.count - first.count) / std::chrono::duration<double>(span).count();
}

inline std::optional<RateMeter::TimePoint> RateMeter::decaysAt() const {
  if (points_.size() < 2 || points_.back().at - points_.front().at < firstMeasure) return std::nullopt;
  return points_.back().at + window;
}

}  // namespace plimsa
