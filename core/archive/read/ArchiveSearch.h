// ArchiveSearch: the stepped text search over an archived group's units. Each step searches
// a bounded number of groups of units side by side, newest units first, and records per unit
// whether it was searched and which rows matched, so a list can show matches while the search
// goes on. A new search with the same query over a changed archive takes over the states of
// the units that did not change (from a snapshot of the earlier one).
//
// A group is a stretch of sealed sub-blocks of one block (one block-header read) or one unit
// with held rows. A search is used by one caller at a time; only the inside of a step runs on
// several threads, each group with a scan scratch of its own, taken from a few kept by the
// search while it has groups left (they go when it is done).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/archive/read/ArchiveMatcher.h"
#include "core/archive/read/ArchiveReadSource.h"
#include "core/archive/read/ArchiveUnit.h"

namespace plimsa {

class ArchiveSearch {
 public:
  // A unit's state: not searched yet, no match, or the match.
  struct State {
    enum class Kind { notSearched, noMatch, match };
    Kind kind = Kind::notSearched;
    std::shared_ptr<const ArchiveUnitMatch> found;  // set for a match

    static State notSearched() { return {}; }
    static State noMatch() { return {Kind::noMatch, nullptr}; }
    static State match(ArchiveUnitMatch m) { return {Kind::match, std::make_shared<const ArchiveUnitMatch>(m)}; }
    bool isMatch() const noexcept { return kind == Kind::match; }
    friend bool operator==(const State& a, const State& b) {
      return a.kind == b.kind && (a.kind != Kind::match || *a.found == *b.found);
    }
  };

  struct Snapshot {
    ArchiveSearchQuery query;
    std::vector<ArchiveUnit> units;
    std::vector<State> states;
  };

  // Reads the source's units; takes over states from `previous` when its query is this one.
  // `width`: how many groups run at once (0: one per processor).
  ArchiveSearch(std::shared_ptr<ArchiveReadSource> source, ArchiveSearchQuery query,
                const std::optional<Snapshot>& previous = std::nullopt, std::size_t width = 0);

  // Searches the last max(groups, 1) pending groups. On an error the step's findings are
  // dropped and the error is thrown; those groups stay unsearched and are not tried again.
  void step(std::size_t groups);
  // Steps (twice the processor count of groups each) until nothing is pending, calling
  // `between` after each step (a cancellation check may throw from it).
  void finish(const std::function<void()>& between = {});

  bool done() const noexcept { return pending_.empty(); }
  const State& state(std::size_t unit) const { return states_.at(unit); }
  double searchedShare() const noexcept;
  Snapshot snapshot() const { return {query_, units_, states_}; }

  const ArchiveSearchQuery& query() const noexcept { return query_; }
  const std::vector<ArchiveUnit>& units() const noexcept { return units_; }
  std::int64_t found() const noexcept { return found_; }
  std::int64_t searchedUnits() const noexcept { return searchedUnits_; }
  const ArchiveSearchWork& work() const noexcept { return work_; }
  // Groups still to search (half-open ranges of unit indexes), for tests.
  const std::vector<std::pair<std::size_t, std::size_t>>& pending() const noexcept { return pending_; }

 private:
  void plan();

  ArchiveSearchQuery query_;
  std::vector<ArchiveUnit> units_;
  std::shared_ptr<ArchiveReadSource> source_;
  ArchiveMatcher matcher_;
  std::vector<State> states_;
  std::vector<std::pair<std::size_t, std::size_t>> pending_;
  std::int64_t found_ = 0;
  std::int64_t searchedUnits_ = 0;
  ArchiveSearchWork work_;
  std::size_t width_;
};

}  // namespace plimsa
