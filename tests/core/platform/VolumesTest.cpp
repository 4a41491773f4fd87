/*
 * Checks how a mount table is parsed, how a path is matched to its mount and how the file system's
 * name is sorted into a class. Most tests work on fixed text, so their results do not depend on
 * the machine: the text becomes a table, mountOf picks an entry, and classify takes that entry's
 * file system name. Magic numbers are first turned into the same names and then go through the
 * same classify. Only the last test asks the running system, and it therefore checks little more
 * than that the answers are there.
 */
#include "core/platform/Volumes.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

using Class = Volumes::FileSystemClass;

// Twenty mounts and one line that is none. The doubled backslash leaves \040 in the text, the
// octal escape with which the kernel writes a space in a path. /data is read-only in its mount
// options, before the dash, and /mnt/ro only in the file system's own options at the end of the
// line; either one must make the mount read-only.
const char* kMountInfo =
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "30 27 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "40 27 0:40 / /mnt/nas rw,relatime - nfs4 server.invalid:/export rw\n"
    "41 27 0:41 / /media/ann/USB\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
    "this line is not a mount\n"
    "42 27 0:42 / /home/ann/remote rw - fuse.sshfs ann@host.invalid:/ rw\n"
    "43 27 8:3 / /data ro,relatime - xfs /dev/sda3 rw\n"
    "44 27 0:44 / /media/ann/WIN rw - fuseblk /dev/sdc1 rw\n"
    "45 27 0:45 / /mnt/pool rw - zfs tank/data rw\n"
    "46 27 0:46 / /srv/share rw - cifs //srv.invalid/share rw\n"
    "47 27 0:47 / /var/lib/overlay rw - overlay overlay rw\n"
    "48 27 0:48 / /mnt/nine rw - 9p host rw\n"
    "49 27 0:49 / /mnt/ex rw - exfat /dev/sdd1 rw\n"
    "50 27 0:50 / /mnt/bt rw - btrfs /dev/sde1 rw\n"
    "51 27 0:51 / /mnt/f2 rw - f2fs /dev/sdf1 rw\n"
    "52 27 0:52 / /mnt/ceph rw - ceph mon.invalid:/ rw\n"
    "53 27 0:53 / /mnt/smb rw - smb3 //h.invalid/s rw\n"
    "54 27 0:54 / /mnt/nt rw - ntfs3 /dev/sdg1 rw\n"
    "55 27 0:55 / /mnt/e3 rw - ext3 /dev/sdh1 rw\n"
    "56 27 0:56 / /mnt/ro rw - ext4 /dev/sdi1 ro\n"
    "57 27 0:57 / /mnt/nas rw - ext4 /dev/sdj1 rw\n";

TEST(VolumesTest, MountsAndTheirFileSystemClasses) {
  const auto table = Volumes::parseMountInfo(kMountInfo);
  // Both entries for /mnt/nas are kept in the table; choosing between them is left to mountOf.
  EXPECT_EQ(table.size(), 20u);
  const struct {
    const char* path;
    const char* mountPoint;
    const char* fileSystem;
    bool readOnly;
    Class kind;
  } cases[] = {
      {"/home/ann/archives", "/", "ext4", false, Class::suitable},
      {"/dev/shm/x", "/dev/shm", "tmpfs", false, Class::other},
      {"/dev/shmx", "/", "ext4", false, Class::suitable},  // a mount point is a whole path component
      {"/media/ann/USB STICK/h", "/media/ann/USB STICK", "vfat", false, Class::formatOnly},
      {"/home/ann/remote/a/b", "/home/ann/remote", "fuse.sshfs", false, Class::network},
      {"/data", "/data", "xfs", true, Class::suitable},
      {"/media/ann/WIN", "/media/ann/WIN", "fuseblk", false, Class::formatOnly},
      {"/mnt/pool/h", "/mnt/pool", "zfs", false, Class::suitable},
      {"/srv/share/h", "/srv/share", "cifs", false, Class::network},
      {"/var/lib/overlay/h", "/var/lib/overlay", "overlay", false, Class::other},
      {"/mnt/nine/h", "/mnt/nine", "9p", false, Class::network},
      {"/mnt/ex/h", "/mnt/ex", "exfat", false, Class::formatOnly},
      {"/mnt/bt/h", "/mnt/bt", "btrfs", false, Class::suitable},
      {"/mnt/f2/h", "/mnt/f2", "f2fs", false, Class::suitable},
      {"/mnt/ceph/h", "/mnt/ceph", "ceph", false, Class::network},
      {"/mnt/smb/h", "/mnt/smb", "smb3", false, Class::network},
      {"/mnt/nt/h", "/mnt/nt", "ntfs3", false, Class::formatOnly},
      {"/mnt/e3/h", "/mnt/e3", "ext3", false, Class::suitable},
      {"/mnt/ro/h", "/mnt/ro", "ext4", true, Class::suitable},
      // Mounted over the network share: the later mount is the one in use.
      {"/mnt/nas/h", "/mnt/nas", "ext4", false, Class::suitable},
  };
  for (const auto& c : cases) {
    // The deepest mount point that contains the path wins: /home/ann/remote/a/b lies under both /
    // and /home/ann/remote and gets the second.
    const auto mount = Volumes::mountOf(c.path, table);
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(mount) << c.path;
    EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(mount->fileSystem, c.fileSystem) << c.path;
    EXPECT_EQ(mount->readOnly, c.readOnly) << c.path;
    EXPECT_EQ(Volumes::classify(mount->fileSystem), c.kind) << c.path;
  }
}

TEST(VolumesTest, NamesAreComparedWhole) {
  EXPECT_EQ(Volumes::classify("ext4"), Class::suitable);
  // Neither a longer name that begins with a known one nor another letter case counts as a match.
  EXPECT_EQ(Volumes::classify("ext4x"), Class::other);
  EXPECT_EQ(Volumes::classify("EXT4"), Class::other);
  EXPECT_EQ(Volumes::classify("nfs"), Class::network);
  EXPECT_EQ(Volumes::classify(""), Class::other);
}

// Where the mount table does not show a folder's mount, statfs's magic number names its
// file system, in the table's words and so in the same classes.
TEST(VolumesTest, FileSystemsByTheirMagicNumbers) {
  // A bare fuse lands in other, although the table's fuse.sshfs is network and its fuseblk is
  // formatOnly: the magic number gives no more than the general name.
  const struct {
    std::uint32_t magic;
    const char* name;
    Class kind;
  } cases[] = {
      {0xEF53, "ext4", Class::suitable},         {0x58465342, "xfs", Class::suitable},
      {0x9123683E, "btrfs", Class::suitable},    {0x2FC12FC1, "zfs", Class::suitable},
      {0x6969, "nfs", Class::network},           {0xFE534D42, "smb3", Class::network},
      {0x01021997, "9p", Class::network},        {0x4D44, "vfat", Class::formatOnly},
      {0x2011BAB0, "exfat", Class::formatOnly},  {0x7366746E, "ntfs3", Class::formatOnly},
      {0x01021994, "tmpfs", Class::other},       {0x794C7630, "overlay", Class::other},
      {0x65735546, "fuse", Class::other},        {0x12345678, "", Class::other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Volumes::fileSystemOfMagic(c.magic), c.name) << std::hex << c.magic;
    // An unknown number yields an empty name, which classify puts in other, so callers need no
    // special case for it.
    EXPECT_EQ(Volumes::classify(Volumes::fileSystemOfMagic(c.magic)), c.kind) << std::hex << c.magic;
  }
}

TEST(VolumesTest, EmptyAndBrokenTables) {
  EXPECT_TRUE(Volumes::parseMountInfo("").empty());
  EXPECT_TRUE(Volumes::parseMountInfo("\n\n").empty());
  // Lines that are no mount between good ones are skipped.
  EXPECT_EQ(Volumes::parseMountInfo("27 1 254:0 / / rw - ext4 /dev/vda rw\n?\n28 27 0:2 / /x rw - tmpfs t rw\n").size(), 2u);
  // Without even a root entry there is no mount to return, so the result is empty.
  EXPECT_FALSE(Volumes::mountOf("/x", {}));
}

TEST(VolumesTest, ThisMachinesRootAndTemporaryFolder) {
  const auto facts = Volumes::factsOf("/");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->mount.mountPoint, "/");
  // The type of the root file system differs between machines, so it only has to be present.
  EXPECT_FALSE(facts->mount.fileSystem.empty());
  EXPECT_GT(facts->total, 0);
  // A folder that does not exist gives an empty result, not the facts of its nearest parent.
  EXPECT_FALSE(Volumes::factsOf("/no/such/folder/anywhere"));
  EXPECT_FALSE(Volumes::identityOf("tmpfs").first);
}

}  // namespace
}  // namespace plimsa
