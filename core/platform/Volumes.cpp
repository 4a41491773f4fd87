/*
 * Turns an existing path into facts about the disk under it. factsOf drives the rest: it takes the
 * sizes and flags of the file system, picks the path's mount out of the freshly read mount table
 * and hands the source of that mount to identityOf for the UUID and label. When the table yields
 * no file system name, it asks statfs and stat about the path itself. Nothing is cached between
 * calls, so two calls may differ if something is mounted in between.
 */
#include "core/platform/Volumes.h"

#include <blkid/blkid.h>
#include <libmount/libmount.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <array>
#include <charconv>
#include <memory>

#include "core/platform/DiskSpace.h"

namespace plimsa::Volumes {
namespace {

// The array sizes here must match their entries. A spare slot would hold an empty name, and
// classify("") would then find it instead of answering other.
constexpr std::array<std::string_view, 8> kSuitable = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "zfs", "ext4dev"};
constexpr std::array<std::string_view, 14> kNetwork = {"nfs",   "nfs4",      "cifs",       "smb3",     "smbfs",
                                                       "9p",    "ceph",      "fuse.sshfs", "sshfs",    "afs",
                                                       "ncpfs", "glusterfs", "fuse.glusterfs", "fuse.cephfs"};
constexpr std::array<std::string_view, 8> kFormatOnly = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk", "hfsplus", "fuse.exfat"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  for (const auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// Compares whole items between commas, so "ro" is found in "ro,relatime" but not in
// "rw,errors=remount-ro", where a plain substring search would match.
bool optionSet(const char* options, std::string_view wanted) {
  if (options == nullptr) return false;
  std::string_view rest(options);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (rest.substr(0, comma) == wanted) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// libmount returns null for a field it does not have, and building a std::string from null is
// undefined.
std::string text(const char* value) { return value != nullptr ? value : ""; }

// The names the mount table gives the file systems statfs tells by their magic numbers.
// One magic stands for ext2, ext3 and ext4; msdos and vfat share another.
struct Magic {
  std::uint32_t number;
  std::string_view name;
};
// FUSE has one number whatever program serves the mount, so a lookup here gives plain "fuse".
// classify answers other for that, while the mount table's "fuse.sshfs" is network.
constexpr std::array<Magic, 30> kMagics = {{
    {0xEF53, "ext4"},        {0x58465342, "xfs"},      {0x9123683E, "btrfs"},    {0xF2F52010, "f2fs"},
    {0x2FC12FC1, "zfs"},     {0x6969, "nfs"},          {0xFF534D42, "cifs"},     {0xFE534D42, "smb3"},
    {0x517B, "smbfs"},       {0x01021997, "9p"},       {0x00C36400, "ceph"},     {0x5346414F, "afs"},
    {0x6B414653, "afs"},     {0x564C, "ncpfs"},        {0x65735546, "fuse"},     {0x4D44, "vfat"},
    {0x2011BAB0, "exfat"},   {0x5346544E, "ntfs"},     {0x7366746E, "ntfs3"},    {0x482B, "hfsplus"},
    {0x4244, "hfs"},         {0x01021994, "tmpfs"},    {0x858458F6, "ramfs"},    {0x794C7630, "overlay"},
    {0x73717368, "squashfs"}, {0x9660, "iso9660"},     {0x15013346, "udf"},      {0xE0F5E1E2, "erofs"},
    {0x9FA0, "proc"},        {0x62656572, "sysfs"},
}};

// The target of every link in a /dev/disk folder that points at the device.
std::optional<std::string> linkNaming(const char* folder, const std::filesystem::path& device) {
  std::error_code error;
  // A missing folder sets the error at once and ends the loop with no result; nothing is thrown.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code e;
    // The links are relative, so both sides must be canonical paths to compare equal. A dangling
    // link fails into its own error code and is passed over without ending the scan.
    if (std::filesystem::canonical(it->path(), e) == device && !e) return it->path().filename().string();
  }
  return std::nullopt;
}

// udev escapes bytes of labels in its link names as \xNN.
std::string unescapeUdev(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned value = 0;
    // Four characters must be left and both digits must be hexadecimal: "My\x20Disk" becomes "My
    // Disk", while a cut-off "\x2" is copied as it stands.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
        std::from_chars(name.data() + i + 2, name.data() + i + 4, value, 16).ptr == name.data() + i + 4) {
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

}  // namespace

// The match is exact and case-sensitive. No name is in two lists, so the order of the tests does
// not affect the answer.
FileSystemClass classify(std::string_view fileSystem) noexcept {
  if (contains(kSuitable, fileSystem)) return FileSystemClass::suitable;
  if (contains(kNetwork, fileSystem)) return FileSystemClass::network;
  if (contains(kFormatOnly, fileSystem)) return FileSystemClass::formatOnly;
  return FileSystemClass::other;
}

std::string fileSystemOfMagic(std::uint32_t magic) {
  for (const Magic& m : kMagics) {
    if (m.number == magic) return std::string(m.name);
  }
  return {};
}

std::vector<MountEntry> parseMountInfo(std::string_view textIn) {
  std::vector<MountEntry> entries;
  // The stream reads straight from this buffer, so the copy is declared first and thereby outlives
  // it.
  const std::string copy(textIn);
  std::unique_ptr<FILE, decltype(&std::fclose)> stream(fmemopen(const_cast<char*>(copy.data()), copy.size(), "r"),
                                                       &std::fclose);
  if (!stream || copy.empty()) return entries;
  std::unique_ptr<libmnt_table, decltype(&mnt_unref_table)> table(mnt_new_table(), &mnt_unref_table);
  if (!table) return entries;
  // Broken lines are skipped rather than failing the whole table.
  mnt_table_set_parser_errcb(table.get(), [](libmnt_table*, const char*, int) { return 1; });
  mnt_table_parse_stream(table.get(), stream.get(), "mountinfo");
  // Walking forward keeps mount order, on which mountOf relies to choose between mounts that share
  // a mount point.
  std::unique_ptr<libmnt_iter, decltype(&mnt_free_iter)> iter(mnt_new_iter(MNT_ITER_FORWARD), &mnt_free_iter);
  libmnt_fs* fs = nullptr;
  while (iter && mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
    MountEntry entry;
    entry.mountPoint = text(mnt_fs_get_target(fs));
    entry.fileSystem = text(mnt_fs_get_fstype(fs));
    entry.source = text(mnt_fs_get_source(fs));
    // The first set of options belongs to this mount, the second to the file system behind it. A
    // read-only bind mount of a writable disk shows "ro" in the first alone, so both are asked.
    entry.readOnly = optionSet(mnt_fs_get_vfs_options(fs), "ro") || optionSet(mnt_fs_get_fs_options(fs), "ro");
    // An empty mount point would pass the prefix test in mountOf for every absolute path, because
    // path[0] is '/'.
    if (!entry.mountPoint.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<MountEntry> mounts() {
  DiskCalls::note("mounts");
  std::string content;
  // If the table cannot be opened the content stays empty, the result has no entries and factsOf
  // goes on to its statfs fallback.
  if (FILE* f = std::fopen("/proc/self/mountinfo", "re")) {
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    std::fclose(f);
  }
  return parseMountInfo(content);
}

std::optional<MountEntry> mountOf(const std::filesystem::path& resolved, std::span<const MountEntry> table) {
  const std::string path = resolved.string();
  const MountEntry* best = nullptr;
  for (const MountEntry& m : table) {
    const std::string& point = m.mountPoint;
    // The character after the prefix must be a slash: "/mnt/data" holds "/mnt/data/x" but not
    // "/mnt/database". The root needs its own test, since its slash is already part of the prefix.
    const bool holds = point == "/" || path == point ||
                       (path.size() > point.size() && path.compare(0, point.size(), point) == 0 && path[point.size()] == '/');
    // With >= the later of two equal mount points wins, which is the one mounted on top and
    // visible.
    if (holds && (best == nullptr || point.size() >= best->mountPoint.size())) best = &m;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::pair<std::optional<std::string>, std::optional<std::string>> identityOf(const std::string& device) {
  std::pair<std::optional<std::string>, std::optional<std::string>> identity;
  // Sources such as "tmpfs" or "server:/export" name no local device to look up.
  if (device.rfind("/dev/", 0) != 0) return identity;
  std::error_code error;
  const auto resolved = std::filesystem::canonical(device, error);
  if (error) return identity;
  identity.first = linkNaming("/dev/disk/by-uuid", resolved);
  if (const auto label = linkNaming("/dev/disk/by-label", resolved)) identity.second = unescapeUdev(*label);
  // A label alone does not end the search: the probe below still looks for the UUID, and leaves a
  // label found through the links in place.
  if (identity.first) return identity;
  // Without udev's links (containers, minimal systems) ask the device itself, which needs
  // read access to it.
  std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> probe(
      blkid_new_probe_from_filename(resolved.c_str()), &blkid_free_probe);
  if (!probe) return identity;
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
  // Anything but 0 means no clear answer (nothing found, conflicting signatures or an error), so
  // only what the links gave is returned.
  if (blkid_do_safeprobe(probe.get()) != 0) return identity;
  const char* value = nullptr;
  std::size_t length = 0;
  if (blkid_probe_lookup_value(probe.get(), "UUID", &value, &length) == 0 && value != nullptr) identity.first = value;
  if (!identity.second && blkid_probe_lookup_value(probe.get(), "LABEL", &value, &length) == 0 && value != nullptr) {
    identity.second = value;
  }
  return identity;
}

std::optional<VolumeFacts> factsOf(const std::filesystem::path& existing) {
  DiskCalls::note("volume");
  struct statvfs vfs;
  const auto space = DiskSpace::of(existing);
  if (!space || ::statvfs(existing.c_str(), &vfs) != 0) return std::nullopt;
  VolumeFacts facts;
  facts.free = space->free;
  facts.total = space->total;
  std::error_code error;
  const auto resolved = std::filesystem::canonical(existing, error);
  const auto table = mounts();
  // Mount points hold no symbolic links, so the resolved path is matched; the path as given is the
  // substitute when resolving fails.
  if (const auto mount = mountOf(error ? existing : resolved, table)) facts.mount = *mount;
  if (facts.mount.fileSystem.empty()) {
    // The table does not show the folder's mount (a chroot, a container, a namespace that
    // hides the mount above its root): the folder itself tells its file system and, by
    // device, where its disk begins. Its device and so its UUID stay unknown.
    facts.mount = {};
    struct statfs fs;
    if (::statfs(existing.c_str(), &fs) == 0) {
      facts.mount.fileSystem = fileSystemOfMagic(static_cast<std::uint32_t>(fs.f_type));
    }
    std::error_code absoluteError;
    const auto at = error ? std::filesystem::absolute(existing, absoluteError).lexically_normal() : resolved;
    struct stat info;
    if (!absoluteError && ::stat(at.c_str(), &info) == 0) {
      facts.mount.mountPoint = DiskSpace::mountPointOf(at, info.st_dev).string();
    }
  }
  // In the fallback case mount.readOnly is still false, so the statvfs flag alone decides.
  facts.readOnly = (vfs.f_flag & ST_RDONLY) != 0 || facts.mount.readOnly;
  // The source is empty after the fallback, which makes identityOf return neither value.
  std::tie(facts.uuid, facts.label) = identityOf(facts.mount.source);
  return facts;
}

}  // namespace plimsa::Volumes
