// The windows of an archive fetch: article-number ranges that never cross a sub-block of
// the archive (8,192 numbers), so that each window is staged as one piece. Server numbers
// cannot be trusted (a GROUP answer may claim 2^62 articles), so windows are kept as spans
// and cut one at a time as they are handed out: a queue of a billion windows costs a few
// bytes, and its length is known without cutting.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/archive/store/ArchiveStore.h"
#include "core/base/Clock.h"
#include "core/net/nntp/LineBuffer.h"

namespace plimsa {

class NNTPClient;

namespace ArchiveWindows {

using Range = ArchiveStore::Range;

inline constexpr std::int64_t subBlock = 8192;

// The parts of from ... to (or of the `only` ranges clipped to it) that no covered range
// touches, ascending. Empty when to < from; an empty `only` list wants nothing.
std::vector<Range> spans(std::int64_t from, std::int64_t to, std::span<const Range> covered,
                         const std::optional<std::vector<Range>>& only);
// How many windows a span holds (saturating).
std::int64_t count(const Range& span) noexcept;
// The highest and the lowest window of a span.
Range top(const Range& span) noexcept;
Range bottom(const Range& span) noexcept;
// Every window of the spans, ascending. Only for spans known to be small.
std::vector<Range> cut(std::span<const Range> spans);
// The spans' windows whose hi is at most `limit`, and the others.
std::pair<std::optional<Range>, std::optional<Range>> splitAt(const Range& span, std::int64_t limit) noexcept;
// Sorted by lower bound; ranges that overlap or touch are joined.
std::vector<Range> merged(std::vector<Range> ranges);

}  // namespace ArchiveWindows

// One thing a worker of an archive fetch asks the server.
struct ArchiveJob {
  enum class Kind { window, group, openEnded };

  Kind kind = Kind::window;
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  int lane = 0;  // 1 for tail windows
  // Line counts of this window's earlier answers while it is asked again, oldest first.
  std::vector<std::int64_t> earlier;
  std::shared_ptr<const LineBatch> best;  // the largest earlier answer
  Clock::TimePoint notBefore = Clock::TimePoint::min();
  // The connections that answered it (compared only): it is never asked on one of them again.
  std::vector<const NNTPClient*> avoid;
  // A connection to avoid was held back once so that another could be had for the ask.
  bool soughtAnother = false;
  int stalls = 0;                     // failed tries
  bool hedge = false;                 // a second copy of a window in flight
  // The window's place among its lane's windows, given when it is first handed out
  // (ArchiveIngest::ask); -1 until then.
  std::int64_t place = -1;

  static ArchiveJob window(std::int64_t lo, std::int64_t hi, int lane = 0) {
    ArchiveJob job;
    job.lo = lo;
    job.hi = hi;
    job.lane = lane;
    return job;
  }
  static ArchiveJob of(Kind kind, std::int64_t lo = 0, std::int64_t hi = 0) {
    ArchiveJob job;
    job.kind = kind;
    job.lo = lo;
    job.hi = hi;
    return job;
  }
};

// A queue of window jobs that holds whole spans and cuts their windows as they are taken:
// newest first (from the top of each span down) or oldest first.
class ArchiveJobQueue {
 public:
  enum class Order { newestFirst, oldestFirst };
  using Range = ArchiveWindows::Range;

  explicit ArchiveJobQueue(Order order) : order_(order) {}

  bool empty() const noexcept { return entries_.empty(); }
  // Jobs waiting (saturating).
  std::int64_t size() const noexcept;
  void clear() { entries_.clear(); }

  void pushFront(ArchiveJob job) { entries_.push_front({std::move(job), false}); }
  void pushBack(ArchiveJob job) { entries_.push_back({std::move(job), false}); }
  // The windows of a span, in this queue's order, at the back or at the front.
  void pushSpanBack(const Range& span, int lane);
  void pushSpanFront(const Range& span, int lane);
  // Takes the first job; the queue must not be empty.
  ArchiveJob popFront();
  // Whether the first job was handed out before (it carries its place).
  bool frontPlaced() const noexcept { return !entries_.empty() && !entries_.front().span && entries_.front().job.place >= 0; }
  // Drops the jobs wholly below `low`; gives how many article numbers they held.
  std::int64_t dropBelow(std::int64_t low);
  // Every job, with spans cut (for tests and small queues).
  std::vector<ArchiveJob> jobs() const;

 private:
  struct Entry {
    ArchiveJob job;  // for a span: lo ... hi is the whole span
    bool span = false;
  };
  Order order_;
  std::deque<Entry> entries_;
};

}  // namespace plimsa
