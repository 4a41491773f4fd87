// Whether a sort-order file still describes enough of its archive: the blocks it was built
// from are matched against the archive as it is now by their fingerprints, and the rows of
// sealed units the file does not cover are counted against a limit.
#pragma once

#include <cstdint>

#include "core/archive/order/ArchiveSortFile.h"
#include "core/archive/read/ArchiveReadSource.h"

namespace plimsa::ArchiveSortFold {

// The newer rows a file of `count` entries may leave to an in-memory delta before it is
// rebuilt: one in a hundred, and for the text orders at most 65536 (their delta keeps texts).
std::int64_t limit(ArchiveSortOrder order, std::int64_t count) noexcept;

// Whether the file should be rebuilt for the archive as it is now: some block it describes
// is gone or changed and nothing else is new, or the new sealed rows pass the limit. Errors
// of the source pass on.
bool wanted(const ArchiveSortFile& file, ArchiveReadSource& source);

}  // namespace plimsa::ArchiveSortFold
