// The relay of a header refresh into an archive: the archive fetch writes its newest report
// into a LatestReport, and the refresh takes it from there at a pace of its own and turns it
// into the HeaderProgress its caller sees. The fetch never waits for the caller: handing a
// report over only swaps a value under a lock, and a report not yet taken is replaced by a
// newer one.
#pragma once

#include <mutex>
#include <optional>

#include "core/db/HeaderProgress.h"
#include "core/refresh/archive/ArchiveFetch.h"

namespace plimsa {

class LatestReport {
 public:
  // From the fetch's side: the newest report, replacing one not yet taken.
  void put(ArchiveFetchReport report);
  // The fetch has ended, with a report or with an error.
  void finish();
  // From the relay's side: the report left, if any (none is left behind).
  std::optional<ArchiveFetchReport> take();
  bool done();

 private:
  std::mutex lock_;
  std::optional<ArchiveFetchReport> report_;
  bool done_ = false;
};

// A refresh's progress from a report of its fetch: a copy of `base` with the fetch's
// counts, rates and time left in place.
HeaderProgress progressFromReport(const ArchiveFetchReport& report, const HeaderProgress& base);

// When the next totals note may come after one that started at `started` and ended at
// `now`: twenty times as long as it took, at least a quarter of a second.
Clock::TimePoint nextTotalsNote(Clock::TimePoint started, Clock::TimePoint now);

}  // namespace plimsa
