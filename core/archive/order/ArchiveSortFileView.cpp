/*
 * Merges two sorted sequences into one run of view positions: the file's rows that pass the
 * filter, and the sorted delta. make() splits the units into those the file still describes and
 * the rest, then builds looks, kept counts and delta in that order, because each step reads what
 * the one before left behind. Afterwards a delta row's position is its index plus the kept file
 * rows before it, and positional queries translate through that sum and the per-chunk prefix
 * counts. Positions are worked out ascending inside and mirrored at the end for a descending
 * filter. The text lookups fill caches as they go.
 */
#include "core/archive/order/ArchiveSortFileView.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <exception>
#include <mutex>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/format/ArchiveUnitCounts.h"
#include "core/archive/order/ArchiveSortFold.h"
#include "core/archive/order/SortFileCalls.h"
#include "core/archive/read/ConcurrentFor.h"
#include "core/base/concurrency/Executors.h"
#include "core/base/text/Decimal.h"

namespace plimsa {
namespace {

constexpr std::int64_t stretchSpan = 8192;
// Clears the low 13 bits, which gives the first number of a stretch: 20000 becomes 16384.
constexpr std::int64_t stretchMask = ~std::int64_t{0x1FFF};
// Look values: negative ones are verdicts, zero and above are indexes into bitmaps_, so a new
// verdict must stay negative.
constexpr std::int32_t keepAll = -2;
constexpr std::int32_t keepNone = -1;
// Highest slot index the dense table may have. At four bytes a slot it stays within 16 MiB; a
// wider number range goes to the sparse map.
constexpr std::int64_t denseLimit = 0x3FFFFF;

bool sortsBefore(const ArchiveSortKey& a, std::int64_t na, const ArchiveSortKey& b, std::int64_t nb) noexcept {
  return archiveSortsBefore(a.key, a.text, na, b.key, b.text, nb);
}

ArchiveError notStored(std::int64_t number) {
  return ArchiveError::damaged("sort file: number " + decimal(number) + " not stored");
}

}  // namespace

// The filter is copied but the list is held by reference, so the list must outlive the view.
ArchiveSortFileView::ArchiveSortFileView(std::shared_ptr<const ArchiveSortFile> file, ArchiveList& list)
    : file_(std::move(file)), list_(list), filter_(list.filter()) {}

// The returned maker shares ownership of the file, so the mapping stays open as long as the maker
// or one of its views exists.
ArchiveSortedViewMaker ArchiveSortFileView::maker(std::shared_ptr<const ArchiveSortFile> file) {
  return [file](ArchiveList& list) -> std::unique_ptr<ArchiveSortedView> { return make(file, list); };
}

std::unique_ptr<ArchiveSortFileView> ArchiveSortFileView::make(std::shared_ptr<const ArchiveSortFile> file,
                                                               ArchiveList& list) {
  std::unique_ptr<ArchiveSortFileView> view(new ArchiveSortFileView(std::move(file), list));
  auto& v = *view;
  const auto marks = list.source()->setsMarks();
  const auto& units = list.units();
  const auto& prints = v.file_->fingerprints();
  std::unordered_set<std::int64_t> matched;
  std::vector<std::size_t> mainUnits, freshUnits;
  bool heldInFile = false;
  for (std::size_t u = 0; u < units.size(); ++u) {
    const auto& unit = units[u];
    const auto id = unit.blockID();
    const auto print = prints.find(id);
    if (print == prints.end()) {
      freshUnits.push_back(u);
      continue;
    }
    // A held unit is read through the list even though the file has a print for its block. The
    // file's rows for it must then be hidden, or they would show twice, so this forces the looks
    // on.
    if (unit.held) {
      heldInFile = true;
      freshUnits.push_back(u);
      continue;
    }
    const auto mark = marks.find(id);
    // A unit without a block counts as CRC 0 and one without a mark as sets 0. Both halves must
    // equal the stored print, so a changed mark alone is enough to send the unit to the delta.
    const ArchiveSortFile::Fingerprint now{unit.block ? unit.block->crc : 0u, mark == marks.end() ? 0u : mark->second};
    if (print->second == now) {
      v.mainStretches_.insert(unit.base);
      matched.insert(id);
      mainUnits.push_back(u);
    } else {
      freshUnits.push_back(u);
    }
  }
  // A print no unit matched means the file still lists rows of a block that has changed or gone;
  // only the looks can hide those.
  const bool stale = std::any_of(prints.begin(), prints.end(), [&](const auto& e) { return !matched.contains(e.first); });
  // When none of these holds, the flag byte alone decides whether a file row shows, and the counts
  // come from the tables without reading a chunk.
  v.needsLook_ = list.search() != nullptr || v.filter_.hasDates() || stale || heldInFile;
  if (v.needsLook_) v.look(mainUnits);
  v.countKept();
  v.buildDelta(freshUnits);
  v.total_ = v.keptPrefix_.back() + static_cast<std::int64_t>(v.delta_.size());
  return view;
}

bool ArchiveSortFileView::needsFold() const noexcept {
  return ArchiveSortFold::limit(file_->order(), file_->count()) < foldableRows_;
}

// ---- Looks

void ArchiveSortFileView::look(const std::vector<std::size_t>& mainUnits) {
  const auto& prints = file_->fingerprints();
  const std::int64_t base = file_->base();
  std::int64_t last = base;
  if (!prints.empty()) {
    std::int64_t largest = 0;
    for (const auto& [id, print] : prints) largest = std::max(largest, id);
    // The last number a block can hold, as a block id is the number shifted right by 16: id 3 ends
    // at 262143. With base 0 that makes 32 dense slots.
    last = (largest << 16) | 0xFFFF;
  }
  if (last < base) {
    dense_.assign(1, keepNone);
  } else if (const auto k = (last - base) >> 13; k <= denseLimit) {
    // Slots start as keepNone, and a stretch missing from the sparse map reads the same. Rows of
    // changed or vanished blocks are therefore hidden without being named; only the main units
    // below get another value.
    dense_.assign(static_cast<std::size_t>(k + 1), keepNone);
  }
  const auto& units = list_.units();
  const auto& search = list_.search();
  const bool dates = filter_.hasDates();
  for (const auto u : mainUnits) {
    const auto& unit = units[u];
    std::int32_t value = keepAll;
    if (search) {
      const auto& state = search->state(u);
      if (!state.isMatch()) {
        value = keepNone;
      } else if (dates) {
        // The search's own bitmap says nothing about dates, so the bits are taken from the rows
        // the list kept for this unit.
        value = unitBitmap(u);
      } else {
        bitmaps_.push_back(state.found->bits);
        value = static_cast<std::int32_t>(bitmaps_.size() - 1);
      }
    } else if (dates) {
      const auto from = filter_.lowDate(), to = filter_.highDate();
      const auto rows = unit.counts.listed();
      const std::int64_t undated = unit.counts.undated;
      // The unit's date range settles most of the work without reading rows. For a filter of 100
      // to 200, a unit spanning 120 to 180 is kept whole, one spanning 210 to 300 is dropped, and
      // one spanning 150 to 250 needs a bitmap. A single undated row also rules out keeping it
      // whole.
      if (rows == undated || unit.counts.dateMax < from || to < unit.counts.dateMin) {
        value = keepNone;
      } else if (undated == 0 && from <= unit.counts.dateMin && unit.counts.dateMax <= to) {
        value = keepAll;
      } else {
        value = unitBitmap(u);
      }
    }
    setLook(unit.base, value);
  }
}

// Sets one bit for each row the list kept, at the row's offset in its stretch: offset 200 is bit 8
// of word 3. Offsets outside the 8192 bits are skipped, since they would write past the array.
// Returns the new bitmap's index.
std::int32_t ArchiveSortFileView::unitBitmap(std::size_t u) {
  const auto entry = list_.entry(u);
  const auto base = list_.units()[u].base;
  std::array<std::uint64_t, 128> bits{};
  for (const auto index : entry->kept) {
    const auto offset = entry->rows.number(static_cast<std::size_t>(index)) - base;
    if (offset < 0 || offset >= stretchSpan) continue;
    bits[static_cast<std::size_t>(offset >> 6)] |= std::uint64_t{1} << (offset & 63);
  }
  bitmaps_.push_back(bits);
  return static_cast<std::int32_t>(bitmaps_.size() - 1);
}

void ArchiveSortFileView::setLook(std::int64_t base, std::int32_t value) {
  const auto d = base - file_->base();
  // keep() picks between the two tables by the same test, so change both together. The sign is
  // tested first because a small negative distance divided by 8192 truncates to slot 0.
  if (d >= 0 && d / stretchSpan < static_cast<std::int64_t>(dense_.size())) {
    dense_[static_cast<std::size_t>(d / stretchSpan)] = value;
  } else {
    sparse_[base] = value;
  }
}

// Bits 0 and 1 of the flags select a bit of the filter's class mask, and bit 2 marks a complete
// row. Flags 6 mean class 2, complete; a mask of 5 admits classes 0 and 2.
bool ArchiveSortFileView::passesFlags(std::uint8_t flags) const noexcept {
  if (filter_.completeOnly && (flags & 4) == 0) return false;
  return ((filter_.classes >> (flags & 3)) & 1) != 0;
}

// Cannot throw and does not check the chunk itself, so callers call checkChunk first. The flags
// are tested before the look because they need no table lookup.
bool ArchiveSortFileView::keep(std::int64_t p) const noexcept {
  if (!passesFlags(file_->flags(p))) return false;
  if (!needsLook_) return true;
  const auto number = file_->number(p);
  const auto d = number - file_->base();
  std::int32_t value = keepNone;
  if (d >= 0 && d / stretchSpan < static_cast<std::int64_t>(dense_.size())) {
    value = dense_[static_cast<std::size_t>(d / stretchSpan)];
  } else if (const auto found = sparse_.find(number & stretchMask); found != sparse_.end()) {
    value = found->second;
  }
  if (value == keepAll) return true;
  if (value < 0) return false;
  const auto bit = number & (stretchSpan - 1);
  return ((bitmaps_[static_cast<std::size_t>(value)][static_cast<std::size_t>(bit >> 6)] >> (bit & 63)) & 1) != 0;
}

// ---- Kept counts

std::int64_t ArchiveSortFileView::countKept(std::int64_t from, std::int64_t to) const noexcept {
  std::int64_t n = 0;
  for (auto p = from; p < to; ++p) n += keep(p) ? 1 : 0;
  return n;
}

// Fills keptPrefix_, on which the position arithmetic rests.
void ArchiveSortFileView::countKept() {
  const auto chunks = file_->chunks();
  const auto count = file_->count();
  std::vector<std::int64_t> kept(static_cast<std::size_t>(chunks), 0);
  if (!needsLook_) {
    for (std::int64_t j = 0; j < chunks; ++j) {
      const auto cells = file_->cellCounts(j);
      for (int c = 0; c < 8; ++c) {
        // Has to agree with passesFlags(): with class mask 2 and completeOnly, cell 5 counts and
        // cell 1 does not.
        if (((filter_.classes >> (c & 3)) & 1) == 0 || (filter_.completeOnly && c < 4)) continue;
        kept[static_cast<std::size_t>(j)] += cells[static_cast<std::size_t>(c)];
      }
    }
  } else if (chunks > 0) {
    const auto cores = static_cast<std::int64_t>(Executors::processorCount());
    // Cuts the work into roughly eight batches a core: 1000 chunks on 8 cores give batches of 15,
    // so 67 of them.
    const auto per = std::max<std::int64_t>(1, chunks / (cores * 8));
    const auto iterations = (chunks + per - 1) / per;
    std::mutex lock;
    std::exception_ptr failure;
    concurrentFor(static_cast<std::size_t>(iterations), [&](std::size_t k) {
      std::vector<std::pair<std::int64_t, std::int64_t>> counted;
      const auto first = static_cast<std::int64_t>(k) * per;
      for (auto j = first; j < std::min(first + per, chunks); ++j) {
        try {
          file_->checkChunk(j);
        } catch (...) {
          // The first failure is kept and rethrown after the loop. The break ends only this batch;
          // its missing counts do no harm, as the rethrow comes before the prefix is built.
          std::lock_guard held(lock);
          if (!failure) failure = std::current_exception();
          break;
        }
        counted.emplace_back(j, countKept(j * ArchiveSortFile::chunk, std::min((j + 1) * ArchiveSortFile::chunk, count)));
      }
      std::lock_guard held(lock);
      for (const auto& [j, n] : counted) kept[static_cast<std::size_t>(j)] = n;
    });
    if (failure) std::rethrow_exception(failure);
  }
  // One entry more than there are chunks: kept counts 5, 0, 3 give 0, 5, 5, 8. An empty file gives
  // a single 0, so back() is valid in either case.
  keptPrefix_.assign(1, 0);
  for (const auto n : kept) keptPrefix_.push_back(keptPrefix_.back() + n);
}

// Takes positions up to and including count(). When count() is a multiple of 8192, that end lies
// in no chunk and the whole sum is the answer.
std::int64_t ArchiveSortFileView::keptBefore(std::int64_t p) const {
  const auto j = p / ArchiveSortFile::chunk;
  if (j >= file_->chunks()) return keptPrefix_.back();
  file_->checkChunk(j);
  return keptPrefix_[static_cast<std::size_t>(j)] + countKept(j * ArchiveSortFile::chunk, p);
}

std::int64_t ArchiveSortFileView::keptPosition(std::int64_t k) const {
  // k must be below the total kept. The last prefix not above k is chosen, which steps over chunks
  // with nothing kept: with 0, 5, 5, 8 and k = 5 it is chunk 2.
  const auto upper = std::upper_bound(keptPrefix_.begin(), keptPrefix_.end() - 1, k);
  const auto c = static_cast<std::int64_t>(upper - keptPrefix_.begin()) - 1;
  file_->checkChunk(c);
  std::int64_t seen = keptPrefix_[static_cast<std::size_t>(c)];
  const auto end = std::min((c + 1) * ArchiveSortFile::chunk, file_->count());
  for (auto p = c * ArchiveSortFile::chunk; p < end; ++p) {
    if (!keep(p)) continue;
    if (seen == k) return p;
    ++seen;
  }
  // Reached when the chunk's flags yield fewer kept rows than the counts promised, which can
  // happen when the counts came from the tables.
  throw ArchiveError::damaged("sort file: entry " + decimal(k) + " not found");
}

std::int64_t ArchiveSortFileView::nextKept(std::int64_t p) const {
  const auto count = file_->count();
  auto q = p + 1;
  while (q < count) {
    const auto j = q / ArchiveSortFile::chunk;
    const auto end = std::min((j + 1) * ArchiveSortFile::chunk, count);
    // Equal neighbours mean that nothing in the chunk is kept, so it is passed over without
    // touching its pages.
    if (keptPrefix_[static_cast<std::size_t>(j + 1)] != keptPrefix_[static_cast<std::size_t>(j)]) {
      file_->checkChunk(j);
      for (; q < end; ++q) {
        if (keep(q)) return q;
      }
    }
    q = end;
  }
  return count;
}

// ---- The delta

void ArchiveSortFileView::buildDelta(const std::vector<std::size_t>& freshUnits) {
  const auto& units = list_.units();
  const auto order = file_->order();
  for (const auto u : freshUnits) {
    const auto& unit = units[u];
    const auto rows = unit.counts.listed();
    deltaRows_ += rows;
    // Held units stay out of the foldable rows, so they never make needsFold() true. Both sums
    // count listed rows, including those the filter hides.
    if (!unit.held) foldableRows_ += rows;
    const auto entry = list_.entry(u);
    for (const auto index : entry->kept) {
      const auto row = list_.entryRow(entry->rows, static_cast<std::size_t>(index), unit);
      delta_.push_back({archiveSortKey(row, order), row.row.number, 0, 0});
    }
  }
  std::sort(delta_.begin(), delta_.end(),
            [](const Delta& a, const Delta& b) { return sortsBefore(a.key, a.number, b.key, b.number); });
  // The delta is sorted, so its insert positions normally rise. r carries the kept count up to q,
  // and each step counts only the gap: after 100, position 150 adds rows 100 to 149. A new chunk
  // or a step back restarts from the chunk's prefix.
  std::int64_t chunkAt = -1, q = 0, r = 0;
  for (auto& d : delta_) {
    d.ins = filePosition(d.key, d.number);
    const auto j = d.ins / ArchiveSortFile::chunk;
    if (j != chunkAt || d.ins < q) {
      r = keptPrefix_[static_cast<std::size_t>(std::min<std::int64_t>(j, static_cast<std::int64_t>(keptPrefix_.size()) - 1))];
      q = j * ArchiveSortFile::chunk;
      if (j < file_->chunks()) file_->checkChunk(j);
      chunkAt = j;
    }
    if (j < file_->chunks()) r += countKept(q, d.ins);
    q = d.ins;
    d.before = r;
  }
}

// Finds the first delta row at or after view position a. Index plus before rises strictly, which
// permits the binary search: before values 0, 3, 3 put the rows at 0, 4 and 5, so a = 2 gives
// index 1.
std::int64_t ArchiveSortFileView::deltaIndex(std::int64_t a) const {
  std::int64_t lo = 0, hi = static_cast<std::int64_t>(delta_.size());
  while (lo < hi) {
    const auto mid = lo + (hi - lo) / 2;
    if (mid + delta_[static_cast<std::size_t>(mid)].before < a) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// ---- Answers

std::vector<std::int64_t> ArchiveSortFileView::fileNumbers(std::int64_t a, std::int64_t b) {
  a = std::max<std::int64_t>(a, 0);
  b = std::min(b, total_);
  std::vector<std::int64_t> out;
  if (a >= b) return out;
  auto i = deltaIndex(a);
  // Of the a positions before the start, i are delta rows and the rest are kept file rows.
  const auto k = a - i;
  const auto count = file_->count();
  auto p = k < keptPrefix_.back() ? keptPosition(k) : count;
  const auto deltaCount = static_cast<std::int64_t>(delta_.size());
  for (auto x = a; x < b; ++x) {
    if (i < deltaCount && x == i + delta_[static_cast<std::size_t>(i)].before) {
      out.push_back(delta_[static_cast<std::size_t>(i)].number);
      ++i;
    } else if (p < count) {
      // The chunk has been checked already, by keptPosition() or nextKept(), whichever produced p.
      out.push_back(file_->number(p));
      p = nextKept(p);
    } else {
      throw ArchiveError::damaged("sort file: position " + decimal(x) + " past the end");
    }
  }
  return out;
}

std::vector<std::int64_t> ArchiveSortFileView::numbers(std::int64_t lower, std::int64_t upper) {
  const auto a = std::max<std::int64_t>(lower, 0), b = std::min(upper, total_);
  if (a >= b) return {};
  if (filter_.ascending) return fileNumbers(a, b);
  // Descending positions mirror the ascending ones: of 10 rows, 0 to 2 are file order 7 to 9,
  // reversed.
  auto out = fileNumbers(total_ - b, total_ - a);
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<std::int64_t> ArchiveSortFileView::rowPosition(const ArchiveListRow& row) {
  const auto key = archiveSortKey(row, file_->order());
  const auto n = row.row.number;
  std::int64_t position = 0;
  if (mainStretches_.contains(n & stretchMask)) {
    // The search returns where the row would sort, so the number found there must still be
    // compared; a different one means that the file does not list this row.
    const auto c = filePosition(key, n);
    if (c >= file_->count()) return std::nullopt;
    check(c);
    if (file_->number(c) != n || !keep(c)) return std::nullopt;
    // Delta rows inserted exactly at c stand before file row c, hence upper_bound.
    const auto d = std::upper_bound(delta_.begin(), delta_.end(), c, [](std::int64_t at, const Delta& e) { return at < e.ins; }) -
                   delta_.begin();
    position = d + keptBefore(c);
  } else {
    const auto found = std::lower_bound(delta_.begin(), delta_.end(), 0, [&](const Delta& e, int) {
      return sortsBefore(e.key, e.number, key, n);
    });
    if (found == delta_.end() || found->number != n) return std::nullopt;
    position = (found - delta_.begin()) + found->before;
  }
  return filter_.ascending ? position : total_ - 1 - position;
}

std::optional<std::int64_t> ArchiveSortFileView::land(std::int64_t date) {
  if (total_ <= 0) return std::nullopt;
  // Flipping the sign bit makes signed dates compare correctly as unsigned keys: -1 falls just
  // below 0.
  const auto k = static_cast<std::uint64_t>(date) ^ 0x8000000000000000ULL;
  const auto c = keyBound(k, 0, file_->count(), false);
  const auto d = std::lower_bound(delta_.begin(), delta_.end(), k, [](const Delta& e, std::uint64_t key) { return e.key.key < key; }) -
                 delta_.begin();
  // When every row is earlier than the date, this lands on the last one instead of one past it.
  const auto position = std::min(keptBefore(c) + d, total_ - 1);
  return filter_.ascending ? position : total_ - 1 - position;
}

void ArchiveSortFileView::dropFile() noexcept {
  try {
    // Compares stamps first, so that a newer file now under the same path is left alone. Unlinking
    // removes only the name; the mapping goes on working.
    if (SortFileCalls::stampOf(file_->url()) == file_->stamp()) ::unlink(file_->url().c_str());
  } catch (...) {
    // Dropping is a courtesy: a file left behind is rebuilt by the registry's next check.
  }
}

// ---- Searching the file

std::int64_t ArchiveSortFileView::keyBound(std::uint64_t key, std::int64_t lo, std::int64_t hi, bool strict) const {
  while (lo < hi) {
    const auto mid = lo + (hi - lo) / 2;
    check(mid);
    const auto at = file_->key(mid);
    if (at < key || (strict && at == key)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Numbers ascend only among rows of equal key and text, so the range must lie within one such run.
std::int64_t ArchiveSortFileView::numberBound(std::int64_t number, std::int64_t lo, std::int64_t hi) const {
  while (lo < hi) {
    const auto mid = lo + (hi - lo) / 2;
    check(mid);
    if (file_->number(mid) < number) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Narrows by key, then by text for text orders, then by number. Runs without a rep are left out
// because their text can no longer be read; their rows are hidden, so which side of them a row
// falls on changes no view position.
std::int64_t ArchiveSortFileView::filePosition(const ArchiveSortKey& key, std::int64_t number) {
  const auto lo = keyBound(key.key, 0, file_->count(), false);
  const auto hi = keyBound(key.key, lo, file_->count(), true);
  if (lo >= hi) return lo;
  if (!ArchiveSortOrders::isText(file_->order())) return numberBound(number, lo, hi);
  std::vector<Run> runs;
  for (const auto& run : textGroups(key.key, lo, hi)) {
    if (run.rep) runs.push_back(run);
  }
  std::size_t a = 0, b = runs.size();
  while (a < b) {
    const auto mid = a + (b - a) / 2;
    if (compareBytes(fileText(*runs[mid].rep), key.text) < 0) {
      a = mid + 1;
    } else {
      b = mid;
    }
  }
  if (a == runs.size()) return hi;
  // The text is not in the file, so the row goes before the next greater one: between "photograph
  // a" at 100 to 103 and "photograph c" from 104, "photograph b" gets 104.
  if (compareBytes(fileText(*runs[a].rep), key.text) != 0) return runs[a].start;
  return numberBound(number, runs[a].start, runs[a].end);
}

const std::vector<ArchiveSortFileView::Run>& ArchiveSortFileView::textGroups(std::uint64_t key, std::int64_t lo,
                                                                              std::int64_t hi) {
  // Cached by key alone, so lo and hi must be the key's full range on the first call.
  if (const auto found = groups_.find(key); found != groups_.end()) return found->second;
  std::vector<Run> runs;
  for (auto a = lo; a < hi; ++a) {
    check(a);
    if (a == lo || (file_->flags(a) & ArchiveSortFile::newValue) != 0) {
      if (!runs.empty()) runs.back().end = a;
      // The end is provisional until the next run starts; the last run keeps hi.
      runs.push_back({a, hi, std::nullopt});
    }
    if (!runs.back().rep && mainStretches_.contains(file_->number(a) & stretchMask)) runs.back().rep = a;
  }
  return groups_.emplace(key, std::move(runs)).first->second;
}

std::vector<std::uint8_t> ArchiveSortFileView::fileText(std::int64_t p) {
  check(p);
  if ((file_->flags(p) & ArchiveSortFile::longText) == 0) {
    std::vector<std::uint8_t> text;
    const auto key = file_->key(p);
    // A text of up to 8 bytes is read back from the key, highest byte first, ending at a zero
    // byte: 0x6162630000000000 gives "abc".
    for (int shift = 56; shift >= 0; shift -= 8) {
      const auto byte = static_cast<std::uint8_t>(key >> shift);
      if (byte == 0) break;
      text.push_back(byte);
    }
    return text;
  }
  if (const auto found = texts_.find(p); found != texts_.end()) return found->second;
  const auto n = file_->number(p);
  const auto u = list_.unitIndex(n);
  if (!u) throw notStored(n);
  const auto& unit = list_.units()[*u];
  auto stretch = stretchTexts_.find(unit.base);
  if (stretch == stretchTexts_.end()) {
    const auto order = file_->order();
    const ArchiveColumns columns{ArchiveColumn::present,
                                 order == ArchiveSortOrder::name ? ArchiveColumn::subject : ArchiveColumn::from};
    // Reads the whole stretch and keeps all its texts, so later lookups in the same stretch need
    // no further scan.
    const auto scanned = list_.source()->scan(std::span<const ArchiveUnit>(&unit, 1), columns,
                                              [](const TokenFilter&) { return true; });
    if (scanned.empty() || !scanned.front().rows) throw notStored(n);
    const auto& rows = *scanned.front().rows;
    StretchTexts made;
    for (std::size_t i = 0; i < rows.count(); ++i) {
      made.numbers.push_back(rows.numbers[i]);
      made.texts.push_back(order == ArchiveSortOrder::name ? ArchiveSortKeys::nameKey(rows.subjects[i]).text
                                                           : ArchiveSortKeys::posterKey(rows.froms[i], order).text);
    }
    stretch = stretchTexts_.emplace(unit.base, std::move(made)).first;
    stretchOrder_.push_back(unit.base);
    if (stretchOrder_.size() > stretchCacheLimit) {
      // The stretch read longest ago is evicted, however recently it was used. The new one sits at
      // the back, so the lookup after the erase still finds it.
      const auto oldest = stretchOrder_.front();
      stretchOrder_.erase(stretchOrder_.begin());
      stretchTexts_.erase(oldest);
      stretch = stretchTexts_.find(unit.base);
    }
  }
  const auto& numbers = stretch->second.numbers;
  const auto at = std::lower_bound(numbers.begin(), numbers.end(), n);
  if (at == numbers.end() || *at != n) throw notStored(n);
  auto text = stretch->second.texts[static_cast<std::size_t>(at - numbers.begin())];
  texts_[p] = text;
  // The cache is emptied whole once it passes the limit; the result is a separate copy and
  // survives that.
  if (texts_.size() > textCacheLimit) texts_.clear();
  return text;
}

}  // namespace plimsa
