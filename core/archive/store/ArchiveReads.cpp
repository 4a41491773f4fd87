// The reads of an archive: the block directory, coverage, holes, staged windows, sealed
// rows and sub-blocks, list counts, set totals, crosspost names and the change mark
// (set totals in ArchiveSets.cpp).
#include <algorithm>
#include <limits>

#include "core/archive/format/ArchiveReader.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/CRC32.h"
#include "core/base/text/Decimal.h"
#include "core/db/QuerySupport.h"

namespace plimsa {

using query::ResetOnExit;

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Touching and overlapping ranges become one, in ascending order of their first number;
// ranges that end below `from` are left out.
std::vector<ArchiveStore::Range> mergeRanges(std::vector<ArchiveStore::Range> ranges, std::int64_t from = kMin) {
  // Sorting by first number lets one pass compare each range with the last result alone. The
  // ranges 11-20 and 1-10 come out as 1-20.
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.lo < b.lo; });
  std::vector<ArchiveStore::Range> out;
  for (const auto& r : ranges) {
    // Dropped before merging, so a range that ends below `from` does not extend a later neighbour
    // downwards: with `from` 10, the ranges 1-9 and 10-20 give 10-20.
    if (r.hi < from) continue;
    // The test against kMax keeps the + 1 from overflowing. The larger end is kept below because a
    // range may lie wholly inside the one before it.
    if (!out.empty() && (out.back().hi >= r.lo || (out.back().hi != kMax && out.back().hi + 1 == r.lo))) {
      out.back().hi = std::max(out.back().hi, r.hi);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

std::int64_t stagingBase(std::int64_t lo) {
  // Rounded down to a multiple of the span, also below zero.
  const std::int64_t rest = lo % ArchiveSubBlock::span;
  // The remainder has the sign of `lo`, so a negative one needs a further span taken off: for -1
  // the rest is -1 and the base is -span, not 0.
  return rest < 0 ? lo - rest - ArchiveSubBlock::span : lo - rest;
}

// Keeps the low 32 bits of the signed 64-bit column, so -1 and 4294967295 both read as the same
// unsigned value. Group ids are cut down the same way in groupNames.
std::uint32_t crcOf(std::int64_t column) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(column)); }

}  // namespace

// Reads nine neighbouring columns from `c` on, so a query must select pack, offset, length, crc,
// format, rows, date_min, date_max and expired in exactly this order. The id is passed apart
// because the queries place it differently or only bind it.
ArchiveStore::BlockInfo ArchiveStore::blockFromRow(Statement& s, int c, std::int64_t id) const {
  BlockInfo info;
  info.id = id;
  const std::int64_t pack = s.columnInt(c);
  info.offset = s.columnInt(c + 1);
  info.length = s.columnInt(c + 2);
  info.crc = crcOf(s.columnInt(c + 3));
  const std::int64_t format = s.columnInt(c + 4);
  info.rows = s.columnInt(c + 5);
  info.dateMin = s.columnInt(c + 6);
  info.dateMax = s.columnInt(c + 7);
  info.expired = s.columnInt(c + 8) != 0;
  // Places that no pack can hold (a pack number beyond every file name, a negative offset
  // or length, an end past the largest offset) make the row bad rather than wrap around.
  std::int64_t end = 0;
  if (pack < 1 || pack > std::numeric_limits<int>::max() || info.offset < 0 || info.length < 0 ||
      __builtin_add_overflow(info.offset, info.length, &end)) {
    throw ArchiveError::damaged("block " + decimal(id) + ": index row out of range");
  }
  info.pack = static_cast<int>(pack);
  // Clamped rather than cut, so that a very large format stays large and is still refused as newer
  // when the block is read. Plain narrowing would turn 4294967297 into 1.
  info.format = static_cast<int>(std::clamp<std::int64_t>(format, std::numeric_limits<int>::min(),
                                                          std::numeric_limits<int>::max()));
  return info;
}

std::optional<std::int64_t> ArchiveStore::clearedBelow() {
  Statement& s = statement("SELECT below FROM cleared WHERE id = 0");
  ResetOnExit guard(s);
  if (!s.step()) return std::nullopt;
  return s.columnInt(0);
}

// None means that the index has no such block; a row that is there but out of range throws from
// blockFromRow.
std::optional<ArchiveStore::BlockInfo> ArchiveStore::block(std::int64_t id) {
  Statement& s = statement(
      "SELECT pack, offset, length, crc, format, rows, date_min, date_max, expired FROM blocks WHERE block_id = ?");
  ResetOnExit guard(s);
  s.bindInt(1, id);
  if (!s.step()) return std::nullopt;
  return blockFromRow(s, 0, id);
}

std::vector<ArchiveStore::BlockInfo> ArchiveStore::blocks() {
  // One statement: a busy group's archive holds hundreds of blocks, and a fetch asks at its start.
  Statement& s = statement(
      "SELECT pack, offset, length, crc, format, rows, date_min, date_max, expired, block_id FROM blocks "
      "ORDER BY block_id");
  ResetOnExit guard(s);
  std::vector<BlockInfo> out;
  while (s.step()) out.push_back(blockFromRow(s, 0, s.columnInt(9)));
  return out;
}

// With `final` set, windows in state 1 are left out. Only the coverage table is asked here, while
// the overload with bounds adds the sealed blocks as well.
std::vector<ArchiveStore::Range> ArchiveStore::covered(bool final) {
  Statement& s = statement(final ? "SELECT lo, hi FROM coverage WHERE state <> 1 ORDER BY lo"
                                 : "SELECT lo, hi FROM coverage ORDER BY lo");
  ResetOnExit guard(s);
  std::vector<Range> ranges;
  while (s.step()) ranges.push_back({s.columnInt(0), s.columnInt(1)});
  return mergeRanges(std::move(ranges));
}

// Gathers the coverage windows and the blocks that touch the asked numbers and merges them. The
// result is not clipped: a range may begin before `from` or end after `to`.
std::vector<ArchiveStore::Range> ArchiveStore::covered(std::int64_t from, std::int64_t to) {
  std::vector<Range> ranges;
  {
    Statement& s = statement("SELECT lo, hi FROM coverage WHERE lo BETWEEN ? AND ? ORDER BY lo");
    ResetOnExit guard(s);
    // Looks one span further back, since a window that starts before `from` may still reach into
    // it; those that do not are dropped by the merge. Near the smallest number the subtraction
    // would overflow, so the bound stays at kMin.
    s.bindInt(1, from < kMin + ArchiveSubBlock::span ? kMin : from - ArchiveSubBlock::span);
    s.bindInt(2, to);
    while (s.step()) ranges.push_back({s.columnInt(0), s.columnInt(1)});
  }
  {
    Statement& s = statement("SELECT block_id FROM blocks WHERE block_id BETWEEN ? AND ?");
    ResetOnExit guard(s);
    // Negative bounds are raised to 0 before they are turned into block ids.
    s.bindInt(1, ArchiveBlock::id(std::max<std::int64_t>(from, 0)));
    s.bindInt(2, ArchiveBlock::id(std::max<std::int64_t>(to, 0)));
    while (s.step()) {
      const std::int64_t id = s.columnInt(0);
      // A sealed block counts as covered over its whole number range, however few rows it holds.
      ranges.push_back({ArchiveBlock::firstNumber(id), ArchiveBlock::lastNumber(id)});
    }
  }
  return mergeRanges(std::move(ranges), from);
}

// A cheap test on the index alone. False means that neither table has an entry for the range; true
// promises no row, since a block counts as soon as its id fits, wherever its rows lie.
bool ArchiveStore::mayHoldRows(std::int64_t lo, std::int64_t hi) {
  if (hi < lo) return false;
  {
    Statement& s = statement("SELECT 1 FROM blocks WHERE block_id BETWEEN ? AND ? LIMIT 1");
    ResetOnExit guard(s);
    s.bindInt(1, ArchiveBlock::id(std::max<std::int64_t>(lo, 0)));
    s.bindInt(2, ArchiveBlock::id(std::max<std::int64_t>(hi, 0)));
    if (s.step()) return true;
  }
  // Two ranges overlap when each begins no later than the other ends, so a window that only partly
  // reaches into the range is found too.
  Statement& s = statement("SELECT 1 FROM staging WHERE lo <= ? AND hi >= ? LIMIT 1");
  ResetOnExit guard(s);
  s.bindInt(1, hi);
  s.bindInt(2, lo);
  return s.step();
}

std::optional<ArchiveStore::Coverage> ArchiveStore::coverage(std::int64_t lo) {
  Statement& s = statement("SELECT hi, asked, received, state, tries FROM coverage WHERE lo = ?");
  ResetOnExit guard(s);
  s.bindInt(1, lo);
  if (!s.step()) return std::nullopt;
  Coverage c;
  c.hi = s.columnInt(0);
  c.asked = s.columnInt(1);
  c.received = s.columnInt(2);
  const std::int64_t state = s.columnInt(3);
  // A stored state outside 0 to 3 is taken as short_, so the cast cannot produce a value that is
  // no enumerator.
  c.state = state >= 0 && state <= 3 ? static_cast<WindowState>(state) : WindowState::short_;
  c.tries = s.columnInt(4);
  return c;
}

std::vector<ArchiveStore::Range> ArchiveStore::holes() {
  Statement& s = statement("SELECT lo, hi FROM holes ORDER BY lo");
  ResetOnExit guard(s);
  std::vector<Range> out;
  while (s.step()) out.push_back({s.columnInt(0), s.columnInt(1)});
  return out;
}

// Both ends belong to a hole, so 5 to 7 counts as 3. The sum over an empty table is null, which
// coalesce turns into 0.
std::int64_t ArchiveStore::holeCount() { return intValue("SELECT coalesce(sum(hi - lo + 1), 0) FROM holes"); }

// With an id, a window is chosen by its first number alone and so is listed under the block in
// which it begins. The two parameters exist only in that form of the query, hence the second test
// before binding.
std::vector<ArchiveStore::Range> ArchiveStore::stagedWindows(std::optional<std::int64_t> id) {
  std::vector<Range> out;
  Statement& s = statement(id ? "SELECT lo, hi FROM staging WHERE lo BETWEEN ? AND ? ORDER BY lo"
                              : "SELECT lo, hi FROM staging ORDER BY lo");
  ResetOnExit guard(s);
  if (id) {
    s.bindInt(1, ArchiveBlock::firstNumber(*id));
    s.bindInt(2, ArchiveBlock::lastNumber(*id));
  }
  while (s.step()) out.push_back({s.columnInt(0), s.columnInt(1)});
  return out;
}

// Relies on stagedWindows returning ascending first numbers: windows of one block are then
// neighbours, and comparing with the last id is enough to list each block once.
std::vector<std::int64_t> ArchiveStore::stagedBlocks() {
  std::vector<std::int64_t> out;
  for (const Range& w : stagedWindows()) {
    const std::int64_t id = ArchiveBlock::id(w.lo);
    if (out.empty() || out.back() != id) out.push_back(id);
  }
  return out;
}

std::int64_t ArchiveStore::stagedRowCount() { return intValue("SELECT coalesce(sum(rows), 0) FROM staging"); }

namespace {

// Checks and decodes one staged window's blob.
SubBlock decodeStaged(std::int64_t lo, std::uint32_t crc, const Bytes& blob, std::int64_t rows, std::int64_t base,
                      std::optional<ArchiveColumns> only = std::nullopt) {
  const std::string where = "staged window " + decimal(lo);
  // The checksum is tested before decoding, so altered bytes are reported as such and are not
  // handed to the decoder.
  if (CRC32::checksumBytes(blob) != crc) throw ArchiveError::damaged(where + ": checksum");
  SubBlock block = ArchiveSubBlock::decode(blob, base, where, only);
  // The blob can be whole and yet disagree with its index row, so the count is compared as well.
  if (static_cast<std::int64_t>(block.count()) != rows) throw ArchiveError::damaged(where + ": row count");
  return block;
}

}  // namespace

// Decodes every staged window with all its columns, each against the base of its own stretch. One
// damaged window makes the whole call throw.
std::vector<ArchiveStore::StagedWindow> ArchiveStore::stagedSubBlocks() {
  std::vector<StagedWindow> out;
  Statement& s = statement("SELECT lo, hi, crc, blob, rows FROM staging ORDER BY rowid");
  ResetOnExit guard(s);
  while (s.step()) {
    const std::int64_t lo = s.columnInt(0);
    out.push_back({lo, s.columnInt(1), decodeStaged(lo, crcOf(s.columnInt(2)), s.columnBlob(3), s.columnInt(4), stagingBase(lo))});
  }
  return out;
}

// Takes the windows that begin within the bounds; one that begins earlier and reaches in is not
// returned. A given `base` is used for every window found, so the bounds must then stay within one
// stretch. Without it each window's base is derived from its first number.
std::vector<ArchiveStore::StagedWindow> ArchiveStore::stagedWindowsBetween(std::int64_t lo, std::int64_t hi,
                                                                          std::optional<std::int64_t> base,
                                                                          std::optional<ArchiveColumns> only) {
  std::vector<StagedWindow> out;
  Statement& s = statement("SELECT lo, hi, crc, blob, rows FROM staging WHERE lo BETWEEN ? AND ? ORDER BY rowid");
  ResetOnExit guard(s);
  s.bindInt(1, lo);
  s.bindInt(2, hi);
  while (s.step()) {
    const std::int64_t windowLo = s.columnInt(0);
    out.push_back({windowLo, s.columnInt(1),
                   decodeStaged(windowLo, crcOf(s.columnInt(2)), s.columnBlob(3), s.columnInt(4),
                                base ? *base : stagingBase(windowLo), only)});
  }
  return out;
}

namespace {

// Adds up the rows first so that the result is allocated once, then copies them in the order of
// the windows without sorting.
std::vector<ArchiveRow> rowsOfWindows(const std::vector<ArchiveStore::StagedWindow>& windows) {
  std::size_t count = 0;
  for (const ArchiveStore::StagedWindow& w : windows) count += w.rows.count();
  std::vector<ArchiveRow> out;
  out.reserve(count);
  for (const ArchiveStore::StagedWindow& w : windows) {
    for (std::size_t i = 0; i < w.rows.count(); ++i) out.push_back(w.rows.row(i));
  }
  return out;
}

}  // namespace

std::vector<ArchiveRow> ArchiveStore::stagedRowsBetween(std::int64_t lo, std::int64_t hi, std::optional<std::int64_t> base,
                                                        std::optional<ArchiveColumns> only) {
  return rowsOfWindows(stagedWindowsBetween(lo, hi, base, only));
}

// Prepares the staged rows of one block for sealing, sub-block by sub-block. Each ends in one of
// two forms: the staged blob itself in `packed` with its decoded columns in `read`, or merged rows
// in the result with those two left empty. A sub-block without windows leaves all three empty. A
// true entry in `whole` forces the form with rows.
ArchiveStore::SubBlockRows ArchiveStore::stagedForSeal(std::int64_t id, SubBlockPacked& packed, SubBlockRead& read,
                                                       std::span<const Range> skip,
                                                       const std::array<bool, ArchiveBlock::subBlocks>* whole) {
  struct Window {
    std::int64_t lo, hi, rows;
    std::uint32_t crc;
    Bytes blob;
  };
  std::array<std::vector<Window>, ArchiveBlock::subBlocks> bySub;
  const std::int64_t first = ArchiveBlock::firstNumber(id);
  {
    Statement& s = statement("SELECT lo, hi, crc, blob, rows FROM staging WHERE lo BETWEEN ? AND ? ORDER BY rowid");
    ResetOnExit guard(s);
    s.bindInt(1, first);
    s.bindInt(2, ArchiveBlock::lastNumber(id));
    while (s.step()) {
      const std::int64_t lo = s.columnInt(0);
      // Windows to skip are recognised by their first number only; the end of the range is not
      // compared.
      if (std::any_of(skip.begin(), skip.end(), [&](const Range& r) { return r.lo == lo; })) continue;
      // The distance from the block's first number picks the sub-block: a window beginning at
      // first + span goes to index 1. The query bounds keep the index within the block.
      bySub[static_cast<std::size_t>((lo - first) / ArchiveSubBlock::span)].push_back(
          {lo, s.columnInt(1), s.columnInt(4), crcOf(s.columnInt(2)), s.columnBlob(3)});
    }
  }
  SubBlockRows out;
  for (std::size_t k = 0; k < bySub.size(); ++k) {
    const std::int64_t base = first + static_cast<std::int64_t>(k) * ArchiveSubBlock::span;
    auto& windows = bySub[k];
    // The caller's arrays may still hold an earlier block, so both entries are emptied before
    // either form is chosen.
    read[k].reset();
    packed[k].clear();
    // The blob can be taken over unchanged only if it is the sole window, spans the sub-block from
    // first to last number and is packed with the codec in use. Otherwise its rows have to be
    // merged or packed again.
    if ((whole == nullptr || !(*whole)[k]) && windows.size() == 1 && windows[0].lo == base && windows[0].hi == base + (ArchiveSubBlock::span - 1) &&
        ArchiveSubBlock::packedAs(windows[0].blob, options_.codec)) {
      const Window& w = windows[0];
      const std::string where = "staged window " + decimal(w.lo);
      if (CRC32::checksumBytes(w.blob) != w.crc) throw ArchiveError::damaged(where + ": checksum");
      // Only the columns in sealReadColumns are decoded, as the packed bytes carry the rest along.
      // Checksum and row count are still tested as in decodeStaged.
      SubBlock block = ArchiveSubBlock::decode(w.blob, base, where, sealReadColumns);
      if (static_cast<std::int64_t>(block.count()) != w.rows) throw ArchiveError::damaged(where + ": row count");
      read[k] = std::move(block);
      packed[k] = std::move(windows[0].blob);
      continue;
    }
    std::size_t count = 0;
    // The counts come from the index and are not yet checked, so negative ones count as 0 and the
    // reservation is capped at one span. A wrong count then cannot ask for a huge allocation
    // before decodeStaged reports it.
    for (const Window& w : windows) count += static_cast<std::size_t>(std::max<std::int64_t>(w.rows, 0));
    out[k].reserve(std::min<std::size_t>(count, ArchiveSubBlock::span));
    for (const Window& w : windows) {
      const SubBlock block = decodeStaged(w.lo, w.crc, w.blob, w.rows, base);
      for (std::size_t i = 0; i < block.count(); ++i) out[k].push_back(block.row(i));
    }
    // Windows were appended one after another, so their rows need not be in ascending order until
    // this sort.
    out[k] = ArchiveRow::sortedByNumber(std::move(out[k]));
  }
  return out;
}

// No common base is given because a block spans several stretches, and each window must be decoded
// against its own.
std::vector<ArchiveRow> ArchiveStore::stagedRows(std::int64_t id) {
  return stagedRowsBetween(ArchiveBlock::firstNumber(id), ArchiveBlock::lastNumber(id), std::nullopt);
}

std::vector<ArchiveRow> ArchiveStore::stagedRowsOfStretch(std::int64_t stretch, std::optional<ArchiveColumns> only) {
  return rowsOfWindows(stagedWindowsOfStretch(stretch, only));
}

std::vector<ArchiveStore::StagedWindow> ArchiveStore::stagedWindowsOfStretch(std::int64_t stretch,
                                                                            std::optional<ArchiveColumns> only) {
  // The last number of the stretch, held at kMax where the addition would overflow.
  const std::int64_t end = stretch > kMax - (ArchiveSubBlock::span - 1) ? kMax : stretch + ArchiveSubBlock::span - 1;
  // Counts one piece for each call, even when the stretch turns out to have no window.
  ++rowPiecesRead_;
  // `stretch` also serves as the decoding base, so it must be the first number of a stretch and
  // not just a number inside it.
  return stagedWindowsBetween(stretch, end, stretch, only);
}

// Reads the complete block and checks its checksum through readBytes, unlike the header and
// sub-block reads below, which fetch only a part and cannot test it.
std::vector<ArchiveRow> ArchiveStore::readRows(const BlockInfo& info) {
  return ArchiveBlock::rows(readBytes(info), info.id);
}

ArchiveBlock::Header ArchiveStore::readHeader(const BlockInfo& info) {
  // Tested before anything is read, so a block of a later format is reported as newer and not as
  // damaged.
  if (info.format > ArchiveBlock::format) throw ArchiveError::newerFormat(info.format);
  // Blocks lie one after another in a pack, so reading a full header from a shorter block would
  // run into its neighbour.
  if (info.length < static_cast<std::int64_t>(ArchiveBlock::headerSize)) {
    throw ArchiveError::damaged("block " + decimal(info.id) + ": too short");
  }
  const Bytes bytes = readPack(info, 0, ArchiveBlock::headerSize);
  return ArchiveBlock::Header::parse(bytes, info.length, info.id);
}

namespace {

// The header's entry of sub-block `index`, which must be one of a block's.
const ArchiveBlock::Entry& subEntry(const ArchiveBlock::Header& header, int index) {
  if (index < 0 || index >= ArchiveBlock::subBlocks) {
    throw ArchiveError::badRows("no sub-block " + decimal(index) + " in a block");
  }
  return header.subs[static_cast<std::size_t>(index)];
}

}  // namespace

// `header` must be the one read from this same block, since its entry gives the place and row
// count. Passing it in lets a caller read several sub-blocks for one header read; the overload
// without it reads the header at each call.
SubBlock ArchiveStore::readSubBlock(const BlockInfo& info, int index, const ArchiveBlock::Header& header,
                                    std::optional<ArchiveColumns> only) {
  const auto& entry = subEntry(header, index);
  // Wrapping: an id from the index may lie beyond every real block.
  const auto base = static_cast<std::int64_t>(static_cast<std::uint64_t>(ArchiveBlock::firstNumber(info.id)) +
                                              static_cast<std::uint64_t>(index) * ArchiveSubBlock::span);
  // An entry without bytes is a sub-block without rows, answered without touching the pack or
  // counting a piece.
  if (entry.length < 1) return ArchiveSubBlock::empty(base);
  const std::string where = ArchiveBlock::whereabouts(info.id, index);
  const Bytes bytes = readPack(info, entry.offset, entry.length);
  ++rowPiecesRead_;
  SubBlock block = ArchiveSubBlock::decode(bytes, base, where, only);
  if (static_cast<std::int64_t>(block.count()) != entry.rows) throw ArchiveError::damaged(where + ": row count");
  return block;
}

// Gets the dates without unpacking rows, and therefore leaves rowPiecesRead_ as it is.
ArchiveSubBlock::Dates ArchiveStore::readSubBlockDates(const BlockInfo& info, int index,
                                                       const ArchiveBlock::Header& header) {
  const auto& entry = subEntry(header, index);
  if (entry.length < 1) return {};
  const std::string where = ArchiveBlock::whereabouts(info.id, index);
  // Only the header is read: a sub-block begins with its header's length.
  constexpr std::int64_t kFirstRead = 1024;
  Bytes bytes = readPack(info, entry.offset, std::min(entry.length, kFirstRead));
  ArchiveReader frame(bytes, where);
  const std::int64_t headerLength = 8 + static_cast<std::int64_t>(frame.uint32());
  // A second read is made only when the first was too short: a stored length of 2000 means 2008
  // bytes, more than the 1024 fetched. A length beyond the entry is not followed, so the read
  // stays inside the sub-block.
  if (headerLength > static_cast<std::int64_t>(bytes.size()) && headerLength <= entry.length) {
    bytes = readPack(info, entry.offset, headerLength);
  }
  const ArchiveSubBlock::Dates dates = ArchiveSubBlock::dates(bytes, where);
  if (static_cast<std::int64_t>(dates.rows) != entry.rows) throw ArchiveError::damaged(where + ": row count");
  return dates;
}

SubBlock ArchiveStore::readSubBlock(const BlockInfo& info, int index) {
  return readSubBlock(info, index, readHeader(info));
}

namespace {

// None stands for counts that cannot be used, whether the checksum differs or the list does not
// decode. The directory then leaves the entry without counts, while listCounts works them out from
// the rows.
std::optional<std::vector<ArchiveUnitCounts>> storedCounts(std::int64_t id, std::uint32_t crc, const Bytes& blob) {
  if (CRC32::checksumBytes(blob) != crc) return std::nullopt;
  try {
    return ArchiveUnitCounts::decodeList(blob, id);
  } catch (const ArchiveError&) {
    return std::nullopt;  // counted again from the rows, never shown wrong
  }
}

}  // namespace

// Loads all count blobs into a map first and then walks the blocks, so two queries serve the whole
// archive. Counts whose block is not in the index are ignored, and a block without usable counts
// is still listed.
std::vector<ArchiveStore::DirectoryEntry> ArchiveStore::directory() {
  std::map<std::int64_t, std::pair<std::uint32_t, Bytes>> blobs;
  {
    Statement& s = statement("SELECT block_id, crc, blob FROM list_counts");
    ResetOnExit guard(s);
    while (s.step()) blobs[s.columnInt(0)] = {crcOf(s.columnInt(1)), s.columnBlob(2)};
  }
  std::vector<DirectoryEntry> out;
  Statement& s = statement(
      "SELECT block_id, pack, offset, length, crc, format, rows, date_min, date_max, expired FROM blocks ORDER BY block_id");
  ResetOnExit guard(s);
  while (s.step()) {
    const std::int64_t id = s.columnInt(0);
    DirectoryEntry entry{blockFromRow(s, 1, id), std::nullopt};
    if (const auto it = blobs.find(id); it != blobs.end()) entry.counts = storedCounts(id, it->second.first, it->second.second);
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<ArchiveUnitCounts> ArchiveStore::listCounts(const BlockInfo& info) {
  {
    Statement& s = statement("SELECT crc, blob FROM list_counts WHERE block_id = ?");
    ResetOnExit guard(s);
    s.bindInt(1, info.id);
    if (s.step()) {
      if (auto counts = storedCounts(info.id, crcOf(s.columnInt(0)), s.columnBlob(1))) return *counts;
    }
  }
  // The costly way: the whole block is read and decoded to count its rows. The result is not
  // stored, so the next call for this block does the same work.
  return ArchiveUnitCounts::perSubBlock(info.id, readRows(info));
}

std::vector<std::int64_t> ArchiveStore::completeLate() {
  Statement& s = statement("SELECT lead FROM complete_late ORDER BY lead");
  ResetOnExit guard(s);
  std::vector<std::int64_t> out;
  while (s.step()) out.push_back(s.columnInt(0));
  return out;
}

std::vector<ArchiveStore::LooseID> ArchiveStore::looseIDs(std::int64_t lo, std::int64_t hi) {
  std::vector<LooseID> out;
  // The unary plus keeps SQLite from using an index on lo for that term. The two conditions
  // together select every window that overlaps the asked numbers.
  Statement& s = statement("SELECT lo, blob FROM loose_ids WHERE +lo <= ? AND hi >= ?");
  ResetOnExit guard(s);
  s.bindInt(1, hi);
  s.bindInt(2, lo);
  while (s.step()) {
    const std::int64_t first = s.columnInt(0);
    const Bytes blob = s.columnBlob(1);
    // A hint only: a piece that does not read is passed over.
    try {
      ArchiveReader r(blob, "message-ids of window " + decimal(first));
      const std::size_t n = r.count(ArchiveBlock::span);
      // A piece holds its count, then all hashes at four bytes each, then one varint per hash. The
      // hashes are taken as one view so that the reader stands at the first varint when the loop
      // begins.
      const ByteView hashes = r.take(static_cast<std::int64_t>(4 * n));
      for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t hash = 0;
        // The lowest byte comes first: 78 56 34 12 in hexadecimal gives 0x12345678.
        for (int b = 0; b < 4; ++b) hash |= std::uint32_t{hashes[4 * i + b]} << (8 * b);
        // Each varint is a distance from the window's first number, not from the number before.
        // The sum is unsigned so that a bad distance wraps instead of overflowing. If a piece
        // breaks off here, the pairs already added stay in the result.
        const auto number = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + r.varint());
        // The window may reach beyond the asked range, so each number is tested by itself.
        if (number >= lo && number <= hi) out.emplace_back(hash, number);
      }
    } catch (const ArchiveError&) {
    }
  }
  return out;
}

std::map<std::string, std::uint32_t> ArchiveStore::groupNames() {
  Statement& s = statement("SELECT id, name FROM xref_groups");
  ResetOnExit guard(s);
  std::map<std::string, std::uint32_t> out;
  while (s.step()) {
    const Bytes name = s.columnBlob(1);
    // Should a name occur in two rows, the one read later replaces the earlier id.
    out[std::string(name.begin(), name.end())] = crcOf(s.columnInt(0));
  }
  return out;
}

// Gives six numbers, three for the blocks followed by three for the staging table, to be compared
// position by position with an earlier mark. Empty tables yield zeros through coalesce, and a
// query without a row is filled up with zeros so that the positions hold.
std::vector<std::int64_t> ArchiveStore::changeMark() {
  std::vector<std::int64_t> mark;
  for (const char* sql : {"SELECT count(*), coalesce(sum(rows), 0), coalesce(max(rowid), 0) FROM blocks",
                          "SELECT count(*), coalesce(sum(rows), 0), coalesce(max(rowid), 0) FROM staging"}) {
    Statement& s = statement(sql);
    ResetOnExit guard(s);
    if (s.step()) {
      for (int c = 0; c < 3; ++c) mark.push_back(s.columnInt(c));
    } else {
      mark.insert(mark.end(), 3, 0);
    }
  }
  return mark;
}

}  // namespace plimsa
