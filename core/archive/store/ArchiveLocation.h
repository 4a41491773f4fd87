// ArchiveLocation: where a group's archive stands, each time it is needed: ready at its
// folder, on a disk that is not connected (or another disk now at the same place),
// holding another library's or group's archive, or made by a newer program.
//
// This system keeps plain paths (no bookmarks) and the volume UUID recorded when the
// archive was placed. Removable disks are mounted under /media/<user>, /run/media/<user>
// and /mnt: a folder below one of them whose volume folder is missing, or no longer a
// mount point, is on a disk that is not connected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db/ArchiveGroupRow.h"

namespace plimsa {

struct ArchiveLocation {
  enum class Kind { ready, disconnected, mismatch, newer };
  Kind kind = Kind::ready;
  std::filesystem::path folder;  // ready
  std::string text;              // disconnected: the row's volume name; mismatch: why
  std::int64_t format = 0;       // newer

  static ArchiveLocation ready(std::filesystem::path folder) { return {Kind::ready, std::move(folder), {}, 0}; }
  static ArchiveLocation disconnected(std::string volume) { return {Kind::disconnected, {}, std::move(volume), 0}; }
  static ArchiveLocation mismatch(std::string why) { return {Kind::mismatch, {}, std::move(why), 0}; }
  static ArchiveLocation newer(std::int64_t format) { return {Kind::newer, {}, {}, format}; }

  // Never throws: every failure is one of the four kinds.
  static ArchiveLocation resolve(const ArchiveGroupRow& row);
  // Bookmark data of a folder: none here, the path is kept instead.
  static std::optional<std::vector<std::uint8_t>> bookmark(const std::filesystem::path& folder);

  friend bool operator==(const ArchiveLocation&, const ArchiveLocation&) = default;
};

}  // namespace plimsa
