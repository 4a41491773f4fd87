// The header ingest's memory of one group between batches: the states of the files and
// sets it touched (always at least as new as their rows), the key lookups it made, the
// posters it knows, and what it changed since the last write-back. Held by the
// LibraryIngest and used only on the database's thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/db/KeySlot.h"
#include "core/db/SearchRows.h"
#include "core/headers/IngestLine.h"
#include "core/ingest/StoredSet.h"

namespace plimsa {

// One stored part of a file as the ingest remembers it: enough to tell a part seen again
// (same article, or a message-id of the same hash, confirmed against its row) and to read
// the order of the parts around a new one without asking the segments table.
struct StoredPart {
  std::int64_t part = 0;
  std::int64_t artnum = 0;
  std::uint64_t idHash = 0;
};

// A files row while the ingest works on it.
struct FileState {
  std::int64_t id = 0;
  std::int64_t setID = 0;
  std::string tmpl;
  std::int64_t posterID = 0;
  std::int64_t total = 0;
  std::int64_t seen = 0;
  std::int64_t bad = 0;
  std::int64_t dup = 0;
  std::int64_t bytes = 0;
  std::int64_t dateMin = 0;
  std::int64_t dateMax = 0;
  std::int64_t firstArt = 0;
  std::int64_t lastArt = 0;
  // The file's segments by part number, once read (or from its creation on); the rows of
  // the open transaction included, so it is exactly the segments table for this file.
  std::vector<StoredPart> parts;
  bool partsKnown = false;

  const StoredPart* storedPart(std::int64_t number) const noexcept {
    const auto it = std::lower_bound(parts.begin(), parts.end(), number,
                                     [](const StoredPart& p, std::int64_t n) { return p.part < n; });
    return it != parts.end() && it->part == number ? &*it : nullptr;
  }
  // Parts mostly arrive in order, so the common case appends.
  void addPart(const StoredPart& p) {
    if (parts.empty() || parts.back().part < p.part) {
      parts.push_back(p);
      return;
    }
    const auto it = std::lower_bound(parts.begin(), parts.end(), p.part,
                                     [](const StoredPart& q, std::int64_t n) { return q.part < n; });
    if (it != parts.end() && it->part == p.part) return;  // the table keeps one row a part too
    parts.insert(it, p);
  }
};

// A sets row while the ingest works on it; the two fields of its own exist only in memory.
struct SetState : StoredSet {
  std::uint64_t namesEntered = 0;  // hash of the register list last entered for the set
  std::int64_t namesBucket = std::numeric_limits<std::int64_t>::min();
};

// A segments row of the open batch not written yet; its message-id lies in the ingest's
// `pendingIDs` text.
struct PendingSegment {
  std::int64_t file = 0;
  std::int64_t part = 0;
  std::int64_t bytes = 0;
  std::int64_t artnum = 0;
  std::size_t idAt = 0;
  std::size_t idLength = 0;
};

// Two sets found to belong together during a batch, merged at its end.
struct PendingMerge {
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::optional<std::string> name;
};

struct IngestState {
  static constexpr std::int64_t kNoDateLo = std::numeric_limits<std::int64_t>::max();
  static constexpr std::int64_t kNoDateHi = std::numeric_limits<std::int64_t>::min();

  std::int64_t group = -1;
  std::unordered_map<std::int64_t, FileState> fileStates;
  std::unordered_map<std::uint64_t, std::vector<std::int64_t>> keyIndex;
  std::unordered_map<std::int64_t, SetState> setStates;
  std::unordered_map<KeySlot, std::vector<std::int64_t>> setKeyCache;
  std::unordered_map<std::string, std::vector<std::int64_t>> legacyKeyCache;
  std::unordered_map<std::string, std::int64_t> posterCache;
  // The poster of the line before: a file's parts come in runs from one poster, and a
  // comparison costs less than a lookup. Empty name: none.
  std::string lastPoster;
  std::int64_t lastPosterID = 0;
  std::unordered_set<std::int64_t> dirtyFiles;
  std::unordered_set<std::int64_t> dirtySets;
  std::vector<PendingMerge> pendingMerges;
  std::int64_t dateLo = kNoDateLo;
  std::int64_t dateHi = kNoDateHi;
  std::int64_t lastDate = 0;
  // Search rows of the files made in the open batch, written just before it commits: FTS5
  // writes its pending terms out at every statement that opens a savepoint (inserts that
  // fire triggers do), so rows written among the other inserts would cost a flush each.
  std::vector<std::pair<std::int64_t, SearchValues>> pendingSearch;
  // The lines of the batch being ingested raw, in a vector kept between batches: a new one
  // each time cost a large block to fault in and to free, and its free made malloc fold
  // every small block freed around it. Empty between batches; never part of forget().
  std::vector<IngestLine> readLines;
  // Segments rows kept back to be written many to a statement: one statement a row cost
  // about as much as the row itself. Written before anything reads the segments table.
  std::vector<PendingSegment> pendingSegments;
  std::string pendingIDs;
  // The files a line may belong to, refilled for each line; kept only for its room.
  std::vector<FileState*> candidates;

  // Empties every cache and the pending changes; the date span and lastDate stay.
  void forget() {
    fileStates.clear();
    keyIndex.clear();
    setStates.clear();
    setKeyCache.clear();
    legacyKeyCache.clear();
    posterCache.clear();
    lastPoster.clear();
    lastPosterID = 0;
    dirtyFiles.clear();
    dirtySets.clear();
    pendingMerges.clear();
    pendingSearch.clear();
    pendingSegments.clear();
    pendingIDs.clear();
    candidates.clear();
  }

  // Forgets as forget() does and gives the room of every cache and buffer back to the
  // allocator, which clear() keeps (a hash table keeps its buckets, a vector its capacity):
  // what a large fetch filled stays allocated until the next one otherwise. For a fetch's
  // end; the group, the date span and lastDate stay.
  void release() {
    forget();
    IngestState empty;
    std::swap(fileStates, empty.fileStates);
    std::swap(keyIndex, empty.keyIndex);
    std::swap(setStates, empty.setStates);
    std::swap(setKeyCache, empty.setKeyCache);
    std::swap(legacyKeyCache, empty.legacyKeyCache);
    std::swap(posterCache, empty.posterCache);
    std::swap(lastPoster, empty.lastPoster);
    std::swap(dirtyFiles, empty.dirtyFiles);
    std::swap(dirtySets, empty.dirtySets);
    std::swap(pendingMerges, empty.pendingMerges);
    std::swap(pendingSearch, empty.pendingSearch);
    std::swap(readLines, empty.readLines);
    std::swap(pendingSegments, empty.pendingSegments);
    std::swap(pendingIDs, empty.pendingIDs);
    std::swap(candidates, empty.candidates);
  }
};

}  // namespace plimsa
