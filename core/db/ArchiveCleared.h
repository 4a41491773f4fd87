// The totals of what clearing removed from an archive: the clear mark (every article number
// below it has been cleared) and the counts of the cleared blocks' rows by kind. The
// archive keeps the sums of all clears; the library subtracts them from the group's
// header totals.
#pragma once

#include <cstdint>

namespace plimsa {

struct ArchiveCleared {
  std::int64_t below = 0;
  std::int64_t blocks = 0;
  std::int64_t rows = 0;
  std::int64_t asked = 0;         // article numbers of the removed coverage windows
  std::int64_t parts = 0;         // rows of kind part
  std::int64_t files = 0;         // rows of kind file
  std::int64_t texts = 0;         // rows of kind text
  std::int64_t descriptions = 0;  // rows of kind description
  std::int64_t malformed = 0;     // rows of any other kind
  std::int64_t undated = 0;       // rows flagged unknownDate

  friend bool operator==(const ArchiveCleared&, const ArchiveCleared&) = default;
};

}  // namespace plimsa
