// ArchiveIngestCounts: what the header fetch into an archive counted while it turned
// overview lines into archive rows. The library keeps some of them as the group's header
// totals (lines, parts, files, text posts, descriptions, malformed, undated).
#pragma once

#include <cstdint>

namespace plimsa {

struct ArchiveIngestCounts {
  std::int64_t lines = 0;
  std::int64_t rows = 0;
  std::int64_t parts = 0;
  std::int64_t files = 0;
  std::int64_t textPosts = 0;
  std::int64_t descriptions = 0;
  std::int64_t malformed = 0;
  std::int64_t undated = 0;
  std::int64_t unnumbered = 0;
  std::int64_t outside = 0;
  std::int64_t crossposted = 0;
  std::int64_t withReferences = 0;
  std::int64_t windows = 0;
  std::int64_t sealed = 0;
  std::int64_t repaired = 0;
  // List entries this ingest began: sets it started and whole posts in no set. A set that
  // stored rows were linked into again (after a restart, or around new windows) is not one.
  std::int64_t newSets = 0;

  // Field by field, this minus `other`: what was counted since `other` was taken.
  ArchiveIngestCounts minus(const ArchiveIngestCounts& other) const noexcept {
    return {lines - other.lines,         rows - other.rows,
            parts - other.parts,         files - other.files,
            textPosts - other.textPosts, descriptions - other.descriptions,
            malformed - other.malformed, undated - other.undated,
            unnumbered - other.unnumbered, outside - other.outside,
            crossposted - other.crossposted, withReferences - other.withReferences,
            windows - other.windows,     sealed - other.sealed,
            repaired - other.repaired,   newSets - other.newSets};
  }

  friend bool operator==(const ArchiveIngestCounts&, const ArchiveIngestCounts&) = default;
};

}  // namespace plimsa
