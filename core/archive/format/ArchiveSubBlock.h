// ArchiveSubBlock: the stored form of one sub-block, the rows of one aligned run of 8192
// article numbers, column by column. Little-endian throughout:
//
//   u32 H | u32 CRC-32 of the header | header (H bytes) | the stored columns, in table order
//
// The header holds the row count, the date base, range and dated-row count, the 16 flag
// counters and the column table (id, codec, raw length, stored length, CRC-32 of the
// stored bytes), so a reader can check the header alone and find, check and unpack any
// one column without touching the others. The stored bytes do not record the base: every
// reader supplies it. Pure functions; safe on many threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/ColumnCodec.h"
#include "core/archive/format/SubBlock.h"
#include "core/archive/format/TokenFilter.h"

namespace plimsa {

class ArchiveSubBlock {
 public:
  static constexpr std::int64_t span = 8192;
  // The largest raw or stored length of one column.
  static constexpr std::uint64_t maxColumnLength = std::uint64_t{1} << 30;

  // What the frame and header say, without touching column data.
  struct Layout {
    struct Column {
      std::uint8_t id = 0;      // as stored (may name no known column)
      std::size_t offset = 0;   // from the sub-block's first byte
      std::size_t length = 0;   // stored length
      friend bool operator==(const Column&, const Column&) = default;
    };
    std::size_t rows = 0;
    std::size_t headerBytes = 0;  // 8 + H: where the first column starts
    std::vector<Column> columns;

    // The stored size of the whole sub-block.
    std::size_t length() const noexcept { return columns.empty() ? headerBytes : columns.back().offset + columns.back().length; }
    const Column* column(ArchiveColumn column) const noexcept;
    friend bool operator==(const Layout&, const Layout&) = default;
  };

  // What a reader that decodes sub-block after sub-block keeps between them: the codec's
  // working memory and the unpacked bytes of every column.
  struct Scratch {
    ColumnScratch codec;
    std::array<Bytes, kLastArchiveColumn + 1> raw;
  };

  struct StoredSizes {
    std::size_t header = 0;                     // headerBytes
    std::map<std::uint8_t, std::size_t> columns;  // column id to its stored bytes
    friend bool operator==(const StoredSizes&, const StoredSizes&) = default;
  };

  // The stored bytes of rows ascending by number within base ... base + 8191 (base a
  // multiple of 8192 and not below 0), every column packed with `codec`. Throws
  // ArchiveError::badRows. `filter`, when given,
  // is tokenFilter() of rows with the same subjects and posters (a caller that packed the
  // same rows before keeps it, so that the words are not cut and hashed again).
  static Bytes encode(std::span<const ArchiveRow> rows, std::int64_t base, ColumnCodec codec,
                      const TokenFilter* filter = nullptr);

  // The unpacked columns of rows and the header's counts, as encode builds them before it
  // packs them: staging keeps those of a window's rows, so that the seal packs them again
  // without building them anew.
  struct Columns {
    std::int64_t base = 0;
    std::size_t rows = 0;
    std::int64_t dateBase = 0, dateMin = 0, dateMax = 0;
    std::size_t dated = 0;
    std::size_t withIDs = 0;  // rows with a message-id
    FilterCounts counts;
    std::vector<ArchiveColumn> order;               // the columns stored, in table order
    std::array<Bytes, kLastArchiveColumn + 1> raw;  // by column id; only those in `order` mean anything
    // The memory the columns hold.
    std::size_t bytes() const noexcept;
  };
  // encode in two steps: the columns of the rows into `out` (its memory reused), then those
  // columns packed. pack(build(rows)) is encode(rows), byte for byte. build throws as encode.
  static void build(Columns& out, std::span<const ArchiveRow> rows, std::int64_t base,
                    const TokenFilter* filter = nullptr);
  static Bytes pack(const Columns& columns, ColumnCodec codec);
  // The packing kits (columns, encoder memory, body) kept for reuse between sub-blocks, until
  // IdleMemory::giveBack drops them; for tests.
  static std::size_t keptPackKits();
  // Brings columns built from rows up to date with the same rows after only their flags
  // changed or message-ids were cleared: counts, flags and date range again, and the
  // message-id columns when the number of rows with one changed. Throws badRows when the
  // rows are not as many.
  static void refresh(Columns& columns, std::span<const ArchiveRow> rows);
  // The word filter encode stores for the rows: that of the words of their subjects and
  // posters; empty when they have none (then no filter is stored).
  static TokenFilter tokenFilter(std::span<const ArchiveRow> rows);
  // The same of rows that do not lie side by side.
  static TokenFilter tokenFilter(std::span<const ArchiveRow* const> rows);

  // The frame and header of the stored bytes (which need hold no more than those).
  // `checked` verifies the header's CRC-32. Throws ArchiveError::damaged.
  static Layout layout(ByteView bytes, std::string_view whereabouts, bool checked);

  // A stored sub-block's row count and the range of its known dates, from its header
  // (checked) alone: whether it can hold a row of a date, with none of its columns unpacked.
  struct Dates {
    std::size_t rows = 0;
    std::size_t dated = 0;  // rows of a known date
    std::int64_t min = 0, max = 0;
  };
  static Dates dates(ByteView bytes, std::string_view whereabouts);

  // The rows of exactly one stored sub-block, all columns or only those in `only` (the
  // bytes of the others are not looked at). Throws ArchiveError damaged, newerFormat or
  // codecUnavailable.
  static SubBlock decode(ByteView bytes, std::int64_t base, std::string_view whereabouts,
                         std::optional<ArchiveColumns> only = std::nullopt);
  // As decode with `only`, except that every per-row column not in `only` stays empty rather
  // than holding its defaults (row() must not be called then): a scan reads a few columns of
  // very many sub-blocks, and filling the others cost it more than unpacking its own.
  static SubBlock decodeColumns(ByteView bytes, std::int64_t base, std::string_view whereabouts, ArchiveColumns only);
  // As decodeColumns, into `block`, reusing its memory and the scratch's: each column in
  // `only` is replaced, every other column is left as it is (the numbers must then already
  // be this sub-block's). A scan that decodes thousands of sub-blocks this way allocates
  // and zero-fills nothing once its buffers have grown. `block` holds anything on a throw.
  static void decodeColumnsInto(SubBlock& block, ByteView bytes, std::int64_t base, std::string_view whereabouts,
                                ArchiveColumns only, Scratch& scratch);

  // Whether every column of the stored bytes is packed as `codec` packs it (or stored as
  // it is, as any codec leaves a column it cannot shrink), and at least one is compressed:
  // then the bytes are those encode(rows, base, codec) gives. The header is not checked.
  static bool packedAs(ByteView bytes, ColumnCodec codec);
  // The stored bytes of `rows`, from the stored bytes of encode(before, base, codec) for rows
  // `before` that differ from `rows` in nothing but their flags (and not in whether their
  // date is known): only the flags column and the header are made again, the other columns
  // are moved as they are, and the result is what encode(rows, base, codec) gives. None
  // when the bytes' header does not agree with the rows (their count, their dates), and the
  // caller encodes the rows. Throws ArchiveError::damaged on a bad header.
  static std::optional<Bytes> reflagged(ByteView bytes, std::span<const ArchiveRow> rows, ColumnCodec codec);
  // The same for rows given as their flags and dates (a sub-block's columns), one each.
  static std::optional<Bytes> reflagged(ByteView bytes, std::span<const ArchiveFlags> flags,
                                        std::span<const std::int64_t> dates, ColumnCodec codec);

  // A sub-block without rows at `base`, as a block's empty entry reads.
  static SubBlock empty(std::int64_t base);

  // The header size and the stored size of each column id; the header is not checked.
  static StoredSizes storedSizes(ByteView bytes);

 private:
  // pack with the working memory given.
  static Bytes packWith(const Columns& columns, ColumnCodec codec, ColumnScratch& scratch, Bytes& body);
  static void decodeSome(SubBlock& block, ByteView bytes, std::int64_t base, std::string_view whereabouts,
                         std::optional<ArchiveColumns> only, bool fillUnread, Scratch* scratch);
};

}  // namespace plimsa
