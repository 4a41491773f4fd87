#include "core/archive/store/ArchivePlace.h"

#include "core/archive/store/ArchiveLocation.h"
#include "support/BuildPaths.h"
#include "tests/core/archive/store/StoreKit.h"

namespace plimsa {
namespace {

using Refusal = ArchivePlace::Refusal;

Refusal refusalOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Refusal& r) {
    return r;
  }
  ADD_FAILURE() << "no refusal";
  return Refusal::notFound("<none>");
}

VolumeFacts factsFor(const char* mountPoint, const char* fileSystem, bool readOnly = false,
                     std::optional<std::string> label = std::nullopt) {
  VolumeFacts f;
  f.mount = {mountPoint, fileSystem, "/dev/x", readOnly};
  f.label = std::move(label);
  f.uuid = "1234-5678";
  f.free = 1000;
  f.total = 5000;
  f.readOnly = readOnly;
  return f;
}

TEST(ArchivePlaceTest, RefusalsInTheirOrderAndWords) {
  const struct {
    VolumeFacts facts;
    std::optional<Refusal> refusal;
    const char* sentence;
  } cases[] = {
      {factsFor("/", "ext4"), std::nullopt, nullptr},
      {factsFor("/mnt/bt", "btrfs"), std::nullopt, nullptr},
      {factsFor("/mnt/nas", "nfs4", true), Refusal::network("nas"),
       "nas is a network disk. Headers can be stored only on a disk of this computer."},
      {factsFor("/media/ann/STICK", "vfat", true, "STICK"), Refusal::format("STICK", "vfat"),
       "STICK is formatted as vfat. Headers can be stored only on an ext4 or another Linux disk."},
      {factsFor("/dev/shm", "tmpfs"), Refusal::format("shm", "tmpfs"), nullptr},
      {factsFor("/", "ext4x"), Refusal::format("ext4x", "ext4x"), nullptr},
      {factsFor("/mnt/ro", "ext4", true, "Backup"), Refusal::readOnly("Backup"), "Backup cannot be written to."},
  };
  for (const auto& c : cases) {
    if (!c.refusal) {
      const auto place = ArchivePlace::judge("/some/folder", c.facts);
      EXPECT_EQ(place.fileSystem, c.facts.mount.fileSystem);
      EXPECT_EQ(place.volumeUUID, "1234-5678");
      EXPECT_EQ(place.free, 1000);
      EXPECT_EQ(place.total, 5000);
      continue;
    }
    const auto r = refusalOf([&] { ArchivePlace::judge("/some/folder", c.facts); });
    EXPECT_EQ(r, *c.refusal) << r.what();
    if (c.sentence) EXPECT_STREQ(r.what(), c.sentence);
  }
  EXPECT_STREQ(Refusal::notFound("/nowhere").what(), "/nowhere cannot be found.");
}

TEST(ArchivePlaceTest, TheDiskEstimate) {
  const std::tuple<std::int64_t, std::int64_t, std::int64_t> cases[] = {
      {3, 186, 310}, {-5, 0, 0}, {0, 0, 0}, {1'000'000, 62'000'000, 103'333'333}};
  for (const auto& [numbers, disk, freeNeeded] : cases) {
    EXPECT_EQ(ArchivePlace::estimate(numbers), (ArchivePlace::Estimate{disk, freeNeeded})) << numbers;
  }
}

TEST(ArchivePlaceTest, ATmpfsIsRefused) {
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm on this machine";
  const auto facts = Volumes::factsOf("/dev/shm");
  ASSERT_TRUE(facts);
  if (facts->mount.fileSystem != "tmpfs") GTEST_SKIP() << "/dev/shm is " << facts->mount.fileSystem;
  // A folder that does not exist yet is judged by its nearest existing parent.
  const auto r = refusalOf([] { ArchivePlace::check("/dev/shm/veldrian-not-made/archives"); });
  EXPECT_EQ(r.kind(), Refusal::Kind::format);
  EXPECT_EQ(r.fileSystem(), "tmpfs");
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/veldrian-not-made"));
}

TEST(ArchivePlaceTest, TheMachinesOwnDisk) {
  const std::filesystem::path folder = std::filesystem::path(plimsa::test::binaryDir()) / "not-made-yet" / "archives";
  const auto facts = Volumes::factsOf(plimsa::test::binaryDir());
  ASSERT_TRUE(facts);
  if (Volumes::classify(facts->mount.fileSystem) != Volumes::FileSystemClass::suitable || facts->readOnly) {
    // A build folder on an unusual disk (an overlay in a container) must be refused.
    EXPECT_THROW(ArchivePlace::check(folder), Refusal);
    return;
  }
  const auto place = ArchivePlace::check(folder);
  EXPECT_EQ(place.folder, folder);
  EXPECT_EQ(place.fileSystem, facts->mount.fileSystem);
  EXPECT_GT(place.total, 0);
  EXPECT_GE(place.total, place.free);
  EXPECT_EQ(place.volumeUUID, facts->uuid);
}

TEST(ArchivePlaceTest, AFolderOnNoDiskIsNotFound) {
  EXPECT_EQ(refusalOf([] { ArchivePlace::check(""); }).kind(), Refusal::Kind::notFound);
}

class ArchiveLocationTest : public test::StoreTest {
 protected:
  ArchiveGroupRow row() {
    ArchiveGroupRow r;
    r.groupID = test::kGroup;
    r.path = folder.string();
    r.volumeName = "Archives";
    r.libraryID = test::kLibrary;
    return r;
  }
};

TEST_F(ArchiveLocationTest, ReadyMismatchNewerAndDisconnected) {
  // A folder without a description yet is ready: opening it writes one.
  std::filesystem::create_directories(folder);
  EXPECT_EQ(ArchiveLocation::resolve(row()), ArchiveLocation::ready(folder));
  open().reset();
  EXPECT_EQ(ArchiveLocation::resolve(row()), ArchiveLocation::ready(folder));
  auto other = row();
  other.groupID = 7;
  EXPECT_EQ(ArchiveLocation::resolve(other),
            ArchiveLocation::mismatch("made for library " + test::kLibrary + " group 42"));
  const std::string newer = R"({"created":"x","format":2,"group_id":42,"library_id":"a"})";
  writeBytes("meta.json", Bytes(newer.begin(), newer.end()));
  EXPECT_EQ(ArchiveLocation::resolve(row()), ArchiveLocation::newer(2));
  writeBytes("meta.json", Bytes{'{'});
  EXPECT_EQ(ArchiveLocation::resolve(row()), ArchiveLocation::mismatch("meta.json does not read"));
  // Another disk at the recorded place.
  auto moved = row();
  moved.volumeUUID = "not-this-disk";
  EXPECT_EQ(ArchiveLocation::resolve(moved), ArchiveLocation::disconnected("Archives"));
  // A removable disk that is not mounted.
  auto removable = row();
  removable.path = "/media/nobody-here/NO-SUCH-DISK/archives/42";
  EXPECT_EQ(ArchiveLocation::resolve(removable), ArchiveLocation::disconnected("Archives"));
  removable.path = "/run/media/nobody-here/NO-SUCH-DISK/42";
  EXPECT_EQ(ArchiveLocation::resolve(removable), ArchiveLocation::disconnected("Archives"));
  EXPECT_FALSE(ArchiveLocation::bookmark(folder));
}

TEST_F(ArchiveLocationTest, TheRecordedVolumeIsRecognised) {
  open().reset();
  const auto facts = Volumes::factsOf(folder);
  ASSERT_TRUE(facts);
  auto recorded = row();
  recorded.volumeUUID = facts->uuid;
  if (!facts->uuid) GTEST_SKIP() << "this machine tells no UUID of " << facts->mount.source;
  EXPECT_EQ(ArchiveLocation::resolve(recorded), ArchiveLocation::ready(folder));
}

}  // namespace
}  // namespace plimsa
