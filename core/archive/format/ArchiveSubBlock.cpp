/*
 * Turns the rows of one span of article numbers into a blob of separately packed columns and back.
 * Writing goes from build, which fills raw columns and their totals, to packWith, which packs the
 * columns in the order build listed and frames them behind a checksummed header. Reading starts in
 * readHeader, whose stored lengths are the sole record of where a column lies: layout,
 * storedSizes, packedAs and dates stop there, decodeSome goes on to unpack the chosen columns, and
 * reflagged swaps the flags column inside a finished blob. Working buffers for packing are leased
 * from one process-wide shelf.
 */
#include "core/archive/format/ArchiveSubBlock.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "core/archive/format/ArchiveReader.h"
#include "core/base/CRC32.h"
#include "core/base/IdleMemory.h"
#include "core/base/Spares.h"
#include "core/base/text/Decimal.h"

namespace plimsa {
namespace {

constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
// Bound on the crosspost ids decodeSome accepts for a single row, so that a damaged count cannot
// drive a huge read.
constexpr std::size_t kCrosspostLimit = 65536;

// Lowest byte first on any machine: 0x01020304 is appended as 04 03 02 01, the order in which the
// tokens column is put together again in decodeSome.
void putU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Raw columns grown past this by an outsized sub-block are given back once it is packed.
constexpr std::size_t kKeptColumnBytes = std::size_t{8} << 20;

// Swapping with an empty buffer gives the memory back, which clear() would not. A buffer within
// the limit keeps its old bytes as well as its capacity, so its next user has to clear it.
void trimmed(Bytes& b) {
  if (b.capacity() > kKeptColumnBytes) Bytes().swap(b);
}

// A flat set of distinct word hashes (the hashes are already well mixed): open addressing
// with linear probing in a power-of-two table that grows at half load.
class HashSet {
 public:
  // The size must be a power of two, as place turns a hash into a slot with a mask. For 100
  // expected words it doubles 64 to 128 and then 256, the first size not below 200.
  explicit HashSet(std::size_t expected) {
    std::size_t size = 64;
    while (size < expected * 2) size <<= 1;
    slots_.assign(size, 0);
  }
  void insert(std::uint64_t h) {
    if (h == 0) {  // 0 marks a free slot; kept aside
      hasZero_ = true;
      return;
    }
    // Keeps at least half the slots free, which is what ends the probing in place. With 64 slots
    // the 33rd distinct hash makes 33 * 2 = 66 and doubles the table first. The test runs before
    // duplicates are known, so a repeated hash can trigger the growth too.
    if ((count_ + 1) * 2 > slots_.size()) rehash();
    place(h);
  }
  // The hashes come out in slot order, not in the order of insertion; the extra place reserved is
  // for the zero hash.
  std::vector<std::uint64_t> values() const {
    std::vector<std::uint64_t> out;
    out.reserve(count_ + 1);
    if (hasZero_) out.push_back(0);
    for (const auto h : slots_) {
      if (h != 0) out.push_back(h);
    }
    return out;
  }
  bool empty() const { return count_ == 0 && !hasZero_; }

 private:
  // Takes nonzero hashes only, since a zero would look like a free slot. In 64 slots hash 130
  // starts at slot 2 (130 & 63) and moves on to 3, 4 and so on, wrapping at the end, until it
  // finds itself or a free slot.
  void place(std::uint64_t h) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == h) return;
      if (slots_[i] == 0) {
        slots_[i] = h;
        ++count_;
        return;
      }
    }
  }
  // The mask changes with the size, so every hash has to be placed anew rather than copied. The
  // count restarts at 0 because place counts each one again; a zero hash is unaffected, being held
  // in hasZero_.
  void rehash() {
    std::vector<std::uint64_t> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, 0);
    count_ = 0;
    for (const auto h : old) {
      if (h != 0) place(h);
    }
  }
  std::vector<std::uint64_t> slots_;
  // Distinct nonzero hashes in the slots; the zero hash is not counted, which is why empty() asks
  // for both.
  std::size_t count_ = 0;
  bool hasZero_ = false;
};

// The codec a column is packed with when a sub-block is packed with `codec`. The word
// filter is stored as it is: its hashes do not compress.
ColumnCodec wantedCodec(ArchiveColumn id, ColumnCodec codec) noexcept {
  // packedAs applies the same rule when it judges a finished blob, so a change here also changes
  // which blobs count as packed with a codec.
  return id == ArchiveColumn::tokens ? ColumnCodec::stored : codec;
}

// The columns a text search unpacks for every sub-block it reads: packed harder, since
// they are read far more often than they are written.
ColumnCompression::Use useOf(ArchiveColumn id) noexcept {
  const bool searched = id == ArchiveColumn::subject || id == ArchiveColumn::present || id == ArchiveColumn::kind ||
                        id == ArchiveColumn::setRef || id == ArchiveColumn::flags;
  return searched ? ColumnCompression::Use::searched : ColumnCompression::Use::ordinary;
}

// A header up to its column table, whose entries the caller appends.
Bytes headerStart(std::size_t rows, std::int64_t dateBase, std::int64_t dateMin, std::int64_t dateMax, std::size_t dated,
                  const FilterCounts& counts, std::size_t columns) {
  // The fields carry no tags: readHeader must take them in exactly this order. Dates are zigzag
  // encoded because they may be negative, the counts are plain varints.
  Bytes header;
  header.reserve(32 + 16 * columns);
  Varint::append(rows, header);
  Varint::append(ZigZag::encode(dateBase), header);
  Varint::append(ZigZag::encode(dateMin), header);
  Varint::append(ZigZag::encode(dateMax), header);
  Varint::append(dated, header);
  for (const std::uint32_t v : counts.values) Varint::append(v, header);
  Varint::append(columns, header);
  return header;
}

// The stored bytes of a header and the columns' stored bytes after it.
Bytes framed(const Bytes& header, ByteView body) {
  // The 8 bytes in front are the header's length and checksum. That checksum covers the header
  // alone; the columns are covered by the checksums in the header's own table.
  Bytes out;
  out.reserve(8 + header.size() + body.size());
  putU32(out, static_cast<std::uint32_t>(header.size()));
  putU32(out, CRC32::checksumBytes(header));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

// Gives the first entry with the id, or null when the blob has none, as for the references column
// of rows without references. The pointer leads into this layout's own vector.
const ArchiveSubBlock::Layout::Column* ArchiveSubBlock::Layout::column(ArchiveColumn column) const noexcept {
  for (const auto& c : columns) {
    if (c.id == static_cast<std::uint8_t>(column)) return &c;
  }
  return nullptr;
}

namespace {

// `row(i)` gives the i-th of `count` rows.
template <class Row>
TokenFilter subBlockWords(std::size_t count, Row row) {
  // Four words per row is just a starting size; the set grows when the rows bring more.
  HashSet words(4 * count);
  const auto add = [&](std::uint64_t h) { words.insert(h); };
  // A sub-block's rows come from a few posters each, and a poster's next row is mostly the
  // next part of the same file or the next file of the same post: a poster seen already adds
  // no word, and a subject adds only the words around where it differs from the poster's
  // last (all of whose words are in already). Finding those costs a fraction of hashing the
  // whole subject again byte by byte.
  absl::flat_hash_map<std::string_view, std::string_view> lastSubjects;  // by poster
  for (std::size_t i = 0; i < count; ++i) {
    const ArchiveRow& r = row(i);
    // The map holds views into the rows, so the rows must stay put until the loop ends. `first` is
    // true when the poster was not in the map yet; `last` points at the poster's entry either way.
    const auto [last, first] = lastSubjects.try_emplace(r.from, r.subject);
    if (first) {
      TokenFilter::forEachToken(r.from, add);
      TokenFilter::forEachToken(r.subject, add);
    } else {
      TokenFilter::forEachNewToken(last->second, r.subject, add);
    }
    // Keeps the comparison on the poster's latest subject: part 3 of a file is compared with part
    // 2, not with part 1.
    last->second = r.subject;
  }
  if (words.empty()) return TokenFilter();
  return TokenFilter::ofHashes(words.values());
}

}  // namespace

TokenFilter ArchiveSubBlock::tokenFilter(std::span<const ArchiveRow> rows) {
  // The return type must stay spelled out: without it the lambda would return a copy of the row,
  // and the views kept in subBlockWords would point into a temporary.
  return subBlockWords(rows.size(), [&](std::size_t i) -> const ArchiveRow& { return rows[i]; });
}

// For rows scattered in memory; every pointer is dereferenced and so must not be null.
TokenFilter ArchiveSubBlock::tokenFilter(std::span<const ArchiveRow* const> rows) {
  return subBlockWords(rows.size(), [&](std::size_t i) -> const ArchiveRow& { return *rows[i]; });
}

namespace {

// Checks that rows ascend by number within base ... base + span - 1.
void checkRows(std::span<const ArchiveRow> rows, std::int64_t base) {
  if (base < 0 || base % ArchiveSubBlock::span != 0) {
    throw ArchiveError::badRows("sub-block base " + decimal(base) + " not aligned");
  }
  // Starting one below the base lets the single test in the loop also refuse a first row that lies
  // before the sub-block.
  std::int64_t previous = base - 1;
  for (const ArchiveRow& row : rows) {
    if (row.number <= previous) {
      throw ArchiveError::badRows("number " + decimal(row.number) + " out of order or repeated");
    }
    // Written as a difference, which the test above has shown not to be negative; base + span
    // could overflow for a base near the top of the range.
    if (row.number - base > ArchiveSubBlock::span - 1) {
      throw ArchiveError::badRows("number " + decimal(row.number) + " outside sub-block " + decimal(base));
    }
    previous = row.number;
  }
}

// The flag counts and date range of `n` rows given by row index, and how many have a message-id.
void tallyOf(ArchiveSubBlock::Columns& out, std::size_t n, auto flagsAt, auto dateAt, auto hasID) {
  // Everything is reset first because the columns are reused. dateBase is the date of the first
  // dated row, not the smallest: dates 500, 480 and 520 give base 500, min 480 and max 520. A row
  // flagged unknownDate still counts towards the flags and the ids but has no say in the dates;
  // with no dated row all three stay 0.
  out.counts = FilterCounts();
  out.dateBase = out.dateMin = out.dateMax = 0;
  out.dated = 0;
  out.withIDs = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const ArchiveFlags flags = flagsAt(i);
    out.counts.add(flags);
    if (hasID(i)) ++out.withIDs;
    if (flags.contains(ArchiveFlags::unknownDate)) continue;
    const std::int64_t date = dateAt(i);
    if (out.dated == 0) {
      out.dateBase = out.dateMin = out.dateMax = date;
    } else {
      out.dateMin = std::min(out.dateMin, date);
      out.dateMax = std::max(out.dateMax, date);
    }
    ++out.dated;
  }
}

void tally(ArchiveSubBlock::Columns& out, std::span<const ArchiveRow> rows) {
  tallyOf(
      out, rows.size(), [&](std::size_t i) { return rows[i].flags; }, [&](std::size_t i) { return rows[i].date; },
      [&](std::size_t i) { return !rows[i].messageID.empty(); });
}

// clear() keeps the capacity, so a reused kit seldom has to allocate; the size given is a guess,
// not a limit.
Bytes& emptied(ArchiveSubBlock::Columns& out, ArchiveColumn id, std::size_t reserve) {
  Bytes& raw = out.raw[static_cast<std::size_t>(id)];
  raw.clear();
  raw.reserve(reserve);
  return raw;
}

void intColumn(Bytes& out, std::span<const ArchiveRow> rows, std::int64_t from, auto field) {
  // The subtraction is done unsigned so that distant values wrap instead of overflowing, and
  // decoding adds the base back. With base 500 a date of 480 becomes -20, stored as zigzag 39, and
  // 520 becomes 20, stored as 40.
  for (const ArchiveRow& row : rows) {
    Varint::append(
        ZigZag::encode(static_cast<std::int64_t>(static_cast<std::uint64_t>(field(row)) - static_cast<std::uint64_t>(from))),
        out);
  }
}

void textColumn(Bytes& out, std::span<const ArchiveRow> rows, auto field) {
  ByteColumn::appendEach(rows.size(), [&](std::size_t i) { return std::string_view(field(rows[i])); }, out);
}

// Relies on tally having set out.dateBase. Undated rows are written as well, so that the column
// keeps one value per row.
void dateColumn(ArchiveSubBlock::Columns& out, std::span<const ArchiveRow> rows) {
  intColumn(emptied(out, ArchiveColumn::date, 2 * rows.size()), rows, out.dateBase,
            [](const ArchiveRow& r) { return r.date; });
}

// Both halves of every message-id: each id is split once.
void idColumns(ArchiveSubBlock::Columns& out, std::span<const ArchiveRow> rows) {
  // The length of the id's first half is remembered as the cut. Both columns are then slices of
  // the same string at that cut, so joining them gives the id back unchanged.
  Bytes& local = emptied(out, ArchiveColumn::midLocal, 24 * rows.size());
  Bytes& domain = emptied(out, ArchiveColumn::midDomain, 24 * rows.size());
  std::vector<std::uint32_t> splits(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    splits[i] = static_cast<std::uint32_t>(splitMessageID(rows[i].messageID).first.size());
  }
  ByteColumn::appendEach(rows.size(), [&](std::size_t i) { return std::string_view(rows[i].messageID).substr(0, splits[i]); },
                         local);
  ByteColumn::appendEach(rows.size(), [&](std::size_t i) { return std::string_view(rows[i].messageID).substr(splits[i]); },
                         domain);
}

void flagsColumnOf(ArchiveSubBlock::Columns& out, std::size_t n, auto flagsAt) {
  // One varint per row, so flags below 128 take a single byte, which is what the reserve counts
  // on. Shared by build, refresh and reflagged.
  Bytes& raw = emptied(out, ArchiveColumn::flags, n);
  for (std::size_t i = 0; i < n; ++i) Varint::append(flagsAt(i).rawValue, raw);
}

void flagsColumn(ArchiveSubBlock::Columns& out, std::span<const ArchiveRow> rows) {
  flagsColumnOf(out, rows.size(), [&](std::size_t i) { return rows[i].flags; });
}

}  // namespace

std::size_t ArchiveSubBlock::Columns::bytes() const noexcept {
  std::size_t total = 0;
  for (const Bytes& column : raw) total += column.capacity();  // a column out of `order` holds memory too
  return total;
}

void ArchiveSubBlock::build(Columns& out, std::span<const ArchiveRow> rows, std::int64_t base, const TokenFilter* filter) {
  // Comes before anything is written: refused rows leave `out` as it was.
  checkRows(rows, base);
  const std::size_t n = rows.size();
  out.base = base;
  out.rows = n;
  // Must run before the date column is made, whose values are offsets from the dateBase found
  // here.
  tally(out, rows);
  // The raw buffers are not all emptied here. A references or tokens column that this sub-block
  // does not need may still hold a former one's bytes, and its absence from `order` is what keeps
  // them from being packed.
  out.order.clear();
  auto column = [&](ArchiveColumn id, std::size_t reserve) -> Bytes& {
    out.order.push_back(id);
    return emptied(out, id, reserve);
  };

  {  // present: gap, run, gap, run, ... relative to the base
    // Offsets 2, 3, 4 and 7 are stored as 2 3 2 1: skip two, a run of three, skip two, a run of
    // one. A run's length is known only when the next gap shows up, so it is written then.
    Bytes& raw = column(ArchiveColumn::present, 16);
    std::int64_t run = 0;
    std::int64_t expected = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t offset = rows[i].number - base;
      if (i == 0) {
        Varint::append(static_cast<std::uint64_t>(offset), raw);
        run = 1;
      } else if (offset == expected) {
        ++run;
      } else {
        Varint::append(static_cast<std::uint64_t>(run), raw);
        Varint::append(static_cast<std::uint64_t>(offset - expected), raw);
        run = 1;
      }
      expected = offset + 1;
    }
    // The last run has no gap after it and is written here. Without rows the column stays empty,
    // which decodeSome reads back as no numbers.
    if (n > 0) Varint::append(static_cast<std::uint64_t>(run), raw);
  }
  // Date, id and flags columns are listed by hand because their helpers empty the buffers
  // themselves: refresh calls the same helpers on columns that are listed already and must not be
  // listed twice.
  out.order.push_back(ArchiveColumn::date);
  dateColumn(out, rows);
  intColumn(column(ArchiveColumn::bytes, 2 * n), rows, 0, [](const ArchiveRow& r) { return r.bytes; });
  intColumn(column(ArchiveColumn::lines, 2 * n), rows, 0, [](const ArchiveRow& r) { return r.lines; });
  textColumn(column(ArchiveColumn::subject, 64 * n), rows, [](const ArchiveRow& r) -> std::string_view { return r.subject; });
  textColumn(column(ArchiveColumn::from, 40 * n), rows, [](const ArchiveRow& r) -> std::string_view { return r.from; });
  out.order.push_back(ArchiveColumn::midLocal);
  out.order.push_back(ArchiveColumn::midDomain);
  idColumns(out, rows);
  {
    Bytes& raw = column(ArchiveColumn::crossposts, n);
    // Each row is its count followed by the ids: ids 5 and 9 give 2 5 9, a row without crossposts
    // a lone 0.
    for (const ArchiveRow& row : rows) {
      Varint::append(row.crossposts.size(), raw);
      for (const std::uint32_t id : row.crossposts) Varint::append(id, raw);
    }
  }
  {
    Bytes& raw = column(ArchiveColumn::kind, n);
    // One plain byte per row and no varint, so the column's length must equal the row count;
    // decodeSome checks just that.
    for (const ArchiveRow& row : rows) raw.push_back(row.kind);
  }
  {
    Bytes& raw = column(ArchiveColumn::part, 2 * n);
    // Part and total alternate, two varints per row, which is the shape `pairs` reads back. The
    // setPart column is laid out the same way.
    for (const ArchiveRow& row : rows) {
      Varint::append(row.part, raw);
      Varint::append(row.partTotal, raw);
    }
  }
  {
    Bytes& raw = column(ArchiveColumn::setPart, 2 * n);
    for (const ArchiveRow& row : rows) {
      Varint::append(row.setPart, raw);
      Varint::append(row.setTotal, raw);
    }
  }
  intColumn(column(ArchiveColumn::setRef, 2 * n), rows, 0, [](const ArchiveRow& r) { return r.setRef; });
  out.order.push_back(ArchiveColumn::flags);
  flagsColumn(out, rows);
  // Few rows need to have references, so just those are written, each with the number of rows
  // skipped before it. Rows 3 and 7 give the gaps 3 and 3 (7 - 3 - 1). When no row has any, the
  // column is left out altogether.
  if (std::any_of(rows.begin(), rows.end(), [](const ArchiveRow& r) { return !r.references.empty(); })) {
    Bytes& raw = column(ArchiveColumn::references, 0);
    std::int64_t previousIndex = -1;
    for (std::size_t i = 0; i < n; ++i) {
      if (rows[i].references.empty()) continue;
      Varint::append(static_cast<std::uint64_t>(static_cast<std::int64_t>(i) - previousIndex - 1), raw);
      ByteColumn::append(rows[i].references, raw);
      previousIndex = static_cast<std::int64_t>(i);
    }
  }
  {
    // A filter handed in is stored as it is, without a check against the rows, so it must cover
    // their words; making one is skipped then. An empty filter adds no column, which reads back as
    // an empty filter.
    const TokenFilter built = filter ? TokenFilter() : tokenFilter(rows);
    const TokenFilter& words = filter ? *filter : built;
    if (!words.empty()) {
      Bytes& raw = column(ArchiveColumn::tokens, 4 * words.words().size());
      for (const std::uint32_t w : words.words()) putU32(raw, w);
    }
  }

}

void ArchiveSubBlock::refresh(Columns& columns, std::span<const ArchiveRow> rows) {
  // Only the number of rows is compared. The rows must otherwise be those the columns were built
  // from: a changed subject, part or size would not reach the columns, as refresh rewrites flags,
  // dates and message-ids alone.
  if (rows.size() != columns.rows) throw ArchiveError::badRows("rows differ from their columns");
  // Copied out before tally overwrites them; comparing old and new decides which columns are
  // written again.
  const std::int64_t dateBase = columns.dateBase;
  const std::size_t dated = columns.dated;
  const std::size_t withIDs = columns.withIDs;
  tally(columns, rows);
  flagsColumn(columns, rows);
  // Each stored date is an offset from dateBase, so when the base moves, every value in the column
  // is wrong until it is rewritten.
  if (columns.dateBase != dateBase || columns.dated != dated) dateColumn(columns, rows);
  // Ids are taken to have changed when the number of rows that have one did; otherwise the two id
  // columns, among the largest, are left alone.
  if (columns.withIDs != withIDs) idColumns(columns, rows);
}

namespace {

// What packing keeps from one sub-block to the next: the columns, the encoder's working memory
// and the body. Sub-blocks are packed one after another on the same few threads, and fresh
// megabytes for every column of every sub-block cost page faults worth a fair part of the
// packing. Kept on one shelf rather than with each thread, so that it can all be given back
// when the fetch that packed ends (a thread's own would stay for the life of the process).
struct PackKit {
  ArchiveSubBlock::Columns columns;
  ColumnScratch scratch{ColumnScratch::encoderKeptLimit};
  Bytes body;
};

// The shelf is made once, on first use, and never destroyed: the callback registered with
// IdleMemory keeps a bare pointer to it, and leases may still end while the process shuts down.
Spares<std::unique_ptr<PackKit>>& packKits() {
  static auto* const shelf = [] {
    auto* kits = new Spares<std::unique_ptr<PackKit>>(256);
    IdleMemory::onGiveBack([kits] { kits->clear(); });
    return kits;
  }();
  return *shelf;
}

// A kit taken from the shelf, trimmed and put back when the packing is done.
class KitLease {
 public:
  // An empty shelf yields a null pointer, in which case a new kit is made, so a lease has a kit
  // from here to its end.
  KitLease() : kit_(packKits().take()) {
    if (!kit_) kit_ = std::make_unique<PackKit>();
  }
  // Runs also when packing throws, so a kit is not lost to an error. Outsized buffers are cut down
  // before the kit goes back, as the shelf would otherwise hold on to them.
  ~KitLease() {
    for (Bytes& b : kit_->columns.raw) trimmed(b);
    trimmed(kit_->body);
    packKits().giveBack(std::move(kit_));
  }
  KitLease(const KitLease&) = delete;
  KitLease& operator=(const KitLease&) = delete;
  PackKit& operator*() const noexcept { return *kit_; }

 private:
  std::unique_ptr<PackKit> kit_;
};

}  // namespace

Bytes ArchiveSubBlock::encode(std::span<const ArchiveRow> rows, std::int64_t base, ColumnCodec codec,
                              const TokenFilter* filter) {
  // The blob returned is a fresh buffer made by framed and refers to nothing in the kit, which is
  // handed back as soon as this returns.
  const KitLease kit;
  build((*kit).columns, rows, base, filter);
  return packWith((*kit).columns, codec, (*kit).scratch, (*kit).body);
}

std::size_t ArchiveSubBlock::keptPackKits() { return packKits().kept(); }

Bytes ArchiveSubBlock::pack(const Columns& columns, ColumnCodec codec) {
  // Lends just the scratch and the body; the columns are the caller's and the kit's own stay
  // unused.
  const KitLease kit;
  return packWith(columns, codec, (*kit).scratch, (*kit).body);
}

// The body comes before the header because the header states each column's stored length and
// checksum, known only after packing.
Bytes ArchiveSubBlock::packWith(const Columns& columns, ColumnCodec codec, ColumnScratch& scratch, Bytes& body) {
  // Compress each column and build the header.
  struct Stored {
    ColumnCodec codec;
    std::size_t offset;  // in the body
    std::size_t length;
  };
  std::vector<Stored> stored;
  stored.reserve(columns.order.size());
  body.clear();
  for (const ArchiveColumn id : columns.order) {
    const Bytes& raw = columns.raw[static_cast<std::size_t>(id)];
    // readHeader reads lengths under the same limit, so a larger column would make a blob that
    // cannot be read back.
    if (raw.size() > maxColumnLength) {
      throw ArchiveError::badRows("column " + std::string(archiveColumnName(id)) + " of sub-block " +
                                  decimal(columns.base) + " too large");
    }
    const std::size_t offset = body.size();
    // compressOnto appends to the body and tells which codec it used. That one goes into the
    // header, not the one asked for: unpacking follows the recorded codec.
    const ColumnCodec used = ColumnCompression::compressOnto(raw, wantedCodec(id, codec), body, &scratch, useOf(id));
    stored.push_back({used, offset, body.size() - offset});
  }
  Bytes header = headerStart(columns.rows, columns.dateBase, columns.dateMin, columns.dateMax, columns.dated,
                             columns.counts, columns.order.size());
  // An entry holds id, codec, raw length, stored length and checksum, but no offset: readers add
  // up the stored lengths, so entries and body must keep the same order.
  for (std::size_t i = 0; i < columns.order.size(); ++i) {
    const ArchiveColumn id = columns.order[i];
    header.push_back(static_cast<std::uint8_t>(id));
    header.push_back(ColumnCodecs::rawValue(stored[i].codec));
    Varint::append(columns.raw[static_cast<std::size_t>(id)].size(), header);
    Varint::append(stored[i].length, header);
    // Taken over the packed bytes, so that a reader can check them before unpacking.
    putU32(header, CRC32::checksumSlice(body, stored[i].offset, stored[i].offset + stored[i].length));
  }
  return framed(header, body);
}

namespace {

// One line of the header's column table. `raw` and `stored` are lengths in bytes before and after
// packing, not the data.
struct Entry {
  std::uint8_t id = 0;
  std::uint8_t codec = 0;
  std::uint64_t raw = 0;
  std::uint64_t stored = 0;
  std::uint32_t crc = 0;
};

struct Header {
  std::size_t rows = 0;
  std::int64_t dateBase = 0, dateMin = 0, dateMax = 0;
  std::size_t datedRows = 0;
  FilterCounts counts;
  std::vector<Entry> entries;
  // Counts the 8 bytes of length and checksum too, which makes it the offset of the first column's
  // bytes in the blob.
  std::size_t headerBytes = 0;
};

// Reads the frame and header. `full` reads the dates as signed and the checksums (decode);
// otherwise as layout does.
Header readHeader(ByteView bytes, std::string_view whereabouts, bool checked, bool full) {
  ArchiveReader frame(bytes, whereabouts);
  const std::uint32_t length = frame.uint32();
  const std::uint32_t crc = frame.uint32();
  const ByteView headerBytes = frame.take(length);
  // Checked before any field is read, so a damaged header is reported as such and not by whichever
  // field happens to look odd.
  if (checked && CRC32::checksum(headerBytes) != crc) frame.fail(": header checksum");

  Header h;
  h.headerBytes = 8 + static_cast<std::size_t>(length);
  // A second reader over the header's bytes alone: a damaged field cannot run on into the columns.
  ArchiveReader r(headerBytes, whereabouts);
  h.rows = r.count(ArchiveSubBlock::span);
  if (full) {
    h.dateBase = r.zigzag();
    h.dateMin = r.zigzag();
    h.dateMax = r.zigzag();
    // Bounded by the row count, as are the flag counts below: no more rows can be dated or flagged
    // than there are.
    h.datedRows = r.count(h.rows);
  } else {
    // The three dates and the dated count are one varint each, so four are passed over unread and
    // their fields in `h` stay 0.
    for (int i = 0; i < 4; ++i) r.varint();
  }
  for (auto& v : h.counts.values) v = static_cast<std::uint32_t>(r.count(h.rows));
  const std::size_t columns = r.count(255);
  h.entries.reserve(columns);
  for (std::size_t i = 0; i < columns; ++i) {
    Entry e;
    e.id = r.byte();
    e.codec = r.byte();
    e.raw = r.count(ArchiveSubBlock::maxColumnLength);
    e.stored = r.count(ArchiveSubBlock::maxColumnLength);
    if (full) {
      e.crc = r.uint32();
    } else {
      r.take(4);
    }
    h.entries.push_back(e);
  }
  return h;
}

// Reads varints that must each fit 32 bits; any failure is the column's wrong length.
struct U32Reader {
  ArchiveReader& r;
  std::uint32_t next() {
    const std::uint64_t v = r.varint();
    // Tested before the cast, which would otherwise turn 4294967297 into 1 without notice.
    if (v > kMaxU32) r.fail(": wrong length");
    return static_cast<std::uint32_t>(v);
  }
};

}  // namespace

// Needs no more than the header, so `bytes` may be just the front of a blob; the offsets are not
// compared with its length. With 68 header bytes and stored lengths 100 and 40, the columns are
// placed at 68 and 168.
ArchiveSubBlock::Layout ArchiveSubBlock::layout(ByteView bytes, std::string_view whereabouts, bool checked) {
  const Header h = readHeader(bytes, whereabouts, checked, false);
  Layout layout;
  layout.rows = h.rows;
  layout.headerBytes = h.headerBytes;
  std::size_t offset = h.headerBytes;
  layout.columns.reserve(h.entries.size());
  for (const Entry& e : h.entries) {
    layout.columns.push_back({e.id, offset, static_cast<std::size_t>(e.stored)});
    offset += static_cast<std::size_t>(e.stored);
  }
  return layout;
}

ArchiveSubBlock::StoredSizes ArchiveSubBlock::storedSizes(ByteView bytes) {
  const Layout l = layout(bytes, "sub-block", false);
  StoredSizes sizes;
  sizes.header = l.headerBytes;
  // Added up rather than assigned, so that an id listed twice counts both times.
  for (const auto& c : l.columns) sizes.columns[c.id] += c.length;
  return sizes;
}

// True when at least one column is packed with `codec` and none with another compressing codec.
// Columns kept stored are let through, as a codec may have been asked for and not used. For
// `codec` stored, or a blob with nothing compressed, the answer is false.
bool ArchiveSubBlock::packedAs(ByteView bytes, ColumnCodec codec) {
  const Header h = readHeader(bytes, "sub-block", false, false);
  bool compressed = false;
  for (const Entry& e : h.entries) {
    const auto wanted = ColumnCodecs::rawValue(wantedCodec(static_cast<ArchiveColumn>(e.id), codec));
    if (e.codec == wanted) {
      compressed = compressed || wanted != ColumnCodecs::rawValue(ColumnCodec::stored);
    } else if (e.codec != ColumnCodecs::rawValue(ColumnCodec::stored)) {
      return false;
    }
  }
  return compressed;
}

// Takes just flags and dates out of the rows; whether any other field still matches the blob is
// not looked at.
std::optional<Bytes> ArchiveSubBlock::reflagged(ByteView bytes, std::span<const ArchiveRow> rows, ColumnCodec codec) {
  std::vector<ArchiveFlags> flags(rows.size());
  std::vector<std::int64_t> dates(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    flags[i] = rows[i].flags;
    dates[i] = rows[i].date;
  }
  return reflagged(bytes, flags, dates, codec);
}

std::optional<Bytes> ArchiveSubBlock::reflagged(ByteView bytes, std::span<const ArchiveFlags> flagsOf,
                                                std::span<const std::int64_t> datesOf, ColumnCodec codec) {
  // No value, here and below, means that swapping the flags is not enough and the caller has to
  // pack the rows in full. A header that is damaged is an error instead and throws.
  if (flagsOf.size() != datesOf.size()) return std::nullopt;
  const Header h = readHeader(bytes, "sub-block", true, true);
  if (h.rows != flagsOf.size()) return std::nullopt;
  Columns now;
  // The ids are answered with false because withIDs is not used here; the tally is wanted for its
  // flag counts and dates.
  tallyOf(
      now, flagsOf.size(), [&](std::size_t i) { return flagsOf[i]; }, [&](std::size_t i) { return datesOf[i]; },
      [](std::size_t) { return false; });
  // The date column is copied as it is, so it has to stay true to the header. Clearing unknownDate
  // on one row, say, raises the dated count from 9 to 10, and the swap is given up.
  if (now.dated != h.datedRows || now.dateBase != h.dateBase || now.dateMin != h.dateMin || now.dateMax != h.dateMax) {
    return std::nullopt;
  }
  std::size_t offset = h.headerBytes;
  for (const Entry& e : h.entries) offset += static_cast<std::size_t>(e.stored);
  // The copying below slices the blob by these lengths; that they add up to exactly its size keeps
  // every slice inside it.
  if (offset != bytes.size()) return std::nullopt;
  const auto flags = std::find_if(h.entries.begin(), h.entries.end(), [](const Entry& e) {
    return e.id == static_cast<std::uint8_t>(ArchiveColumn::flags);
  });
  if (flags == h.entries.end()) return std::nullopt;
  flagsColumnOf(now, flagsOf.size(), [&](std::size_t i) { return flagsOf[i]; });
  const Bytes& raw = now.raw[static_cast<std::size_t>(ArchiveColumn::flags)];
  // A seal mostly finds the flags as they were staged: unpacking them to see is far cheaper
  // than packing them again.
  if (flags->raw == raw.size() && now.counts.values == h.counts.values) {
    // Walks to the flags' bytes by adding up the lengths before them. Entries are compared by
    // address, which picks the very one found above even if an id is repeated.
    std::size_t at = h.headerBytes;
    for (const Entry& e : h.entries) {
      if (&e == &*flags) break;
      at += static_cast<std::size_t>(e.stored);
    }
    const ByteView stored = bytes.subspan(at, static_cast<std::size_t>(flags->stored));
    const auto storedCodec = ColumnCodecs::fromRaw(flags->codec);
    // A wrong checksum or unknown codec is no error here: the flags are about to be replaced
    // anyway, so control falls through to packing them again.
    if (storedCodec && CRC32::checksum(stored) == flags->crc) {
      try {
        if (ColumnCompression::decompress(stored, *storedCodec, raw.size()) == raw) {
          // The stored flags equal the new ones, so the blob is returned byte for byte.
          return Bytes(bytes.begin(), bytes.end());
        }
      } catch (const ColumnError&) {
        // Not readable as it is: packed again below.
      }
    }
  }

  // Every column but the flags keeps its stored bytes; the flags are packed again.
  Bytes body;
  body.reserve(bytes.size() - h.headerBytes + raw.size());
  Bytes header = headerStart(h.rows, now.dateBase, now.dateMin, now.dateMax, now.dated, now.counts, h.entries.size());
  // From here `offset` walks the old blob while `at` marks where the column starts in the new
  // body; the two drift apart once the flags have changed size.
  offset = h.headerBytes;
  for (const Entry& e : h.entries) {
    const std::size_t at = body.size();
    std::uint8_t used = e.codec;
    std::uint64_t rawLength = e.raw;
    if (&e == &*flags) {
      used = ColumnCodecs::rawValue(ColumnCompression::compressOnto(raw, wantedCodec(ArchiveColumn::flags, codec), body,
                                                                    nullptr, useOf(ArchiveColumn::flags)));
      rawLength = raw.size();
    } else {
      // Copied while still packed, with id, codec byte and raw length kept, so columns with an id
      // unknown here are carried over as well.
      body.insert(body.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                  bytes.begin() + static_cast<std::ptrdiff_t>(offset + e.stored));
    }
    offset += static_cast<std::size_t>(e.stored);
    header.push_back(e.id);
    header.push_back(used);
    Varint::append(rawLength, header);
    Varint::append(body.size() - at, header);
    putU32(header, CRC32::checksumSlice(body, at, body.size()));
  }
  return framed(header, body);
}

ArchiveSubBlock::Dates ArchiveSubBlock::dates(ByteView bytes, std::string_view whereabouts) {
  // Unpacks no column. With no dated row the range reads as 0 to 0, so the dated count has to be
  // looked at first.
  const Header h = readHeader(bytes, whereabouts, true, true);
  return {h.rows, h.datedRows, h.dateMin, h.dateMax};
}

SubBlock ArchiveSubBlock::empty(std::int64_t base) {
  SubBlock block;
  block.base = base;
  return block;
}

SubBlock ArchiveSubBlock::decode(ByteView bytes, std::int64_t base, std::string_view whereabouts,
                                 std::optional<ArchiveColumns> only) {
  SubBlock block;
  // With fillUnread on, columns outside the selection get zero or empty values for each row, so
  // that they can be indexed by row like the others.
  decodeSome(block, bytes, base, whereabouts, only, true, nullptr);
  return block;
}

SubBlock ArchiveSubBlock::decodeColumns(ByteView bytes, std::int64_t base, std::string_view whereabouts,
                                        ArchiveColumns only) {
  SubBlock block;
  // Without the filling, columns outside the selection stay empty in the new block and must not be
  // indexed by row.
  decodeSome(block, bytes, base, whereabouts, only, false, nullptr);
  return block;
}

void ArchiveSubBlock::decodeColumnsInto(SubBlock& block, ByteView bytes, std::int64_t base,
                                        std::string_view whereabouts, ArchiveColumns only, Scratch& scratch) {
  // Columns outside the selection keep what the block held before, so it should hold this same
  // sub-block whenever they are to be read along with the new ones. The scratch lends its buffers
  // to the next call.
  decodeSome(block, bytes, base, whereabouts, only, false, &scratch);
}

void ArchiveSubBlock::decodeSome(SubBlock& block, ByteView bytes, std::int64_t base, std::string_view whereabouts,
                                 std::optional<ArchiveColumns> only, bool fillUnread, Scratch* scratch) {
  const Header h = readHeader(bytes, whereabouts, true, true);
  const std::size_t rows = h.rows;
  std::string where(whereabouts);

  // Unpack the selected columns; a later entry of the same id wins.
  std::array<Bytes, kLastArchiveColumn + 1> ownRaw;
  std::array<Bytes, kLastArchiveColumn + 1>& raw = scratch ? scratch->raw : ownRaw;
  // Scratch buffers may still hold columns of an earlier sub-block; this records which ones were
  // filled from the present bytes.
  std::array<bool, kLastArchiveColumn + 1> unpacked{};
  ArchiveReader body(bytes.subspan(h.headerBytes), whereabouts);
  for (const Entry& e : h.entries) {
    // Taken before any decision to skip, as the next column starts where this one ends.
    const ByteView storedBytes = body.take(static_cast<std::int64_t>(e.stored));
    const auto column = archiveColumn(e.id);
    // A column left out by the selection is passed over without checksum or unpacking, so damage
    // in it goes unnoticed by this read.
    if (only && (!column || !only->contains(*column))) continue;
    // An id this code does not know is checked and then ignored, so an added column does not stop
    // the others from being read.
    if (!column) {
      if (CRC32::checksum(storedBytes) != e.crc) {
        throw ArchiveError::damaged(where + " column " + decimal(static_cast<int>(e.id)) + ": checksum");
      }
      continue;
    }
    const std::string name(archiveColumnName(*column));
    if (CRC32::checksum(storedBytes) != e.crc) throw ArchiveError::damaged(where + " " + name + ": checksum");
    const auto codec = ColumnCodecs::fromRaw(e.codec);
    if (!codec) throw ArchiveError::newerFormat(e.codec);
    try {
      ColumnCompression::decompressInto(storedBytes, *codec, static_cast<std::size_t>(e.raw), raw[e.id],
                                        scratch ? &scratch->codec : nullptr);
      unpacked[e.id] = true;
    } catch (const ColumnError& error) {
      // Told apart because the bytes may be sound: a codec that cannot be used here is not damage.
      if (error.kind() == ColumnError::Kind::unavailable) throw ArchiveError::codecUnavailable(e.codec);
      throw ArchiveError::damaged(where + " " + name + ": does not unpack");
    }
  }
  if (!body.atEnd()) body.fail(": bytes after the last column");

  // The block is first touched here, so a bad checksum or a failed unpacking leaves it as it was.
  // A column whose contents turn out wrong further down leaves it partly replaced.
  block.base = base;
  block.counts = h.counts;
  block.dateMin = h.dateMin;
  block.dateMax = h.dateMax;
  block.datedRows = h.datedRows;

  auto columnOf = [&](ArchiveColumn c) -> const Bytes* {
    const auto id = static_cast<std::uint8_t>(c);
    return unpacked[id] ? &raw[id] : nullptr;
  };
  // Whether a column is replaced at all (the others are left as they are), and whether one
  // missing from the bytes gets its defaults, one per row.
  auto selected = [&](ArchiveColumn c) { return !only || only->contains(c); };
  auto filled = [&](ArchiveColumn c) { return fillUnread || selected(c); };
  auto wrongLength = [&](ArchiveColumn c) -> ArchiveError {
    return ArchiveError::damaged(where + " " + std::string(archiveColumnName(c)) + ": wrong length");
  };

  // Numbers from the present column: gap, run, gap, run, ...
  if (selected(ArchiveColumn::present)) {
    block.numbers.clear();
    block.numbers.reserve(rows);
  }
  if (const auto* present = columnOf(ArchiveColumn::present)) {
    ArchiveReader r(*present, whereabouts, " present");
    std::uint64_t position = 0;
    // 2 3 2 1 moves to 2 and gives 2, 3, 4, then moves from 5 to 7 and gives 7, each added to the
    // base. A gap at the very end with no run after it is accepted.
    while (!r.atEnd()) {
      position += r.count(span);
      if (position > static_cast<std::uint64_t>(span)) r.fail(": wrong length");
      if (r.atEnd()) break;
      const std::uint64_t run = r.count(span);
      for (std::uint64_t k = 0; k < run; ++k) {
        // Tested for each number, so a damaged run stops at the sub-block's end or the header's
        // row count rather than filling memory.
        if (position >= static_cast<std::uint64_t>(span) || block.numbers.size() >= rows) r.fail(": wrong length");
        block.numbers.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(base) + position));
        ++position;
      }
    }
  }
  // Holds for a read without the present column too: the block must then already have this
  // sub-block's numbers, one per row.
  if (block.numbers.size() != rows) throw ArchiveError::damaged(where + " present: wrong length");

  auto ints = [&](ArchiveColumn c, std::int64_t from, std::vector<std::int64_t>& out) {
    const auto* bytesOf = columnOf(c);
    if (!bytesOf) {
      if (filled(c)) out.assign(rows, 0);
      return;
    }
    try {
      // Adds the base back to every value: a stored 39 is -20 and with base 500 becomes 480.
      IntColumn::decodeFromBaseInto(*bytesOf, rows, from, out);
    } catch (const ColumnError&) {
      throw wrongLength(c);
    }
  };
  ints(ArchiveColumn::date, h.dateBase, block.dates);
  ints(ArchiveColumn::bytes, 0, block.bytes);
  ints(ArchiveColumn::lines, 0, block.lines);
  ints(ArchiveColumn::setRef, 0, block.setRefs);

  auto text = [&](ArchiveColumn c, TextColumn& out) {
    const auto id = static_cast<std::uint8_t>(c);
    if (!unpacked[id]) {
      if (filled(c)) {
        out.ranges.assign(rows, ColumnRange{});
        out.bytes.clear();
      }
      return;
    }
    try {
      // The ranges are positions in the unpacked buffer, which the swap below moves into the same
      // column, so no text is copied. After that raw[id] holds the column's former bytes and must
      // not be read as this one.
      ByteColumn::rangesInto(raw[id], rows, out.ranges);
    } catch (const ColumnError&) {
      throw wrongLength(c);
    }
    // The column's former bytes go to the scratch, to be written over by the next unpacking.
    std::swap(out.bytes, raw[id]);
  };
  text(ArchiveColumn::subject, block.subjects);
  text(ArchiveColumn::from, block.froms);
  text(ArchiveColumn::midLocal, block.midLocals_);
  text(ArchiveColumn::midDomain, block.midDomains_);

  if (selected(ArchiveColumn::crossposts)) {
    block.crossposts.ids.clear();
    block.crossposts.ends.clear();
  }
  if (const auto* c = columnOf(ArchiveColumn::crossposts)) {
    block.crossposts.ends.reserve(rows);
    ArchiveReader r(*c, whereabouts, " crossposts");
    U32Reader ids{r};
    for (std::size_t i = 0; i < rows; ++i) {
      const std::uint64_t count = r.count(kCrosspostLimit);
      // Every id takes at least one byte: a count beyond the bytes left cannot be met.
      if (count > r.remaining()) r.fail(": wrong length");
      for (std::uint64_t k = 0; k < count; ++k) block.crossposts.ids.push_back(ids.next());
      // Ends are running totals over one shared list: rows with 2, 0 and 1 ids give 2, 2, 3, and a
      // row's ids start where the row before ended.
      block.crossposts.ends.push_back(static_cast<std::uint32_t>(block.crossposts.ids.size()));
    }
    if (!r.atEnd()) r.fail(": wrong length");
  } else if (filled(ArchiveColumn::crossposts)) {
    block.crossposts.ends.assign(rows, 0);
  }

  if (const auto* c = columnOf(ArchiveColumn::kind)) {
    if (c->size() != rows) throw wrongLength(ArchiveColumn::kind);
    block.kinds = *c;
  } else if (filled(ArchiveColumn::kind)) {
    block.kinds.assign(rows, 0);
  }

  // Fills a flat list with two values per row: row i has its number at 2i and its total at 2i + 1.
  auto pairs = [&](ArchiveColumn c, std::vector<std::uint32_t>& out) {
    const auto* bytesOf = columnOf(c);
    if (!bytesOf) {
      if (filled(c)) out.assign(2 * rows, 0);
      return;
    }
    const std::string suffix = " " + std::string(archiveColumnName(c));
    ArchiveReader r(*bytesOf, whereabouts, suffix);
    U32Reader values{r};
    out.clear();
    out.reserve(2 * rows);
    for (std::size_t i = 0; i < 2 * rows; ++i) {
      if (r.atEnd()) r.fail(": wrong length");
      out.push_back(values.next());
    }
    if (!r.atEnd()) r.fail(": wrong length");
  };
  pairs(ArchiveColumn::part, block.parts_);
  pairs(ArchiveColumn::setPart, block.setParts_);

  // Flags as a search reads them for every row: in place, without the reader's calls; any
  // column this does not read whole is read again below, which names what is wrong.
  const auto flagsInPlace = [&](const Bytes& column) {
    // On failure the flags are left partly written; the slower reading below clears them and
    // starts over from the first byte.
    block.flags.resize(rows);
    std::size_t pos = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      std::uint64_t value = 0;
      if (Varint::tryRead(column, pos, value) != Varint::ReadResult::ok || value > kMaxU32) return false;
      block.flags[i] = ArchiveFlags{static_cast<std::uint32_t>(value)};
    }
    // Bytes left over after the last row count as a failure as well.
    return pos == column.size();
  };
  if (const auto* c = columnOf(ArchiveColumn::flags)) {
    if (!flagsInPlace(*c)) {
      ArchiveReader r(*c, whereabouts, " flags");
      U32Reader values{r};
      block.flags.clear();
      block.flags.reserve(rows);
      for (std::size_t i = 0; i < rows; ++i) {
        if (r.atEnd()) r.fail(": wrong length");
        block.flags.push_back(ArchiveFlags{values.next()});
      }
      if (!r.atEnd()) r.fail(": wrong length");
    }
  } else if (filled(ArchiveColumn::flags)) {
    block.flags.assign(rows, ArchiveFlags{});
  }

  // Cleared even when the blob has no such column, since its absence means that no row has
  // references.
  if (selected(ArchiveColumn::references)) block.references.clear();
  if (const auto* c = columnOf(ArchiveColumn::references)) {
    ArchiveReader r(*c, whereabouts, " references");
    std::int64_t previous = -1;
    while (!r.atEnd()) {
      const std::uint64_t gap = r.count(rows);
      // Undoes the gaps of build: from -1 a gap of 3 gives row 3, and another 3 gives row 7. Gaps
      // are not negative, so rows ascend and none is set twice.
      const std::int64_t index = previous + static_cast<std::int64_t>(gap) + 1;
      if (index >= static_cast<std::int64_t>(rows)) r.fail(": wrong length");
      // Bounded by the bytes left, so a damaged length is refused before anything is taken.
      const std::uint64_t length = r.count(r.remaining());
      const ByteView text = r.take(static_cast<std::int64_t>(length));
      block.references[static_cast<std::size_t>(index)] = std::string(asChars(text));
      previous = index;
    }
  }

  if (const auto* c = columnOf(ArchiveColumn::tokens)) {
    // The filter's words come in groups of eight, 4 bytes each; any other length cannot be a whole
    // filter.
    if (c->size() % 32 != 0) throw wrongLength(ArchiveColumn::tokens);
    std::vector<std::uint32_t> words(c->size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::uint8_t* p = c->data() + 4 * i;
      words[i] = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                 static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    block.tokens = TokenFilter(std::move(words));
  } else if (selected(ArchiveColumn::tokens)) {
    // Replaces a filter left from an earlier read, which would otherwise be taken for this
    // sub-block's.
    block.tokens = TokenFilter();
  }
}

}  // namespace plimsa
