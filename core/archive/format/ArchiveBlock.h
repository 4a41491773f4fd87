// ArchiveBlock: the stored form of all archived rows of one aligned range of 65536 article
// numbers: a fixed 212-byte header, then the stored bytes of its eight sub-blocks. The
// header (little-endian) tells whether the block matters and where each sub-block lies
// without decoding any of them:
//
//   0 "PLBK" | 4 format | 5 three zero bytes | 8 block id (i64) | 16 rows (u32)
//   20 dated rows (u32) | 24 date min | 32 date median | 40 date max (i64 each)
//   48 16 flag counters (u32) | 112 eight sub-block entries {offset, length, rows} (u32)
//   208 CRC-32 of bytes 0 to 207
//
// Pure functions; safe on many threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/format/ColumnCodec.h"
#include "core/archive/format/SubBlock.h"
#include "core/archive/format/TokenFilter.h"

namespace plimsa {

class ArchiveBlock {
 public:
  static constexpr std::uint8_t format = 1;
  static constexpr std::int64_t span = 65536;
  static constexpr int subBlocks = 8;
  static constexpr std::size_t headerSize = 212;
  // Ids run from 0 to 2^47 - 1, so every number of every block fits a signed 64-bit number.
  static constexpr std::int64_t maxID = (std::int64_t{1} << 47) - 1;

  static constexpr std::int64_t id(std::int64_t number) noexcept { return number >> 16; }
  // The first and last numbers of a block; ids beyond every block saturate (an index read
  // from disk may name any id).
  static constexpr std::int64_t firstNumber(std::int64_t id) noexcept {
    if (id > maxID) return INT64_MAX;
    if (id < -maxID - 1) return INT64_MIN;
    return id * span;
  }
  static constexpr std::int64_t lastNumber(std::int64_t id) noexcept {
    if (id > maxID) return INT64_MAX;
    if (id < -maxID - 1) return INT64_MIN;
    return id * span + (span - 1);
  }

  struct Entry {
    std::int64_t offset = 0;  // from the block's first byte
    std::int64_t length = 0;
    std::int64_t rows = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  struct Header {
    std::uint8_t format = ArchiveBlock::format;
    std::int64_t id = 0;
    std::int64_t rows = 0;
    std::int64_t datedRows = 0;
    std::int64_t dateMin = 0;
    std::int64_t dateMedian = 0;
    std::int64_t dateMax = 0;
    FilterCounts counts;
    std::array<Entry, subBlocks> subs{};

    // Checks and reads the first 212 bytes of a block whose full length the caller knows.
    // Throws ArchiveError damaged ("block <id> header: ...") or newerFormat.
    static Header parse(ByteView bytes, std::int64_t blockLength, std::optional<std::int64_t> expectedID);

    friend bool operator==(const Header&, const Header&) = default;
  };

  // Runs body(0) ... body(count - 1) and returns when all have ended, side by side where
  // the caller has threads for it (a pool's parallel loop).
  using EachOf = std::function<void(std::size_t count, const std::function<void(std::size_t)>& body)>;

  // The bytes of a block from all its rows, ascending by number; its sub-blocks are
  // encoded through `each` when given. Throws ArchiveError::badRows.
  static Bytes encode(std::int64_t id, std::span<const ArchiveRow> rows, ColumnCodec codec, const EachOf& each = {});
  // The same from the rows of each sub-block apart (entry k ascending within sub-block k),
  // so that rows kept by sub-block need not be joined first. Entry k of `filters`, when not
  // null, is the word filter of sub-block k's rows (ArchiveSubBlock::encode).
  using SubBlockSpans = std::array<std::span<const ArchiveRow>, subBlocks>;
  // Entry k of `columns`, when not null, is ArchiveSubBlock::build of sub-block k's rows (as
  // they are now): it is packed as it is.
  using SubBlockFilters = std::array<const TokenFilter*, subBlocks>;
  using SubBlockColumns = std::array<const ArchiveSubBlock::Columns*, subBlocks>;
  // Entry k of `packed`, when not null, is the stored form of sub-block k's rows already
  // (ArchiveSubBlock::encode with `codec`): its bytes are moved into the block as they are.
  using SubBlockPacked = std::array<Bytes*, subBlocks>;
  // Entry k of `read`, when not null, stands for sub-block k's rows where `packed` moves
  // them: their numbers, flags and dates as columns (entry k of `subRows` is then empty).
  using SubBlockRead = std::array<const SubBlock*, subBlocks>;
  static Bytes encodeSubBlocks(std::int64_t id, const SubBlockSpans& subRows, ColumnCodec codec, const EachOf& each = {},
                               const SubBlockFilters& filters = {}, const SubBlockColumns& columns = {},
                               const SubBlockPacked& packed = {}, const SubBlockRead& read = {});

  // The stored bytes of sub-block `index` (0 to 7) of a whole block's bytes with its parsed
  // header; empty for an empty one. Throws ArchiveError damaged where the bytes end before it.
  static ByteView subBlockBytes(int index, ByteView block, const Header& header);
  // Sub-block `index` (0 to 7) of a whole block's bytes with its parsed header.
  static SubBlock subBlock(int index, ByteView block, const Header& header,
                           std::optional<ArchiveColumns> only = std::nullopt);

  // Every row of a whole block, in number order.
  static std::vector<ArchiveRow> rows(ByteView block, std::optional<std::int64_t> expectedID);

  // The whereabouts of a sub-block in error texts: "block <id> sub-block <index>".
  static std::string whereabouts(std::int64_t id, int index);
};

}  // namespace plimsa
