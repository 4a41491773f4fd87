#include "core/refresh/archive/ArchiveIngest.h"

#include <algorithm>
#include <array>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/base/text/Decimal.h"
#include "core/headers/FileKey.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/headers/References.h"
#include "core/refresh/archive/ArchiveWindows.h"
#include "core/net/ArticleNumbers.h"

namespace plimsa {

namespace {

// A row a stored set does not reach again: its message-id is kept apart for a later fetch.
bool inNoSet(const ArchiveRowClass& facts) noexcept {
  using Kind = ArchiveRowClass::Kind;
  return facts.kind == Kind::unlinked || facts.kind == Kind::description || facts.kind == Kind::text ||
         (facts.total < 2 && facts.fileTotal == 0);
}

}  // namespace

namespace {

constexpr std::int64_t kSubBlock = ArchiveSubBlock::span;

}  // namespace

bool ArchiveIngest::finishLine(std::string_view line, ArchiveLine& read) {
  if (!read.row) return false;
  finishLine(line, read, *read.row);
  return true;
}

void ArchiveIngest::finishLine(std::string_view line, const ArchiveLineFacts& read, ArchiveRow& row) {
  if (read.malformed) ++counts_.malformed;
  if (read.undated) ++counts_.undated;
  if (read.withReferences) ++counts_.withReferences;
  if (read.xrefLength != 0) {
    row.crossposts = parseXref(line.substr(read.xrefAt, read.xrefLength));
    if (!row.crossposts.empty()) ++counts_.crossposted;
  }
}

std::optional<ArchiveRow> ArchiveIngest::finishRow(std::string_view line, ArchiveLine&& read) {
  if (!finishLine(line, read)) return std::nullopt;
  return std::move(read.row);
}

ArchiveIngest::ArchiveIngest(ArchiveStore& store, std::string_view group, std::int64_t low, std::int64_t high,
                             std::map<std::string, std::uint32_t> groupIDs)
    : store_(store), low_(low), high_(high), ownGroup_(group) {
  if (groupIDs.empty()) groupIDs = store_.groupNames();
  for (auto& [name, id] : groupIDs) {
    groupByHash_[FileKey::fnv1a({std::string_view(name)})] = id;
    groupNames_[id] = name;
    groupIDs_.emplace(name, id);
  }
  for (const Range& window : store_.stagedWindows()) noteStaged(window.lo, window.hi);
  for (const auto& info : store_.blocks()) sealed_.insert(info.id);
}

Lane& ArchiveIngest::lane(int number) { return lanes_[number]; }

void ArchiveIngest::noteStaged(std::int64_t lo, std::int64_t hi) {
  auto& list = staged_[ArchiveBlock::id(lo)];
  list.push_back({lo, hi});
  list = ArchiveWindows::merged(std::move(list));
}

std::int64_t ArchiveIngest::ingestLines(std::int64_t lo, std::int64_t hi, const LineBatch& batch, LineBatch* movable,
                                        WindowState state, int laneNumber, ArchiveLines* read,
                                        const ArchiveLine::Words* words, std::optional<std::int64_t> place) {
  if (!place || order_.due(laneNumber, *place)) {
    const std::int64_t rows = hi < lo ? 0 : linkWindow(lo, hi, batch, state, laneNumber, read, words);
    if (place) linkWaiting(laneNumber, order_.done(laneNumber, *place));
    return rows;
  }
  // Early: kept as it is until its turn, the lines' rows read now if they were not. Lines
  // that may be taken are moved: a window's batch is megabytes, and every page of a copy is
  // faulted in afresh.
  const bool readFits = read != nullptr && read->lines.size() == batch.count();
  // (Both arms of the choice are a LineBatch that may be moved from: with `batch` itself, a
  // const lvalue, as one arm, the moved one would be copied too.)
  WindowOrder::Held held{{lo, hi}, movable != nullptr ? std::move(*movable) : LineBatch(batch), state, {}, std::nullopt};
  if (movable != nullptr) *movable = LineBatch();
  if (readFits) {
    held.read = std::move(*read);
    if (words != nullptr) held.words = *words;
  } else {
    held.read = ArchiveLines::read(held.batch, spentRows.get());
  }
  std::int64_t rows = 0;
  for (const ArchiveRow& row : held.read.rows) rows += row.number >= lo && row.number <= hi ? 1 : 0;
  order_.hold(laneNumber, *place, std::move(held));
  return rows;
}

void ArchiveIngest::pass(int laneNumber, std::int64_t place) { linkWaiting(laneNumber, order_.done(laneNumber, place)); }

void ArchiveIngest::linkWaiting(int laneNumber, std::vector<WindowOrder::Held> due) {
  for (WindowOrder::Held& held : due) {
    if (held.window.hi < held.window.lo) continue;
    linkWindow(held.window.lo, held.window.hi, held.batch, held.state, laneNumber, &held.read,
               held.words ? &*held.words : nullptr);
  }
}

std::int64_t ArchiveIngest::linkWindow(std::int64_t lo, std::int64_t hi, const LineBatch& batch, WindowState state,
                                       int laneNumber, ArchiveLines* read, const ArchiveLine::Words* words) {
  const std::int64_t rowsBefore = counts_.rows;
  Lane& runs = lanes_[laneNumber];
  std::optional<ArchiveLines> own;
  if (read == nullptr || read->lines.size() != batch.count()) {
    read = &own.emplace(ArchiveLines::read(batch, spentRows.get()));
    words = nullptr;
  }

  // Every row is finished and linked where it was read, in line order.
  std::vector<ArchiveRow>& rows = read->rows;
  bool onePiece = true;  // every row inside lo ... hi and in one sub-block
  std::vector<std::size_t> renumbered;  // rows of articles stored already under another number
  std::vector<ArchiveStore::LooseID> loose;  // message-ids of the rows in no set
  for (std::size_t i = 0; i < batch.count(); ++i) {
    ++counts_.lines;
    const ArchiveLines::Line& line = read->lines[i];
    if (line.row == ArchiveLines::noRow) {
      ++counts_.unnumbered;
      continue;
    }
    const ByteView bytes = batch.line(i);
    ArchiveRow& row = rows[line.row];
    finishLine(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), line, row);
    if (row.number < lo || row.number > hi) {
      ++counts_.outside;
      onePiece = false;
      continue;
    }
    reachStored(line.facts, laneNumber);
    noteRepeated(line.facts, row);
    const std::int64_t idKey = StoredArticleIDs::keyOf(row);
    const StoredArticleIDs::Stored* stored = storedIDs_.elsewhere(row, idKey);
    std::optional<StoredArticleIDs::Stored> storedLoose;
    if (stored == nullptr && reach_) storedLoose = reach_->looseElsewhere(store_, row, idKey);
    if (storedLoose) stored = &*storedLoose;
    if (stored == nullptr && far_) stored = far_->elsewhere(store_, row, idKey);
    if (stored != nullptr) {
      refile(*stored, row);
      keepRefiledText(row);
      renumbered.push_back(line.row);
      onePiece = false;
      continue;
    }
    if ((row.number >> 13) != (rows.front().number >> 13)) onePiece = false;
    link(row, runs, line.facts);
    if (inNoSet(line.facts) && !row.messageID.empty()) {
      loose.emplace_back(StoredReach::looseHash(idKey), row.number);
    }
    if (!row.flags.contains(ArchiveFlags::unknownDate)) lastDate_ = row.date;
    if (keepsText && row.kind == static_cast<std::uint8_t>(ArchiveKind::text)) {
      texts_.push_back(textPost(row, lastDate_));
    }
  }
  // The window's rows by sub-block, in line order.
  std::map<std::int64_t, std::vector<ArchiveRow>> bySubBlock;
  if (onePiece && !rows.empty()) {
    const std::int64_t sub = rows.front().number >> 13;
    bySubBlock[sub] = std::move(rows);
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ArchiveRow& row = rows[i];
      if (row.number < lo || row.number > hi) continue;
      if (!renumbered.empty() && std::find(renumbered.begin(), renumbered.end(), i) != renumbered.end()) continue;
      auto& piece = bySubBlock[row.number >> 13];
      // A window mostly fills one sub-block: one allocation, no moves as the piece grows.
      if (piece.capacity() == 0) piece.reserve(std::min<std::size_t>(rows.size() - i, kSubBlock));
      piece.push_back(std::move(row));
    }
  }
  if (!unsavedNames_.empty()) {
    store_.saveGroupNames(unsavedNames_);
    unsavedNames_.clear();
  }

  std::vector<std::int64_t> touched;
  const std::int64_t lastSub = hi >> 13;
  // The rows of every piece and the totals of the sets they changed land in one
  // transaction: a crash keeps both or neither (and the window is fetched again), so a
  // later run never finds rows whose sets do not count them.
  store_.together([&] {
    for (std::int64_t s = lo >> 13;; ++s) {
      std::vector<ArchiveRow> rows;
      if (auto found = bySubBlock.find(s); found != bySubBlock.end()) rows = std::move(found->second);
      const std::int64_t pieceLo = std::max(lo, s * kSubBlock);
      const std::int64_t pieceHi = std::min(s * kSubBlock + (kSubBlock - 1), hi);
      const std::int64_t block = ArchiveBlock::id(pieceLo);

      if (!cache_.contains(block) && !uncached_.contains(block)) {
        // A block with windows staged before (by another run) keeps only what this run
        // stages: its seal reads the others back from the store.
        const auto st = staged_.find(block);
        cache_[block].earlier = st != staged_.end() && !st->second.empty();
        cacheOrder_.push_back(block);
      }
      const std::size_t count = rows.size();
      // The filter built beside the reading holds for the piece when it was built over a
      // range around it and counted as many rows (so the very same ones, none repeated).
      const TokenFilter* known =
          words != nullptr && words->lo <= pieceLo && pieceHi <= words->hi && words->rows == count ? &words->filter
                                                                                                   : nullptr;
      // A whole sub-block is staged as its seal packs it, so that the seal (this fetch's, or
      // a later one's after a stop or once the group has grown past the block) moves the
      // bytes instead of packing its rows again.
      Bytes packed;
      if (auto cached = cache_.find(block); cached != cache_.end()) {
        // The store hands the rows back, so the cache keeps them without a copy.
        TokenFilter filter;
        std::unique_ptr<ArchiveSubBlock::Columns> columns;
        if (cachedColumnBytes_ < columnCacheLimit) {
          if (spareColumns_.empty()) {
            columns = std::make_unique<ArchiveSubBlock::Columns>();
          } else {
            columns = std::move(spareColumns_.back());
            spareColumns_.pop_back();
          }
        }
        rows = store_.stage(pieceLo, pieceHi, std::move(rows), state, &filter, known, columns.get(), &packed);
        if (!packed.empty() && columns) {
          // The seal moves the stored bytes: the columns are not wanted again.
          if (spareColumns_.size() < ArchiveBlock::subBlocks) spareColumns_.push_back(std::move(columns));
          columns.reset();
        }
        const std::size_t stored = rows.size();
        const std::size_t columnBytesBefore = cached->second.columnBytes;
        if (!packed.empty() && !rows.empty()) {
          // Nor are the rows: their memory serves the next answers' reading.
          cached->second.addPacked({pieceLo, pieceHi}, {rows.front().number, rows.back().number}, stored,
                                   std::move(filter), std::move(packed));
          if (spentRows) spentRows->giveBack(std::move(rows));
        } else {
          cached->second.add({pieceLo, pieceHi}, std::move(rows), std::move(filter), std::move(columns), std::move(packed));
        }
        cachedRows_ += stored;
        cachedColumnBytes_ += cached->second.columnBytes - columnBytesBefore;
        while (cachedRows_ > cacheLimit && !cacheOrder_.empty()) {
          const std::int64_t oldest = cacheOrder_.front();
          dropFromCache(oldest);
          uncached_.insert(oldest);
        }
      } else {
        store_.stage(pieceLo, pieceHi, std::move(rows), state, nullptr, known, nullptr, &packed);
      }
      counts_.rows += static_cast<std::int64_t>(count);
      noteStaged(pieceLo, pieceHi);
      if (touched.empty() || touched.back() != block) touched.push_back(block);
      if (s == lastSub) break;
    }
    store_.saveSets(savedTotalsOf(unsaved_));
    store_.saveSets(refiledSets_);
    store_.saveRefiled(refiled_);
    store_.saveLooseIDs(lo, hi, loose);
  });
  unsaved_.clear();
  refiled_.clear();
  refiledSets_.clear();
  ++counts_.windows;
  for (const std::int64_t block : touched) sealIfFull(block);

  if (++runs.windowsSinceEvict >= evictLimit) {
    runs.windowsSinceEvict = 0;
    evict(runs, lo, hi);
  }
  return counts_.rows - rowsBefore;
}

void ArchiveIngest::refile(const StoredArticleIDs::Stored& stored, const ArchiveRow& row) {
  // A line under an older number than the stored row's tells nothing newer.
  if (stored.number > row.number) return;
  const auto before = store_.refiled(stored.number).value_or(ArchiveStore::Refiled{0, stored.bytes, stored.lines});
  const std::int64_t bytes = std::max<std::int64_t>(row.bytes, 0), lines = std::max<std::int64_t>(row.lines, 0);
  if (bytes == before.bytes && lines == before.lines) return;
  refiled_.push_back({stored.number, bytes, lines});
  const std::int64_t delta = bytes - std::max<std::int64_t>(before.bytes, 0);
  if (delta == 0) return;
  if (const auto run = byLead_.find(stored.lead); run != byLead_.end()) {
    run->second->agg.bytes += delta;
    dirty_.try_emplace(stored.lead, run->second);
    unsaved_.try_emplace(stored.lead, run->second);
  } else if (auto set = store_.set(stored.lead)) {
    set->bytes += delta;
    refiledSets_.push_back(*set);
  }
}

void ArchiveIngest::keepRefiledText(const ArchiveRow& row) {
  if (keepsText && row.kind == static_cast<std::uint8_t>(ArchiveKind::text)) texts_.push_back(textPost(row, lastDate_));
}

void ArchiveIngest::CachedBlock::add(Range window, std::vector<ArchiveRow> piece, TokenFilter filter,
                                     std::unique_ptr<ArchiveSubBlock::Columns> built, Bytes stored) {
  windows.push_back(window);
  rows += piece.size();
  if (piece.empty()) return;
  numbers.push_back({piece.front().number, piece.back().number});
  pieces.push_back(std::move(piece));
  filters.push_back(std::move(filter));
  columnBytes += stored.size();
  packed.push_back(std::move(stored));
  if (built) columnBytes += built->bytes();
  columns.push_back(std::move(built));
}

void ArchiveIngest::CachedBlock::addPacked(Range window, Range span, std::size_t count, TokenFilter filter,
                                           Bytes stored) {
  windows.push_back(window);
  rows += count;
  numbers.push_back(span);
  pieces.emplace_back();
  filters.push_back(std::move(filter));
  columnBytes += stored.size();
  packed.push_back(std::move(stored));
  columns.emplace_back();
}

ArchiveStore::SubBlockRows ArchiveIngest::CachedBlock::take(ArchiveStore::SubBlockFilters& filtersOut,
                                                            ArchiveStore::SubBlockColumns& columnsOut,
                                                            ArchiveStore::SubBlockPacked& packedOut) {
  // Windows never cross a sub-block, so each piece belongs to one; a sub-block fetched in
  // one window hands its piece over as it is, without moving a row. Windows land in any
  // order: pieces of one sub-block that do not overlap are joined by their numbers, so the
  // seal has nothing to sort; overlapping ones (a window fetched again) keep the order
  // they came in, so the later row still wins.
  ArchiveStore::SubBlockRows out;
  std::array<std::vector<std::size_t>, ArchiveBlock::subBlocks> bySub;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto k = static_cast<std::size_t>((numbers[i].lo >> 13) & (ArchiveBlock::subBlocks - 1));
    bySub[k].push_back(i);
  }
  for (std::size_t k = 0; k < bySub.size(); ++k) {
    auto& order = bySub[k];
    if (order.empty()) continue;
    if (order.size() == 1) {
      // The seal packs the very rows staging packed (or moves the bytes of a piece kept as
      // them): their words need no second cut.
      out[k] = std::move(pieces[order.front()]);
      filtersOut[k] = std::move(filters[order.front()]);
      columnsOut[k] = std::move(columns[order.front()]);
      packedOut[k] = std::move(packed[order.front()]);
      continue;
    }
    const std::vector<std::size_t> arrival = order;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return numbers[a].lo < numbers[b].lo; });
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (numbers[order[i - 1]].hi >= numbers[order[i]].lo) {
        order = arrival;
        break;
      }
    }
    // A piece kept as its stored bytes is joined with the others by its rows, read back.
    for (const std::size_t i : order) {
      if (!pieces[i].empty() || packed[i].empty()) continue;
      const std::int64_t base = numbers[i].lo & ~std::int64_t{ArchiveSubBlock::span - 1};
      pieces[i] = ArchiveSubBlock::decode(packed[i], base, "staged window " + decimal(base)).rows();
    }
    std::size_t count = 0;
    for (const std::size_t i : order) count += pieces[i].size();
    out[k].reserve(count);
    for (const std::size_t i : order) {
      out[k].insert(out[k].end(), std::make_move_iterator(pieces[i].begin()), std::make_move_iterator(pieces[i].end()));
    }
  }
  pieces.clear();
  numbers.clear();
  filters.clear();
  columns.clear();
  packed.clear();
  windows.clear();
  rows = 0;
  columnBytes = 0;
  return out;
}

void ArchiveIngest::dropFromCache(std::int64_t block) {
  if (auto it = cache_.find(block); it != cache_.end()) {
    cachedRows_ -= it->second.rows;
    cachedColumnBytes_ -= it->second.columnBytes;
    cache_.erase(it);
  }
  if (auto it = std::find(cacheOrder_.begin(), cacheOrder_.end(), block); it != cacheOrder_.end()) cacheOrder_.erase(it);
}

void ArchiveIngest::sealIfFull(std::int64_t block) {
  const std::int64_t start = ArchiveBlock::firstNumber(block);
  const std::int64_t end = ArchiveBlock::lastNumber(block);
  if (high_ < end) return;  // articles may still arrive in the block
  const auto st = staged_.find(block);
  if (st == staged_.end() || st->second.empty()) return;
  if (end >= low_) {
    const std::int64_t from = std::max(start, low_);
    const bool whole = std::any_of(st->second.begin(), st->second.end(),
                                   [&](const Range& r) { return r.lo <= from && r.hi >= end; });
    if (!whole) return;
  }
  // A block wholly below the group's low is sealed with whatever is staged.

  const std::vector<ArchiveStore::SetAggregate> sets = savedTotalsOf(dirty_);
  std::optional<ArchiveStore::SubBlockRows> rows;
  ArchiveStore::SubBlockFilters filters;
  ArchiveStore::SubBlockColumns columns;
  ArchiveStore::SubBlockPacked packed;
  std::optional<std::vector<Range>> handed;  // the windows kept, when others were staged before
  if (auto cached = cache_.find(block); cached != cache_.end()) {
    cachedRows_ -= cached->second.rows;
    cachedColumnBytes_ -= cached->second.columnBytes;
    if (cached->second.earlier) handed = cached->second.windows;
    rows = cached->second.take(filters, columns, packed);
    cache_.erase(cached);
    if (auto it = std::find(cacheOrder_.begin(), cacheOrder_.end(), block); it != cacheOrder_.end()) {
      cacheOrder_.erase(it);
    }
  }
  uncached_.erase(block);
  try {
    const auto adjust = [this, last = SealedSet{}](ArchiveRow& row) mutable { adjustSealedRow(row, last); };
    if (rows) {
      // The adjustment changes flags and message-ids only, so staging's word filters hold
      // and its columns need only those again.
      ArchiveStore::SubBlockRows sealed;
      store_.sealSubBlocks(block, sets, std::move(*rows), std::nullopt, adjust, std::move(filters), &columns,
                           std::move(packed), handed ? &*handed : nullptr, spentRows ? &sealed : nullptr);
      if (spentRows) {
        for (auto& sub : sealed) {
          if (!sub.empty()) spentRows->giveBack(std::move(sub));
        }
      }
      for (auto& spare : columns) {
        if (spare && spareColumns_.size() < ArchiveBlock::subBlocks) spareColumns_.push_back(std::move(spare));
      }
    } else {
      store_.seal(block, sets, std::nullopt, std::nullopt, adjust);
    }
  } catch (const ArchiveError& error) {
    if (error.kind() != ArchiveError::Kind::damaged) throw;
    repairDamaged(block, error.text());
    return;
  }
  // Every set described for this seal is stored now, and is saved again only once changed:
  // the descriptions of a large fetch's sets would otherwise stay for as long as the sets do.
  for (auto& [lead, run] : dirty_) run->saved = nullptr;
  dirty_.clear();
  staged_.erase(block);
  sealed_.insert(block);
  ++counts_.sealed;
  if (end < low_) store_.markExpired(low_);
}

void ArchiveIngest::adjustSealedRow(ArchiveRow& row, SealedSet& last) const {
  const std::int64_t lead = ArticleNumbers::subtract(row.number, row.setRef);
  if (last.lead != lead) {
    const auto found = byLead_.find(lead);
    last = {lead, found == byLead_.end() ? nullptr : found->second.get()};
  }
  if (const SetRun* set = last.set) {
    if (set->whole()) {
      row.flags.insert(ArchiveFlags::complete);
    } else {
      row.flags.remove(ArchiveFlags::complete);
    }
  }
  if (dropIDsBefore && !row.flags.contains(ArchiveFlags::unknownDate) && row.date < *dropIDsBefore) {
    row.messageID.clear();
  }
}

void ArchiveIngest::repairDamaged(std::int64_t block, const std::string& message) {
  const auto damage = store_.damage(block);
  if (damage.windows.empty() && !damage.sealedCopy) throw ArchiveError::damaged(message);
  std::vector<Range> lost;
  const auto windows = store_.stagedWindows(block);
  for (const std::int64_t lo : damage.windows) {
    const auto window = std::find_if(windows.begin(), windows.end(), [&](const Range& r) { return r.lo == lo; });
    if (window == windows.end()) continue;
    store_.dropStaged(lo);
    lost.push_back(*window);
  }
  if (damage.sealedCopy) {
    for (const Range& r : store_.dropDamagedBlock(block)) lost.push_back(r);
    sealed_.erase(block);
  }
  ++counts_.repaired;
  staged_.erase(block);
  for (const Range& window : store_.stagedWindows(block)) noteStaged(window.lo, window.hi);
  uncached_.insert(block);
  for (Range r : lost) {
    r.lo = std::max(r.lo, low_);
    r.hi = std::min(r.hi, high_);
    if (r.lo <= r.hi) refetch_.push_back(r);
  }
  if (auto st = staged_.find(block); st != staged_.end() && !st->second.empty()) sealIfFull(block);
}

void ArchiveIngest::setRange(std::int64_t low, std::int64_t high) {
  low_ = low;
  high_ = high;
  for (auto& [lane, due] : order_.doneBelow(low)) linkWaiting(lane, std::move(due));
  std::vector<std::int64_t> blocks;
  blocks.reserve(staged_.size());
  for (const auto& [block, windows] : staged_) {
    if (!windows.empty()) blocks.push_back(block);
  }
  for (const std::int64_t block : blocks) sealIfFull(block);
}

void ArchiveIngest::flushSets() {
  store_.saveSets(savedTotalsOf(dirty_));
  dirty_.clear();
}

std::vector<ArchiveStore::SetAggregate> ArchiveIngest::savedTotalsOf(const SetsByLead& sets) {
  std::vector<std::pair<std::int64_t, SetRun*>> byLead;
  byLead.reserve(sets.size());
  for (const auto& [lead, run] : sets) byLead.emplace_back(lead, run.get());
  std::sort(byLead.begin(), byLead.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ArchiveStore::SetAggregate> totals;
  totals.reserve(byLead.size());
  for (const auto& [lead, run] : byLead) totals.push_back(savedTotals(*run));
  return totals;
}

std::vector<TextPost> ArchiveIngest::takeTexts() { return std::exchange(texts_, {}); }

std::vector<ArchiveIngest::Range> ArchiveIngest::takeRefetch() { return std::exchange(refetch_, {}); }

std::optional<ArchiveStore::SetAggregate> ArchiveIngest::runningSet(std::int64_t lead) const {
  const auto it = byLead_.find(lead);
  if (it == byLead_.end()) return std::nullopt;
  return it->second->agg;
}

std::vector<std::int64_t> ArchiveIngest::dirtyLeads() const {
  std::vector<std::int64_t> leads;
  for (const auto& [lead, run] : dirty_) leads.push_back(lead);
  std::sort(leads.begin(), leads.end());
  return leads;
}

TextPost ArchiveIngest::textPost(const ArchiveRow& row, std::int64_t fallbackDate) {
  TextPost post;
  post.artnum = row.number;
  post.date = row.flags.contains(ArchiveFlags::unknownDate) ? fallbackDate : row.date;
  post.bytes = std::max<std::int64_t>(row.bytes, 0);
  post.lines = std::max<std::int64_t>(row.lines, 0);
  // Server bytes that reach the library as text carry no control characters.
  post.messageID = HeaderDecoding::clean(HeaderDecoding::decodeText(row.messageID));
  post.subject = HeaderDecoding::decodeHeader(row.subject);
  post.poster = HeaderDecoding::decodeHeader(row.from);
  const auto hashes = References::hashes(post.messageID, row.references);
  post.msgH = hashes.msg;
  post.parentH = hashes.parent;
  post.rootH = hashes.root;
  post.flags = hashes.flags;
  return post;
}

}  // namespace plimsa
