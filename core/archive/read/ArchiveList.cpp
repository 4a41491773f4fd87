/*
 * Presents archive units as one list of posts, narrowed by a filter and optionally a search, and
 * read in unit order or through an attached sorted view. reload counts what each unit lists into
 * prefix_, whose running sums turn an index into a unit and a place within it. Units are decoded
 * on demand into entries, which hold the rows and the indexes the filter keeps, and stay in a
 * bounded cache. Units must come in rising base order, since they are found by binary search. A
 * sorted view supplies numbers and positions, while the rows themselves still come from the units.
 */
#include "core/archive/read/ArchiveList.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <unordered_set>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/read/ConcurrentFor.h"
#include "core/base/text/Decimal.h"
#include "core/db/Coverage.h"

namespace plimsa {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// The article numbers one unit spans. It must stay a power of two, because unitIndex masks with
// it: number 20000 belongs to base 16384.
constexpr std::int64_t kSpan = 8192;

// One shared entry without rows serves the units the search does not match. It never enters
// cache_, so it pushes nothing out.
const std::shared_ptr<const ArchiveList::Entry>& emptyEntry() {
  static const auto empty = std::make_shared<const ArchiveList::Entry>();
  return empty;
}

// A row of unknown date takes the lowest value, so it comes before the dated rows when a unit is
// ordered by date.
std::int64_t rowDate(const ArchiveUnitRows& rows, std::size_t i) noexcept {
  return rows.flags(i).contains(ArchiveFlags::unknownDate) ? kMin : rows.date(i);
}

}  // namespace

ArchiveList::ArchiveList(std::shared_ptr<ArchiveReadSource> source, ArchiveListFilter filter,
                         std::shared_ptr<ArchiveSearch> search)
    : source_(std::move(source)), filter_(filter), search_(std::move(search)) {
  // The list is counted at once, so source_, filter_ and search_ must be set by now. A date filter
  // may already cause units to be decoded here.
  reload();
}

// ---- Counting and reloading

std::int64_t ArchiveList::listedCount(std::size_t k) {
  // Works from the unit's stored counts where it can and decodes the unit only when the date
  // filter may cut through it.
  const ArchiveUnit& unit = units_[k];
  std::array<std::uint32_t, 8> cells{};
  if (search_) {
    const auto& state = search_->state(k);
    if (state.isMatch()) cells = state.found->cells;
  } else {
    cells = unit.counts.cells;
  }
  std::int64_t sum = 0;
  for (int c = 0; c < ArchiveListed::classes; ++c) {
    if ((filter_.classes & (1u << c)) == 0) continue;
    // Cells from 4 on count complete posts by class, and the cells from 0 the others. Class 1 adds
    // cell 5, and cell 1 too unless only complete posts are wanted.
    sum += cells[static_cast<std::size_t>(4 + c)];
    if (!filter_.completeOnly) sum += cells[static_cast<std::size_t>(c)];
  }
  if (!filter_.hasDates() || sum == 0) return sum;
  const std::int64_t lo = filter_.lowDate(), hi = filter_.highDate();
  const std::int64_t all = unit.counts.listed(), undated = unit.counts.undated;
  // No row has a date, or the unit's dates lie wholly outside the filter.
  if (all == undated || unit.counts.dateMax < lo || hi < unit.counts.dateMin) return 0;
  // The counts cannot tell how many rows pass. With unit dates 100 to 200, a filter of 150 to 300
  // needs the rows, while 50 to 300 takes the sum as it is unless some rows are undated.
  if (undated > 0 || unit.counts.dateMin < lo || hi < unit.counts.dateMax) {
    return static_cast<std::int64_t>(entry(k)->kept.size());
  }
  return sum;
}

// Takes the units anew, keeps the cached entries of unchanged ones and recounts the positions. The
// comparison must come before units_ is replaced, since `old` points into it.
void ArchiveList::reload() {
  std::vector<ArchiveUnit> fresh = search_ ? search_->units() : source_->units();
  if (!units_.empty() || !cache_.empty()) {
    std::unordered_map<std::int64_t, const ArchiveUnit*> old;
    for (const auto& unit : units_) old.emplace(unit.base, &unit);
    std::unordered_set<std::int64_t> kept;
    for (const auto& unit : fresh) {
      const auto it = old.find(unit.base);
      if (it != old.end() && ArchiveUnit::sameContent(unit, *it->second)) {
        kept.insert(unit.base);
      } else {
        forget(unit.base);
      }
    }
    // Entries of units that are gone can never be reached again.
    for (const auto& unit : units_) {
      if (kept.count(unit.base) == 0) forget(unit.base);
    }
  }
  // listedCount may decode a unit through units_, so the new units must be in place before the
  // counting starts.
  units_ = std::move(fresh);
  prefix_.assign(1, 0);
  prefix_.reserve(units_.size() + 1);
  dated_.clear();
  for (std::size_t k = 0; k < units_.size(); ++k) {
    prefix_.push_back(prefix_.back() + listedCount(k));
    if (units_[k].counts.dated() > 0) dated_.push_back(k);
  }
  // The view belonged to the former units, so it is made again. If attach refuses the new one,
  // both the view and its maker are gone and the list goes on in unit order.
  if (sorted_) {
    sorted_.reset();
    auto make = std::move(viewMaker_);
    viewMaker_ = nullptr;
    attach(std::move(make));
  }
}

// Drops the unit's entry and the set records of its block. A block is 65536 numbers, so it serves
// eight units, and the others read it again when needed.
void ArchiveList::forget(std::int64_t base) {
  if (cache_.erase(base) != 0) std::erase(cacheOrder_, base);
  const std::int64_t block = base >> 16;
  std::erase_if(setCache_, [&](const SetBlock& cached) {
    if (cached.block != block) return false;
    setBytes_ -= cached.heapBytes();
    return true;
  });
}

// ---- Decoding units

std::shared_ptr<const ArchiveList::Entry> ArchiveList::entry(std::size_t k) {
  const ArchiveUnit& unit = units_.at(k);
  if (search_ && !search_->state(k).isMatch()) return emptyEntry();
  if (const auto it = cache_.find(unit.base); it != cache_.end()) {
    // cacheOrder_ runs from the least to the most recently used; a hit moves its unit to the back.
    if (cacheOrder_.back() != unit.base) {
      std::erase(cacheOrder_, unit.base);
      cacheOrder_.push_back(unit.base);
    }
    return it->second;
  }
  // Rows the unit already holds in memory need no read from the source and do not count as a
  // decode.
  if (unit.held) return keepEntry(k, *unit.held);
  ArchiveReadRows read = source_->rows(unit);
  ++work_.decodes;
  work_.bytesRead += read.bytes;
  return keepEntry(k, std::move(read.rows));
}

// Returns its own share of the entry, so the caller may go on using it after the cache drops it.
std::shared_ptr<const ArchiveList::Entry> ArchiveList::keepEntry(std::size_t k, ArchiveUnitRows unitRows) {
  const ArchiveUnit& unit = units_.at(k);
  auto made = std::make_shared<Entry>();
  made->rows = std::move(unitRows);
  work_.rowsLooked += static_cast<std::int64_t>(made->rows.count());
  made->kept = keptRows(k, made->rows);
  std::shared_ptr<const Entry> stored = std::move(made);
  cache_.emplace(unit.base, stored);
  cacheOrder_.push_back(unit.base);
  trimCache();
  return stored;
}

// Gives the indexes of the rows that pass listing, class, completeness, date and search, in row
// order unless byDateInside is set. It changes no member, which lets decodeAhead call it from
// several threads.
std::vector<std::int32_t> ArchiveList::keptRows(std::size_t k, const ArchiveUnitRows& rows) const {
  const ArchiveUnit& unit = units_.at(k);
  const std::size_t n = rows.count();
  std::vector<std::int32_t> kept;
  const ArchiveUnitMatch* matched = search_ ? search_->state(k).found.get() : nullptr;
  const bool dates = filter_.hasDates();
  const std::int64_t lo = filter_.lowDate(), hi = filter_.highDate();
  const auto kinds = rows.kinds();
  const auto setRefs = rows.setRefs();
  const auto flags = rows.flagColumn();
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!ArchiveListed::isListed(kinds[i], setRefs[i])) continue;
    const ArchiveFlags f = flags[i];
    if ((filter_.classes & (1u << ArchiveListed::kindClass(f))) == 0) continue;
    if (filter_.completeOnly && !f.contains(ArchiveFlags::complete)) continue;
    if (dates) {
      // A row of unknown date never passes a date filter.
      if (f.contains(ArchiveFlags::unknownDate)) continue;
      const std::int64_t d = rows.date(i);
      if (d < lo || d > hi) continue;
    }
    if (matched) {
      // The match is looked up by offset from the unit's base, so a number outside the unit's 8192
      // is left out before the lookup.
      const std::int64_t offset = rows.number(i) - unit.base;
      if (offset < 0 || offset >= kSpan || !matched->has(offset)) continue;
    }
    kept.push_back(static_cast<std::int32_t>(i));
  }
  if (filter_.byDateInside) {
    // The sort is stable, so rows of equal date keep their row order and undated ones come first.
    std::stable_sort(kept.begin(), kept.end(), [&](std::int32_t a, std::int32_t b) {
      return rowDate(rows, static_cast<std::size_t>(a)) < rowDate(rows, static_cast<std::size_t>(b));
    });
  }
  return kept;
}

std::size_t ArchiveList::cachedBytes() const noexcept {
  std::size_t total = 0;
  for (const auto& entry : cache_) total += entry.second->heapBytes();
  return total;
}

void ArchiveList::trimCache() {
  // Whole rows are decoded after an entry is cached, so its size is read again at each trim.
  std::size_t total = cachedBytes();
  // The newest entry stays even when it alone exceeds the byte limit, so the unit just decoded can
  // be used again.
  while (cacheOrder_.size() > 1 && (cacheOrder_.size() > cacheUnits_ || total > cacheBytes_)) {
    const auto it = cache_.find(cacheOrder_.front());
    total -= it->second->heapBytes();
    cache_.erase(it);
    cacheOrder_.erase(cacheOrder_.begin());
  }
}

ArchiveListRow ArchiveList::entryRow(const ArchiveUnitRows& rows, std::size_t index, const ArchiveUnit& unit) {
  return listRow(rows.row(index), unit);
}

ArchiveListRow ArchiveList::listRow(ArchiveRow row, const ArchiveUnit& unit) {
  ArchiveListRow out;
  out.row = std::move(row);
  // The set record is looked up only for a post of several parts or a set of several posts, under
  // the post's own number as lead.
  if (out.row.partTotal > 1 || out.row.setTotal > 1) out.set = setAggregate(out.row.number);
  out.expired = unit.expired();
  return out;
}

// Finds the record in the cached block of the lead, reading the block from the source on a miss.
// The back of setCache_ is the most recently used block.
std::optional<ArchiveSetAggregate> ArchiveList::setAggregate(std::int64_t lead) {
  const std::int64_t block = lead >> 16;
  auto it = std::find_if(setCache_.begin(), setCache_.end(), [&](const SetBlock& cached) { return cached.block == block; });
  if (it == setCache_.end()) {
    SetBlock read{block, source_->sets(block)};
    ++work_.setRecords;
    // A lead stored twice keeps its last record, as the records are written in order.
    std::stable_sort(read.sets.begin(), read.sets.end(),
                     [](const ArchiveSetAggregate& a, const ArchiveSetAggregate& b) { return a.lead < b.lead; });
    // Closes the gaps in place: leads 5, 5, 9 become the second 5 and then 9. This needs the
    // stable sort above, which keeps equal leads in their written order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < read.sets.size(); ++i) {
      if (kept > 0 && read.sets[kept - 1].lead == read.sets[i].lead) {
        read.sets[kept - 1] = read.sets[i];
      } else {
        read.sets[kept++] = read.sets[i];
      }
    }
    read.sets.resize(kept);
    read.sets.shrink_to_fit();
    setBytes_ += read.heapBytes();
    setCache_.push_back(std::move(read));
    // The block just read is at the back and is never dropped here, so `it` can point at it
    // afterwards.
    while (setCache_.size() > 1 && setBytes_ > setCacheBytes_) {
      setBytes_ -= setCache_.front().heapBytes();
      setCache_.erase(setCache_.begin());
    }
    it = setCache_.end() - 1;
  } else if (it + 1 != setCache_.end()) {
    // Moves the block to the back and keeps the order of the others.
    std::rotate(it, it + 1, setCache_.end());
    it = setCache_.end() - 1;
  }
  const auto& sets = it->sets;
  const auto found = std::lower_bound(sets.begin(), sets.end(), lead,
                                      [](const ArchiveSetAggregate& set, std::int64_t l) { return set.lead < l; });
  if (found != sets.end() && found->lead == lead) return *found;
  return std::nullopt;
}

// ---- Positions

std::int64_t ArchiveList::toPosition(std::int64_t index) const noexcept {
  // The mapping is its own inverse, so it also turns a position into an index. In a descending
  // list of 10, index 0 is position 9 and position 9 is index 0.
  return filter_.ascending ? index : total() - 1 - index;
}

// Units that list nothing are passed over: with prefixes 0, 3, 3, 5, index 3 falls in unit 2 and
// not in the empty unit 1. The index must be at least 0 and below total().
std::size_t ArchiveList::unitAt(std::int64_t index) {
  // The last unit whose prefix is at or below the index.
  std::size_t lo = 0, hi = units_.size();
  while (hi - lo > 1) {
    ++work_.searchSteps;
    const std::size_t mid = lo + (hi - lo) / 2;
    if (prefix_[mid] <= index) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Calls emit for the kept rows at positions lower up to but not including upper, clipped to the
// list. Each unit is looked up once and then followed in the reading direction. In a descending
// list with prefixes 0, 3, 5, position 0 is index 4, so unit 1 gives its rows 1 and 0, and
// position 2 goes on with row 2 of unit 0.
template <class Emit>
void ArchiveList::walk(std::int64_t lower, std::int64_t upper, Emit&& emit) {
  const std::int64_t lo = std::max<std::int64_t>(lower, 0), hi = std::min(upper, total());
  std::int64_t p = lo;
  while (p < hi) {
    const std::int64_t c = toPosition(p);
    const std::size_t k = unitAt(c);
    // Holding the entry here keeps its rows alive while emit runs, even if the cache is trimmed.
    const auto e = entry(k);
    auto i = c - prefix_[k];
    const auto kept = static_cast<std::int64_t>(e->kept.size());
    bool emitted = false;
    if (filter_.ascending) {
      for (; p < hi && i < kept; ++i, ++p) {
        emit(*e, static_cast<std::size_t>(e->kept[static_cast<std::size_t>(i)]), units_[k]);
        emitted = true;
      }
    } else {
      for (; p < hi && i >= 0 && i < kept; --i, ++p) {
        emit(*e, static_cast<std::size_t>(e->kept[static_cast<std::size_t>(i)]), units_[k]);
        emitted = true;
      }
    }
    // A unit that holds fewer kept rows than its count (counts older than late completions)
    // leaves its missing positions empty.
    if (!emitted) ++p;
  }
}

std::vector<std::int64_t> ArchiveList::unitNumbers(std::int64_t lower, std::int64_t upper) {
  std::vector<std::int64_t> out;
  walk(lower, upper, [&](const Entry& e, std::size_t i, const ArchiveUnit&) { out.push_back(e.rows.number(i)); });
  return out;
}

std::vector<ArchiveListRow> ArchiveList::unitRows(std::int64_t lower, std::int64_t upper) {
  std::vector<ArchiveListRow> out;
  walk(lower, upper, [&](const Entry& e, std::size_t i, const ArchiveUnit& unit) {
    out.push_back(entryRow(e.rows, i, unit));
    ++work_.rowsLooked;
  });
  return out;
}

// Binary search for the unit whose base is the number's own; none when the list has no such unit.
std::optional<std::size_t> ArchiveList::unitIndex(std::int64_t number) {
  const std::int64_t base = number & ~(kSpan - 1);
  std::size_t lo = 0, hi = units_.size();
  while (lo < hi) {
    ++work_.searchSteps;
    const std::size_t mid = lo + (hi - lo) / 2;
    if (units_[mid].base < base) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < units_.size() && units_[lo].base == base) return lo;
  return std::nullopt;
}

std::optional<ArchiveListRow> ArchiveList::row(std::int64_t number) {
  const auto k = unitIndex(number);
  if (!k) return std::nullopt;
  const auto e = entry(*k);
  // Looks at the kept rows one by one, because they may be ordered by date and then cannot be
  // searched by number.
  for (const std::int32_t i : e->kept) {
    if (e->rows.number(static_cast<std::size_t>(i)) == number) return entryRow(e->rows, static_cast<std::size_t>(i), units_[*k]);
  }
  return std::nullopt;
}

// The position in unit order, whatever view is attached; none for a number the filter or search
// leaves out.
std::optional<std::int64_t> ArchiveList::unitPosition(std::int64_t number) {
  const auto k = unitIndex(number);
  if (!k) return std::nullopt;
  const auto e = entry(*k);
  for (std::size_t i = 0; i < e->kept.size(); ++i) {
    if (e->rows.number(static_cast<std::size_t>(e->kept[i])) != number) continue;
    work_.rowsLooked += static_cast<std::int64_t>(i) + 1;
    const std::int64_t index = prefix_[*k] + static_cast<std::int64_t>(i);
    // The position would belong to the next unit, which walk reads there instead.
    if (index >= prefix_[*k + 1]) return std::nullopt;  // beyond the unit's counted rows
    return toPosition(index);
  }
  work_.rowsLooked += static_cast<std::int64_t>(e->kept.size());
  return std::nullopt;
}

// Gives the row of exactly this number; one that is not kept gives none, not the next row.
std::optional<ArchiveListRow> ArchiveList::rowAtOrAfter(std::int64_t number) {
  const auto k = unitIndex(number);
  if (!k) return std::nullopt;
  return rowIn(*entry(*k), *k, number);
}

// The binary search needs the kept rows in number order. attach turns the date order off before it
// sets a view, and rows and position come here only with a view.
std::optional<ArchiveListRow> ArchiveList::rowIn(const Entry& entry, std::size_t k, std::int64_t number) {
  const Entry* e = &entry;
  const auto it = std::lower_bound(e->kept.begin(), e->kept.end(), number, [&](std::int32_t i, std::int64_t n) {
    return e->rows.number(static_cast<std::size_t>(i)) < n;
  });
  ++work_.rowsLooked;
  if (it == e->kept.end() || e->rows.number(static_cast<std::size_t>(*it)) != number) return std::nullopt;
  return entryRow(e->rows, static_cast<std::size_t>(*it), units_[k]);
}

std::optional<std::int64_t> ArchiveList::position(std::int64_t number) {
  if (!sorted_) return unitPosition(number);
  // The view places a row by its contents, so the row is read before its position is asked for.
  const auto found = rowAtOrAfter(number);
  if (!found) return std::nullopt;
  return sortedPosition(*found);
}

std::vector<std::int64_t> ArchiveList::numbers(std::int64_t lower, std::int64_t upper) {
  return sorted_ ? sortedNumbers(lower, upper) : unitNumbers(lower, upper);
}

// With a view, the numbers come from the sort file and the rows from the units, which may lie far
// apart. decodeAhead therefore reads the units that are not at hand together first.
std::vector<ArchiveListRow> ArchiveList::rows(std::int64_t lower, std::int64_t upper) {
  if (!sorted_) return unitRows(lower, upper);
  std::vector<ArchiveListRow> out;
  const auto numbers = sortedNumbers(lower, upper);
  auto ahead = decodeAhead(numbers);
  for (const std::int64_t number : numbers) {
    std::optional<ArchiveListRow> found;
    if (const auto decoded = ahead.find(number); decoded != ahead.end()) {
      if (decoded->second) found = listRow(std::move(*decoded->second), units_[*unitIndex(number)]);
    } else {
      found = rowAtOrAfter(number);
    }
    // The sort file named a post that the list does not keep, so the two do not belong together.
    if (!found) throw ArchiveError::damaged("sort file: row " + decimal(number) + " is not in the list");
    out.push_back(std::move(*found));
  }
  return out;
}

// ---- Sorted views

std::unordered_map<std::int64_t, std::optional<ArchiveRow>> ArchiveList::decodeAhead(
    std::span<const std::int64_t> numbers) {
  // Decodes several missing units at once and returns the asked rows by number. An absent number
  // was not read ahead and goes the usual way; one present without a row is known not to be in the
  // list.
  std::unordered_map<std::int64_t, std::optional<ArchiveRow>> decoded;
  // The numbers of each unit neither cached nor held (nor left out by the search).
  std::vector<std::size_t> missing;
  std::unordered_map<std::size_t, std::vector<std::int64_t>> wanted;
  for (const auto number : numbers) {
    const auto k = unitIndex(number);
    if (!k) continue;
    const ArchiveUnit& unit = units_[*k];
    if (unit.held || cache_.contains(unit.base) || (search_ && !search_->state(*k).isMatch())) continue;
    auto& list = wanted[*k];
    if (list.empty()) missing.push_back(*k);
    list.push_back(number);
  }
  // One missing unit gains nothing from threads. Left to entry, it also enters the cache, which
  // the units read here do not.
  if (missing.size() < 2) return decoded;
  // Only the source's scan may run on several threads. Each unit gives just the asked rows
  // (none when the filter leaves one out), so that the window never holds a sub-block a row.
  // Every column a row carries; the token filter is the search's alone.
  ArchiveColumns columns;
  for (std::uint8_t raw = kFirstArchiveColumn; raw <= kLastArchiveColumn; ++raw) {
    if (static_cast<ArchiveColumn>(raw) != ArchiveColumn::tokens) columns.insert(static_cast<ArchiveColumn>(raw));
  }
  struct Found {
    std::vector<std::pair<std::int64_t, std::optional<ArchiveRow>>> rows;
    std::int64_t bytes = 0;
    std::int64_t looked = 0;
    std::exception_ptr error;
  };
  // Each task writes to its own element, so no lock is needed. The shared counters are added up
  // after all have ended.
  std::vector<Found> found(missing.size());
  concurrentFor(missing.size(), [&](std::size_t i) {
    auto& out = found[i];
    try {
      auto one = source_->scan(std::span<const ArchiveUnit>(&units_[missing[i]], 1), columns, {});
      if (one.empty()) return;
      out.bytes = one.front().bytes;
      const ArchiveUnitRows rows = one.front().rows ? ArchiveUnitRows(std::move(*one.front().rows)) : ArchiveUnitRows();
      out.looked = static_cast<std::int64_t>(rows.count());
      const auto kept = keptRows(missing[i], rows);
      for (const auto number : wanted.at(missing[i])) {
        // The kept rows are in number order here, since rows calls this with a view attached and
        // attach has turned the date order off.
        const auto at = std::lower_bound(kept.begin(), kept.end(), number, [&](std::int32_t index, std::int64_t n) {
          return rows.number(static_cast<std::size_t>(index)) < n;
        });
        if (at != kept.end() && rows.number(static_cast<std::size_t>(*at)) == number) {
          out.rows.emplace_back(number, rows.row(static_cast<std::size_t>(*at)));
        } else {
          out.rows.emplace_back(number, std::nullopt);
        }
      }
    } catch (...) {
      // The error is carried out of the task and thrown again in the calling thread; with several,
      // the first in unit order wins.
      out.error = std::current_exception();
    }
  });
  for (auto& one : found) {
    if (one.error) std::rethrow_exception(one.error);
    ++work_.decodes;
    work_.bytesRead += one.bytes;
    work_.rowsLooked += one.looked;
    for (auto& [number, row] : one.rows) decoded.emplace(number, std::move(row));
  }
  return decoded;
}

ArchiveSortedView& ArchiveList::view() {
  if (!sorted_) throw ArchiveError::damaged("sort file: none");
  return *sorted_;
}

// Runs a call on the view and gives the view up when its file proves damaged. The caller still
// gets the error, but the next read finds no view and uses unit order.
template <class F>
auto ArchiveList::throughView(F&& call) -> decltype(call(std::declval<ArchiveSortedView&>())) {
  ArchiveSortedView& v = view();
  try {
    return call(v);
  } catch (const ArchiveError& e) {
    if (e.kind() != ArchiveError::Kind::damaged) throw;
    // The maker goes too, so that reload does not attach the view again. Other kinds of errors
    // leave the view in place.
    auto dropped = std::move(sorted_);
    viewMaker_ = nullptr;
    dropped->dropFile();
    throw;
  }
}

std::optional<std::int64_t> ArchiveList::sortedPosition(const ArchiveListRow& row) {
  return throughView([&](ArchiveSortedView& v) { return v.rowPosition(row); });
}

std::vector<std::int64_t> ArchiveList::sortedNumbers(std::int64_t lower, std::int64_t upper) {
  return throughView([&](ArchiveSortedView& v) {
    const std::int64_t count = v.total();
    const std::int64_t lo = std::max<std::int64_t>(lower, 0), hi = std::min(upper, count);
    if (lo >= hi) return std::vector<std::int64_t>{};
    if (v.ascending()) return v.fileNumbers(lo, hi);
    // The file runs against the list, so the range is mirrored and its result reversed. Of 10
    // rows, positions 0 to 2 are file places 7 to 9, given as 9, 8, 7.
    auto numbers = v.fileNumbers(count - hi, count - lo);
    std::reverse(numbers.begin(), numbers.end());
    return numbers;
  });
}

std::optional<std::int64_t> ArchiveList::sortedLanding(std::int64_t date) {
  return throughView([&](ArchiveSortedView& v) { return v.land(date); });
}

// The order inside a unit is part of its cached entry, so a change empties the cache. The counts
// do not depend on it, so prefix_ stays.
void ArchiveList::setByDateInside(bool on) {
  if (filter_.byDateInside == on) return;
  filter_.byDateInside = on;
  cache_.clear();
  cacheOrder_.clear();
}

// Sets a sorted view when it fits the list and returns whether it did. Date order goes off before
// the maker runs, because rows are then looked up by number, and comes back if the maker throws or
// its view is refused.
bool ArchiveList::attach(ArchiveSortedViewMaker make) {
  const bool wasByDate = filter_.byDateInside;
  setByDateInside(false);
  std::unique_ptr<ArchiveSortedView> made;
  try {
    made = make(*this);
  } catch (...) {
    if (wasByDate) setByDateInside(true);
    throw;
  }
  // Positions in the view and the list must match one to one, so a view of another row count is
  // refused.
  if (made && made->total() == total()) {
    sorted_ = std::move(made);
    viewMaker_ = std::move(make);
    return true;
  }
  if (wasByDate) setByDateInside(true);
  return false;
}

// ---- Dates

std::size_t ArchiveList::datedAtOrAfter(std::int64_t date) {
  // Returns a place in dated_, not a unit index: the first unit whose median date reaches the
  // date, or dated_.size() when none does. The search needs the medians to rise along the units.
  std::size_t lo = 0, hi = dated_.size();
  while (lo < hi) {
    ++work_.searchSteps;
    const std::size_t mid = lo + (hi - lo) / 2;
    if (units_[dated_[mid]].counts.dateMedian < date) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The unit before may still reach the date. With medians 100 and 200 and date 150, the search
// gives the second unit, but the first is chosen if its newest post is dated 160.
std::optional<std::size_t> ArchiveList::datedUnit(std::int64_t date) {
  const std::size_t i = datedAtOrAfter(date);
  if (i > 0 && units_[dated_[i - 1]].counts.dateMax >= date) return dated_[i - 1];
  if (i < dated_.size()) return dated_[i];
  return std::nullopt;
}

// The first kept row at or after the date, as a place in e.kept. Without date order the rows are
// scanned, and the first one in number order that reaches the date is taken.
std::optional<std::size_t> ArchiveList::keptAtDate(const Entry& e, std::int64_t date) {
  if (filter_.byDateInside) {
    work_.rowsLooked += 16;
    const auto it = std::lower_bound(e.kept.begin(), e.kept.end(), date, [&](std::int32_t i, std::int64_t d) {
      return rowDate(e.rows, static_cast<std::size_t>(i)) < d;
    });
    if (it == e.kept.end()) return std::nullopt;
    return static_cast<std::size_t>(it - e.kept.begin());
  }
  for (std::size_t i = 0; i < e.kept.size(); ++i) {
    const auto row = static_cast<std::size_t>(e.kept[i]);
    if (e.rows.flags(row).contains(ArchiveFlags::unknownDate)) continue;
    if (e.rows.date(row) >= date) {
      work_.rowsLooked += static_cast<std::int64_t>(i) + 1;
      return i;
    }
  }
  work_.rowsLooked += static_cast<std::int64_t>(e.kept.size()) + 1;
  return std::nullopt;
}

// Looks from the given unit onward for the first counted row that reaches the date. A date past
// all rows lands on the newest end of the list; an empty list gives none.
std::optional<std::int64_t> ArchiveList::datePosition(std::int64_t date, std::optional<std::size_t> from) {
  if (total() == 0) return std::nullopt;
  const std::int64_t newestEnd = filter_.ascending ? total() - 1 : 0;
  if (dated_.empty() || !from) return newestEnd;
  for (std::size_t k = *from; k < units_.size(); ++k) {
    const ArchiveUnit& unit = units_[k];
    // Nothing is listed, nothing is dated or everything is older, so the unit need not be decoded.
    if (prefix_[k] >= prefix_[k + 1] || unit.counts.dated() <= 0 || unit.counts.dateMax < date) continue;
    const auto e = entry(k);
    if (const auto i = keptAtDate(*e, date)) {
      const std::int64_t index = prefix_[k] + static_cast<std::int64_t>(*i);
      // Only a row inside the unit's counted positions can be landed on; otherwise the next unit
      // is tried.
      if (index < prefix_[k + 1]) return toPosition(index);
    }
  }
  return newestEnd;
}

// Finds where a date lies in the order now shown, together with the unit for that date.
ArchiveList::Landing ArchiveList::land(std::int64_t date) {
  const auto unit = datedUnit(date);
  if (!sorted_) return {datePosition(date, unit), unit};
  if (throughView([](ArchiveSortedView& v) { return v.byDate(); })) return {sortedLanding(date), unit};
  // The view is not ordered by date, so the row is found in unit order first and then placed in
  // the view.
  const auto position = datePosition(date, unit);
  if (!position) return {std::nullopt, unit};
  const auto at = unitNumbers(*position, *position + 1);
  if (at.empty()) return {std::nullopt, unit};
  const auto found = rowAtOrAfter(at.front());
  if (!found) return {std::nullopt, unit};
  return {sortedPosition(*found), unit};
}

// Gives the stretch of numbers around a date, within low to high, that the archive has not covered
// yet. It looks between the dated units on either side of the date.
std::optional<ArchiveStore::Range> ArchiveList::unfetched(std::int64_t around, std::int64_t low, std::int64_t high) {
  const std::size_t i = datedAtOrAfter(around);
  // The date falls within posts the archive already has.
  if (i > 0 && units_[dated_[i - 1]].counts.dateMax >= around) return std::nullopt;
  std::int64_t lower = low, upper = high;
  if (i < dated_.size()) {
    // With dated units at 8192 and 32768 and a date between them, the gap runs from 16384, just
    // after the first unit, to 32767. Before the first dated unit it starts at low.
    upper = units_[dated_[i]].base - 1;
    if (i > 0) {
      const std::int64_t previous = units_[dated_[i - 1]].base;
      lower = previous > kMax - kSpan ? low : previous + kSpan;
    }
  } else if (!dated_.empty()) {
    const std::int64_t last = units_[dated_.back()].base;
    // The number after this unit would overflow, so nothing can follow it.
    if (last > kMax - kSpan) return std::nullopt;
    lower = last + kSpan;
  }
  lower = std::max(lower, low);
  upper = std::min(upper, high);
  if (lower > upper) return std::nullopt;
  std::vector<ArticleRange> covered;
  for (const auto& r : source_->covered(lower, upper)) covered.push_back({r.lo, r.hi});
  const auto spans = uncoveredSpans(lower, upper, covered);
  if (spans.empty()) return std::nullopt;
  // One range from the first uncovered number to the last; it may include covered stretches
  // between them.
  return ArchiveStore::Range{spans.front().lo, spans.back().hi};
}

}  // namespace plimsa
