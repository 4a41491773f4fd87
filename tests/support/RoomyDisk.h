// A disk with room to spare, handed to engines under test so that no test depends on how
// full the build machine's disk is: the engine pauses fetches on a nearly full disk.
#pragma once

#include <filesystem>
#include <optional>

#include "core/platform/DiskSpace.h"

namespace plimsa::test {

inline std::optional<DiskSpace> roomyDisk(const std::filesystem::path&) {
  return DiskSpace{400'000'000'000, 1'000'000'000'000, "test disk"};
}

}  // namespace plimsa::test
