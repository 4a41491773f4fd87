/*
 * Plans which article numbers to ask for and deals them out in windows that end at sub-block
 * boundaries, multiples of 8192. The range functions find the uncovered spans and cut, split or
 * merge them. The queue keeps a long span as one entry and takes a window off it at each pop, so
 * its size and its job list are worked out from the spans rather than stored.
 */
#include "core/refresh/archive/ArchiveWindows.h"

#include <algorithm>

#include "core/net/ArticleNumbers.h"
#include "core/db/Coverage.h"

namespace plimsa {

namespace ArchiveWindows {

namespace {
// The first number of the sub-block that holds n (also below zero).
constexpr std::int64_t subBlockStart(std::int64_t n) noexcept { return (n >> 13) << 13; }
}  // namespace

// An absent `only` asks for the whole of from ... to, while a present but empty one asks for
// nothing.
std::vector<Range> spans(std::int64_t from, std::int64_t to, std::span<const Range> covered,
                         const std::optional<std::vector<Range>>& only) {
  std::vector<Range> out;
  if (to < from) return out;
  std::vector<Range> wanted;
  if (only) {
    for (const Range& r : *only) {
      const Range clipped{std::max(r.lo, from), std::min(r.hi, to)};
      if (clipped.lo <= clipped.hi) wanted.push_back(clipped);
    }
  } else {
    wanted.push_back({from, to});
  }
  std::stable_sort(wanted.begin(), wanted.end(), [](const Range& a, const Range& b) { return a.lo < b.lo; });
  std::vector<ArticleRange> known;
  known.reserve(covered.size());
  for (const Range& r : covered) known.push_back({r.lo, r.hi});
  for (const Range& w : wanted) {
    for (const ArticleRange& piece : uncoveredSpans(w.lo, w.hi, known)) out.push_back({piece.lo, piece.hi});
  }
  return out;
}

// Counts the sub-blocks touched, not the numbers: 8000 ... 8200 lies in two, so it gives 2.
std::int64_t count(const Range& span) noexcept {
  if (span.hi < span.lo) return 0;
  return ArticleNumbers::add((span.hi >> 13) - (span.lo >> 13), 1);
}

Range top(const Range& span) noexcept { return {std::max(span.lo, subBlockStart(span.hi)), span.hi}; }

// Setting the low bits of lo gives the last number of its sub-block, which needs subBlock to be a
// power of two: 100 ... 20000 gives 100 ... 8191.
Range bottom(const Range& span) noexcept { return {span.lo, std::min(span.lo | (subBlock - 1), span.hi)}; }

std::vector<Range> cut(std::span<const Range> spans) {
  std::vector<Range> windows;
  for (const Range& span : spans) {
    for (Range rest = span; rest.lo <= rest.hi;) {
      const Range w = bottom(rest);
      windows.push_back(w);
      // Stops before the step below would go past the largest number.
      if (w.hi == ArticleNumbers::largest) break;
      rest.lo = w.hi + 1;
    }
  }
  return windows;
}

// Both halves must cut into the same windows as the whole span: 100 ... 20000 at limit 10000
// splits after 8191, so the window holding the limit goes above.
std::pair<std::optional<Range>, std::optional<Range>> splitAt(const Range& span, std::int64_t limit) noexcept {
  if (span.hi <= limit) return {span, std::nullopt};
  if (limit < span.lo) return {std::nullopt, span};
  // Windows end at sub-block ends (or at the span's end, which lies above the limit), so
  // the last window at or below the limit ends at the last sub-block end not above it.
  const std::int64_t end = limit == ArticleNumbers::largest ? limit : subBlockStart(limit + 1) - 1;
  // The limit falls inside the span's first window, so no window ends at or below it.
  if (end < span.lo) return {std::nullopt, span};
  return {Range{span.lo, end}, Range{end + 1, span.hi}};
}

std::vector<Range> merged(std::vector<Range> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.lo < b.lo; });
  std::vector<Range> out;
  out.reserve(ranges.size());
  for (const Range& r : ranges) {
    // Adjacent ranges join as well as overlapping ones: 1 ... 5 and 6 ... 9 become 1 ... 9. The
    // test for the largest number comes first so that one is never added to it.
    if (!out.empty() && (out.back().hi == ArticleNumbers::largest || r.lo <= out.back().hi + 1)) {
      // A range nested in the one before must not shorten it.
      out.back().hi = std::max(out.back().hi, r.hi);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

}  // namespace ArchiveWindows

std::int64_t ArchiveJobQueue::size() const noexcept {
  std::int64_t n = 0;
  for (const Entry& e : entries_) n = ArticleNumbers::add(n, e.span ? ArchiveWindows::count({e.job.lo, e.job.hi}) : 1);
  return n;
}

void ArchiveJobQueue::pushSpanBack(const Range& span, int lane) {
  if (span.hi < span.lo) return;
  entries_.push_back({ArchiveJob::window(span.lo, span.hi, lane), true});
}

void ArchiveJobQueue::pushSpanFront(const Range& span, int lane) {
  if (span.hi < span.lo) return;
  entries_.push_front({ArchiveJob::window(span.lo, span.hi, lane), true});
}

// The queue must not be empty. With newestFirst, a span 100 ... 20000 yields 16384 ... 20000, then
// 8192 ... 16383, then 100 ... 8191.
ArchiveJob ArchiveJobQueue::popFront() {
  Entry& first = entries_.front();
  if (!first.span) {
    ArchiveJob job = std::move(first.job);
    entries_.pop_front();
    return job;
  }
  const Range span{first.job.lo, first.job.hi};
  const Range w = order_ == Order::newestFirst ? ArchiveWindows::top(span) : ArchiveWindows::bottom(span);
  // Built before the entry is popped or shortened, since `first` refers into the queue.
  ArchiveJob job = ArchiveJob::window(w.lo, w.hi, first.job.lane);
  if (w.lo == span.lo && w.hi == span.hi) {
    entries_.pop_front();
  } else if (order_ == Order::newestFirst) {
    first.job.hi = w.lo - 1;
  } else {
    first.job.lo = w.hi + 1;
  }
  return job;
}

// Returns how many article numbers were dropped, not windows: with low at 10000, a span 100 ...
// 20000 keeps 8192 ... 20000 and counts 8092. An entry that is not a span is dropped whole or kept
// whole.
std::int64_t ArchiveJobQueue::dropBelow(std::int64_t low) {
  std::int64_t dropped = 0;
  std::deque<Entry> kept;
  for (Entry& e : entries_) {
    if (e.job.hi < low) {
      dropped = ArticleNumbers::add(dropped, ArticleNumbers::count(e.job.lo, e.job.hi));
      continue;
    }
    if (e.span && e.job.lo < low) {
      // The window that holds `low` stays whole; the ones below it go.
      const std::int64_t from = std::max(e.job.lo, (low >> 13) << 13);
      dropped = ArticleNumbers::add(dropped, ArticleNumbers::count(e.job.lo, from - 1));
      e.job.lo = from;
    }
    kept.push_back(std::move(e));
  }
  entries_ = std::move(kept);
  return dropped;
}

// Pops from a copy, so the windows come in the order popFront would give them and the queue itself
// stays unchanged.
std::vector<ArchiveJob> ArchiveJobQueue::jobs() const {
  std::vector<ArchiveJob> out;
  ArchiveJobQueue copy = *this;
  while (!copy.empty()) out.push_back(copy.popFront());
  return out;
}

}  // namespace plimsa
