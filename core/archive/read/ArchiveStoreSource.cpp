/*
 * Reads an archived group from its store as units: sealed sub-blocks found through the block
 * directory, overlaid by stretches that have staged rows. units() builds each staged stretch whole
 * in memory, so rows() hands it out without a read; a sealed unit carries just its place in a
 * block and the late marks and refiled facts of its range. rows() keeps block headers in a small
 * cache. scan and scanEach both run scanUnits, which reads the block header itself and leaves that
 * cache alone.
 */
#include "core/archive/read/ArchiveStoreSource.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/format/ColumnCodec.h"
#include "core/base/text/Decimal.h"

namespace plimsa {
namespace {

// Readers of the totals alone keep no set's run state: a block's states built whole outweigh
// its totals many times over.
bool noStates(const ArchiveSetAggregate&) { return false; }

// Clears the low 13 bits, which gives the base of the stretch a number lies in: 20000 becomes
// 16384.
constexpr std::int64_t kStretchMask = ~std::int64_t{ArchiveSubBlock::span - 1};

// Groups the store's late-complete numbers by stretch base, so that the directory walk finds a
// unit's marks with one lookup.
std::unordered_map<std::int64_t, std::unordered_set<std::int64_t>> completeLateByUnit(ArchiveStore& store) {
  std::unordered_map<std::int64_t, std::unordered_set<std::int64_t>> out;
  for (const std::int64_t number : store.completeLate()) out[number & kStretchMask].insert(number);
  return out;
}

}  // namespace

// A block spans 65536 numbers and a sub-block 8192: block 3, index 2 gives 196608 + 16384 =
// 212992. An index above 7 would run into the block's own bits.
std::int64_t archiveSubBlockBase(std::int64_t block, int index) noexcept {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(block) << 16) |
                                   (static_cast<std::uint64_t>(index) << 13));
}

ArchiveStoreSource::ArchiveStoreSource(std::shared_ptr<ArchiveStore> store)
    : store_(std::move(store)), packs_([folder = store_->folder()](int pack) {
        // The lambda holds its own copy of the folder, taken from store_ because the parameter has
        // already been moved from.
        return folder / ("pack-" + paddedDecimal(pack, 4) + ".plp");
      }) {}

// Makes a unit of each sealed sub-block with listed rows. Counts come with the directory entry
// where it has them and are otherwise asked of the store. `table` may be null; units() passes one
// to find the sealed sub-block under a staged stretch.
std::vector<ArchiveUnit> ArchiveStoreSource::walkDirectory(
    std::unordered_map<std::int64_t, std::pair<ArchiveStore::BlockInfo, int>>* table) {
  auto late = completeLateByUnit(*store_);
  const RefiledFacts refiled = RefiledFacts::read(*store_);
  std::vector<ArchiveUnit> out;
  for (auto& entry : store_->directory()) {
    const std::vector<ArchiveUnitCounts> counts = entry.counts ? std::move(*entry.counts) : store_->listCounts(entry.info);
    for (int i = 0; i < ArchiveBlock::subBlocks && i < static_cast<int>(counts.size()); ++i) {
      const std::int64_t base = archiveSubBlockBase(entry.info.id, i);
      // Entered before the listed test: a sub-block with nothing listed may still hold rows that
      // have to be joined with staged ones.
      if (table) (*table)[base] = {entry.info, i};
      if (counts[static_cast<std::size_t>(i)].listed() < 1) continue;
      ArchiveUnit unit(base, counts[static_cast<std::size_t>(i)]);
      unit.block = entry.info;
      unit.sub = i;
      if (const auto it = late.find(base); it != late.end()) unit.completeLate = it->second;
      unit.refiled = refiled.within(base, base + (ArchiveSubBlock::span - 1));
      out.push_back(std::move(unit));
    }
  }
  return out;
}

std::vector<ArchiveUnit> ArchiveStoreSource::sealedUnits() { return walkDirectory(nullptr); }

// Starts from the sealed units, then rebuilds each stretch with staged rows from its sealed and
// staged rows together and puts the result in place of the sealed unit. The ordered map keeps the
// units ascending by base.
std::vector<ArchiveUnit> ArchiveStoreSource::units() {
  std::unordered_map<std::int64_t, std::pair<ArchiveStore::BlockInfo, int>> table;
  std::map<std::int64_t, ArchiveUnit> byBase;
  for (ArchiveUnit& unit : walkDirectory(&table)) {
    const std::int64_t base = unit.base;
    byBase.insert_or_assign(base, std::move(unit));
  }

  std::vector<ArchiveStore::StagedWindow> staged = store_->stagedSubBlocks();
  std::map<std::int64_t, std::vector<const ArchiveStore::StagedWindow*>> groups;
  // The groups point into `staged`, which therefore must stay unchanged until the loop below is
  // done.
  for (const auto& window : staged) groups[window.lo & kStretchMask].push_back(&window);

  std::unordered_map<std::int64_t, std::unordered_set<std::int64_t>> completeLeads;
  for (const auto& [base, windows] : groups) {
    const auto sealed = table.find(base);
    std::vector<ArchiveRow> rows;
    if (sealed != table.end()) {
      const auto& [info, index] = sealed->second;
      const ArchiveBlock::Header header = store_->readHeader(info);
      rows = store_->readSubBlock(info, index, header).rows();
    }
    // Staged rows go in behind the sealed ones, and until the sort below a number can be present
    // twice.
    for (const auto* window : windows) {
      for (std::size_t i = 0; i < window->rows.count(); ++i) rows.push_back(window->rows.row(i));
    }
    rows = ArchiveRow::sortedByNumber(std::move(rows));
    RefiledFacts refiled = RefiledFacts::read(*store_, base, base + (ArchiveSubBlock::span - 1));
    // Applied before the counts are taken and the rows encoded, so that both reflect the refiled
    // facts.
    refiled.apply(rows);

    // Up to eight staged stretches share a block, so its complete leads are read once and kept for
    // the others. A damaged record is kept as an empty set and not read again either.
    const std::int64_t block = base >> 16;
    auto leads = completeLeads.find(block);
    if (leads == completeLeads.end()) {
      std::unordered_set<std::int64_t> complete;
      try {
        for (const auto& set : store_->setsOfBlock(block, noStates)) {
          if (set.complete) complete.insert(set.lead);
        }
      } catch (const ArchiveError&) {
        // A damaged set record only costs the late marks of this block's staged leads.
        complete.clear();
      }
      leads = completeLeads.emplace(block, std::move(complete)).first;
    }
    // A lead has setRef 0. Its set may have become complete through rows stored elsewhere, which
    // the block's totals know and the row does not; the flag is set on this copy only.
    for (ArchiveRow& row : rows) {
      if (row.setRef == 0 && !row.flags.contains(ArchiveFlags::complete) && leads->second.count(row.number) != 0) {
        row.flags.insert(ArchiveFlags::complete);
      }
    }

    ArchiveUnit unit(base, ArchiveUnitCounts::of(rows));
    // The round trip turns the row array into a columnar sub-block, the form in which sealed rows
    // are read too.
    const Bytes bytes = ArchiveSubBlock::encode(rows, base, ColumnCodec::stored);
    unit.held = std::make_shared<const ArchiveUnitRows>(
        ArchiveSubBlock::decode(bytes, base, "staged stretch " + decimal(base)));
    // The unit keeps its sealed place although it has held rows, so a reader must look at `held`
    // before `block`, as rows() does.
    if (sealed != table.end()) {
      unit.block = sealed->second.first;
      unit.sub = sealed->second.second;
    }
    unit.refiled = std::move(refiled);
    for (const auto* window : windows) unit.staged.push_back({window->lo, window->hi});
    if (unit.counts.listed() >= 1) {
      byBase.insert_or_assign(base, std::move(unit));
    } else {
      // With nothing listed after the join, the sealed unit entered by the walk has to go, or it
      // would still be offered with its old rows.
      byBase.erase(base);
    }
  }

  std::vector<ArchiveUnit> out;
  out.reserve(byBase.size());
  for (auto& [base, unit] : byBase) out.push_back(std::move(unit));
  return out;
}

// Returns the header and the bytes read for it, 0 on a hit. A hit needs equal block info, not just
// the same id, so a changed block is read anew. The pointer holds only until the entry is replaced
// or evicted: use it before the next call.
std::pair<const ArchiveBlock::Header*, std::int64_t> ArchiveStoreSource::cachedHeader(
    const ArchiveStore::BlockInfo& block) {
  if (const auto it = headers_.find(block.id); it != headers_.end() && it->second.first == block) {
    return {&it->second.second, 0};
  }
  ArchiveBlock::Header header = store_->readHeader(block);
  const auto [it, inserted] = headers_.insert_or_assign(block.id, std::make_pair(block, std::move(header)));
  // Just new ids join the queue. A replaced header keeps its old place; queued twice, its id would
  // later evict an entry too early.
  if (inserted) {
    headerOrder_.push_back(block.id);
    if (headerOrder_.size() > headerCacheLimit) {
      headers_.erase(headerOrder_.front());
      headerOrder_.pop_front();
    }
  }
  // The entry just stored may not have been the one evicted: it is the newest.
  return {&headers_.at(block.id).second, static_cast<std::int64_t>(ArchiveBlock::headerSize)};
}

// Decodes the list columns at once and leaves the rest to a closure that decodes the same stored
// bytes again when whole rows are needed. Held rows cost no read; a unit with neither held rows
// nor a block has no rows.
ArchiveReadRows ArchiveStoreSource::rows(const ArchiveUnit& unit) {
  if (unit.held) return {*unit.held, 0};
  if (!unit.block) return {ArchiveUnitRows(), 0};
  const ArchiveStore::BlockInfo& block = *unit.block;
  if (unit.sub < 0 || unit.sub >= ArchiveBlock::subBlocks) {
    throw ArchiveError::badRows("no sub-block " + decimal(unit.sub) + " in a block");
  }
  const auto [header, headerBytes] = cachedHeader(block);
  const ArchiveBlock::Entry entry = header->subs[static_cast<std::size_t>(unit.sub)];
  const std::int64_t base = archiveSubBlockBase(block.id, unit.sub);
  if (entry.length < 1) return {ArchiveUnitRows(ArchiveSubBlock::empty(base)), headerBytes};

  // Comes before the read, whose buffer is sized by a length taken from the header.
  packs_.checkInside(block);
  auto bytes = std::make_shared<const Bytes>(packs_.read(block, entry.offset, static_cast<std::size_t>(entry.length)));
  const std::string where = ArchiveBlock::whereabouts(block.id, unit.sub);
  SubBlock columns = ArchiveSubBlock::decode(*bytes, base, where, listColumns);
  // The header's row count is a second record of the same fact; a difference means damage, and no
  // rows are given out.
  if (static_cast<std::int64_t>(columns.count()) != entry.rows) throw ArchiveError::damaged(where + ": row count");
  columns.markComplete(unit.completeLate);
  // Captures everything by value, sharing the stored bytes, so it can run after this call has
  // returned and needs neither the source nor the unit.
  auto full = [bytes, base, where, late = unit.completeLate, refiled = unit.refiled] {
    SubBlock whole = ArchiveSubBlock::decode(*bytes, base, where);
    whole.markComplete(late);
    refiled.apply(whole);
    return whole;
  };
  return {ArchiveUnitRows(std::move(columns), std::move(full), bytes->capacity()), entry.length + headerBytes};
}

std::vector<ArchiveScanned> ArchiveStoreSource::scan(std::span<const ArchiveUnit> units, ArchiveColumns columns,
                                                     const ArchiveMayMatch& mayMatch) {
  // The stored bytes of one sub-block at a time, kept by each thread between scans: a search
  // reads thousands of sub-blocks, and a fresh zeroed buffer for each cost more than reading
  // into it.
  thread_local Bytes keptBuffer;
  ArchiveSubBlock::Scratch decoding;
  SubBlock rows;
  std::vector<ArchiveScanned> out;
  out.reserve(units.size());
  scanUnits(units, columns, mayMatch, keptBuffer, decoding, rows, [&](std::size_t, SubBlock* found, std::int64_t bytes) {
    ArchiveScanned scanned;
    scanned.bytes = bytes;
    if (found) {
      scanned.rows = std::move(*found);
      // `found` points at `rows`, which has just been moved from; the next sub-block needs a fresh
      // one to decode into.
      rows = SubBlock();
    }
    out.push_back(std::move(scanned));
  });
  return out;
}

void ArchiveStoreSource::scanEach(std::span<const ArchiveUnit> units, ArchiveColumns columns,
                                  const ArchiveMayMatch& mayMatch, ArchiveScanScratch& scratch,
                                  const ArchiveScanVisit& visit) {
  // Columns left over from a scan of other columns would be handed on as if asked for.
  if (scratch.columns != columns) {
    // The sub-block is replaced, not just relabelled, while the read buffer and decoding scratch
    // are still reused.
    scratch.rows = SubBlock();
    scratch.columns = columns;
  }
  scanUnits(units, columns, mayMatch, scratch.read, scratch.decoding, scratch.rows,
            [&](std::size_t k, SubBlock* found, std::int64_t bytes) { visit(k, found, bytes); });
}

// Reads the units of one block in turn. With a filter test it reads the numbers and tokens first
// and the other columns only if the unit may match. The units must all belong to the first one's
// block, as each `sub` is looked up in that block's header.
void ArchiveStoreSource::scanUnits(std::span<const ArchiveUnit> units, ArchiveColumns columns,
                                   const ArchiveMayMatch& mayMatch, Bytes& kept, ArchiveSubBlock::Scratch& decoding,
                                   SubBlock& rows, const std::function<void(std::size_t, SubBlock*, std::int64_t)>& visit) {
  if (units.empty() || !units.front().block) return;
  const ArchiveStore::BlockInfo block = *units.front().block;
  if (block.format > ArchiveBlock::format) throw ArchiveError::newerFormat(block.format);
  if (block.length < static_cast<std::int64_t>(ArchiveBlock::headerSize)) {
    throw ArchiveError::damaged("block " + decimal(block.id) + ": too short");
  }
  const Bytes head = packs_.read(block, 0, ArchiveBlock::headerSize);
  const ArchiveBlock::Header header = ArchiveBlock::Header::parse(head, block.length, block.id);
  // Every sub-block buffer below is sized from the header; the pack must really hold them.
  packs_.checkInside(block);

  constexpr ArchiveColumns probe{ArchiveColumn::present, ArchiveColumn::tokens};
  // The asked columns beyond the probe's, decoded into the same sub-block after it.
  ArchiveColumns rest;
  for (std::uint8_t raw = kFirstArchiveColumn; raw <= kLastArchiveColumn; ++raw) {
    const auto column = static_cast<ArchiveColumn>(raw);
    if (columns.contains(column) && !probe.contains(column)) rest.insert(column);
  }
  // Without a filter test the token column is neither read nor decoded, and the asked
  // columns (and the numbers) come in one pass.
  const bool filtered = static_cast<bool>(mayMatch);
  // The numbers are decoded even when not asked for: the row count check and the late marks below
  // depend on them.
  ArchiveColumns wanted = columns;
  wanted.insert(ArchiveColumn::present);
  constexpr std::size_t headLimit = 4096;
  constexpr std::size_t mergeGap = 16384;
  // An unusually large sub-block is read into a buffer of its own rather than the kept one.
  constexpr std::size_t keptBufferLimit = std::size_t{4} << 20;
  Bytes ownBuffer;
  // Charged to the first unit visited and then exchanged for 0, so the sum over the units counts
  // the header once, even if the first sub-block is empty.
  std::int64_t headerBytes = static_cast<std::int64_t>(ArchiveBlock::headerSize);

  for (std::size_t k = 0; k < units.size(); ++k) {
    const ArchiveUnit& unit = units[k];
    const int i = unit.sub;
    if (i < 0 || i >= ArchiveBlock::subBlocks) {
      throw ArchiveError::badRows("no sub-block " + decimal(i) + " in a block");
    }
    const ArchiveBlock::Entry entry = header.subs[static_cast<std::size_t>(i)];
    if (entry.length < 1) {
      visit(k, nullptr, std::exchange(headerBytes, 0));
      continue;
    }
    const std::int64_t base = archiveSubBlockBase(block.id, i);
    const std::string where = ArchiveBlock::whereabouts(block.id, i);
    const auto length = static_cast<std::size_t>(entry.length);
    Bytes& held = length <= keptBufferLimit ? kept : ownBuffer;
    // The buffer only grows and is not cleared. What is not read below may still be bytes of an
    // earlier sub-block, so a column must be read before it is decoded.
    if (held.size() < length) held.resize(length);
    const std::span<std::uint8_t> buffer(held.data(), length);
    const std::size_t headSize = std::min(length, headLimit);
    packs_.readInto(block, entry.offset, std::span(buffer).first(headSize));
    std::int64_t bytes = static_cast<std::int64_t>(headSize) + std::exchange(headerBytes, 0);
    // The layout is parsed from the head alone. Its total length must equal the header's entry
    // before column offsets are used to read into the buffer.
    const ArchiveSubBlock::Layout layout = ArchiveSubBlock::layout(ByteView(buffer).first(headSize), where, true);
    if (layout.length() != length) throw ArchiveError::damaged(where + ": length");

    // Reads just the part that the head did not bring: with a head of 4096 bytes, a column at 3000
    // to 9000 costs a read of 4096 to 9000, which adds 4904 to the count.
    auto readBeyondHead = [&](std::size_t from, std::size_t to) {
      from = std::max(from, headSize);
      if (to <= from) return;
      packs_.readInto(block, entry.offset + static_cast<std::int64_t>(from), std::span(buffer).subspan(from, to - from));
      bytes += static_cast<std::int64_t>(to - from);
    };
    if (filtered) {
      for (const ArchiveColumn c : {ArchiveColumn::present, ArchiveColumn::tokens}) {
        if (const auto* column = layout.column(c)) readBeyondHead(column->offset, column->offset + column->length);
      }
      ArchiveSubBlock::decodeColumnsInto(rows, buffer, base, where, probe, decoding);
      // A unit ruled out here costs no further reads; it is visited without rows but with the
      // bytes spent so far.
      if (!mayMatch(rows.tokens)) {
        visit(k, nullptr, bytes);
        continue;
      }
    }

    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& column : layout.columns) {
      const auto id = archiveColumn(column.id);
      if (!id || !(filtered ? columns : wanted).contains(*id) || column.length == 0) continue;
      const std::size_t from = column.offset, to = column.offset + column.length;
      // Near columns are joined into one read, gap included: 5000 to 6000 and 20000 to 21000 lie
      // 14000 apart and become 5000 to 21000. Only the end of the last range is moved, so this
      // counts on columns listed by ascending offset.
      if (!ranges.empty() && from <= ranges.back().second + mergeGap) {
        ranges.back().second = std::max(ranges.back().second, to);
      } else {
        ranges.emplace_back(from, to);
      }
    }
    for (const auto& [from, to] : ranges) readBeyondHead(from, to);

    ArchiveSubBlock::decodeColumnsInto(rows, buffer, base, where, filtered ? rest : wanted, decoding);
    // A filter left from an earlier sub-block would be handed on as this one's.
    if (!filtered && !columns.contains(ArchiveColumn::tokens)) rows.tokens = TokenFilter();
    if (static_cast<std::int64_t>(rows.count()) != entry.rows) throw ArchiveError::damaged(where + ": row count");
    // The stored bytes know nothing of late marks or refiled facts, so both are laid over the
    // decoded rows before the visitor sees them.
    rows.markComplete(unit.completeLate);
    unit.refiled.apply(rows);
    visit(k, &rows, bytes);
  }
}

std::vector<ArchiveSetAggregate> ArchiveStoreSource::sets(std::int64_t block) { return store_->setsOfBlock(block, noStates); }

std::vector<ArchiveStore::Range> ArchiveStoreSource::covered(std::int64_t from, std::int64_t to) {
  return store_->covered(from, to);
}

std::vector<std::int64_t> ArchiveStoreSource::mark() { return store_->changeMark(); }

std::map<std::int64_t, std::uint32_t> ArchiveStoreSource::setsMarks() {
  // What is built of a block from its rows' sizes (an order by size, its titles' totals)
  // holds only while their newer sizes do too.
  auto marks = store_->setsMarks();
  const RefiledFacts refiled = RefiledFacts::read(*store_);
  // Without refiled facts the stored marks stand, and the walk over the blocks is saved.
  if (refiled.empty()) return marks;
  for (const auto& info : store_->blocks()) {
    const RefiledFacts own = refiled.within(ArchiveBlock::firstNumber(info.id), ArchiveBlock::lastNumber(info.id));
    // A block without a stored mark starts from 0 and gains an entry here, so refiled facts show
    // even where there are no set totals.
    if (!own.empty()) marks[info.id] = own.markOver(marks[info.id]);
  }
  return marks;
}

}  // namespace plimsa
