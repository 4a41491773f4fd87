// The write path: staging fetched windows, sealing blocks into packs with their set
// totals, list counts and late completeness marks, and dropping what fails to seal.
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/read/ConcurrentFor.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"
#include "core/db/QuerySupport.h"

namespace plimsa {

using query::ResetOnExit;

namespace {

std::string windowText(std::int64_t lo, std::int64_t hi) { return decimal(lo) + "-" + decimal(hi); }

std::int64_t baseOf(std::int64_t lo) { return lo - lo % ArchiveSubBlock::span; }

// The parts of lo ... hi that none of the (ascending, disjoint) windows covers.
std::vector<ArchiveStore::Range> uncovered(std::int64_t lo, std::int64_t hi, std::vector<ArchiveStore::Range> windows) {
  std::vector<ArchiveStore::Range> spans;
  if (hi < lo) return spans;
  std::sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.lo < b.lo; });
  std::int64_t next = lo;
  bool done = false;
  for (const auto& w : windows) {
    if (w.hi < next) continue;
    if (w.lo > hi) break;
    if (w.lo > next) spans.push_back({next, w.lo - 1});
    if (w.hi >= hi) {
      done = true;
      break;
    }
    next = w.hi + 1;
  }
  if (!done && next <= hi) spans.push_back({next, hi});
  return spans;
}

// A row looked up by number among sorted rows: kind, set reference and flags.
struct LeadRow {
  std::uint8_t kind;
  std::int64_t setRef;
  ArchiveFlags flags;
};

std::optional<LeadRow> findRow(const std::vector<ArchiveRow>& rows, std::int64_t number) {
  const auto it = std::lower_bound(rows.begin(), rows.end(), number,
                                   [](const ArchiveRow& r, std::int64_t n) { return r.number < n; });
  if (it == rows.end() || it->number != number) return std::nullopt;
  return LeadRow{it->kind, it->setRef, it->flags};
}

std::optional<LeadRow> findRow(const SubBlock& block, std::int64_t number) {
  const auto it = std::lower_bound(block.numbers.begin(), block.numbers.end(), number);
  if (it == block.numbers.end() || *it != number) return std::nullopt;
  const auto i = static_cast<std::size_t>(it - block.numbers.begin());
  return LeadRow{block.kinds[i], block.setRefs[i], block.flags[i]};
}

// A block's rows (ascending, all inside the block) moved into its sub-blocks.
ArchiveStore::SubBlockRows sealSplit(std::int64_t id, std::vector<ArchiveRow> rows) {
  ArchiveStore::SubBlockRows out;
  if (rows.empty()) return out;
  const std::int64_t first = ArchiveBlock::firstNumber(id);
  std::size_t at = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    const std::int64_t bound = first + static_cast<std::int64_t>(k + 1) * ArchiveSubBlock::span - 1;
    const std::size_t start = at;
    while (at < rows.size() && rows[at].number <= bound) ++at;
    if (start == 0 && at == rows.size()) {
      out[k] = std::move(rows);  // all in one sub-block: no row moves
      break;
    }
    out[k].assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(start)),
                  std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(at)));
  }
  return out;
}

}  // namespace

std::vector<ArchiveRow> ArchiveStore::stage(std::int64_t lo, std::int64_t hi, std::vector<ArchiveRow> rows,
                                            WindowState state, TokenFilter* filter, const TokenFilter* words,
                                            ArchiveSubBlock::Columns* columns, Bytes* packed) {
  if (lo < 0 || hi < lo || lo / ArchiveSubBlock::span != hi / ArchiveSubBlock::span) {
    throw ArchiveError::badRows("window " + windowText(lo, hi) + " crosses a sub-block");
  }
  rows = ArchiveRow::sortedByNumber(std::move(rows));
  for (const ArchiveRow& row : rows) {
    if (row.number < lo || row.number > hi) {
      throw ArchiveError::badRows("number " + decimal(row.number) + " outside window " + windowText(lo, hi));
    }
  }
  refuseWhenReadOnly();
  // A filter handed in is used where it lies; it is copied only for a caller that keeps one.
  std::optional<TokenFilter> built;
  if (words == nullptr) words = &built.emplace(ArchiveSubBlock::tokenFilter(rows));
  // A window over its whole sub-block holds all the rows the seal packs there: packed as the
  // seal packs, its bytes go into the block as they are.
  const bool whole = packed != nullptr && lo == baseOf(lo) && hi == lo + (ArchiveSubBlock::span - 1);
  const ColumnCodec codec = whole ? options_.codec : options_.stagingCodec;
  Bytes blob;
  if (columns != nullptr) {
    ArchiveSubBlock::build(*columns, rows, baseOf(lo), words);
    blob = ArchiveSubBlock::pack(*columns, codec);
  } else {
    blob = ArchiveSubBlock::encode(rows, baseOf(lo), codec, words);
  }
  transaction([&] {
    query::runWith(statement("INSERT OR REPLACE INTO staging(lo, hi, rows, crc, blob) VALUES(?, ?, ?, ?, ?)"),
                   {lo, hi, static_cast<std::int64_t>(rows.size()), static_cast<std::int64_t>(CRC32::checksumBytes(blob)),
                    blob});
    query::runWith(statement("INSERT INTO coverage(lo, hi, asked, received, state) VALUES(?, ?, ?, ?, ?) "
                             "ON CONFLICT(lo) DO UPDATE SET hi = excluded.hi, asked = excluded.asked, "
                             "received = excluded.received, state = excluded.state, tries = tries + 1"),
                   {lo, hi, hi - lo + 1, static_cast<std::int64_t>(rows.size()), static_cast<std::int64_t>(state)});
    updateHoles(lo, hi, rows);
  });
  if (filter) *filter = built ? std::move(*built) : *words;
  if (packed != nullptr) {
    packed->clear();
    if (whole && ArchiveSubBlock::packedAs(blob, options_.codec)) *packed = std::move(blob);
  }
  return rows;
}

void ArchiveStore::updateHoles(std::int64_t lo, std::int64_t hi, const std::vector<ArchiveRow>& sortedRows) {
  struct Hole {
    std::int64_t lo, hi, seenAt;
  };
  std::vector<Hole> overlapping;
  {
    Statement& s = statement("SELECT lo, hi, seen_at FROM holes WHERE +lo <= ? AND hi >= ?");
    ResetOnExit guard(s);
    s.bindInt(1, hi);
    s.bindInt(2, lo);
    while (s.step()) overlapping.push_back({s.columnInt(0), s.columnInt(1), s.columnInt(2)});
  }
  Statement& insert = statement("INSERT OR REPLACE INTO holes(lo, hi, seen_at) VALUES(?, ?, ?)");
  for (const Hole& h : overlapping) {
    query::runWith(statement("DELETE FROM holes WHERE lo = ?"), {h.lo});
    // The parts outside the window keep the time they were seen.
    if (h.lo < lo) query::runWith(insert, {h.lo, lo - 1, h.seenAt});
    if (h.hi > hi) query::runWith(insert, {hi + 1, h.hi, h.seenAt});
  }
  const std::int64_t now = unixNow();
  std::int64_t cursor = lo;
  for (const ArchiveRow& row : sortedRows) {
    if (row.number > cursor) query::runWith(insert, {cursor, row.number - 1, now});
    // Nothing lies past the largest number, and one past it would wrap round to the smallest.
    if (row.number == std::numeric_limits<std::int64_t>::max()) return;
    cursor = row.number + 1;
  }
  if (cursor <= hi) query::runWith(insert, {cursor, hi, now});
}

ArchiveStore::BlockInfo ArchiveStore::seal(std::int64_t id, std::span<const SetAggregate> sets,
                                           std::optional<std::vector<ArchiveRow>> staged, std::optional<Keep> keep,
                                           const Adjust& adjust) {
  refuseWhenReadOnly();
  if (id < 0 || id > ArchiveBlock::maxID) throw ArchiveError::badRows("block id " + decimal(id));

  std::optional<std::vector<ArchiveRow>> old;
  if (const auto info = block(id)) old = ArchiveBlock::rows(readBytes(*info), id);
  if (!old && !staged) {
    // Sub-blocks staged whole as the seal packs them are moved, not read and packed again.
    SubBlockPacked packed;
    SubBlockRead read;
    SubBlockRows bySubBlock = stagedForSeal(id, packed, read);
    return sealRows(id, sets, bySubBlock, keep, adjust, nullptr, nullptr, &packed, &read);
  }
  std::vector<ArchiveRow> rows = staged ? std::move(*staged) : stagedRows(id);
  if (old) {
    // The old rows first: a new row replaces an old one of the same number. (Without old
    // rows the new ones are used where they are: no copy of a block's worth of rows.)
    old->insert(old->end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    rows = std::move(*old);
  }
  rows = ArchiveRow::sortedByNumber(std::move(rows));
  if (!rows.empty() && (rows.front().number < ArchiveBlock::firstNumber(id) ||
                        rows.back().number > ArchiveBlock::lastNumber(id))) {
    throw ArchiveError::badRows("rows outside block " + decimal(id));
  }
  SubBlockRows bySubBlock = sealSplit(id, std::move(rows));
  return sealRows(id, sets, bySubBlock, keep, adjust);
}

ArchiveStore::BlockInfo ArchiveStore::sealSubBlocks(std::int64_t id, std::span<const SetAggregate> sets,
                                                    SubBlockRows staged, std::optional<Keep> keep,
                                                    const Adjust& adjust, SubBlockFilters filters,
                                                    SubBlockColumns* columns, SubBlockPacked packed,
                                                    const std::vector<Range>* handed, SubBlockRows* sealed) {
  refuseWhenReadOnly();
  if (id < 0 || id > ArchiveBlock::maxID) throw ArchiveError::badRows("block id " + decimal(id));
  const auto info = block(id);
  SubBlockRead read;
  // A sub-block handed over as its stored bytes alone (no rows) is moved as it is, its
  // columns standing for its rows; where it is joined with other rows, its rows are read
  // from those bytes.
  std::array<bool, ArchiveBlock::subBlocks> bytesOnly{};
  for (std::size_t k = 0; k < staged.size(); ++k) bytesOnly[k] = staged[k].empty() && !packed[k].empty();
  const auto baseOf = [&](std::size_t k) {
    return ArchiveBlock::firstNumber(id) + static_cast<std::int64_t>(k) * ArchiveSubBlock::span;
  };
  const auto rowsFromBytes = [&](std::size_t k) {
    if (!bytesOnly[k]) return;
    staged[k] = ArchiveSubBlock::decode(packed[k], baseOf(k), ArchiveBlock::whereabouts(id, static_cast<int>(k))).rows();
    bytesOnly[k] = false;
  };
  if (handed != nullptr) {
    // The windows staged before the handed ones are read here. Where they share a sub-block
    // with handed rows (or with rows sealed before) they are read whole and joined; a
    // sub-block that only they fill is read as a seal of the staged table reads it, so that
    // stored bytes in the sealed form are moved.
    std::array<bool, ArchiveBlock::subBlocks> whole{};
    for (const Range& w : *handed) {
      whole[static_cast<std::size_t>((w.lo - ArchiveBlock::firstNumber(id)) / ArchiveSubBlock::span)] = true;
    }
    if (info) whole.fill(true);
    SubBlockPacked earlierPacked;
    SubBlockRows earlier = stagedForSeal(id, earlierPacked, read, *handed, &whole);
    for (std::size_t k = 0; k < staged.size(); ++k) {
      if (earlier[k].empty() && earlierPacked[k].empty()) continue;
      filters[k].reset();
      if (columns != nullptr) (*columns)[k].reset();
      if (!whole[k]) {
        staged[k] = std::move(earlier[k]);
        packed[k] = std::move(earlierPacked[k]);
        continue;
      }
      // Staged before: a handed row of the same number replaces one of these.
      rowsFromBytes(k);
      packed[k].clear();
      earlier[k].insert(earlier[k].end(), std::make_move_iterator(staged[k].begin()),
                        std::make_move_iterator(staged[k].end()));
      staged[k] = std::move(earlier[k]);
    }
  }
  if (info) {
    // The old rows first, sub-block by sub-block: a new row replaces an old one. An old
    // sub-block no new row joins is moved as it is stored, as staged bytes are, rather than
    // read into rows and packed anew: a window fetched again into a sealed block would
    // otherwise pack a block's worth of stored rows whose flags alone may change.
    const Bytes oldBytes = readBytes(*info);
    const auto header = ArchiveBlock::Header::parse(oldBytes, static_cast<std::int64_t>(oldBytes.size()), id);
    for (std::size_t k = 0; k < staged.size(); ++k) {
      const int index = static_cast<int>(k);
      if (header.subs[k].rows < 1) continue;
      if (staged[k].empty() && !bytesOnly[k] && info->format == ArchiveBlock::format) {
        const ByteView stored = ArchiveBlock::subBlockBytes(index, oldBytes, header);
        packed[k].assign(stored.begin(), stored.end());
        bytesOnly[k] = true;
        filters[k].reset();
        continue;
      }
      // The staged rows are no longer all the rows.
      rowsFromBytes(k);
      filters[k].reset();
      if (columns != nullptr) (*columns)[k].reset();
      packed[k].clear();
      std::vector<ArchiveRow> old = ArchiveBlock::subBlock(index, oldBytes, header).rows();
      old.insert(old.end(), std::make_move_iterator(staged[k].begin()), std::make_move_iterator(staged[k].end()));
      staged[k] = std::move(old);
    }
  }
  for (auto& sub : staged) sub = ArchiveRow::sortedByNumber(std::move(sub));
  for (std::size_t k = 0; k < staged.size(); ++k) {
    if (!bytesOnly[k]) continue;
    if (columns != nullptr) (*columns)[k].reset();
    read[k] = ArchiveSubBlock::decode(packed[k], baseOf(k), ArchiveBlock::whereabouts(id, static_cast<int>(k)),
                                      sealReadColumns);
  }
  const BlockInfo sealedInfo = sealRows(id, sets, staged, keep, adjust, &filters, columns, &packed, &read);
  if (sealed != nullptr) *sealed = std::move(staged);
  return sealedInfo;
}

ArchiveStore::BlockInfo ArchiveStore::sealRows(std::int64_t id, std::span<const SetAggregate> sets, SubBlockRows& rows,
                                               std::optional<Keep> keep, const Adjust& adjust,
                                               const SubBlockFilters* filters, SubBlockColumns* columns,
                                               SubBlockPacked* packed, SubBlockRead* read) {
  const std::int64_t first = ArchiveBlock::firstNumber(id);
  const std::int64_t last = ArchiveBlock::lastNumber(id);

  // Completeness learnt after the rows were sealed goes into the rows themselves, so that
  // the marks this seal clears are not lost whatever set totals it is given.
  std::unordered_set<std::int64_t> late;
  {
    Statement& s = statement("SELECT lead FROM complete_late WHERE lead BETWEEN ? AND ?");
    ResetOnExit guard(s);
    s.bindInt(1, first);
    s.bindInt(2, last);
    while (s.step()) late.insert(s.columnInt(0));
  }
  const auto prepare = [&](std::vector<ArchiveRow>& sub) {
    if (!late.empty()) {
      for (ArchiveRow& row : sub) {
        if (late.count(row.number) != 0) row.flags.insert(ArchiveFlags::complete);
      }
    }
    if (adjust) {
      for (ArchiveRow& row : sub) adjust(row);
    }
  };
  const auto withIDs = [](const std::vector<ArchiveRow>& sub) {
    return std::count_if(sub.begin(), sub.end(), [](const ArchiveRow& r) { return !r.messageID.empty(); });
  };
  // A sub-block moved as stored goes through the same steps one row at a time, its columns
  // standing for the row: a seal changes only flags there, and rows of a sub-block's worth
  // would be made and let go for nothing.
  const auto prepareColumns = [&](SubBlock& sub) {
    ArchiveRow row;
    bool idsKept = true;
    for (std::size_t i = 0; i < sub.count(); ++i) {
      row.number = sub.numbers[i];
      row.date = sub.dates[i];
      row.kind = sub.kinds[i];
      row.setRef = sub.setRefs[i];
      row.flags = sub.flags[i];
      row.messageID = "?";  // stands for the message-id it was not read with: one cleared shows
      if (!late.empty() && late.count(row.number) != 0) row.flags.insert(ArchiveFlags::complete);
      if (adjust) adjust(row);
      sub.flags[i] = row.flags;
      if (row.messageID.empty()) idsKept = false;
    }
    return idsKept;
  };
  ArchiveBlock::SubBlockPacked moved{};
  ArchiveBlock::SubBlockRead movedRead{};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    Bytes* stored = packed != nullptr && !(*packed)[k].empty() ? &(*packed)[k] : nullptr;
    if (read != nullptr && (*read)[k] && stored == nullptr) {
      throw ArchiveError::badRows("sub-block " + decimal(static_cast<std::int64_t>(k)) +
                                  " read in part without its stored bytes");
    }
    if (stored != nullptr && read != nullptr && (*read)[k]) {
      SubBlock& readInPart = *(*read)[k];
      std::optional<Bytes> again;
      if (prepareColumns(readInPart)) {
        again = ArchiveSubBlock::reflagged(*stored, readInPart.flags, readInPart.dates, options_.codec);
      }
      if (again) {
        *stored = std::move(*again);
        moved[k] = stored;
        movedRead[k] = &readInPart;
        continue;
      }
      // Not only flags changed: the rows are read whole and packed anew.
      const std::int64_t base = first + static_cast<std::int64_t>(k) * ArchiveSubBlock::span;
      const SubBlock block = ArchiveSubBlock::decode(*stored, base, ArchiveBlock::whereabouts(id, static_cast<int>(k)));
      (*read)[k].reset();
      rows[k] = block.rows();
      prepare(rows[k]);
      continue;
    }
    const auto idsBefore = stored != nullptr ? withIDs(rows[k]) : 0;
    prepare(rows[k]);
    if (stored == nullptr) continue;
    std::optional<Bytes> again;
    if (withIDs(rows[k]) == idsBefore) again = ArchiveSubBlock::reflagged(*stored, rows[k], options_.codec);
    if (again) {
      *stored = std::move(*again);
      moved[k] = stored;
    }
  }

  ArchiveBlock::SubBlockSpans spans;
  ArchiveBlock::SubBlockFilters words{};
  ArchiveBlock::SubBlockColumns built{};
  std::int64_t rowCount = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    spans[k] = rows[k];
    rowCount += static_cast<std::int64_t>(movedRead[k] != nullptr ? movedRead[k]->count() : rows[k].size());
    if (moved[k] == nullptr && !rows[k].empty()) ++subBlocksPacked_;
    // Neither the late marks nor `adjust` touch subjects or posters: the words stay.
    if (filters != nullptr && (*filters)[k]) words[k] = &*(*filters)[k];
    // Nor anything else than flags and message-ids: staging's columns need only those again.
    if (moved[k] == nullptr && columns != nullptr && (*columns)[k]) {
      ArchiveSubBlock::refresh(*(*columns)[k], rows[k]);
      built[k] = (*columns)[k].get();
    }
  }
  // Sealing's compression is most of its work: the sub-blocks share it out on the work pool.
  const Bytes bytes = ArchiveBlock::encodeSubBlocks(
      id, spans, options_.codec, [](std::size_t count, const auto& body) { concurrentFor(count, body); }, words, built,
      moved, movedRead);
  const auto header = ArchiveBlock::Header::parse(bytes, static_cast<std::int64_t>(bytes.size()), id);
  const PackPlace place = appendToPack(bytes);
  probe(SealStep::packFlushed);

  BlockInfo info;
  info.id = id;
  info.pack = place.pack;
  info.offset = place.offset;
  info.length = static_cast<std::int64_t>(bytes.size());
  info.crc = CRC32::checksumBytes(bytes);
  info.format = ArchiveBlock::format;
  info.rows = rowCount;
  info.dateMin = header.dateMin;
  info.dateMax = header.dateMax;
  info.expired = keep && keep->expired;

  std::vector<ArchiveUnitCounts> unitCounts;
  unitCounts.reserve(spans.size());
  for (std::size_t k = 0; k < spans.size(); ++k) {
    unitCounts.push_back(movedRead[k] != nullptr ? ArchiveUnitCounts::of(*movedRead[k]) : ArchiveUnitCounts::of(spans[k]));
  }

  transaction([&] {
    query::runWith(statement("INSERT OR REPLACE INTO blocks(block_id, pack, offset, length, crc, format, rows, "
                             "date_min, date_max, expired) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                   {id, static_cast<std::int64_t>(info.pack), info.offset, info.length,
                    static_cast<std::int64_t>(info.crc), static_cast<std::int64_t>(info.format), info.rows,
                    info.dateMin, info.dateMax, std::int64_t{info.expired ? 1 : 0}});
    query::runWith(statement("DELETE FROM staging WHERE lo BETWEEN ? AND ?"), {first, last});
    if (keep) {
      query::runWith(statement("INSERT OR REPLACE INTO mids_dropped(block_id, before) VALUES(?, ?)"), {id, keep->dropped});
    } else {
      query::runWith(statement("DELETE FROM mids_dropped WHERE block_id = ?"), {id});
    }
    saveListCounts(id, unitCounts);
    query::runWith(statement("DELETE FROM complete_late WHERE lead BETWEEN ? AND ?"), {first, last});
    mergeSets(sets, id, &rows, read);
  });
  probe(SealStep::committed);
  return info;
}

void ArchiveStore::saveListCounts(std::int64_t id, std::span<const ArchiveUnitCounts> counts) {
  const Bytes blob = ArchiveUnitCounts::encodeList(counts);
  query::runWith(statement("INSERT OR REPLACE INTO list_counts(block_id, crc, blob) VALUES(?, ?, ?)"),
                 {id, static_cast<std::int64_t>(CRC32::checksumBytes(blob)), blob});
}

void ArchiveStore::markCompleteLate(std::int64_t b, std::vector<std::int64_t> leads, const SubBlockRows* rows,
                                    const SubBlockRead* read) {
  const auto info = block(b);
  if (!info) return;  // the leads of a block not sealed yet are not marked
  std::sort(leads.begin(), leads.end());
  std::optional<ArchiveBlock::Header> header;
  std::map<int, SubBlock> subBlocks;
  std::optional<std::vector<ArchiveUnitCounts>> counts;
  for (const std::int64_t lead : leads) {
    // Marked before: its row need not be read.
    if (rows == nullptr && marked(lead)) continue;
    const int index = static_cast<int>((lead - ArchiveBlock::firstNumber(b)) / ArchiveSubBlock::span);
    std::optional<LeadRow> row;
    if (rows != nullptr) {
      if (index >= 0 && static_cast<std::size_t>(index) < rows->size()) {
        const auto at = static_cast<std::size_t>(index);
        row = read != nullptr && (*read)[at] ? findRow(*(*read)[at], lead) : findRow((*rows)[at], lead);
      }
    } else {
      if (!header) header = readHeader(*info);
      auto it = subBlocks.find(index);
      if (it == subBlocks.end()) {
        it = subBlocks
                 .emplace(index, readSubBlock(*info, index, *header,
                                              ArchiveColumns{ArchiveColumn::present, ArchiveColumn::kind,
                                                             ArchiveColumn::setRef, ArchiveColumn::flags}))
                 .first;
      }
      row = findRow(it->second, lead);
    }
    if (!row || !ArchiveListed::isListed(row->kind, row->setRef) || row->flags.contains(ArchiveFlags::complete)) {
      continue;
    }
    query::runWith(statement("INSERT OR IGNORE INTO complete_late(lead) VALUES(?)"), {lead});
    if (sqlite3_changes(db_.get()) != 1) continue;
    if (!counts) counts = listCounts(*info);
    if (index < 0 || static_cast<std::size_t>(index) >= counts->size()) continue;
    auto& cells = (*counts)[static_cast<std::size_t>(index)].cells;
    const auto c = static_cast<std::size_t>(ArchiveListed::kindClass(row->flags));
    if (cells[c] != 0) {
      --cells[c];
      ++cells[c + ArchiveListed::classes];
    }
  }
  if (counts) saveListCounts(b, *counts);
}

bool ArchiveStore::marked(std::int64_t lead) {
  Statement& s = statement("SELECT 1 FROM complete_late WHERE lead = ?");
  ResetOnExit guard(s);
  s.bindInt(1, lead);
  return s.step();
}

void ArchiveStore::together(const std::function<void()>& body) {
  refuseWhenReadOnly();
  transaction([&] {
    together_ = true;
    struct Apart {
      bool& flag;
      ~Apart() { flag = false; }
    } apart{together_};
    body();
  });
  if (landedProbe) landedProbe();
}

void ArchiveStore::saveSets(std::span<const SetAggregate> sets) {
  if (sets.empty()) return;
  refuseWhenReadOnly();
  transaction([&] { mergeSets(sets, std::nullopt, nullptr); });
}

void ArchiveStore::saveLooseIDs(std::int64_t lo, std::int64_t hi, std::span<const LooseID> ids) {
  refuseWhenReadOnly();
  Bytes blob;
  Varint::append(ids.size(), blob);
  for (const auto& [hash, number] : ids) {
    for (int shift = 0; shift < 32; shift += 8) blob.push_back(static_cast<std::uint8_t>(hash >> shift));
  }
  for (const auto& [hash, number] : ids) Varint::append(static_cast<std::uint64_t>(number - lo), blob);
  transaction([&] {
    query::runWith(statement("INSERT OR REPLACE INTO loose_ids(lo, hi, blob) VALUES(?, ?, ?)"), {lo, hi, blob});
  });
}

void ArchiveStore::saveGroupNames(std::span<const std::pair<std::uint32_t, std::string>> names) {
  if (names.empty()) return;
  refuseWhenReadOnly();
  transaction([&] {
    Statement& s = statement("INSERT OR IGNORE INTO xref_groups(id, name) VALUES(?, ?)");
    for (const auto& [id, name] : names) {
      ResetOnExit guard(s);
      s.bindInt(1, id);
      s.bindBlob(2, asBytes(name));
      s.run();
    }
  });
}

ArchiveStore::Damage ArchiveStore::damage(std::int64_t id) {
  Damage found;
  {
    Statement& s = statement("SELECT lo, crc, blob, rows FROM staging WHERE lo BETWEEN ? AND ? ORDER BY lo");
    ResetOnExit guard(s);
    s.bindInt(1, ArchiveBlock::firstNumber(id));
    s.bindInt(2, ArchiveBlock::lastNumber(id));
    while (s.step()) {
      const std::int64_t lo = s.columnInt(0);
      const Bytes blob = s.columnBlob(2);
      bool good = CRC32::checksumBytes(blob) == static_cast<std::uint32_t>(s.columnInt(1));
      if (good) {
        try {
          good = static_cast<std::int64_t>(ArchiveSubBlock::decode(blob, baseOf(lo), "staged window").count()) ==
                 s.columnInt(3);
        } catch (const ArchiveError&) {
          good = false;  // this is what the question is about
        }
      }
      if (!good) found.windows.push_back(lo);
    }
  }
  if (const auto info = block(id)) {
    try {
      ArchiveBlock::rows(readBytes(*info), id);
    } catch (const ArchiveError&) {
      found.sealedCopy = true;  // this is what the question is about
    }
  }
  return found;
}

void ArchiveStore::dropStaged(std::int64_t lo) {
  refuseWhenReadOnly();
  std::optional<std::int64_t> hi;
  if (const auto c = coverage(lo)) hi = c->hi;
  std::int64_t staged = 0;
  {
    Statement& s = statement("SELECT rows FROM staging WHERE lo = ?");
    ResetOnExit guard(s);
    s.bindInt(1, lo);
    if (s.step()) staged = s.columnInt(0);
  }
  transaction([&] { deleteStagedWindow(lo, hi); });
  dropped_.rows += staged;
  if (hi) dropped_.asked += *hi - lo + 1;
}

void ArchiveStore::deleteStagedWindow(std::int64_t lo, std::optional<std::int64_t> hi) {
  query::runWith(statement("DELETE FROM staging WHERE lo = ?"), {lo});
  query::runWith(statement("DELETE FROM coverage WHERE lo = ?"), {lo});
  if (hi) query::runWith(statement("DELETE FROM holes WHERE lo BETWEEN ? AND ?"), {lo, *hi});
}

void ArchiveStore::dropBlock(std::int64_t id) {
  refuseWhenReadOnly();
  dropSealedBlock(id, stagedWindows(id));
}

void ArchiveStore::dropSealedBlock(std::int64_t id, const std::vector<Range>& stagedWindows) {
  refuseWhenReadOnly();
  const std::int64_t blockRows = [&] {
    Statement& s = statement("SELECT rows FROM blocks WHERE block_id = ?");
    ResetOnExit guard(s);
    s.bindInt(1, id);
    return s.step() ? s.columnInt(0) : 0;
  }();
  std::vector<Range> removed;
  {
    Statement& s = statement("SELECT lo, hi FROM coverage WHERE lo BETWEEN ? AND ? ORDER BY lo");
    ResetOnExit guard(s);
    s.bindInt(1, ArchiveBlock::firstNumber(id));
    s.bindInt(2, ArchiveBlock::lastNumber(id));
    while (s.step()) {
      const Range w{s.columnInt(0), s.columnInt(1)};
      const bool staged = std::any_of(stagedWindows.begin(), stagedWindows.end(), [&](const Range& r) { return r.lo == w.lo; });
      if (!staged) removed.push_back(w);
    }
  }
  transaction([&] { deleteBlockRows(id, removed); });
  dropped_.rows += blockRows;
  for (const Range& w : removed) dropped_.asked += w.hi - w.lo + 1;
}

void ArchiveStore::deleteBlockRows(std::int64_t id, const std::vector<Range>& removed) {
  for (const char* sql : {"DELETE FROM blocks WHERE block_id = ?", "DELETE FROM sets_b WHERE block_id = ?",
                          "DELETE FROM sets_p WHERE block_id = ?", "DELETE FROM list_counts WHERE block_id = ?"}) {
    query::runWith(statement(sql), {id});
  }
  query::runWith(statement("DELETE FROM complete_late WHERE lead BETWEEN ? AND ?"),
                 {ArchiveBlock::firstNumber(id), ArchiveBlock::lastNumber(id)});
  query::runWith(statement("DELETE FROM loose_ids WHERE lo BETWEEN ? AND ?"),
                 {ArchiveBlock::firstNumber(id), ArchiveBlock::lastNumber(id)});
  query::runWith(statement("DELETE FROM refiled WHERE number BETWEEN ? AND ?"),
                 {ArchiveBlock::firstNumber(id), ArchiveBlock::lastNumber(id)});
  for (const Range& w : removed) {
    query::runWith(statement("DELETE FROM coverage WHERE lo = ?"), {w.lo});
    query::runWith(statement("DELETE FROM holes WHERE lo BETWEEN ? AND ?"), {w.lo, w.hi});
  }
}

std::vector<ArchiveStore::Range> ArchiveStore::dropDamagedBlock(std::int64_t id) {
  refuseWhenReadOnly();
  const auto staged = stagedWindows(id);
  dropSealedBlock(id, staged);
  return uncovered(ArchiveBlock::firstNumber(id), ArchiveBlock::lastNumber(id), staged);
}

}  // namespace plimsa
