// MissingItems: which saved downloads are not where they were left, and why: a removable
// disk that is not connected (named, so the list can say which), or files moved or deleted.
// Removable disks are mounted under /media/<user>, /run/media/<user> or /mnt; a place under
// one of these whose volume folder is absent lies on a disk that is away.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/DownloadRecords.h"

namespace plimsa::ui {

struct MissingKind {
  enum class Kind { diskAway, moved };
  Kind kind = Kind::moved;
  std::string disk;  // diskAway: the volume's name

  static MissingKind moved() { return {}; }
  static MissingKind diskAway(std::string name) { return {Kind::diskAway, std::move(name)}; }
  bool operator==(const MissingKind&) const = default;
};

namespace MissingItems {

// The roots removable disks are mounted under for this user (the user of the environment,
// else of the process); /mnt alone when no user name is known.
std::vector<std::string> removableRoots();
std::vector<std::string> removableRoots(std::string_view user);

// The missing rows by id. Blocking: it tests the disk, one or two looks per row.
std::map<std::int64_t, MissingKind> find(const std::vector<SavedRow>& rows, const std::vector<std::string>& roots);

}  // namespace MissingItems

}  // namespace plimsa::ui
