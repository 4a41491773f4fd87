/*
 * Sorts empty answers into ranges noted as empty and ranges recorded as fetched. decide only
 * chooses; apply then writes the note or keeps the range in marks_. Later stored windows can
 * settle the marks beside them through settleNeighbours, and settleRest clears what is left.
 * Neighbours are judged by hadLines_, so taken has to be called for a window before its lines can
 * count against a mark.
 */
#include "core/base/Clock.h"
#include "core/refresh/library/EmptyAnswers.h"

#include <algorithm>
#include <chrono>

namespace plimsa {
namespace {

// decide returns mark for this code alone, so marks_ stores no code and a mark noted later is
// noted with this one.
constexpr int kOverviewFollows = 224;

}  // namespace

EmptyAnswers::EmptyAnswers(std::shared_ptr<Database> db, std::shared_ptr<WindowBoard> board, std::int64_t group,
                           std::int64_t groupHigh, std::optional<std::int64_t> landedAt)
    : db_(std::move(db)), board_(std::move(board)), group_(group), groupHigh_(groupHigh), landedAt_(landedAt) {}

bool EmptyAnswers::suspiciousByPosition(std::int64_t lo, std::int64_t hi) const {
  // Both ends count: a landing at 500 makes 401 to 500 suspicious, and 500 to 600 as well.
  return hi == groupHigh_ || (landedAt_ && lo <= *landedAt_ && *landedAt_ <= hi);
}

Task<bool> EmptyAnswers::hasRows(std::int64_t lo, std::int64_t hi) {
  co_return co_await db_->perform([group = group_, lo, hi](Database& db) { return db.hasFetchedRows(group, lo, hi); });
}

// A neighbour with no entry in hadLines_ counts as without lines here; settle checks separately
// for those not taken yet.
bool EmptyAnswers::anyWithLines(const std::vector<std::pair<std::int64_t, bool>>& neighbours) const {
  return std::any_of(neighbours.begin(), neighbours.end(), [&](const auto& n) {
    const auto found = hadLines_.find(n.first);
    return found != hadLines_.end() && found->second;
  });
}

Task<EmptyAnswers::Verdict> EmptyAnswers::decide(std::int64_t index, const RefreshSpan& span, int code) {
  const auto neighbours = co_await board_->perform(
      [index, taken = hadLines_](WindowBoard& b) { return b.recordedNeighbours(index, taken); });
  if (code != kOverviewFollows || anyWithLines(neighbours)) co_return Verdict::noteNow;
  // The database is asked for rows only when the position raises no doubt.
  if (suspiciousByPosition(span.lo, span.hi) || co_await hasRows(span.lo, span.hi)) co_return Verdict::noteNow;
  co_return Verdict::mark;
}

Task<void> EmptyAnswers::note(std::int64_t lo, std::int64_t hi, int code, HeaderProgress& progress) {
  const bool twice = co_await db_->perform([group = group_, lo, hi, code](Database& db) {
    return db.noteEmptyRange(group, lo, hi, code, unixSeconds());
  });
  if (twice) {
    ++progress.emptyTwice;
  } else {
    ++progress.emptyReplies;
  }
}

Task<void> EmptyAnswers::accept(std::int64_t lo, std::int64_t hi) {
  co_await db_->perform([group = group_, lo, hi](Database& db) {
    db.transaction([&] { db.addFetchedRange(group, lo, hi, std::nullopt, std::nullopt, 0); });
  });
}

Task<void> EmptyAnswers::apply(Verdict verdict, std::int64_t index, const RefreshSpan& span, int code,
                               HeaderProgress& progress) {
  if (verdict == Verdict::noteNow) {
    co_await note(span.lo, span.hi, code, progress);
  } else {
    marks_[index] = {span.lo, span.hi};
  }
}

Task<void> EmptyAnswers::settle(std::int64_t index, HeaderProgress& progress) {
  // Copies, since the mark is erased before they are used. at throws for an index without a mark,
  // so settleNeighbours checks first.
  const auto [lo, hi] = marks_.at(index);
  const auto neighbours = co_await board_->perform(
      [index, taken = hadLines_](WindowBoard& b) { return b.recordedNeighbours(index, taken); });
  if (anyWithLines(neighbours)) {
    marks_.erase(index);
    co_await note(lo, hi, kOverviewFollows, progress);
    co_return;
  }
  // A neighbour not taken yet (or more windows to come below) may still have lines.
  if (std::any_of(neighbours.begin(), neighbours.end(), [](const auto& n) { return !n.second; })) co_return;
  marks_.erase(index);
  if (suspiciousByPosition(lo, hi) || co_await hasRows(lo, hi)) {
    co_await note(lo, hi, kOverviewFollows, progress);
  } else {
    co_await accept(lo, hi);
  }
}

Task<void> EmptyAnswers::settleNeighbours(std::int64_t index, HeaderProgress& progress) {
  const auto around = co_await board_->perform([index](WindowBoard& b) { return b.neighbours(index); });
  for (const auto& i : {around.above, std::optional<std::int64_t>(index), around.below}) {
    if (i && marks_.contains(*i)) co_await settle(*i, progress);
  }
}

Task<void> EmptyAnswers::settleRest(HeaderProgress& progress) {
  // The board is not asked again: position and stored rows alone decide, even where a neighbour
  // never became known. Taking begin() afresh on each pass keeps no iterator across a co_await.
  while (!marks_.empty()) {
    const auto [lo, hi] = marks_.begin()->second;
    marks_.erase(marks_.begin());
    if (suspiciousByPosition(lo, hi) || co_await hasRows(lo, hi)) {
      co_await note(lo, hi, kOverviewFollows, progress);
    } else {
      co_await accept(lo, hi);
    }
  }
}

}  // namespace plimsa
