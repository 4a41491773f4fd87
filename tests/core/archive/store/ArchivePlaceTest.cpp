/*
 * Pins down which disks may hold an archive and the sentences given when one may not. Hand-built
 * VolumeFacts go to judge(), so the rules and their order are tested without real disks; check()
 * then works on the machine's own mounts, and a child process repeats the judgement inside a
 * chroot. Where the machine lacks a tmpfs, the privilege or an ext4 disk, the test is skipped, not
 * failed. The last fixture asks resolve() about a folder already recorded for a group, and its
 * main test is a sequence: each step sees the meta.json that the step before left behind.
 */
#include "core/archive/store/ArchivePlace.h"

#include <sstream>

#include "core/archive/store/ArchiveLocation.h"
#include "support/BuildPaths.h"
#include "support/ChildProcess.h"
#include "support/LoopDisk.h"
#include "support/ScratchFolder.h"
#include "tests/core/archive/store/StoreKit.h"

namespace plimsa {
namespace {

using Refusal = ArchivePlace::Refusal;

// Catches only a Refusal; another exception goes on to the test framework. When nothing is thrown
// the test is already marked as failed, and a refusal is still returned so that the caller's
// comparisons have a value to work on.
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
  // The read-only flag goes into both the mount and the facts, so the two agree in each case.
  f.mount = {mountPoint, fileSystem, "/dev/x", readOnly};
  f.label = std::move(label);
  f.uuid = "1234-5678";
  f.free = 1000;
  f.total = 5000;
  f.readOnly = readOnly;
  return f;
}

// Two cases break more than one rule and so fix the order: a read-only nfs4 mount is refused as a
// network disk and a read-only vfat stick for its format, so read-only is the answer only for a
// disk that is otherwise suitable. The name in a refusal is the label if there is one, else the
// last part of the mount point (/mnt/nas gives nas), and for / the file system. The ext4x case
// shows that file systems are matched whole, not by how they begin.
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
  // Each number is reckoned at 62 bytes, and the free space asked for is five thirds of that,
  // rounded down: 3 gives 186 and 310, while 1'000'000 gives 62'000'000 and 103'333'333. A
  // negative count is treated as zero.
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
  // Judging a place must not create it, or a refused choice would leave folders behind.
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/veldrian-not-made"));
}

TEST(ArchivePlaceTest, TheMachinesOwnDisk) {
  // Two levels are missing here, so check() has to climb to the build folder, and its answer must
  // agree with the facts read from there directly.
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
  // Free space can change between the two readings, so it is only held against the total and not
  // compared with facts->free.
  EXPECT_GE(place.total, place.free);
  EXPECT_EQ(place.volumeUUID, facts->uuid);
}

TEST(ArchivePlaceTest, AFolderOnNoDiskIsNotFound) {
  // An empty path has no parent to climb to, and no name to put in the sentence, which therefore
  // says "The folder".
  const auto r = refusalOf([] { ArchivePlace::check(""); });
  EXPECT_EQ(r.kind(), Refusal::Kind::notFound);
  EXPECT_STREQ(r.what(), "The folder cannot be found.");
}

// Facts that tell no name or file system still make whole sentences.
TEST(ArchivePlaceTest, SentencesWithoutANameOrFileSystem) {
  const auto unknown = factsFor("", "");
  EXPECT_STREQ(refusalOf([&] { ArchivePlace::judge("/some/folder", unknown); }).what(),
               "This disk is formatted as an unknown file system. Headers can be stored only on an ext4 or another "
               "Linux disk.");
  EXPECT_STREQ(Refusal::network("").what(), "This disk is a network disk. Headers can be stored only on a disk of this computer.");
  EXPECT_STREQ(Refusal::readOnly("").what(), "This disk cannot be written to.");
}

// What plimsa-child-PlaceChecker found from inside a chroot whose disk is mounted above its
// root, so that the mount table holds no mount for the folder (as a build chroot or a
// container sees its own root).
struct ChrootAnswer {
  int status = -1;
  std::vector<std::string> lines;
};

// Runs the child to its end with its output in a file named after `how`, so that two runs in one
// scratch folder keep separate results. The lines come back in order with their tabs kept. The
// status is left for the caller to judge, because 77 means a skip and not a failure.
ChrootAnswer judgedInChroot(const test::ScratchFolder& scratch, const std::string& how, const std::string& disk) {
  const std::string output = scratch.file(how + ".txt");
  ChrootAnswer answer;
  answer.status = test::runProcess(
      {test::binaryDir() + "/tests/plimsa-child-PlaceChecker", how, disk, "/archives/not-made-yet"}, {}, output);
  std::istringstream in(test::readWholeFile(output));
  for (std::string line; std::getline(in, line);) answer.lines.push_back(line);
  return answer;
}

TEST(ArchivePlaceTest, ATmpfsWhoseMountTheTableDoesNotShow) {
  test::ScratchFolder scratch;
  const std::string disk = scratch.file("tmpfs");
  std::filesystem::create_directories(disk);
  const auto answer = judgedInChroot(scratch, "tmpfs", disk);
  // Must come before the check for 0: with 77 the child could not set up its surroundings, and its
  // first line, if any, gives the reason.
  if (answer.status == 77) GTEST_SKIP() << (answer.lines.empty() ? "no privilege" : answer.lines.front());
  ASSERT_EQ(answer.status, 0) << testing::PrintToString(answer.lines);
  // The line "table hides" matters as much as the refusal. Without it the answer could have come
  // from an ordinary look in the mount table, and the test would prove nothing about a hidden
  // mount.
  EXPECT_EQ(answer.lines,
            (std::vector<std::string>{"table hides", "refused\ttmpfs is formatted as tmpfs. Headers can be stored only "
                                                     "on an ext4 or another Linux disk."}));
}

TEST(ArchivePlaceTest, AnExt4DiskWhoseMountTheTableDoesNotShow) {
  test::ScratchFolder scratch;
  test::LoopDisk disk(scratch.file("disk.img"), scratch.file("disk"), "Archives", "8a3f6c1e-52d4-4b7a-9e0f-3c2d1b4a5e6f");
  if (!disk.ready()) GTEST_SKIP() << "no ext4 disk of its own here: " << test::readWholeFile(scratch.file("disk.img.log"));
  const struct {
    const char* how;
    const char* answer;
  } cases[] = {
      // Suitable; a disk that tells no name is named by its file system.
      {"disk", "place\text4\text4"},
      {"disk-ro", "refused\text4 cannot be written to."},
  };
  for (const auto& c : cases) {
    const auto answer = judgedInChroot(scratch, c.how, disk.path().string());
    if (answer.status == 77) GTEST_SKIP() << (answer.lines.empty() ? "no privilege" : answer.lines.front());
    ASSERT_EQ(answer.status, 0) << c.how << ": " << testing::PrintToString(answer.lines);
    EXPECT_EQ(answer.lines, (std::vector<std::string>{"table hides", c.answer})) << c.how;
  }
}

class ArchiveLocationTest : public test::StoreTest {
 protected:
  // No volumeUUID is set, so resolve() has no disk to compare until a test gives it one.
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
  // The format alone decides here: `created` holds no date, yet the answer is newer and not a
  // mismatch.
  const std::string newer = R"({"created":"x","format":2,"group_id":42,"library_id":"a"})";
  writeBytes("meta.json", Bytes(newer.begin(), newer.end()));
  EXPECT_EQ(ArchiveLocation::resolve(row()), ArchiveLocation::newer(2));
  writeBytes("meta.json", Bytes{'{'});
  EXPECT_EQ(ArchiveLocation::resolve(row()), ArchiveLocation::mismatch("meta.json does not read"));
  // Another disk at the recorded place.
  auto moved = row();
  // meta.json is still the lone brace from the step above, so this answer shows that the disk is
  // compared before the description is read.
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
  // Without a UUID the row would equal the plain one of the test above, and a ready answer would
  // say nothing about recognising the disk.
  if (!facts->uuid) GTEST_SKIP() << "this machine tells no UUID of " << facts->mount.source;
  EXPECT_EQ(ArchiveLocation::resolve(recorded), ArchiveLocation::ready(folder));
}

}  // namespace
}  // namespace plimsa
