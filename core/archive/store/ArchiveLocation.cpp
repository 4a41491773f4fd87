#include "core/archive/store/ArchiveLocation.h"

#include <sys/stat.h>

#include "core/archive/store/ArchiveMeta.h"
#include "core/archive/store/ArchiveFiles.h"
#include "core/archive/format/ArchiveError.h"
#include "core/base/text/Decimal.h"
#include "core/platform/DiskCalls.h"
#include "core/platform/Volumes.h"

namespace plimsa {
namespace {

// The folder of the removable volume a path lies on (/media/<user>/<volume>,
// /run/media/<user>/<volume>, /mnt/<volume>), none for other paths.
std::optional<std::filesystem::path> removableVolumeFolder(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    if (part != "/") parts.push_back(part.string());
  }
  std::size_t depth = 0;
  if (parts.size() >= 3 && parts[0] == "media") depth = 3;
  if (parts.size() >= 4 && parts[0] == "run" && parts[1] == "media") depth = 4;
  if (parts.size() >= 2 && parts[0] == "mnt") depth = 2;
  if (depth == 0) return std::nullopt;
  std::filesystem::path folder("/");
  for (std::size_t i = 0; i < depth; ++i) folder /= parts[i];
  return folder;
}

// A folder is a mount point when it lies on another device than its parent, or is the root
// of a bind mount (the mount table names it).
bool isMountPoint(const std::filesystem::path& folder) {
  struct stat self, parent;
  if (::stat(folder.c_str(), &self) != 0 || ::stat(folder.parent_path().c_str(), &parent) != 0) return false;
  if (self.st_dev != parent.st_dev) return true;
  for (const auto& m : Volumes::mounts()) {
    if (m.mountPoint == folder.string()) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ArchiveLocation::bookmark(const std::filesystem::path&) { return std::nullopt; }

ArchiveLocation ArchiveLocation::resolve(const ArchiveGroupRow& row) {
  DiskCalls::note("archive place");
  const std::filesystem::path folder = std::filesystem::path(row.path).lexically_normal();
  std::error_code error;
  if (const auto volume = removableVolumeFolder(folder)) {
    if (!std::filesystem::is_directory(*volume, error) || !isMountPoint(*volume)) return disconnected(row.volumeName);
  }
  std::filesystem::path existing = folder;
  while (!std::filesystem::exists(existing, error)) {
    const auto parent = existing.parent_path();
    if (parent == existing || parent.empty()) return disconnected(row.volumeName);
    existing = parent;
  }
  if (row.volumeUUID) {
    const auto facts = Volumes::factsOf(existing);
    if (!facts || facts->uuid != row.volumeUUID) return disconnected(row.volumeName);
  }
  bool tooLarge = false;
  std::optional<std::string> text;
  try {
    text = ArchiveFiles::readSmallFile(folder / ArchiveMeta::fileName, ArchiveMeta::maxFileSize, tooLarge);
  } catch (const ArchiveError&) {
    text.reset();  // unreadable: the open of the archive checks it again and says why
  }
  if (!text) return ready(folder);
  const auto meta = tooLarge ? std::nullopt : ArchiveMeta::decode(*text);
  if (!meta) return mismatch("meta.json does not read");
  if (meta->format >= 2) return newer(meta->format);
  if (meta->libraryID == row.libraryID && meta->groupID == row.groupID) return ready(folder);
  return mismatch("made for library " + meta->libraryID + " group " + decimal(meta->groupID));
}

}  // namespace plimsa
