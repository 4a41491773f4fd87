// ArchiveList: the set list of an archived group, straight from its archive. Its rows are the
// listed rows of the source's units (set leads of kind part or file) that pass a filter of
// classes, completeness, dates and optionally a text search, each with its set's totals.
//
// Counting is done from the units' list counts (prefix sums): only a unit that a date bound
// cuts through is decoded while counting. A unit is otherwise decoded when its rows are asked
// for, and kept in a small cache (at most 64 units and 16 MiB of decoded rows, least recently
// used out); the set totals of the blocks its rows lead are kept the same way (at most 2 MiB),
// so that a list's memory does not grow with the archive or with how far it is scrolled.
// Several lists stay open at once over one archive, which is why the limits are modest.
// Positions run in unit
// order (ascending base, then row order within a unit); position 0 is the newest row unless
// the filter is ascending.
//
// A sorted view (built by the archive orders from a sort-order file) may be attached; the list
// then hands every position question to it. A list is used by one task at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/archive/read/ArchiveListFilter.h"
#include "core/archive/read/ArchiveListRow.h"
#include "core/archive/read/ArchiveReadSource.h"
#include "core/archive/read/ArchiveSearch.h"
#include "core/archive/read/ArchiveUnit.h"
#include "core/archive/store/ArchiveStore.h"

namespace plimsa {

class ArchiveList;

// What a list needs of a sorted view. Its errors pass through the list; ArchiveError damaged
// detaches the view and drops its file first.
class ArchiveSortedView {
 public:
  virtual ~ArchiveSortedView() = default;
  // Rows the view shows.
  virtual std::int64_t total() = 0;
  // Whether the view's own filter is ascending.
  virtual bool ascending() = 0;
  // Whether the view is in date order.
  virtual bool byDate() = 0;
  // The article numbers at file positions lower ..< upper.
  virtual std::vector<std::int64_t> fileNumbers(std::int64_t lower, std::int64_t upper) = 0;
  // The list position of a row, none when the view does not show it.
  virtual std::optional<std::int64_t> rowPosition(const ArchiveListRow& row) = 0;
  // Where a date lands in the view.
  virtual std::optional<std::int64_t> land(std::int64_t date) = 0;
  // Called once the view proved damaged: deletes its file when the file on disk is still the
  // one the view opened. Never throws.
  virtual void dropFile() noexcept = 0;
};

// Makes the sorted view of a list (for example from a sort-order file); may throw.
using ArchiveSortedViewMaker = std::function<std::unique_ptr<ArchiveSortedView>(ArchiveList&)>;

class ArchiveList {
 public:
  // One decoded unit: its rows and the indexes of the rows that pass the filter.
  struct Entry {
    ArchiveUnitRows rows;
    std::vector<std::int32_t> kept;
    std::size_t heapBytes() const noexcept { return rows.heapBytes() + kept.capacity() * sizeof(std::int32_t); }
  };

  struct Landing {
    std::optional<std::int64_t> position;
    std::optional<std::size_t> unit;
    friend bool operator==(const Landing&, const Landing&) = default;
  };

  static constexpr std::size_t defaultCacheUnits = 64;
  static constexpr std::size_t defaultCacheBytes = std::size_t{16} << 20;
  static constexpr std::size_t defaultSetCacheBytes = std::size_t{2} << 20;

  ArchiveList(std::shared_ptr<ArchiveReadSource> source, ArchiveListFilter filter,
              std::shared_ptr<ArchiveSearch> search = nullptr);

  // Reads the units again (the search's when there is one) and recounts; entries of units
  // that did not change stay cached. A sorted view is made again.
  void reload();

  std::int64_t total() const noexcept { return prefix_.empty() ? 0 : prefix_.back(); }
  std::vector<std::int64_t> numbers(std::int64_t lower, std::int64_t upper);
  std::vector<ArchiveListRow> rows(std::int64_t lower, std::int64_t upper);
  std::optional<ArchiveListRow> row(std::int64_t number);
  std::optional<std::int64_t> position(std::int64_t number);
  Landing land(std::int64_t date);
  // The article numbers around a date that are not fetched yet, none when the date lies
  // inside fetched headers or everything near it is fetched.
  std::optional<ArchiveStore::Range> unfetched(std::int64_t around, std::int64_t low, std::int64_t high);

  // Attaches the view that `make` gives when it shows exactly the list's rows (then true);
  // the maker is kept to make the view again at each reload.
  bool attach(ArchiveSortedViewMaker make);
  ArchiveSortedView* sorted() const noexcept { return sorted_.get(); }

  const ArchiveReadWork& work() const noexcept { return work_; }
  void resetWork() noexcept { work_ = {}; }
  std::size_t cachedUnits() const noexcept { return cache_.size(); }
  void setCacheUnits(std::size_t limit) noexcept { cacheUnits_ = limit; }
  // The heap the cached units hold now; kept at most the byte limit after each decode, the
  // unit decoded last always staying.
  std::size_t cachedBytes() const noexcept;
  void setCacheBytes(std::size_t limit) noexcept { cacheBytes_ = limit; }
  // The heap the cached set totals hold now; kept at most their byte limit, the block read
  // last always staying.
  std::size_t cachedSetBytes() const noexcept { return setBytes_; }
  std::size_t cachedSetBlocks() const noexcept { return setCache_.size(); }
  void setSetCacheBytes(std::size_t limit) noexcept { setCacheBytes_ = limit; }

  const ArchiveListFilter& filter() const noexcept { return filter_; }
  const std::vector<ArchiveUnit>& units() const noexcept { return units_; }
  const std::vector<std::int64_t>& prefix() const noexcept { return prefix_; }
  const std::shared_ptr<ArchiveReadSource>& source() const noexcept { return source_; }
  const std::shared_ptr<ArchiveSearch>& search() const noexcept { return search_; }

  // ---- For the read store, the engine and sorted views.
  std::shared_ptr<const Entry> entry(std::size_t unit);
  ArchiveListRow entryRow(const ArchiveUnitRows& rows, std::size_t index, const ArchiveUnit& unit);
  std::vector<std::int64_t> unitNumbers(std::int64_t lower, std::int64_t upper);
  std::vector<ArchiveListRow> unitRows(std::int64_t lower, std::int64_t upper);
  std::optional<std::int64_t> unitPosition(std::int64_t number);
  std::optional<ArchiveListRow> rowAtOrAfter(std::int64_t number);
  std::optional<std::int64_t> sortedPosition(const ArchiveListRow& row);
  std::vector<std::int64_t> sortedNumbers(std::int64_t lower, std::int64_t upper);
  std::optional<ArchiveSetAggregate> setAggregate(std::int64_t lead);
  std::int64_t listedCount(std::size_t unit);
  // The unit and the index in its kept rows of a unit-order index below total().
  std::size_t unitAt(std::int64_t index);
  std::optional<std::size_t> unitIndex(std::int64_t number);

 private:
  std::int64_t toPosition(std::int64_t unitOrderIndex) const noexcept;
  void forget(std::int64_t base);
  void trimCache();
  // Caches a unit's entry made from its rows, filtered as the list filters.
  std::shared_ptr<const Entry> keepEntry(std::size_t unit, ArchiveUnitRows rows);
  // The filter's rows of a unit, as indexes into its rows.
  std::vector<std::int32_t> keptRows(std::size_t unit, const ArchiveUnitRows& rows) const;
  ArchiveListRow listRow(ArchiveRow row, const ArchiveUnit& unit);
  // The rows of these numbers whose units are neither cached nor held, decoded side by side
  // (none for a number the filter leaves out): a window of an order unrelated to article
  // numbers may reach a unit for every row, and one unit after another would take a second.
  // Nothing of them is cached. Empty when at most one unit is missing.
  std::unordered_map<std::int64_t, std::optional<ArchiveRow>> decodeAhead(std::span<const std::int64_t> numbers);
  std::optional<ArchiveListRow> rowIn(const Entry& entry, std::size_t unit, std::int64_t number);
  std::size_t datedAtOrAfter(std::int64_t date);
  std::optional<std::size_t> datedUnit(std::int64_t date);
  std::optional<std::size_t> keptAtDate(const Entry& entry, std::int64_t date);
  std::optional<std::int64_t> datePosition(std::int64_t date, std::optional<std::size_t> from);
  std::optional<std::int64_t> sortedLanding(std::int64_t date);
  void setByDateInside(bool on);
  ArchiveSortedView& view();
  // Runs a call of the view; a damaged view is dropped first.
  template <class F>
  auto throughView(F&& call) -> decltype(call(std::declval<ArchiveSortedView&>()));
  template <class Emit>
  void walk(std::int64_t lower, std::int64_t upper, Emit&& emit);

  std::shared_ptr<ArchiveReadSource> source_;
  ArchiveListFilter filter_;
  std::shared_ptr<ArchiveSearch> search_;
  std::vector<ArchiveUnit> units_;
  std::vector<std::int64_t> prefix_{0};
  std::vector<std::size_t> dated_;
  ArchiveReadWork work_;
  std::size_t cacheUnits_ = defaultCacheUnits;
  std::size_t cacheBytes_ = defaultCacheBytes;
  std::unordered_map<std::int64_t, std::shared_ptr<const Entry>> cache_;
  std::vector<std::int64_t> cacheOrder_;  // least recently used first
  // The set totals of one block, ascending by lead (a flat array: a third of a hash map's heap).
  struct SetBlock {
    std::int64_t block = 0;
    std::vector<ArchiveSetAggregate> sets;
    std::size_t heapBytes() const noexcept { return sets.capacity() * sizeof(ArchiveSetAggregate); }
  };
  std::size_t setCacheBytes_ = defaultSetCacheBytes;
  std::size_t setBytes_ = 0;
  std::vector<SetBlock> setCache_;  // least recently used first; a few dozen at most
  std::unique_ptr<ArchiveSortedView> sorted_;
  ArchiveSortedViewMaker viewMaker_;
};

}  // namespace plimsa
