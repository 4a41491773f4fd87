// FarStoredIDs: finds the stored row of an article the server filed again under a number far
// from every stored row the recall looks at (a caching server gives an article its new
// number when its body arrives, which may be long after its headers, so the jump has no
// bound). Near the windows, StoredArticleIDs and StoredReach answer; this looks everywhere
// else in the group, at a cost that does not grow with it:
//   - staged rows out there (the edges of what was fetched, windows a killed fetch left) are
//     few and read once when it opens;
//   - a sealed block is read only for a line dated inside the block's dates: a line newer
//     than every far block (the usual new post) costs one comparison, and each block is
//     read at most once, its message-id, size and set columns only.
// A line without a date, or whose stored row has none, is not found here.
// Not safe for concurrent use (the ingest's one actor).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/archive/format/ArchiveRow.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/refresh/archive/StoredArticleIDs.h"

namespace plimsa {

class FarStoredIDs {
 public:
  using Range = ArchiveStore::Range;

  // What is stored outside `near` (the numbers the near checks cover); none when nothing is.
  static std::optional<FarStoredIDs> open(ArchiveStore& store, std::span<const Range> near);

  // The stored row of the row's message-id (of article key `key`) at another number, or null.
  const StoredArticleIDs::Stored* elsewhere(ArchiveStore& store, const ArchiveRow& row, std::int64_t key);

  // Sealed blocks read so far, for tests of what a check costs.
  std::size_t blocksRead() const noexcept { return blocksRead_; }

 private:
  struct Block {
    ArchiveStore::BlockInfo info;
    bool read = false;
  };
  void read(ArchiveStore& store, Block& block);

  std::vector<Block> blocks_;  // sealed, not wholly near, with dated rows
  std::int64_t latest_ = INT64_MIN;  // the newest date of those blocks
  StoredArticleIDs ids_;  // of the staged rows and of the blocks read
  std::size_t blocksRead_ = 0;
};

}  // namespace plimsa
