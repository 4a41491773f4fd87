// Placing a group's archive, opening it, and adopting an archive folder the user points at.
#include "core/archive/store/ArchiveReadyFolder.h"
#include <gtest/gtest.h>

#include <fstream>

#include "EngineArchiveKit.h"
#include "core/archive/store/ArchiveMeta.h"
#include "core/archive/store/ArchivePlace.h"
#include "core/engine/EngineArchiveWords.h"
#include "support/MountRights.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/LoopDisk.h"
#include "support/TmpfsMount.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// Takes a path where the shared helper wants a string. The spoiling cases below also use it on a
// meta.json that is already in the copy.
void writeFile(const fs::path& path, const std::string& text) { test::putFile(path.string(), text); }

// Cases that look at the state before a placement call serve, start and addGroup themselves,
// because startArchived has already placed the archive when it returns. The rest begin with
// startArchived and a finished fetch, copy the folder, drop the placement and point useArchive at
// the copy.
class EngineArchivePlaceTest : public test::EngineArchiveTest {
 protected:
  // Asks the library anew on each call, so two calls around a useArchive see the record before and
  // after it. Empty when the group has no placement, which is how the cases check that a refusal
  // recorded nothing.
  std::optional<ArchiveGroupRow> row() {
    return library<std::optional<ArchiveGroupRow>>([g = group](Database& d) { return d.archiveGroup(g); });
  }

  // Gives the text of the exception, so a case can compare the whole sentence the user would read.
  // A call that goes through gives "(accepted)", which then shows up in the failed comparison.
  template <class F>
  std::string refusal(F call) {
    try {
      call();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "(accepted)";
  }

  // Name and bytes of every file under a folder, to tell that a refused folder was left alone.
  static std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // Names are kept relative to the folder, and subfolders are walked but not entered themselves.
    // Two snapshots are equal when the same files hold the same bytes; an added, lost or changed
    // file makes them differ.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files[fs::relative(entry.path(), folder).string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }

  // Drops only the placement record: the files stay on disk, the group keeps its id and its store
  // stays 'arch'. It has to come before useArchive on a copy, since a group with a ready record
  // ignores the folder it is given.
  void forgetPlacement() { libraryRun("DELETE FROM arch_groups WHERE group_id=?", {group}); }
};

TEST_F(EngineArchivePlaceTest, TheDefaultFolderIsMadeWithItsParentsAndRecorded) {
  serve(10);
  start();
  group = run(engine->addGroup(kGroup, true)).id;
  EXPECT_EQ(engine->defaultArchiveFolder(group), fs::path(data) / "archives" / ("group-" + std::to_string(group)));
  // Asking for the default folder only works out its path. The directory appears with useArchive.
  EXPECT_FALSE(fs::exists(folder()));

  const auto place = run(engine->useArchive(group));
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_FALSE(fs::exists(folder() / ArchiveMeta::fileName)) << "the first opening writes the description";
  const auto recorded = row();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->path, folder().string());
  EXPECT_EQ(recorded->state, "ready");
  EXPECT_EQ(recorded->format, 1);
  EXPECT_EQ(recorded->volumeUUID, place.volumeUUID);
  EXPECT_EQ(recorded->volumeName, place.volumeName);
  EXPECT_FALSE(recorded->keepMessageIDDays);
  // A first placement records the library's own id, the one a folder's description is later held
  // against.
  EXPECT_EQ(recorded->libraryID, library<std::string>([](Database& d) { return d.libraryID(); }));
  EXPECT_EQ(recorded->libraryID.size(), 32u);
  // Placing also switches the group itself over to the archive store, apart from the arch_groups
  // record.
  EXPECT_EQ(libraryInt("SELECT count(*) FROM groups WHERE id=? AND store='arch'", {group}), 1);

  // Opening writes meta.json for this library and group.
  auto store = run(engine->openArchive(group, true));
  EXPECT_EQ(store->meta().groupID, group);
  EXPECT_EQ(store->meta().libraryID, recorded->libraryID);
}

// Two states lead to the same sentence: no placement at all, and a placement whose state is not
// 'ready'. Reading the coverage is refused like opening.
TEST_F(EngineArchivePlaceTest, AGroupWithoutAReadyArchiveIsNotOpened) {
  serve(10);
  start();
  group = run(engine->addGroup(kGroup, true)).id;
  EXPECT_EQ(refusal([&] { run(engine->openArchive(group, true)); }), EngineArchiveWords::notAnArchive);
  run(engine->useArchive(group));
  // The state is written straight into the table, so the folder and its record are otherwise just
  // as useArchive left them.
  libraryRun("UPDATE arch_groups SET state='removing' WHERE group_id=?", {group});
  EXPECT_EQ(refusal([&] { run(engine->openArchive(group, false)); }), EngineArchiveWords::notAnArchive);
  EXPECT_EQ(refusal([&] { run(engine->archiveCoverage(group)); }), EngineArchiveWords::notAnArchive);
}

// One group goes through the steps in order, each resting on the one before: refused with no
// record, placed, asked again while ready, then placed anew.
TEST_F(EngineArchivePlaceTest, ChosenFoldersAreTakenOnlyWhenEmptyOrHoldingAnArchive) {
  serve(10);
  start();
  group = run(engine->addGroup(kGroup, true)).id;

  const fs::path busy = scratch.file("Busy");
  fs::create_directories(busy);
  writeFile(busy / "notes.txt", "mine");
  EXPECT_EQ(refusal([&] { run(engine->useArchive(group, busy)); }),
            "The folder \u201cBusy\u201d already holds other files. Choose an empty folder or a new one for this "
            "group's headers.");
  // With nothing recorded, the next call is still a first placement and its folder argument
  // counts.
  EXPECT_FALSE(row());

  const fs::path finder = scratch.file("Finder");
  fs::create_directories(finder);
  // A folder holding only the file the macOS Finder leaves behind still counts as empty.
  writeFile(finder / ".DS_Store", "");
  run(engine->useArchive(group, finder));
  ASSERT_TRUE(row());
  EXPECT_EQ(row()->path, finder.string());

  // A ready archive only has its place checked; the folder argument is ignored.
  const auto again = run(engine->useArchive(group, busy));
  EXPECT_EQ(again.folder, finder);
  EXPECT_EQ(row()->path, finder.string());

  // A row that is no longer ready is placed anew, keeping its library id and creation time.
  libraryRun("UPDATE arch_groups SET state='gone', created_at=5, library_id='0123' WHERE group_id=?", {group});
  const fs::path fresh = scratch.file("Deeper/Still/Fresh");
  run(engine->useArchive(group, fresh));
  EXPECT_TRUE(fs::is_directory(fresh));
  EXPECT_EQ(row()->path, fresh.string());
  EXPECT_EQ(row()->state, "ready");
  EXPECT_EQ(row()->createdAt, 5);
  EXPECT_EQ(row()->libraryID, "0123");
}

TEST_F(EngineArchivePlaceTest, APendingRemovalEndsBeforeTheGroupIsPlaced) {
  serve(10);
  start();
  group = run(engine->addGroup(kGroup, true)).id;
  // The group has no placement yet, only a removal left standing at its 'folder' phase. useArchive
  // has to finish that first: afterwards no removal is left and the new record is ready.
  libraryRun("INSERT INTO removals(group_id, phase, cursor) VALUES(?, 'folder', 0)", {group});
  run(engine->useArchive(group));
  EXPECT_EQ(libraryInt("SELECT count(*) FROM removals", {}), 0);
  ASSERT_TRUE(row());
  EXPECT_EQ(row()->state, "ready");
}

// The user copies a group's archive folder elsewhere and points the same library at it.
TEST_F(EngineArchivePlaceTest, ACopiedArchiveIsAdoptedByTheSameLibrary) {
  PLIMSA_CASE_MOUNTS();
  // 70,000 numbers are more than one block of 65,536, so the copy holds a full block and some
  // 4,464 numbers of the next.
  startArchived(70'000);
  const auto first = fetch();
  ASSERT_EQ(first.outcome, ArchiveFetchOutcome::finished());
  const auto before = run(engine->archiveStats(group));
  const auto rows = storedRows();
  // 23 full runs of 3,000 lack one article each and the last 1,000 numbers lack none, so 69,977
  // rows are expected. Posts whose date does not read count as stored.
  ASSERT_EQ(static_cast<std::int64_t>(rows.size()), storedIn(1, 70'000));

  const fs::path copy = scratch.file("Elsewhere/copied-archive");
  // A recursive copy makes the target folder itself but not its parents.
  fs::create_directories(copy.parent_path());
  fs::copy(folder(), copy, fs::copy_options::recursive);
  forgetPlacement();

  // A copy whose pack lost its tail is refused as it is.
  const fs::path cut = scratch.file("Elsewhere/cut-archive");
  fs::copy(folder(), cut, fs::copy_options::recursive);
  ASSERT_TRUE(fs::exists(cut / "pack-0001.plp"));
  // The pack keeps its whole head and 10 bytes more, so the file is there but ends inside block 0,
  // which the refusal names.
  fs::resize_file(cut / "pack-0001.plp", ArchiveStore::packHeadSize + 10);
  // Taken after the cut, so the comparison below shows only what the refused call did.
  const auto cutFiles = snapshot(cut);
  EXPECT_EQ(refusal([&] { run(engine->useArchive(group, cut)); }),
            EngineArchiveWords::unreadableArchive("cut-archive", "archive damaged: block 0: pack 1 cut short"));
  EXPECT_FALSE(row());
  EXPECT_EQ(snapshot(cut), cutFiles);

  run(engine->useArchive(group, copy));
  EXPECT_EQ(row()->path, copy.string());

  const auto after = run(engine->archiveStats(group));
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.sealedRows, before.sealedRows);
  EXPECT_EQ(after.stagedRows, before.stagedRows);
  EXPECT_EQ(after.covered, before.covered);
  EXPECT_EQ(after.holes, before.holes);
  EXPECT_EQ(after.dateMin, before.dateMin);
  EXPECT_EQ(after.dateMax, before.dateMax);
  EXPECT_EQ(storedRows().size(), rows.size());

  // A tmpfs is not a disk headers are kept on: it is refused as a place and nothing of it is
  // taken over.
  test::TmpfsMount tmpfs(scratch.file("ram"));
  if (!tmpfs.ready()) GTEST_SKIP() << "no tmpfs can be mounted here; the copy on disk was adopted";
  const fs::path inRam = fs::path(tmpfs.path()) / "copied-archive";
  fs::copy(folder(), inRam, fs::copy_options::recursive);
  // The copy on disk is a ready placement by now, so without this the folder in RAM would be
  // ignored and not refused.
  forgetPlacement();
  const auto files = snapshot(inRam);
  EXPECT_EQ(refusal([&] { run(engine->useArchive(group, inRam)); }), ArchivePlace::Refusal::format("ram", "tmpfs").what());
  EXPECT_FALSE(row());
  EXPECT_EQ(snapshot(inRam), files);
}

// The copy lies on another disk (an ext4 image kept on a tmpfs mount): the adoption
// records that disk's identity, and the archive reads as before.
TEST_F(EngineArchivePlaceTest, ACopyOnAnotherDiskIsAdoptedWithThatDisksIdentity) {
  PLIMSA_CASE_MOUNTS();
  test::TmpfsMount tmpfs(scratch.file("ram"));
  if (!tmpfs.ready()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string uuid = "3c5e8f1a-7b2d-4e69-9a10-5d4c3b2a1f00";
  // The image lies on the tmpfs, so the disk is declared after it: locals go in reverse order, the
  // disk before the mount that holds its image. Label and UUID are given here so the recorded ones
  // can be compared with known values.
  test::LoopDisk disk(fs::path(tmpfs.path()) / "disk.img", scratch.file("disk"), "ArchiveDisk", uuid);
  if (!disk.ready()) GTEST_SKIP() << "no ext4 image can be mounted here";

  startArchived(70'000);
  ASSERT_EQ(fetch().outcome, ArchiveFetchOutcome::finished());
  const auto before = run(engine->archiveStats(group));
  const auto original = row();
  ASSERT_TRUE(original);

  const fs::path copy = disk.path() / "headers";
  fs::copy(folder(), copy, fs::copy_options::recursive);
  forgetPlacement();
  const auto place = run(engine->useArchive(group, copy));
  EXPECT_EQ(place.volumeUUID, uuid);
  EXPECT_EQ(place.volumeName, "ArchiveDisk");
  EXPECT_EQ(place.fileSystem, "ext4");
  ASSERT_TRUE(row());
  EXPECT_EQ(row()->path, copy.string());
  EXPECT_EQ(row()->volumeUUID, uuid);
  EXPECT_NE(row()->volumeUUID, original->volumeUUID);
  EXPECT_EQ(row()->volumeName, "ArchiveDisk");

  const auto after = run(engine->archiveStats(group));
  EXPECT_EQ(after.sealedRows, before.sealedRows);
  EXPECT_EQ(after.stagedRows, before.stagedRows);
  EXPECT_EQ(after.covered, before.covered);
  EXPECT_EQ(run(engine->storedOn(group))->volume, "ArchiveDisk");
}

// One way to spoil a copied archive. The expected sentence comes from the function and not from a
// constant, since it can depend on the group id, which is known only once the case runs.
struct ForeignCase {
  const char* name;
  // Changes the copied folder; gives the sentence the adoption is refused with.
  std::function<std::string(const fs::path& folder, const ArchiveMeta& meta)> spoil;
};

class EngineArchiveForeignTest : public EngineArchivePlaceTest, public testing::WithParamInterface<ForeignCase> {};

TEST_P(EngineArchiveForeignTest, AForeignOrDamagedFolderIsRefusedAndLeftAsItWas) {
  // One short run is enough here, since the cases change nothing but meta.json.
  startArchived(3'000);
  ASSERT_EQ(fetch().outcome, ArchiveFetchOutcome::finished());
  const fs::path copy = scratch.file("Other/copied");
  fs::create_directories(copy.parent_path());
  fs::copy(folder(), copy, fs::copy_options::recursive);
  // Read before the spoiling, so a case can change a single field and leave the rest of the
  // description valid.
  const auto meta = ArchiveMeta::decode(test::fileText((copy / ArchiveMeta::fileName).string()));
  ASSERT_TRUE(meta);
  // Must come before the snapshot, or the spoiling itself would count as a change made by the
  // refused call.
  const std::string expected = GetParam().spoil(copy, *meta);
  forgetPlacement();
  const auto files = snapshot(copy);

  EXPECT_EQ(refusal([&] { run(engine->useArchive(group, copy)); }), expected);
  EXPECT_FALSE(row()) << "nothing is recorded of a refused folder";
  // startArchived had set the store to 'arch' and forgetPlacement left it so; the refusal must not
  // turn it back.
  EXPECT_EQ(libraryInt("SELECT count(*) FROM groups WHERE id=? AND store='arch'", {group}), 1)
      << "the group's store is as it was";
  EXPECT_EQ(snapshot(copy), files);
}

// Works on its own copy of the description, so the one passed in keeps its values for the expected
// sentence.
ArchiveMeta changed(ArchiveMeta meta, const std::function<void(ArchiveMeta&)>& change) {
  change(meta);
  return meta;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineArchiveForeignTest,
    testing::Values(
        ForeignCase{"AnotherLibrary",
                    [](const fs::path& folder, const ArchiveMeta& meta) {
                      const auto other = changed(meta, [](ArchiveMeta& m) { m.libraryID = "00112233445566778899aabbccddeeff"; });
                      writeFile(folder / ArchiveMeta::fileName, other.encode());
                      return ArchiveReadyWords::otherLibrary("00112233445566778899aabbccddeeff");
                    }},
        ForeignCase{"AnotherGroup",
                    [](const fs::path& folder, const ArchiveMeta& meta) {
                      // The sentence names the group in the description, not the one being placed:
                      // for group 1 both the file and the refusal say 41.
                      const auto other = changed(meta, [](ArchiveMeta& m) { m.groupID += 40; });
                      writeFile(folder / ArchiveMeta::fileName, other.encode());
                      return EngineArchiveWords::otherGroup(meta.groupID + 40);
                    }},
        ForeignCase{"ANewerFormat",
                    [](const fs::path& folder, const ArchiveMeta& meta) {
                      const auto other = changed(meta, [](ArchiveMeta& m) { m.format = 3; });
                      writeFile(folder / ArchiveMeta::fileName, other.encode());
                      return ArchiveReadyWords::newerFormat(3);
                    }},
        ForeignCase{"AnUnreadableDescription",
                    [](const fs::path& folder, const ArchiveMeta&) {
                      // The JSON breaks off after the colon, so there is no library or group to
                      // compare, and the sentence names the folder and the file instead.
                      writeFile(folder / ArchiveMeta::fileName, "{\"format\":");
                      return EngineArchiveWords::unreadableArchive("copied", "meta.json does not read");
                    }},
        ForeignCase{"AnIdWithControlCharacters",
                    [](const fs::path& folder, const ArchiveMeta& meta) {
                      // The newline and the escape character are dropped from the id before it is
                      // shown, while the printable "[2J" after the escape stays: "ab", "cd" and
                      // "[2J" join to "abcd[2J".
                      const auto other = changed(meta, [](ArchiveMeta& m) { m.libraryID = "ab\ncd\x1b[2J"; });
                      writeFile(folder / ArchiveMeta::fileName, other.encode());
                      return ArchiveReadyWords::otherLibrary("abcd[2J");
                    }}),
    [](const testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plimsa
