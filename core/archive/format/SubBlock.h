// SubBlock: the decoded columns of one sub-block (the rows of one aligned run of 8192
// article numbers). Readers that scan many rows use the columns directly; row(i) gives
// one whole ArchiveRow. After decoding, every per-row column has one entry per number
// (an undecoded column holds its defaults).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/ColumnCoding.h"
#include "core/archive/format/TokenFilter.h"

namespace plimsa {

// One decoded column of byte strings: the column's bytes and one range per row.
struct TextColumn {
  Bytes bytes;
  std::vector<ColumnRange> ranges;

  std::string_view operator[](std::size_t row) const noexcept {
    const ColumnRange r = ranges[row];
    return {reinterpret_cast<const char*>(bytes.data()) + r.lower, r.size()};
  }
  std::size_t size() const noexcept { return ranges.size(); }
  friend bool operator==(const TextColumn&, const TextColumn&) = default;
};

// The crosspost group ids of every row, kept flat: row i's ids are ids[ends[i - 1]] up
// to ids[ends[i]] (from 0 for the first row).
struct CrosspostColumn {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> ends;

  std::span<const std::uint32_t> operator[](std::size_t row) const noexcept {
    const std::uint32_t begin = row == 0 ? 0 : ends[row - 1];
    return {ids.data() + begin, ends[row] - begin};
  }
  std::size_t size() const noexcept { return ends.size(); }
  friend bool operator==(const CrosspostColumn&, const CrosspostColumn&) = default;
};

class SubBlock {
 public:
  std::int64_t base = 0;               // first number the sub-block covers
  std::vector<std::int64_t> numbers;   // ascending; its length is the row count
  std::vector<std::int64_t> dates;
  std::vector<std::int64_t> bytes;
  std::vector<std::int64_t> lines;
  TextColumn subjects;
  TextColumn froms;
  CrosspostColumn crossposts;
  std::vector<std::uint8_t> kinds;
  std::vector<std::int64_t> setRefs;
  std::vector<ArchiveFlags> flags;
  std::map<std::size_t, std::string> references;  // only rows whose references are not empty
  FilterCounts counts;                            // as stored
  std::int64_t dateMin = 0;                       // of the rows without unknownDate; 0 when none
  std::int64_t dateMax = 0;
  std::size_t datedRows = 0;
  TokenFilter tokens;  // empty when the sub-block stores none

  std::size_t count() const noexcept { return numbers.size(); }
  // The heap memory the decoded columns hold (what a cache of sub-blocks counts).
  std::size_t heapBytes() const noexcept;
  // Row i (below count()).
  ArchiveRow row(std::size_t i) const;
  std::vector<ArchiveRow> rows() const;
  // The message-id of row i, restored byte for byte.
  std::string messageID(std::size_t i) const;
  std::string_view midLocal(std::size_t i) const noexcept { return midLocals_[i]; }
  std::string_view midDomain(std::size_t i) const noexcept { return midDomains_[i]; }
  std::uint32_t part(std::size_t i) const noexcept { return parts_[2 * i]; }
  std::uint32_t partTotal(std::size_t i) const noexcept { return parts_[2 * i + 1]; }
  std::uint32_t setPart(std::size_t i) const noexcept { return setParts_[2 * i]; }
  std::uint32_t setTotal(std::size_t i) const noexcept { return setParts_[2 * i + 1]; }

  // Sets the complete flag of every row whose number is in the set (numbers of sets found
  // complete after their rows were sealed). Leaves `counts` as stored.
  void markComplete(const std::unordered_set<std::int64_t>& numbersOfCompleteSets);

  friend bool operator==(const SubBlock&, const SubBlock&) = default;

 private:
  friend class ArchiveSubBlock;
  TextColumn midLocals_;
  TextColumn midDomains_;
  std::vector<std::uint32_t> parts_;     // two a row: part, partTotal
  std::vector<std::uint32_t> setParts_;  // two a row: setPart, setTotal
};

}  // namespace plimsa
