// ArchiveLines: the lines of one answer read into archive rows (on the work pool), the rows
// kept together in one vector, apart from what was learnt of each line. A window whose rows
// all lie in its range and in one sub-block (nearly every window) hands that vector over to
// staging as it is: on the fetch's strand no row is moved, and no window's worth of rows is
// taken from the heap a second time. Given the rows of sealed sub-blocks (SpentRows), read
// reads into them: their strings keep their memory, where fresh rows would take three or
// four strings a row from the heap and the seal would give them all back. Plain value; read
// is safe on many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/base/Spares.h"
#include "core/refresh/archive/ArchiveLine.h"

namespace plimsa {

struct LineBatch;

// Vectors of rows done with, for the next answers to be read into.
using SpentRows = Spares<std::vector<ArchiveRow>>;

struct ArchiveLines {
  static constexpr std::size_t noRow = static_cast<std::size_t>(-1);
  struct Line : ArchiveLineFacts {
    std::size_t row = noRow;  // its row's place in `rows`
  };
  std::vector<ArchiveRow> rows;  // of the lines with a row, in line order
  std::vector<Line> lines;       // one per line

  // Every line of a batch, in order; into spent rows when some are kept.
  static ArchiveLines read(const LineBatch& batch, SpentRows* spent = nullptr);
  // ArchiveLine::wordsOf of these lines' rows.
  std::optional<ArchiveLine::Words> words(std::int64_t lo, std::int64_t hi) const;
};

}  // namespace plimsa
