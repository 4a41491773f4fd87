// The suffixes of the work files the program keeps beside a user's files while it writes
// them. Folder scans and the upkeep sweep must know every one of them, so they are named once.
#pragma once

#include <array>
#include <string_view>

namespace plimsa::WorkFiles {

inline constexpr const char* kDownloading = ".plimsa-part";          // a file being downloaded
inline constexpr const char* kRepairing = ".plimsa-repair";          // a file being rebuilt by repair
inline constexpr const char* kParkedForRepair = ".plimsa-repair-mv";  // a file repair moved aside
inline constexpr const char* kMoving = ".plimsa-move";               // a copy across file systems

inline constexpr std::array<std::string_view, 4> kAll{kDownloading, kRepairing, kParkedForRepair, kMoving};

inline bool isWorkFile(std::string_view name) {
  for (const std::string_view tail : kAll)
    if (name.size() >= tail.size() && name.substr(name.size() - tail.size()) == tail) return true;
  return false;
}

}  // namespace plimsa::WorkFiles
