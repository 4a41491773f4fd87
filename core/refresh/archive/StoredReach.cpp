#include "core/refresh/archive/StoredReach.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "core/archive/format/ArchiveSubBlock.h"
#include "core/base/GuessedSearch.h"
#include "core/base/HashKeySort.h"
#include "core/net/ArticleNumbers.h"
#include "core/refresh/archive/ArchiveWindows.h"

namespace plimsa {
namespace {

// A stretch's row as its source and its index there (below a sub-block's span).
constexpr unsigned kIndexBits = 13;
constexpr std::uint32_t kIndexMask = (std::uint32_t{1} << kIndexBits) - 1;

// The totals of `lead` among totals sorted by lead, or none.
template <class Sets>
auto* ofLead(Sets& sets, std::int64_t lead) {
  const auto found = std::lower_bound(sets.begin(), sets.end(), lead,
                                      [](const ArchiveStore::SetAggregate& set, std::int64_t l) { return set.lead < l; });
  return found == sets.end() || found->lead != lead ? nullptr : &*found;
}

// A key or hash as the filters take it: its bits spread to the high half, which picks the
// filter's block.
std::uint64_t spread(std::uint64_t value) noexcept { return value * 0x9E3779B97F4A7C15u; }

// A lead as a stretch sorts its rows by: spread, and one to one (an odd multiplier).
std::uint64_t leadHash(std::int64_t lead) noexcept { return spread(static_cast<std::uint64_t>(lead)); }

template <class Pairs>
TokenFilter filterOfFirsts(const Pairs& sorted) {
  std::vector<std::uint64_t> distinct;
  for (const auto& [first, second] : sorted) {
    const std::uint64_t h = spread(first);
    if (distinct.empty() || distinct.back() != h) distinct.push_back(h);
  }
  return TokenFilter::ofHashes(distinct);
}

}  // namespace

std::optional<StoredReach> StoredReach::open(ArchiveStore& store, std::vector<Range> ranges, std::vector<Range> around,
                                             std::int64_t lookBack, int lane, Totals& read) {
  StoredReach reach;
  reach.lane_ = lane;
  reach.ranges_ = std::move(ranges);
  reach.around_ = std::move(around);
  if (reach.ranges_.empty()) return reach;
  std::int64_t lo = reach.ranges_.front().lo, hi = reach.ranges_.front().hi;
  for (const Range& r : reach.ranges_) {
    lo = std::min(lo, r.lo);
    hi = std::max(hi, r.hi);
  }
  // The blocks' totals are read without their run states, most of their bytes: only the
  // blocks of sets a new post reaches are decoded with them (take). A block wholly below the
  // ranges is read only where the highest last number of its sets reaches them: a busy
  // group's end long before.
  const std::int64_t firstBlock = ArchiveBlock::id(std::max<std::int64_t>(lo - lookBack, 0));
  const auto readable = [&](std::int64_t block) {
    if (ArchiveBlock::lastNumber(block) >= lo) return true;
    const auto setsEnd = store.setsReach(block);
    return !setsEnd || *setsEnd >= lo;
  };
  // A busy group's blocks hold thousands of sets each: each block's stay where they were
  // decoded, and the ones that meet the ranges are found by key and place.
  bool keyless = false;
  std::uint32_t place = 0;
  for (std::int64_t block = firstBlock; block <= ArchiveBlock::id(hi) && !keyless; ++block) {
    if (!readable(block)) continue;
    ArchiveStore::BlockSets totals = store.readSetsOfBlock(block);
    std::vector<ArchiveStore::SetAggregate> sets = totals.withoutStates();
    bool met = false;
    for (std::size_t i = 0; i < sets.size(); ++i) {
      if (!reach.meets(sets[i])) continue;
      met = true;
      keyless = keyless || sets[i].key == 0;
      reach.byKey_.emplace_back(sets[i].key, place + static_cast<std::uint32_t>(i));
    }
    if (met) reach.unstated_.emplace(block, std::move(totals));
    const auto count = static_cast<std::uint32_t>(sets.size());
    reach.totals_.push_back({block, place, std::move(sets)});
    place += count;
  }
  if (keyless) {
    // The caller links the other way, with every set of the blocks read so far (without their
    // states, as linking wants them); no further block is wanted.
    for (auto& one : reach.totals_) {
      auto& ofBlock = read[one.block];
      for (ArchiveStore::SetAggregate& set : one.sets) ofBlock.insert_or_assign(set.lead, std::move(set));
    }
    return std::nullopt;
  }
  // Two passes where a comparison sort of a reach's tens of thousands of sets takes a dozen.
  sortByHashKey(reach.byKey_);
  reach.keys_ = filterOfFirsts(reach.byKey_);
  reach.untaken_ = reach.byKey_.size();
  // A set may span a window the store holds nothing of (one a stopped fetch left between
  // the windows it took in): all its stored rows are still where the recall links them.
  std::vector<Range> linked = reach.ranges_;
  for (const Range& w : reach.around_) {
    if (store.mayHoldRows(w.lo, w.hi)) {
      reach.heldWindows_.push_back(w);
    } else {
      linked.push_back(w);
    }
  }
  reach.linked_ = ArchiveWindows::merged(std::move(linked));
  reach.heldWindows_ = ArchiveWindows::merged(std::move(reach.heldWindows_));
  for (const Range& r : reach.ranges_) {
    for (const auto& id : store.looseIDs(r.lo, r.hi)) {
      if (reach.inside(id.second)) reach.loose_.push_back(id);
    }
  }
  // By hash, then number: a message-id's 32-bit hash is spread over its bits as a hash's top
  // bits are.
  sortByHash(
      reach.loose_, [](const ArchiveStore::LooseID& id) { return std::uint64_t{id.first} << 32; }, std::less<>());
  reach.looseHashes_ = filterOfFirsts(reach.loose_);
  return reach;
}

bool StoredReach::meets(const ArchiveStore::SetAggregate& set) const {
  return std::any_of(ranges_.begin(), ranges_.end(),
                     [&](const Range& r) { return set.firstNumber <= r.hi && set.lastNumber >= r.lo; });
}

StoredReach::Taken StoredReach::stateSets(std::span<const std::uint32_t> at) {
  Taken sets;
  sets.reserve(at.size());
  for (const std::uint32_t i : at) {
    ArchiveStore::SetAggregate& set = this->at(i);
    const auto read = unstated_.find(ArchiveBlock::id(set.lead));
    if (read != unstated_.end()) set.runs = read->second.statesOf(set);
    sets.push_back(&set);
  }
  return sets;
}

StoredReach::Taken StoredReach::take(std::uint64_t key) {
  // Every set of a key is handed out at its first take, and a file's parts come one after
  // another: a search of the keys would find nothing for the lines that follow.
  if (key == lastTaken_ || untaken_ == 0) return {};
  lastTaken_ = key;
  // Most lines of an Update are later parts of sets taken up already: the few keys taken
  // answer from a small table that stays in cache, where the search of the keys misses it.
  if (takenKeys_.contains(key) || !keys_.mayContain(spread(key))) return {};
  takenKeys_.insert(key);
  // Keys are hashes, spread evenly: their place is guessed, in a table too large to stay in cache.
  auto at = guessedLowerBound(byKey_.begin(), byKey_.end(), key, [](const auto& pair) { return pair.first; });
  absl::InlinedVector<std::uint32_t, 4> found;
  for (; at != byKey_.end() && at->first == key; ++at) {
    if (at->second == taken) continue;
    found.push_back(std::exchange(at->second, taken));
  }
  if (found.empty()) return {};
  untaken_ -= found.size();
  std::sort(found.begin(), found.end());  // places ascend by lead
  return stateSets(found);
}

StoredReach::Taken StoredReach::takeAll() {
  std::vector<std::uint32_t> found;
  found.reserve(untaken_);
  for (auto& [key, i] : byKey_) {
    if (i != taken) found.push_back(std::exchange(i, taken));
  }
  untaken_ = 0;
  std::sort(found.begin(), found.end());
  return stateSets(found);
}

std::uint32_t StoredReach::looseHash(std::int64_t key) noexcept {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(key));
}

std::optional<StoredArticleIDs::Stored> StoredReach::looseElsewhere(ArchiveStore& store, const ArchiveRow& row,
                                                                    std::int64_t key) {
  if (loose_.empty() || row.messageID.empty()) return std::nullopt;
  const std::uint32_t hash = looseHash(key);
  if (!looseHashes_.mayContain(spread(hash))) return std::nullopt;
  auto at = std::lower_bound(loose_.begin(), loose_.end(), ArchiveStore::LooseID{hash, INT64_MIN});
  for (; at != loose_.end() && at->first == hash; ++at) {
    const std::int64_t number = at->second;
    if (number == row.number) continue;
    // The hash names a row; only that row's own message-id decides.
    const Stretch& piece = stretch(store, number >> 13, Read::ids);
    const auto found = piece.find(number);
    if (!found) continue;
    const auto& [rows, i] = *found;
    if (rows->messageID(i) == row.messageID) {
      return StoredArticleIDs::Stored{number, rows->bytes[i], rows->lines[i],
                                      ArticleNumbers::subtract(number, rows->setRefs[i])};
    }
  }
  return std::nullopt;
}

ArchiveStore::SetAggregate& StoredReach::at(std::uint32_t place) {
  const auto in = std::prev(std::upper_bound(totals_.begin(), totals_.end(), place,
                                             [](std::uint32_t p, const BlockTotals& b) { return p < b.first; }));
  return in->sets[place - in->first];
}

const ArchiveStore::SetAggregate* StoredReach::stored(std::int64_t lead) const {
  const std::int64_t block = ArchiveBlock::id(lead);
  const auto in = std::lower_bound(totals_.begin(), totals_.end(), block,
                                   [](const BlockTotals& b, std::int64_t id) { return b.block < id; });
  if (in == totals_.end() || in->block != block) return nullptr;
  const ArchiveStore::SetAggregate* set = ofLead(in->sets, lead);
  // Only the sets that meet the ranges are the reach's.
  return set != nullptr && meets(*set) ? set : nullptr;
}

bool StoredReach::holds(std::int64_t first, std::int64_t last) const {
  // Both lists are sorted and without overlaps (a resumed fetch's windows run to hundreds).
  const auto in = std::upper_bound(linked_.begin(), linked_.end(), first,
                                   [](std::int64_t n, const Range& r) { return n < r.lo; });
  if (in == linked_.begin() || std::prev(in)->hi < last) return false;
  const auto held = std::lower_bound(heldWindows_.begin(), heldWindows_.end(), first,
                                     [](const Range& w, std::int64_t n) { return w.hi < n; });
  return held == heldWindows_.end() || held->lo > last;
}

bool StoredReach::inside(std::int64_t n) const {
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& r) { return r.lo <= n && n <= r.hi; }) &&
         std::none_of(around_.begin(), around_.end(), [&](const Range& w) { return w.lo <= n && n <= w.hi; });
}

StoredReach::Stretch& StoredReach::stretch(ArchiveStore& store, std::int64_t index, Read read) {
  auto& kept = (read == Read::whole ? wholeStretches_ : read == Read::ids ? idStretches_ : dateStretches_)[index];
  if (kept) return *kept;
  kept = std::make_unique<Stretch>();
  static constexpr ArchiveColumns dates{ArchiveColumn::present, ArchiveColumn::date, ArchiveColumn::setRef,
                                        ArchiveColumn::flags};
  const std::optional<ArchiveColumns> only = read == Read::whole ? std::nullopt
                                             : read == Read::ids ? std::optional(StoredArticleIDs::columns)
                                                                 : std::optional(dates);
  const std::int64_t first = index * ArchiveSubBlock::span;
  const std::int64_t block = ArchiveBlock::id(first);
  if (const auto& sealed = sealedBlock(store, block)) {
    const int sub = static_cast<int>((first - ArchiveBlock::firstNumber(block)) / ArchiveSubBlock::span);
    kept->sealed = store.readSubBlock(sealed->first, sub, sealed->second, only);
  }
  for (ArchiveStore::StagedWindow& window : store.stagedWindowsOfStretch(first, only)) {
    kept->staged.push_back(std::move(window.rows));
  }
  static_assert(ArchiveSubBlock::span == std::int64_t{1} << kIndexBits);
  // Of each number the row staged last stands, and a staged row in place of a sealed one.
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> at(ArchiveSubBlock::span, none);
  const auto offsetOf = [&](std::int64_t number) -> std::optional<std::size_t> {
    if (number < first || number - first >= ArchiveSubBlock::span) return std::nullopt;
    return static_cast<std::size_t>(number - first);
  };
  for (std::size_t w = 0; w < kept->staged.size(); ++w) {
    const SubBlock& window = kept->staged[w];
    for (std::size_t i = 0; i < window.count(); ++i) {
      if (const auto offset = offsetOf(window.numbers[i])) at[*offset] = static_cast<std::uint32_t>((w << kIndexBits) | i);
    }
  }
  std::size_t held = kept->sealed ? kept->sealed->count() : 0;
  for (const SubBlock& window : kept->staged) held += window.count();
  kept->byLead.reserve(held);
  for (std::size_t offset = 0; offset < at.size(); ++offset) {
    if (at[offset] == none) continue;
    const std::int64_t number = first + static_cast<std::int64_t>(offset);
    if (!inside(number)) continue;
    const SubBlock& window = kept->staged[at[offset] >> kIndexBits];
    kept->byLead.emplace_back(leadHash(number - window.setRefs[at[offset] & kIndexMask]), at[offset]);
  }
  if (kept->sealed) {
    const SubBlock& sealed = *kept->sealed;
    const std::uint32_t source = static_cast<std::uint32_t>(kept->staged.size()) << kIndexBits;
    for (std::size_t i = 0; i < sealed.count(); ++i) {
      const std::int64_t number = sealed.numbers[i];
      if (!inside(number)) continue;
      if (const auto offset = offsetOf(number); offset && at[*offset] != none) continue;  // staged anew
      kept->byLead.emplace_back(leadHash(number - sealed.setRefs[i]), source | static_cast<std::uint32_t>(i));
    }
  }
  sortByHashKey(kept->byLead);
  return *kept;
}

const std::optional<std::pair<ArchiveStore::BlockInfo, ArchiveBlock::Header>>& StoredReach::sealedBlock(
    ArchiveStore& store, std::int64_t block) {
  auto known = blocks_.find(block);
  if (known == blocks_.end()) {
    std::optional<std::pair<ArchiveStore::BlockInfo, ArchiveBlock::Header>> sealed;
    if (const auto info = store.block(block); info && !info->expired) sealed.emplace(*info, store.readHeader(*info));
    known = blocks_.emplace(block, std::move(sealed)).first;
  }
  return known->second;
}

bool StoredReach::mayHoldDated(ArchiveStore& store, std::int64_t index, std::int64_t date) {
  if (dateStretches_.contains(index)) return true;  // read already: looking again costs nothing
  const std::int64_t first = index * ArchiveSubBlock::span;
  const std::int64_t last = first + (ArchiveSubBlock::span - 1);
  const std::int64_t block = ArchiveBlock::id(first);
  auto staged = stagedOfBlock_.find(block);
  if (staged == stagedOfBlock_.end()) staged = stagedOfBlock_.emplace(block, store.stagedWindows(block)).first;
  // A staged row stands in place of a sealed one: a stretch with windows staged is read.
  if (std::any_of(staged->second.begin(), staged->second.end(),
                  [&](const Range& w) { return w.lo <= last && w.hi >= first; })) {
    return true;
  }
  const auto& sealed = sealedBlock(store, block);
  if (!sealed) return false;  // nothing is stored there
  const int sub = static_cast<int>((first - ArchiveBlock::firstNumber(block)) / ArchiveSubBlock::span);
  const ArchiveSubBlock::Dates dates = store.readSubBlockDates(sealed->first, sub, sealed->second);
  return dates.dated < dates.rows || (dates.dated > 0 && dates.min <= date && date <= dates.max);
}

StoredReach::Stretch::LeadRows StoredReach::Stretch::rowsOfLead(std::int64_t lead) const {
  const std::uint64_t hash = leadHash(lead);
  const auto lo = std::lower_bound(byLead.begin(), byLead.end(), hash,
                                   [](const std::pair<std::uint64_t, std::uint32_t>& e, std::uint64_t h) { return e.first < h; });
  const auto hi = std::find_if(lo, byLead.end(), [&](const auto& e) { return e.first != hash; });
  return {lo, hi};
}

std::optional<std::pair<const SubBlock*, std::size_t>> StoredReach::Stretch::find(std::int64_t number) const {
  const auto in = [&](const SubBlock& rows) -> std::optional<std::pair<const SubBlock*, std::size_t>> {
    const auto at = std::lower_bound(rows.numbers.begin(), rows.numbers.end(), number);
    if (at == rows.numbers.end() || *at != number) return std::nullopt;
    return std::pair{&rows, static_cast<std::size_t>(at - rows.numbers.begin())};
  };
  for (auto window = staged.rbegin(); window != staged.rend(); ++window) {
    if (auto found = in(*window)) return found;
  }
  return sealed ? in(*sealed) : std::nullopt;
}

std::pair<const SubBlock&, std::size_t> StoredReach::Stretch::source(std::uint32_t at) const {
  const std::size_t from = at >> kIndexBits, index = at & kIndexMask;
  return {from < staged.size() ? staged[from] : *sealed, index};
}

ArchiveRow StoredReach::Stretch::row(std::uint32_t at) const {
  const auto [rows, index] = source(at);
  return rows.row(index);
}

std::vector<ArchiveRow> StoredReach::rowsOf(ArchiveStore& store, std::span<const std::int64_t> leads) {
  return rowsOf(store, leads, Read::whole);
}

std::vector<ArchiveRow> StoredReach::idRowsOf(ArchiveStore& store, std::span<const std::int64_t> leads) {
  return rowsOf(store, leads, Read::ids);
}

template <class F>
void StoredReach::forEachStretchOf(ArchiveStore& store, std::int64_t lead, Read read, F&& f) {
  forEachStretchOf(store, lead, read, [](std::int64_t) { return true; }, std::forward<F>(f));
}

template <class Wanted, class F>
void StoredReach::forEachStretchOf(ArchiveStore& store, std::int64_t lead, Read read, Wanted&& wanted, F&& f) {
  const ArchiveStore::SetAggregate* set = stored(lead);
  if (set == nullptr) return;
  for (const Range& r : ranges_) {
    const std::int64_t lo = std::max(r.lo, set->firstNumber), hi = std::min(r.hi, set->lastNumber);
    if (hi < lo) continue;
    for (std::int64_t s = lo >> kIndexBits; s <= (hi >> kIndexBits); ++s) {
      if (!wanted(s)) continue;
      const Stretch& piece = stretch(store, s, read);
      if (const auto of = piece.rowsOfLead(lead); !of.empty() && !f(piece, of)) return;
    }
  }
}

bool StoredReach::holdsDated(ArchiveStore& store, std::int64_t lead, std::int64_t date) {
  bool held = false;
  // A busy key's set spans many stretches, and a line is dated near few of them.
  const auto dated = [&](std::int64_t index) { return mayHoldDated(store, index, date); };
  forEachStretchOf(store, lead, Read::dates, dated, [&](const Stretch& piece, Stretch::LeadRows of) {
    held = std::any_of(of.begin(), of.end(), [&](const auto& entry) {
      const auto [rows, i] = piece.source(entry.second);
      return rows.dates[i] == date || rows.flags[i].contains(ArchiveFlags::unknownDate);
    });
    return !held;
  });
  return held;
}

std::vector<ArchiveRow> StoredReach::rowsOf(ArchiveStore& store, std::span<const std::int64_t> leads, Read read) {
  std::vector<ArchiveRow> rows;
  for (const std::int64_t lead : leads) {
    forEachStretchOf(store, lead, read, [&](const Stretch& piece, Stretch::LeadRows of) {
      for (const auto& entry : of) rows.push_back(piece.row(entry.second));
      return true;
    });
  }
  std::sort(rows.begin(), rows.end(), [](const ArchiveRow& a, const ArchiveRow& b) { return a.number < b.number; });
  rows.erase(std::unique(rows.begin(), rows.end(), [](const ArchiveRow& a, const ArchiveRow& b) { return a.number == b.number; }),
             rows.end());
  return rows;
}

}  // namespace plimsa
