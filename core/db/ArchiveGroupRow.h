// ArchiveGroupRow: the library's record of where a group's header archive lies (the
// arch_groups row): its folder, the volume it was placed on, the library that made it,
// and whether it is being removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plimsa {

struct ArchiveGroupRow {
  std::int64_t groupID = 0;
  std::string path;
  // Bookmark data of the folder; this system keeps plain paths, so it is normally none.
  std::optional<std::vector<std::uint8_t>> bookmark;
  std::optional<std::string> volumeUUID;  // recorded so a moved or replaced disk is recognised
  std::string volumeName;
  std::int64_t format = 1;
  std::string libraryID;
  std::string state = "ready";  // "ready", or "removing" while the archive is removed
  std::optional<std::int64_t> keepMessageIDDays;
  std::int64_t createdAt = 0;

  friend bool operator==(const ArchiveGroupRow&, const ArchiveGroupRow&) = default;
};

}  // namespace plimsa
