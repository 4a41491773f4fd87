/*
 * Asks statvfs for a volume's block counts and stat for its device number, then turns the counts
 * into bytes and the path into a display name. The name takes two steps: a climb through the
 * parent folders to the mount point, then a look at where that mount point lies. When either
 * system call fails there is no result at all, rather than one with zero sizes.
 */
#include "core/platform/DiskSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <limits>

namespace plimsa {
namespace {

// Clamps to the largest signed value, so a product too big for it does not turn negative.
std::int64_t bytesOf(std::uint64_t blocks, std::uint64_t blockSize) {
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(blocks, blockSize, &bytes) || bytes > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(bytes);
}

}  // namespace

std::optional<DiskSpace> DiskSpace::of(const std::filesystem::path& folder) {
  DiskCalls::note("statfs");
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, error).lexically_normal();
  if (error) return std::nullopt;
  struct statvfs volume {};
  struct stat info {};
  if (::statvfs(absolute.c_str(), &volume) != 0 || ::stat(absolute.c_str(), &info) != 0) return std::nullopt;
  // f_blocks and f_bavail are counted in f_frsize units; f_bsize stands in only where that is
  // zero.
  const std::uint64_t unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
  DiskSpace space;
  space.free = bytesOf(volume.f_bavail, unit);
  space.total = bytesOf(volume.f_blocks, unit);
  space.name = nameFor(mountPointOf(absolute, info.st_dev));
  return space;
}

std::filesystem::path DiskSpace::mountPointOf(const std::filesystem::path& folder, dev_t device) {
  std::filesystem::path at = folder;
  for (;;) {
    const std::filesystem::path parent = at.parent_path();
    // "/" is its own parent, which ends the climb there.
    if (parent.empty() || parent == at) return at;
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device) return at;
    at = parent;
  }
}

std::string DiskSpace::nameFor(const std::filesystem::path& mountPoint) {
  std::filesystem::path normal = mountPoint.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();  // "/media/STICK/"
  const std::string last = normal.filename().string();
  if (last.empty() || last == "." || last == "..") return unnamed;
  for (const char* removable : {"/media", "/run/media", "/mnt"}) {
    // "/media/user/STICK" gives "user/STICK" and so the name STICK; "/media" itself gives "." and
    // "/home" gives "../home", and both stay unnamed.
    const auto relative = normal.lexically_relative(removable);
    if (!relative.empty() && relative != "." && *relative.begin() != "..") return last;
  }
  return unnamed;
}

}  // namespace plimsa
