// EmptyAnswers: what a library refresh makes of an overview answer without lines for a
// recorded window. Such an answer means either that the numbers hold no headers (never used,
// expired, cancelled) or that the server failed to give them this time. Recording it as
// fetched would hide headers for good; never recording it would make every later refresh
// ask the same dead numbers again. So an empty window is believed only when its recorded
// neighbours came back empty too and nothing else suggests headers there; one next to a
// window with lines, at the group's top, at the number the refresh landed on, or over
// numbers the library already has rows for, is only noted (a later refresh asks again, and
// a second empty answer there confirms the gap). A window whose neighbours are not known
// yet is kept aside until they are, or until the run ends.
//
// Owned by the run's storing loop; touched only by its task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/concurrency/Task.h"
#include "core/db/Database.h"
#include "core/db/HeaderProgress.h"
#include "core/refresh/library/WindowBoard.h"

namespace plimsa {

class EmptyAnswers {
 public:
  enum class Verdict { noteNow, mark };

  EmptyAnswers(std::shared_ptr<Database> db, std::shared_ptr<WindowBoard> board, std::int64_t group,
               std::int64_t groupHigh, std::optional<std::int64_t> landedAt);

  // The storing side took a recorded window's answer.
  void taken(std::int64_t index, bool hadLines) { hadLines_[index] = hadLines; }
  // For a recorded window answered without lines.
  Task<Verdict> decide(std::int64_t index, const RefreshSpan& span, int code);
  // After the window is stored: notes the answer (counted in `progress`) or keeps it aside.
  Task<void> apply(Verdict verdict, std::int64_t index, const RefreshSpan& span, int code, HeaderProgress& progress);
  // After every stored recorded window: settles the marks of the window and its neighbours
  // whose neighbours are all known now.
  Task<void> settleNeighbours(std::int64_t index, HeaderProgress& progress);
  // At the end of a run that stored everything: settles every mark left.
  Task<void> settleRest(HeaderProgress& progress);

  const std::map<std::int64_t, bool>& hadLines() const noexcept { return hadLines_; }
  const std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>>& marks() const noexcept { return marks_; }

 private:
  bool suspiciousByPosition(std::int64_t lo, std::int64_t hi) const;
  Task<bool> hasRows(std::int64_t lo, std::int64_t hi);
  Task<void> note(std::int64_t lo, std::int64_t hi, int code, HeaderProgress& progress);
  Task<void> accept(std::int64_t lo, std::int64_t hi);
  Task<void> settle(std::int64_t index, HeaderProgress& progress);
  // A neighbour's answer that had lines.
  bool anyWithLines(const std::vector<std::pair<std::int64_t, bool>>& neighbours) const;

  std::shared_ptr<Database> db_;
  std::shared_ptr<WindowBoard> board_;
  std::int64_t group_;
  std::int64_t groupHigh_;
  std::optional<std::int64_t> landedAt_;
  std::map<std::int64_t, bool> hadLines_;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> marks_;
};

}  // namespace plimsa
