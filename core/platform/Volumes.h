// Volumes: what the system says about the disk a folder lies on: its mount (from
// /proc/self/mountinfo, read with libmount), its file system and how it is used (local,
// network, a format other systems write), its size and free space (statvfs) and the
// volume's UUID and label (udev's /dev/disk links, else a libblkid probe of the device).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa {

struct MountEntry {
  std::string mountPoint;  // unescaped
  std::string fileSystem;  // such as "ext4", "tmpfs", "fuse.sshfs"
  std::string source;      // such as "/dev/sda1", "server:/export", "tmpfs"
  bool readOnly = false;   // mounted ro
  friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

struct VolumeFacts {
  MountEntry mount;
  std::optional<std::string> uuid;
  std::optional<std::string> label;
  std::int64_t free = 0;   // bytes an unprivileged user may still write
  std::int64_t total = 0;  // bytes the volume holds
  bool readOnly = false;   // the mount or the file system refuses writes
};

namespace Volumes {

enum class FileSystemClass {
  suitable,    // a Linux file system that keeps what the archive needs (ext2/3/4, xfs, btrfs, f2fs, zfs)
  network,     // the disk of another computer (nfs, cifs, smb3, 9p, sshfs, ceph, ...)
  formatOnly,  // a format other systems write (vfat, exfat, ntfs, fuseblk, ...)
  other,       // anything else (tmpfs, overlay, squashfs, ...)
};

FileSystemClass classify(std::string_view fileSystem) noexcept;
// The mount table's name of the file system statfs tells by `magic` (f_type); empty when
// the number is not known here.
std::string fileSystemOfMagic(std::uint32_t magic);

// The entries of mountinfo text, in mount order. Lines libmount cannot read are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);
// This process's mount table.
std::vector<MountEntry> mounts();

// The mount that holds a resolved, existing path: the entry with the longest mount point
// that contains it, the last mounted one when several share it.
std::optional<MountEntry> mountOf(const std::filesystem::path& resolved, std::span<const MountEntry> table);

// The volume UUID and label of a device path, each none when unknown.
std::pair<std::optional<std::string>, std::optional<std::string>> identityOf(const std::string& device);

// Everything above for an existing path; none when statvfs fails. Where the mount table
// does not show the path's mount, the path's own statfs names its file system.
std::optional<VolumeFacts> factsOf(const std::filesystem::path& existing);

}  // namespace Volumes
}  // namespace plimsa
