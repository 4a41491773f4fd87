// ArchivePlace: whether a folder is a suitable place for header archives, and what its
// disk is. Suitable: an existing or future folder on a local, writable disk with a Linux
// file system (ext2/3/4, xfs, btrfs, f2fs, zfs). A folder that does not exist yet is judged
// by its nearest existing parent. The volume UUID is recorded so that a disk moved to
// another mount point, or another disk mounted at the same place, is recognised later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/Error.h"
#include "core/platform/Volumes.h"

namespace plimsa {

struct ArchivePlace {
  // Why a folder is refused; what() is the sentence the user sees.
  class Refusal : public Error {
   public:
    enum class Kind { network, format, readOnly, notFound };
    static Refusal network(std::string volume) { return {Kind::network, std::move(volume), {}}; }
    static Refusal format(std::string volume, std::string fileSystem) {
      return {Kind::format, std::move(volume), std::move(fileSystem)};
    }
    static Refusal readOnly(std::string volume) { return {Kind::readOnly, std::move(volume), {}}; }
    static Refusal notFound(std::string path) { return {Kind::notFound, std::move(path), {}}; }

    Kind kind() const noexcept { return kind_; }
    // The volume name (the path of notFound).
    const std::string& name() const noexcept { return name_; }
    const std::string& fileSystem() const noexcept { return fileSystem_; }
    friend bool operator==(const Refusal& a, const Refusal& b) {
      return a.kind_ == b.kind_ && a.name_ == b.name_ && a.fileSystem_ == b.fileSystem_;
    }

   private:
    Refusal(Kind kind, std::string name, std::string fileSystem);
    Kind kind_;
    std::string name_;
    std::string fileSystem_;
  };

  struct Estimate {
    std::int64_t disk = 0;        // bytes the archive is reckoned to take
    std::int64_t freeNeeded = 0;  // free bytes a place should have for it
    friend bool operator==(const Estimate&, const Estimate&) = default;
  };

  std::filesystem::path folder;  // as the caller gave it
  std::optional<std::string> volumeUUID;
  std::string volumeName;  // the label, else the mount point's name, else the file system's
  std::string fileSystem;  // as the mount table names it, such as "ext4"
  std::int64_t free = 0;
  std::int64_t total = 0;

  // The place of a folder, or a Refusal.
  static ArchivePlace check(const std::filesystem::path& folder);
  // The same judgement over given volume facts (the mount table's and statvfs's).
  static ArchivePlace judge(const std::filesystem::path& folder, const VolumeFacts& facts);
  // 62 bytes per article number, and two thirds more free space than that.
  static Estimate estimate(std::int64_t numbers) noexcept;

  friend bool operator==(const ArchivePlace&, const ArchivePlace&) = default;
};

// The name a volume is shown by.
std::string volumeNameOf(const VolumeFacts& facts);

}  // namespace plimsa
