/*
 * Hands the newest fetch report from one thread to another through a single locked slot, and maps
 * a report onto the progress shown. A separate function spaces out the totals notes.
 */
#include "core/engine/ArchiveRefreshRelay.h"

#include <algorithm>

namespace plimsa {

void LatestReport::put(ArchiveFetchReport report) {
  std::lock_guard lock(lock_);
  report_ = std::move(report);
}

void LatestReport::finish() {
  std::lock_guard lock(lock_);
  done_ = true;
}

std::optional<ArchiveFetchReport> LatestReport::take() {
  std::lock_guard lock(lock_);
  // The exchange empties the slot; moving out of the optional alone would leave it engaged and the
  // report could be taken twice.
  return std::exchange(report_, std::nullopt);
}

// True does not mean the slot is empty: a last report may still wait, so take once more after
// seeing it.
bool LatestReport::done() {
  std::lock_guard lock(lock_);
  return done_;
}

HeaderProgress progressFromReport(const ArchiveFetchReport& report, const HeaderProgress& base) {
  HeaderProgress p = base;
  p.phase = HeaderProgress::Phase::running();
  p.scanned = report.asked;
  p.total = report.planned > 0 ? report.planned : base.total;
  p.counts.lines = report.ingest.lines;
  p.counts.stored = report.ingest.parts + report.ingest.files;
  p.counts.malformed = report.ingest.malformed;
  p.counts.descriptions = report.ingest.descriptions;
  p.counts.textPosts = report.ingest.textPosts;
  p.counts.undated = report.ingest.undated;
  p.counts.outside = report.ingest.outside;
  p.counts.newSets = report.ingest.newSets;
  const double rate = report.seconds > 0 ? static_cast<double>(report.received) / report.seconds : 0;
  p.fetchRate = rate;
  p.storeRate = rate;
  p.secondsLeft = report.timeLeft ? std::optional<double>(report.timeLeft->high) : std::nullopt;
  p.rows = report.received;
  p.emptyReplies = report.emptyVerified;
  p.emptyTwice = report.emptyVerified;
  p.timeLeft = report.timeLeft;
  // With 300 of 1000 asked, no time left known and no waiting note, this is true.
  p.estimating = !report.timeLeft && !report.waitingNote && report.asked < report.planned;
  p.waitingNote = report.waitingNote;
  return p;
}

Clock::TimePoint nextTotalsNote(Clock::TimePoint started, Clock::TimePoint now) {
  const auto took = now - started;
  // A 5 ms note waits the full 250 ms, a 40 ms one 800 ms.
  const Clock::Duration quarter = std::chrono::milliseconds(250);
  return now + std::max<Clock::Duration>(took * 20, quarter);
}

}  // namespace plimsa
