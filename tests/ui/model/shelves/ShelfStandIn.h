// ShelfStandIn: the engine's shelf questions answered from rows the test lays out. Every call
// is recorded, may be held back (HeldCalls) and may be made to fail.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/PlimsaError.h"
#include "ui/model/HeldCalls.h"
#include "ui/model/shelves/ShelfSource.h"

namespace plimsa::ui::test {

inline SetRow setRow(std::int64_t id, std::int64_t group = 1) {
  SetRow row;
  row.id = id;
  row.groupID = group;
  row.name = "set " + std::to_string(id);
  row.dateMax = 1'700'000'000 + id;
  return row;
}

// Sets first, first + 1, ... (count of them).
inline std::vector<SetRow> setRows(std::int64_t first, std::int64_t count, std::int64_t group = 1) {
  std::vector<SetRow> rows;
  for (std::int64_t i = 0; i < count; ++i) rows.push_back(setRow(first + i, group));
  return rows;
}

class ShelfStandIn final : public ShelfSource {
 public:
  struct Call {
    std::string what;  // "shelf", "results", "info", "newest", "again", "total", "home"
    std::int64_t group = 0;
    ShelfKind kind = ShelfKind::newest;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    SetQuery query;
    std::vector<std::int64_t> groups;  // of "home"
  };

  std::map<std::pair<std::int64_t, ShelfKind>, std::vector<SetRow>> shelves;
  std::map<std::int64_t, std::vector<SetRow>> results;
  ShelfResultsInfo info;
  std::optional<SetRow> newest;
  // None: not known yet (a group's count is still being taken).
  std::optional<std::int64_t> total = 0;
  bool totalFails = false;
  // The rows setsAgain answers; a set not here is gone.
  std::map<std::int64_t, SetRow> current;
  bool againFails = false;
  // The error a shelf's fetch throws, by group and kind.
  std::map<std::pair<std::int64_t, ShelfKind>, std::exception_ptr> failures;

  HeldCalls held;
  std::vector<Call> calls;
  int abandoned = 0;

  // The shelf and page requests made, in order.
  std::vector<Call> fetches() const {
    std::vector<Call> made;
    for (const auto& call : calls) {
      if (call.what == "shelf" || call.what == "results") made.push_back(call);
    }
    return made;
  }

  Task<std::vector<SetRow>> shelf(std::int64_t group, ShelfKind kind, std::int64_t offset,
                                  std::int64_t limit) override {
    calls.push_back({"shelf", group, kind, offset, limit, {}, {}});
    co_await held.pass();
    if (const auto failure = failures.find({group, kind}); failure != failures.end()) {
      std::rethrow_exception(failure->second);
    }
    co_return slice(shelves[{group, kind}], offset, limit);
  }

  Task<std::vector<SetRow>> shelfResults(std::int64_t group, SetQuery query, std::int64_t offset,
                                         std::int64_t limit) override {
    calls.push_back({"results", group, ShelfKind::newest, offset, limit, query, {}});
    co_await held.pass();
    co_return slice(results[group], offset, limit);
  }

  Task<ShelfResultsInfo> shelfResultsInfo() override {
    note("info");
    co_return info;
  }

  void abandonShelfResults() override { ++abandoned; }

  Task<std::optional<SetRow>> newestCompleteSet(std::vector<std::int64_t> groups) override {
    note("newest", groups.empty() ? 0 : groups.front());
    co_return newest;
  }

  Task<std::vector<std::optional<SetRow>>> setsAgain(std::vector<std::int64_t> ids) override {
    note("again");
    co_await held.pass();
    if (againFails) throw PlimsaError::invalid("The library could not be read.");
    std::vector<std::optional<SetRow>> answers;
    for (const auto id : ids) {
      const auto it = current.find(id);
      answers.push_back(it == current.end() ? std::nullopt : std::optional<SetRow>(it->second));
    }
    co_return answers;
  }

  Task<std::optional<std::int64_t>> setTotal(std::vector<std::int64_t> groups) override {
    note("total", groups.empty() ? 0 : groups.front());
    co_await held.pass();
    if (totalFails) throw PlimsaError::invalid("The library could not be read.");
    co_return total;
  }

  // Each group's newest shelf and the total, as one answer; a failure of any group's newest
  // shelf, or of the total, fails it.
  Task<NewestShelves> newestShelves(std::vector<std::int64_t> groups, std::int64_t limit) override {
    calls.push_back({"home", 0, ShelfKind::newest, 0, limit, {}, groups});
    co_await held.pass();
    NewestShelves answer{{}, total};
    for (const auto group : groups) {
      if (const auto failure = failures.find({group, ShelfKind::newest}); failure != failures.end()) {
        std::rethrow_exception(failure->second);
      }
      answer.rows.push_back(slice(shelves[{group, ShelfKind::newest}], 0, limit));
    }
    if (totalFails) throw PlimsaError::invalid("The library could not be read.");
    co_return answer;
  }

 private:
  void note(std::string what, std::int64_t group = 0) {
    Call call;
    call.what = std::move(what);
    call.group = group;
    calls.push_back(std::move(call));
  }

  static std::vector<SetRow> slice(const std::vector<SetRow>& rows, std::int64_t offset, std::int64_t limit) {
    const auto size = static_cast<std::int64_t>(rows.size());
    const auto from = std::min(std::max<std::int64_t>(offset, 0), size);
    const auto to = std::min(from + std::max<std::int64_t>(limit, 0), size);
    return std::vector<SetRow>(rows.begin() + from, rows.begin() + to);
  }
};

}  // namespace plimsa::ui::test
