/*
 * Keeps the progress record current from two sources: snapshots of the board's statistics and the
 * timings of stored windows. The scanned count is added to the record from outside, so it must be
 * up to date before report() reads it. storedWindow() works on differences from its previous call,
 * so its elapsed time and delivered total are running figures.
 */
#include "core/refresh/library/RefreshProgress.h"

#include <algorithm>

#include "core/net/ArticleNumbers.h"
#include "core/refresh/FetchWords.h"

namespace plimsa {

RefreshProgress::RefreshProgress(HeaderProgress start, double warmUp, double stallSeconds)
    : record_(std::move(start)), estimate_(warmUp, kHalfLife, kSampleEvery), stallSeconds_(stallSeconds) {}

void RefreshProgress::report(double elapsed, const BoardStats& stats) {
  // Nothing in flight while the stored numbers still lag the delivered ones is the storing
  // side's doing, not a stall.
  stalled_ = stats.sinceDelivery >= stallSeconds_ && (stats.inFlight >= 1 || record_.scanned >= stats.delivered);
  // The smaller count is used, so numbers delivered but not yet stored still count as work left.
  const std::int64_t done = std::min(record_.scanned, stats.delivered);
  estimate_.note(done, elapsed, stalled_);
  const auto left =
      estimate_.left(std::max<std::int64_t>(0, ArticleNumbers::subtract(record_.total, done)), elapsed, stalled_);
  record_.timeLeft = left;
  record_.estimating = !left;
  // The single figure is the middle of the range: 60 to 100 seconds gives 80.
  record_.secondsLeft = left ? std::optional<double>((left->low + left->high) * 0.5) : std::nullopt;
  record_.waitingNote = stalled_ ? std::optional<std::string>(FetchWords::waiting(stats.askedAgain)) : std::nullopt;
  record_.silentWindows = stats.silences;
  record_.hedged = stats.hedges;
  record_.plainWindows = stats.plainAsks;
  record_.holes = stats.holes;
  record_.passedOver = stats.passedOver;
  record_.splitWindows = stats.splits;
  record_.delivered = stats.delivered;
  record_.connections = stats.target;
  record_.deadline = stats.deadline;
}

void RefreshProgress::storedWindow(double elapsed, double waitSeconds, double storeSeconds, std::int64_t storedLines,
                                   std::int64_t deliveredLines) {
  // A window without lines counts as one line, which keeps the rate above zero; a store time of
  // zero yields no rate.
  if (storeSeconds > 0)
    stored_.note(static_cast<double>(std::max<std::int64_t>(1, storedLines)) / storeSeconds, waitSeconds + storeSeconds);
  const double since = elapsed - lastStoredAt_;
  if (since > 0) delivered_.note(static_cast<double>(deliveredLines - deliveredSeen_) / since, since);
  lastStoredAt_ = elapsed;
  deliveredSeen_ = deliveredLines;
  record_.fetchRate = delivered_.value;
  record_.storeRate = stored_.value;
  const double waited = waitTotal_ + waitSeconds;
  const double total = storeTotal_ + storeSeconds + waited;
  // With 2 s waited and 10 s spent storing, 0.15 * 12 = 1.8 is below 2, so the connection is the
  // limit.
  record_.limitedBy = kWaitShare * total < waited ? HeaderProgress::Limit::connection : HeaderProgress::Limit::storing;
  waitTotal_ = waited;
  storeTotal_ += storeSeconds;
}

void RefreshProgress::finish() {
  record_.phase = HeaderProgress::Phase::finished();
  record_.timeLeft.reset();
  record_.secondsLeft.reset();
  record_.waitingNote.reset();
}

}  // namespace plimsa
