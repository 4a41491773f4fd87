// ShelfSource: what the shelves model asks of the engine, and nothing more, so that the
// model can be handed the engine (EngineLink) or, in tests, a stand-in that answers as told.
// Every call is awaited on the main executor and resumes there.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "core/db/ListWindowRecords.h"
#include "core/db/SetRecords.h"
#include "core/lists/ShelfKind.h"

namespace plimsa::ui {

class ShelfSource {
 public:
  virtual ~ShelfSource() = default;

  // At most `limit` sets of the group's shelf after skipping `offset`, in the shelf's order.
  virtual Task<std::vector<SetRow>> shelf(std::int64_t group, ShelfKind kind, std::int64_t offset,
                                          std::int64_t limit) = 0;
  // The group's sets matching the query, by date; the engine keeps the match for the next
  // pages and for shelfResultsInfo until it is abandoned or replaced.
  virtual Task<std::vector<SetRow>> shelfResults(std::int64_t group, SetQuery query, std::int64_t offset,
                                                 std::int64_t limit) = 0;
  virtual Task<ShelfResultsInfo> shelfResultsInfo() = 0;
  // Immediate: gives up the results match and whatever work it still does.
  virtual void abandonShelfResults() = 0;
  virtual Task<std::optional<SetRow>> newestCompleteSet(std::vector<std::int64_t> groups) = 0;
  // Each set's current row, in the order asked; none for a set no longer there.
  virtual Task<std::vector<std::optional<SetRow>>> setsAgain(std::vector<std::int64_t> ids) = 0;
  // The total of the groups' sets; none while the count of any of them is still being taken.
  virtual Task<std::optional<std::int64_t>> setTotal(std::vector<std::int64_t> groups) = 0;
  // At most `limit` sets of each group's newest shelf, and setTotal of the groups, which
  // counts every one of those sets.
  virtual Task<NewestShelves> newestShelves(std::vector<std::int64_t> groups, std::int64_t limit) = 0;
};

}  // namespace plimsa::ui
