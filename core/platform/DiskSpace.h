// DiskSpace: the free and total bytes and the name of the disk that holds a folder, and
// the bytes a fetch must leave free on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

#include "core/platform/DiskCalls.h"

namespace plimsa {

struct DiskSpace {
  static constexpr const char* unnamed = "this disk";
  static constexpr std::int64_t fixedReserve = 5000000000;        // bytes kept free on smaller disks
  static constexpr std::int64_t largeDisk = 250000000000;         // from here on 2 % are kept free
  static constexpr std::int64_t unlimited = 2305843009213693951;  // 2^61 - 1

  std::int64_t free = 0;   // bytes available to this user
  std::int64_t total = 0;  // bytes of the disk
  std::string name;        // the disk's name for sentences

  // The disk that holds `folder`, or none when it cannot be read (a missing folder).
  static std::optional<DiskSpace> of(const std::filesystem::path& folder);
  // What an estimate takes when no disk answers, so that a missing answer never blocks a
  // fetch: practically unlimited free space on "this disk".
  static DiskSpace unknown() { return {unlimited, 0, unnamed}; }

  // The name of the disk mounted at `mountPoint`: a removable disk mounted on a folder of
  // its own (/media/user/STICK) is named after that folder; every other disk, the system's
  // own among them, is "this disk".
  static std::string nameFor(const std::filesystem::path& mountPoint);
  // The folder where the disk holding the absolute `folder` (on `device`) is mounted: the
  // highest folder above it on the same device.
  static std::filesystem::path mountPointOf(const std::filesystem::path& folder, dev_t device);

  // Bytes to keep free: 2 % of a disk of 250 GB or more, else 5 GB.
  std::int64_t reserve() const noexcept { return total >= largeDisk ? total / 50 : fixedReserve; }

  friend bool operator==(const DiskSpace&, const DiskSpace&) = default;
};

// Free and total bytes of the disk under a folder; none to ask the system.
using FreeSpaceSource = std::function<std::optional<DiskSpace>(const std::filesystem::path&)>;

// `source` about `folder` as a probe of its own, the system's answer where it has none.
inline std::function<std::optional<DiskSpace>()> probeOf(FreeSpaceSource source, std::filesystem::path folder) {
  return [source = std::move(source), folder = std::move(folder)]() -> std::optional<DiskSpace> {
    DiskCalls::note("space");
    if (source) {
      if (auto space = source(folder)) return space;
    }
    return DiskSpace::of(folder);
  };
}

}  // namespace plimsa
