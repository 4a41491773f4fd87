/*
 * Checks how the free space, size and name of a disk are read, and how much of it is kept in
 * reserve. Made-up sizes and mount paths cover the rules, and one real folder is compared with
 * what statvfs says.
 */
#include "core/platform/DiskSpace.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

// The larger of the two amounts wins, and they meet at 250000000000, where two percent is exactly
// 5000000000. The INT64_MAX case needs a formula that divides by 50, as multiplying first would
// overflow.
TEST(DiskSpace, ReserveIsTwoPercentOfLargeDisksAndFiveGigabytesElsewhere) {
  const struct {
    std::int64_t total;
    std::int64_t reserve;
  } cases[] = {
      {1000000000000, 20000000000}, {249999999999, 5000000000}, {250000000000, 5000000000},
      {0, 5000000000},              {100, 5000000000},          {INT64_MAX, INT64_MAX / 50},
  };
  for (const auto& c : cases) EXPECT_EQ((DiskSpace{0, c.total, "d"}.reserve()), c.reserve) << c.total;
}

TEST(DiskSpace, AnUnreadableDiskIsPracticallyUnlimited) {
  const DiskSpace unknown = DiskSpace::unknown();
  // The free space is 2^61 - 1, large enough to pass for unlimited yet with room to add to it in
  // 64 bits. The total of 0 leads to the fixed reserve.
  EXPECT_EQ(unknown, (DiskSpace{2305843009213693951, 0, "this disk"}));
  EXPECT_EQ(unknown.reserve(), 5000000000);
}

TEST(DiskSpace, ReadsTheDiskOfAFolder) {
  test::ScratchFolder folder;
  const auto space = DiskSpace::of(folder.path());
  ASSERT_TRUE(space.has_value());
  struct statvfs volume {};
  ASSERT_EQ(::statvfs(folder.path().c_str(), &volume), 0);
  // The total can be compared exactly, but free space may change between the two calls, so it is
  // only held within its bounds.
  EXPECT_EQ(space->total, static_cast<std::int64_t>(volume.f_blocks * volume.f_frsize));
  EXPECT_GE(space->free, 0);
  EXPECT_LE(space->free, space->total);
  EXPECT_FALSE(space->name.empty());
}

TEST(DiskSpace, AMissingFolderHasNoAnswerRatherThanAnEmptyDisk) {
  test::ScratchFolder folder;
  EXPECT_EQ(DiskSpace::of(folder.path() + "/not/there"), std::nullopt);
}

// The last path component is the name, but only below the folders where removable disks are
// mounted. Those folders themselves give no name, a trailing slash is ignored, and "/mediabox"
// shows that whole components are compared, not prefixes.
TEST(DiskSpace, RemovableDisksAreNamedAfterTheirFolder) {
  const struct {
    const char* mount;
    const char* name;
  } cases[] = {
      {"/", "this disk"},
      {"/home", "this disk"},
      {"/tmp", "this disk"},
      {"/dev/shm", "this disk"},
      {"/media", "this disk"},
      {"/media/anna/STICK", "STICK"},
      {"/media/STICK/", "STICK"},
      {"/run/media/anna/Backup Disk", "Backup Disk"},
      {"/mnt/archive", "archive"},
      {"/mnt", "this disk"},
      {"/mediabox/x", "this disk"},
  };
  for (const auto& c : cases) EXPECT_EQ(DiskSpace::nameFor(c.mount), c.name) << c.mount;
}

}  // namespace
}  // namespace plimsa
