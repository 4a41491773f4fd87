// ArchiveLine: one overview line read into an archive row from its own bytes alone and
// classified, so that a fetch's answers can be read on the work pool, many at once, while
// the fetch's strand only finishes the rows (crosspost group ids, counts), links and stages
// them. Safe on many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/format/TokenFilter.h"
#include "core/refresh/archive/ArchiveRowClass.h"

namespace plimsa {

// What reading one line learnt besides its row.
struct ArchiveLineFacts {
  ArchiveRowClass facts;  // of the row, already written into it
  bool malformed = false;  // fewer than seven fields
  bool undated = false;
  bool withReferences = false;
  // Where the line's first Xref header lies in its bytes (name and colon included); its
  // group names become ids only where the ingest keeps them. Length 0 for none.
  std::size_t xrefAt = 0;
  std::size_t xrefLength = 0;
};

struct ArchiveLine : ArchiveLineFacts {
  std::optional<ArchiveRow> row;  // none when the line has no usable article number

  // Reads one line into `row`, a fresh row, and `facts`, classifying the row when asked
  // (with `memo`, when given, as the lines before left it); false, with the row untouched,
  // when the line has no usable article number.
  static bool readInto(std::string_view line, ArchiveRow& row, ArchiveLineFacts& facts, bool classify,
                       ArchiveRowClass::Memo* memo = nullptr);

  // Reads one line without its line end.
  static ArchiveLine read(std::string_view line);
  // The same without classifying the row.
  static ArchiveLine fields(std::string_view line);

  // The word filter staging stores for the rows of lo ... hi, built where the lines were
  // read, so that the fetch's single strand need not cut and hash every word.
  struct Words {
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    std::size_t rows = 0;  // the lines' rows numbered lo ... hi, no number twice
    TokenFilter filter;
    friend bool operator==(const Words&, const Words&) = default;
  };
  // Of the rows of a window's lines (those with a row, in line order). None when lo ... hi
  // is not inside one sub-block or a number in it comes twice (staging keeps only the last
  // row of a number, whose words alone count).
  static std::optional<Words> wordsOf(std::span<const ArchiveRow> rows, std::int64_t lo, std::int64_t hi);
};

}  // namespace plimsa
