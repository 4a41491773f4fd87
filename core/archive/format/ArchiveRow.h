// The values the header archive stores and every reader works with: one overview row
// (ArchiveRow) with its flag set (ArchiveFlags), the identifiers of a sub-block's columns
// (ArchiveColumn, ArchiveColumns) and the flag counters of a sub-block or block
// (FilterCounts). Plain values, safe to copy and hand between threads.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plimsa {

// The kind of an archive row, as the header ingest assigns it (stored in ArchiveRow::kind).
enum class ArchiveKind : std::uint8_t { part = 1, file = 2, text = 3, description = 4, malformed = 5 };

struct ArchiveFlags {
  std::uint32_t rawValue = 0;

  static const ArchiveFlags complete;     // 1: the post's set is known to be complete
  static const ArchiveFlags par2;         // 2: a PAR2 file
  static const ArchiveFlags picture;      // 4
  static const ArchiveFlags text;         // 8: a text post, no file
  static const ArchiveFlags archive;      // 16: an archive file
  static const ArchiveFlags unknownDate;  // 32: the date did not parse; `date` means nothing
  static const ArchiveFlags malformed;    // 64: the overview line was malformed

  constexpr bool contains(ArchiveFlags other) const noexcept { return (rawValue & other.rawValue) == other.rawValue; }
  constexpr bool empty() const noexcept { return rawValue == 0; }
  constexpr void insert(ArchiveFlags other) noexcept { rawValue |= other.rawValue; }
  constexpr void remove(ArchiveFlags other) noexcept { rawValue &= ~other.rawValue; }
  friend constexpr ArchiveFlags operator|(ArchiveFlags a, ArchiveFlags b) noexcept { return {a.rawValue | b.rawValue}; }
  friend constexpr ArchiveFlags operator&(ArchiveFlags a, ArchiveFlags b) noexcept { return {a.rawValue & b.rawValue}; }
  friend constexpr bool operator==(ArchiveFlags, ArchiveFlags) = default;
};

inline constexpr ArchiveFlags ArchiveFlags::complete{1};
inline constexpr ArchiveFlags ArchiveFlags::par2{2};
inline constexpr ArchiveFlags ArchiveFlags::picture{4};
inline constexpr ArchiveFlags ArchiveFlags::text{8};
inline constexpr ArchiveFlags ArchiveFlags::archive{16};
inline constexpr ArchiveFlags ArchiveFlags::unknownDate{32};
inline constexpr ArchiveFlags ArchiveFlags::malformed{64};

// One article's overview data as the archive keeps it. The byte fields hold the bytes as
// the server sent them (not necessarily UTF-8).
struct ArchiveRow {
  std::int64_t number = 0;  // article number in the group
  std::int64_t date = 0;    // Unix seconds; meaningless when flags hold unknownDate
  std::int64_t bytes = 0;
  std::int64_t lines = 0;
  std::string subject;
  std::string from;
  std::string messageID;
  std::string references;               // empty for most posts that carry files
  std::vector<std::uint32_t> crossposts;  // ids of the archive's xref_groups table
  std::uint8_t kind = 0;                // an ArchiveKind raw value, stored unchanged
  std::uint32_t part = 0;
  std::uint32_t partTotal = 0;
  std::uint32_t setPart = 0;
  std::uint32_t setTotal = 0;
  // How many article numbers back the post's set begins (0 for a set's first post and for
  // posts outside any run).
  std::int64_t setRef = 0;
  ArchiveFlags flags;

  // The rows sorted by number; of rows with equal numbers only the last given is kept.
  static std::vector<ArchiveRow> sortedByNumber(std::vector<ArchiveRow> rows);

  friend bool operator==(const ArchiveRow&, const ArchiveRow&) = default;
};

// The columns of a sub-block, with the byte that names each in a column table.
enum class ArchiveColumn : std::uint8_t {
  present = 1,
  date = 2,
  bytes = 3,
  lines = 4,
  subject = 5,
  from = 6,
  midLocal = 7,
  midDomain = 8,
  crossposts = 9,
  kind = 10,
  part = 11,
  setPart = 12,
  setRef = 13,
  flags = 14,
  references = 15,
  tokens = 16,
};

// The bytes that name columns.
inline constexpr std::uint8_t kFirstArchiveColumn = 1;
inline constexpr std::uint8_t kLastArchiveColumn = 16;

// The column of a byte, none for 0 and bytes above 16.
constexpr std::optional<ArchiveColumn> archiveColumn(std::uint8_t raw) noexcept {
  if (raw >= kFirstArchiveColumn && raw <= kLastArchiveColumn) return static_cast<ArchiveColumn>(raw);
  return std::nullopt;
}
// The column's name as error texts use it ("midLocal", "setPart", ...).
std::string_view archiveColumnName(ArchiveColumn column) noexcept;

// A set of columns, for decoding only some of them.
class ArchiveColumns {
 public:
  constexpr ArchiveColumns() = default;
  constexpr ArchiveColumns(std::initializer_list<ArchiveColumn> columns) {
    for (const auto c : columns) insert(c);
  }
  static constexpr ArchiveColumns all() {
    ArchiveColumns set;
    for (std::uint8_t raw = kFirstArchiveColumn; raw <= kLastArchiveColumn; ++raw) {
      set.insert(static_cast<ArchiveColumn>(raw));
    }
    return set;
  }
  constexpr void insert(ArchiveColumn column) { bits_ |= bit(column); }
  constexpr bool contains(ArchiveColumn column) const { return (bits_ & bit(column)) != 0; }
  friend constexpr bool operator==(ArchiveColumns, ArchiveColumns) = default;

 private:
  static constexpr std::uint32_t bit(ArchiveColumn c) { return std::uint32_t{1} << static_cast<std::uint8_t>(c); }
  std::uint32_t bits_ = 0;
};

// The 16 flag counters of a sub-block or block: cell 0 every row, cells 1 to 5 the rows
// with each counted flag (picture, complete, par2, archive, text in that order), cells 6
// to 15 the rows with each pair of them.
struct FilterCounts {
  static constexpr std::size_t size = 16;
  // The counted flags in cell order.
  static constexpr std::array<ArchiveFlags, 5> counted = {ArchiveFlags::picture, ArchiveFlags::complete,
                                                          ArchiveFlags::par2, ArchiveFlags::archive,
                                                          ArchiveFlags::text};

  std::array<std::uint32_t, size> values{};

  // The cell of the pair of counted flags at positions i < j of `counted`.
  static constexpr std::size_t pairCell(std::size_t i, std::size_t j) noexcept {
    return (9 - i) * i / 2 + 6 + (j - i - 1);
  }

  // Counts one row's flags.
  void add(ArchiveFlags flags) noexcept;
  // How many rows have all of `flags`; none when the question has no cell (a flag outside
  // the counted five, or three or more of them).
  std::optional<std::uint32_t> count(ArchiveFlags flags) const noexcept;

  friend bool operator==(const FilterCounts&, const FilterCounts&) = default;
};

// A message-id cut at its last "@": the local part before it and the domain part from it
// on ("@" included; empty without an "@"). Joined again they give the message-id.
std::pair<std::string_view, std::string_view> splitMessageID(std::string_view messageID) noexcept;

}  // namespace plimsa
