// The text search of an archived group, without a text index: what it looks for
// (ArchiveSearchQuery: plain words found anywhere in the subject, case- and accent-blind;
// quoted words found only as whole words; a poster text), the matcher compiled from it once
// per search (ArchiveMatcher), what one sub-block's match holds (ArchiveUnitMatch) and the
// work counters of a search (ArchiveSearchWork).
//
// Two things keep matching cheap. Quoted words are hashed as the sub-blocks' token filters
// hash their words, so a sub-block whose filter cannot hold them is skipped before its text
// columns are read. And subjects and posters of plain printable ASCII are matched on their
// raw bytes (plain words of letters, digits and most punctuation with capitals folded by the
// case bit as they are read, anything else in a copy lower-cased once per sub-block); only
// the others are decoded and folded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/SubBlock.h"
#include "core/archive/format/TokenFilter.h"

namespace plimsa {

struct ArchiveSearchQuery {
  std::vector<std::string> words;                // folded plain words, first appearance, no repeats
  std::vector<std::string> wholeWords;           // tokens of quoted text (ASCII letters lowered)
  std::optional<std::string> poster;             // trimmed and folded; none when that leaves nothing

  ArchiveSearchQuery() = default;
  // The query of a search box text and an optional poster filter.
  ArchiveSearchQuery(std::string_view text, const std::optional<std::string>& poster);

  bool isEmpty() const noexcept { return words.empty() && wholeWords.empty() && !poster; }

  // Runs of ASCII letters (lowered), digits and bytes 0x80 and above.
  static std::vector<std::string> tokens(std::string_view bytes);
  // Case- and diacritic-folded text, without any locale.
  static std::string fold(std::string_view text);

  // What a match of one row's stored subject and poster bytes means; ArchiveMatcher::match
  // answers the same for every listed row.
  bool matchesByDefinition(std::string_view subject, std::string_view from) const;

  friend bool operator==(const ArchiveSearchQuery&, const ArchiveSearchQuery&) = default;
};

// The rows of one sub-block that matched: one bit per article number (bit b in word b >> 6)
// and their count in the eight list cells.
struct ArchiveUnitMatch {
  std::array<std::uint64_t, 128> bits{};
  std::array<std::uint32_t, 8> cells{};

  std::int64_t count() const noexcept;
  // Whether the row at number - base matched (offset 0 ... 8191).
  bool has(std::int64_t offset) const noexcept { return (bits[static_cast<std::size_t>(offset) >> 6] >> (offset & 63)) & 1u; }

  friend bool operator==(const ArchiveUnitMatch&, const ArchiveUnitMatch&) = default;
};

struct ArchiveSearchWork {
  std::int64_t read = 0;         // units whose rows were examined
  std::int64_t skipped = 0;      // units ruled out by their token filter, or without rows
  std::int64_t reused = 0;       // units whose state came from an earlier search
  std::int64_t bytesRead = 0;
  std::int64_t rowsLooked = 0;   // listed rows examined
  std::int64_t rowsDecoded = 0;  // subjects or posters decoded as header text

  ArchiveSearchWork& operator+=(const ArchiveSearchWork& other) noexcept;
  friend ArchiveSearchWork operator+(ArchiveSearchWork a, const ArchiveSearchWork& b) noexcept { return a += b; }
  friend bool operator==(const ArchiveSearchWork&, const ArchiveSearchWork&) = default;
};

class ArchiveMatcher {
 public:
  explicit ArchiveMatcher(ArchiveSearchQuery query);

  const ArchiveSearchQuery& query() const noexcept { return query_; }
  // The columns a scan must deliver for match().
  ArchiveColumns columns() const noexcept { return columns_; }
  const std::vector<std::uint64_t>& wholeHashes() const noexcept { return wholeHashes_; }
  bool hasAsciiWords() const noexcept { return asciiWords_.has_value(); }

  // False only when the filter cannot hold every quoted word of three bytes or more.
  bool mayMatch(const TokenFilter& filter) const noexcept;
  // The listed rows of the sub-block (with at least columns() decoded) that match; none when
  // no row does. Counts its work into `work`.
  std::optional<ArchiveUnitMatch> match(const SubBlock& sub, ArchiveSearchWork& work) const;

 private:
  ArchiveSearchQuery query_;
  std::optional<std::vector<std::string>> asciiWords_;
  std::vector<std::uint64_t> wholeHashes_;
  std::optional<std::string> asciiPoster_;
  bool caseBitWords_ = false;  // every plain word can be found in stored bytes by the case bit
  ArchiveColumns columns_;
};

}  // namespace plimsa
