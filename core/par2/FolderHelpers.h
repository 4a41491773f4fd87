// The file-system rules verification and repair share inside a download folder, next to
// files that may belong to other downloads, to the user, or to an interrupted repair:
// which files may hold slices, a free name for a file that cannot take its own, putting
// back files an interrupted move parked, and renaming without ever replacing a file.
#pragma once

#include "core/platform/WorkFiles.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa::Par2Folder {

inline constexpr const char* kPartSuffix = WorkFiles::kDownloading;
inline constexpr const char* kRepairSuffix = WorkFiles::kRepairing;
inline constexpr const char* kMoveSuffix = WorkFiles::kParkedForRepair;

// The regular files of the folder that may hold slices, sorted by name: no hidden files,
// no PAR2 files, no files being downloaded, repaired or moved, no links or folders.
std::vector<std::string> listCandidateFiles(const std::string& folder);

// A path in the folder at which nothing exists and which is not in `taken` (standardized
// paths): "name (2).ext", "name (3).ext", ..., then name + "." + a UUID.
std::string freeFileName(const std::string& name, const std::string& folder, const std::set<std::string>& taken);

// Renames files that an interrupted move left as "<name>.<n>.plimsa-repair-mv" back to
// their name, or to a numbered variant of it when the name is taken.
void restoreMovedAside(const std::string& folder);

// A file name in lower case, for comparing names as the file system of a download folder
// may (case-blind). Names in plain ASCII, nearly all of them, are lowered here: going
// through ICU for them would first touch about 1 MiB of its code and tables for nothing.
std::string lowerName(std::string_view name);

// Renames only when nothing exists at `to`; true on success.
bool moveWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace plimsa::Par2Folder
