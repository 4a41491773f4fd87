// The folder side of removing an archive and the readiness of an archive folder: the
// hidden aside names, the sweep that deletes a group's leftovers (and nobody else's)
// without ever following a link, the phases as the library remembers them, and the
// sentences that say why a folder cannot be used.
#include <gtest/gtest.h>

#include <unistd.h>

#include <asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/store/ArchiveMeta.h"
#include "core/archive/store/ArchiveReadyFolder.h"
#include "core/archive/store/ArchiveRemoval.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/PlimsaError.h"
#include "core/db/Database.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// Makes missing parent folders and replaces a file that exists. The stream is a temporary, so the
// file is closed, with its bytes written, before the function returns.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Lists one level, hidden names included, and a link under its own name. The sort is needed
// because directory_iterator promises no order.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the text of the PlimsaError that f throws. If nothing is thrown, the returned text
// matches no expected sentence, so the caller's comparison fails and shows why.
std::string invalidSentence(const std::function<void()>& f) {
  try {
    f();
  } catch (const PlimsaError& e) {
    return e.what();
  }
  return "<no error>";
}

class ArchiveRemovalTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below are built from it while the fixture is being
  // constructed.
  test::ScratchFolder scratch;
  fs::path parent = fs::path(scratch.path()) / "Archives";
  fs::path outside = fs::path(scratch.path()) / "Outside";

  void SetUp() override {
    fs::create_directories(parent);
    writeFile(outside / "keep.txt", "not ours");
  }
};

TEST_F(ArchiveRemovalTest, ThePrefixEndsWithAHyphenSoOneGroupNeverMatchesAnother) {
  EXPECT_EQ(ArchiveRemoval::prefix(12), ".trash-plimsa-g12-");
  const std::string aside = ArchiveRemoval::asideName(12);
  EXPECT_EQ(aside.rfind(".trash-plimsa-g12-", 0), 0u);
  EXPECT_EQ(aside.size(), std::string(".trash-plimsa-g12-").size() + 36);  // a UUID's text
  // Two names for one group must differ, or a folder left by an interrupted removal would block
  // the next move aside.
  EXPECT_NE(aside, ArchiveRemoval::asideName(12));

  // Each name becomes a folder with a file in it, even meta.json, so the sweep has to delete whole
  // trees and not just empty folders.
  for (const char* name : {".trash-plimsa-g12-a", ".trash-plimsa-g12-b", ".trash-plimsa-g123-c", "g12", "meta.json"}) {
    writeFile(parent / name / "pack-0001.plp", "bytes");
  }
  ArchiveRemoval::sweep({parent}, 12, {});
  EXPECT_EQ(namesIn(parent), (std::vector<std::string>{".trash-plimsa-g123-c", "g12", "meta.json"}));
}

TEST_F(ArchiveRemovalTest, TheSweepRemovesLinksAndNeverWhatTheyPointAt) {
  const fs::path aside = parent / (ArchiveRemoval::prefix(7) + "x");
  writeFile(aside / "inner" / "file", "ours");
  // A recursive delete that stepped through this link would empty `outside`, so the link itself
  // has to be removed.
  fs::create_directory_symlink(outside, aside / "inner" / "link-to-folder");
  fs::create_symlink(outside / "keep.txt", aside / "link-to-file");
  // A link that itself bears the prefix goes, its target stays.
  fs::create_directory_symlink(outside, parent / (ArchiveRemoval::prefix(7) + "link"));

  ArchiveRemoval::sweep({parent}, 7, {});
  EXPECT_TRUE(namesIn(parent).empty());
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_EQ(namesIn(outside), std::vector<std::string>{"keep.txt"});
}

TEST_F(ArchiveRemovalTest, ACancelledSweepStopsBeforeItsNextDeletion) {
  writeFile(parent / (ArchiveRemoval::prefix(3) + "a") / "f", "x");
  // The callback says yes at once, so nothing may be deleted. The sweep throws instead of
  // returning, so a caller cannot take a cancelled sweep for a finished one.
  EXPECT_THROW(ArchiveRemoval::sweep({parent}, 3, [] { return true; }), Cancelled);
  EXPECT_EQ(namesIn(parent).size(), 1u);
}

TEST_F(ArchiveRemovalTest, AFolderThatCannotBeListedCountsAsEmpty) {
  EXPECT_NO_THROW(ArchiveRemoval::sweep({parent / "missing"}, 3, {}));
}

TEST_F(ArchiveRemovalTest, MovingAsideKeepsTheFolderInItsParentUnderAHiddenName) {
  const fs::path folder = parent / "alt.binaries.test";
  writeFile(folder / ArchiveMeta::fileName, "{}");
  // The trailing slash is deliberate: std::filesystem takes the parent of "x/" to be "x" itself,
  // so an untrimmed path would put the new name inside the very folder that is being moved.
  const fs::path moved = ArchiveRemoval::moveAside(folder.string() + "/", 5);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(moved.parent_path(), parent);
  EXPECT_EQ(moved.filename().string().rfind(ArchiveRemoval::prefix(5), 0), 0u);
  EXPECT_TRUE(fs::exists(moved / ArchiveMeta::fileName));
  EXPECT_THROW(ArchiveRemoval::moveAside(folder, 5), ArchiveError);  // nothing left to move
}

TEST_F(ArchiveRemovalTest, TheSweepLooksInEachFolderOnceInTheOrderOfItsText) {
  // Asides lie beside an archive, so the parents are what gets swept. The second argument's parent
  // comes first here because the result is sorted by text.
  EXPECT_EQ(ArchiveRemoval::sweepFolders("/b/x/archive/", fs::path("/a/y/archive")),
            (std::vector<fs::path>{"/a/y", "/b/x"}));
  // Both spellings mean one folder; it is listed once only because the path is normalised before
  // comparing.
  EXPECT_EQ(ArchiveRemoval::sweepFolders("/b/x/./archive", fs::path("/b/x/archive")), std::vector<fs::path>{"/b/x"});
  EXPECT_EQ(ArchiveRemoval::sweepFolders("/b/x/archive", std::nullopt), std::vector<fs::path>{"/b/x"});
}

// ---- Readiness of a folder

class ArchiveReadyFolderTest : public ArchiveRemovalTest {
 protected:
  ArchiveGroupRow row(const fs::path& folder) {
    ArchiveGroupRow r;
    r.groupID = 9;
    r.path = folder.string();
    r.volumeName = "Photos Disk";
    r.libraryID = "0123456789abcdef0123456789abcdef";
    r.state = "removing";  // never looked at
    return r;
  }
  // Writes a description with a chosen format, library and group, the three values on which the
  // answers depend. It goes through ArchiveMeta's own encoder, so a refusal comes from those
  // values and not from badly formed text.
  void writeMeta(const fs::path& folder, std::int64_t format, const std::string& library, std::int64_t group) {
    ArchiveMeta meta;
    meta.format = format;
    meta.libraryID = library;
    meta.groupID = group;
    meta.created = "2025-03-07T21:04:55Z";
    writeFile(folder / ArchiveMeta::fileName, meta.encode());
  }
};

TEST_F(ArchiveReadyFolderTest, EachLocationHasItsOwnWholeSentence) {
  const fs::path mine = parent / "mine";
  writeMeta(mine, 1, "0123456789abcdef0123456789abcdef", 9);
  // A ready folder is returned as it is. The other cases throw, and the error's text is the whole
  // sentence.
  EXPECT_EQ(ArchiveReadyFolder::of(row(mine)), mine);

  const fs::path theirs = parent / "theirs";
  writeMeta(theirs, 1, "fedcba9876543210fedcba9876543210", 9);
  EXPECT_EQ(invalidSentence([&] { ArchiveReadyFolder::of(row(theirs)); }),
            "The folder of its headers belongs to another library (fedcba9876543210fedcba9876543210). It was left as "
            "it is.");
  EXPECT_TRUE(fs::exists(theirs / ArchiveMeta::fileName));

  const fs::path newer = parent / "newer";
  // Library and group are the right ones here, so the format alone causes the refusal.
  writeMeta(newer, 3, "0123456789abcdef0123456789abcdef", 9);
  EXPECT_EQ(invalidSentence([&] { ArchiveReadyFolder::of(row(newer)); }),
            "Its headers were stored by a newer version (format 3).");

  // A removable disk that is not mounted.
  EXPECT_EQ(invalidSentence([&] { ArchiveReadyFolder::of(row("/media/nobody-here/Photos Disk/archive")); }),
            "Its headers are on Photos Disk, which is not connected.");
}

// ---- The phases, with the library

class ArchivePhasesTest : public ArchiveReadyFolderTest {
 protected:
  asio::io_context context;
  std::shared_ptr<Database> db = std::make_shared<Database>(scratch.file("plimsa.sqlite"));
  // Needs `db`, so it has to be declared after it; members are initialised in the order of their
  // declaration.
  std::int64_t group = db->addGroup("alt.binaries.removal").id;
  fs::path folder = parent / "alt.binaries.removal";
  std::vector<std::string> told;

  // Builds a new object for each step. Only the database and the disk carry over from one phase to
  // the next, much as when a removal goes on after a restart.
  ArchiveRemoval removal() {
    ArchiveRemoval::Parts parts;
    parts.db = db;
    parts.probe = [this](const std::string& step) { told.push_back(step); };
    return ArchiveRemoval(std::move(parts));
  }
  // Records the folder as a ready archive of this library, then starts its removal, which must
  // answer with the recorded path. An ASSERT leaves only the function it stands in, so callers
  // wrap this in ASSERT_NO_FATAL_FAILURE to stop as well. A test that wants another folder must
  // set `folder` first.
  void begin() {
    ArchiveGroupRow r = row(folder);
    r.groupID = group;
    r.libraryID = db->libraryID();
    r.state = "ready";
    db->transaction([&] { db->saveArchiveGroup(r); });
    ASSERT_EQ(db->beginArchiveRemoval(group), folder.string());
  }
  // Reads the phase as the library remembers it, or "none" without a row. The count comes first
  // because a column can be read only while the statement stands on a row.
  std::string phase() {
    return db->intValue("SELECT count(*) FROM removals WHERE group_id=?", {group}) == 0
               ? "none"
               : [&] {
                   Statement& s = db->prepared("SELECT phase FROM removals WHERE group_id=?");
                   s.bindInt(1, group);
                   s.step();
                   std::string p = s.columnText(0);
                   // The text is copied out first, then the statement is reset; left on its row,
                   // it would keep SQLite's read open.
                   s.reset();
                   return p;
                 }();
  }
  // Runs one continueRemoval() to its end, starting from phase `from`. With `sweep` false it stops
  // once the folder is moved aside, at "trash"; with true it goes on to "rows".
  void go(const std::string& from, bool sweep) { test::runTask(context, removal().continueRemoval(group, from, sweep)); }
};

// The store is made and closed first so that the folder has a description naming this library and
// group. Without one it would not be moved, as the next test shows.
TEST_F(ArchivePhasesTest, TheFolderPhaseMovesAsideAndTheSweepDeletesAndTheRowsEndTheRemoval) {
  { ArchiveStore made(folder, db->libraryID(), group, false); }
  ASSERT_NO_FATAL_FAILURE(begin());
  go("folder", false);
  EXPECT_EQ(phase(), "trash");
  // Has to be fatal, since the next line reads the first name.
  ASSERT_EQ(namesIn(parent).size(), 1u);
  EXPECT_EQ(namesIn(parent)[0].rfind(ArchiveRemoval::prefix(group), 0), 0u);

  go("trash", true);
  EXPECT_EQ(phase(), "rows");
  EXPECT_TRUE(namesIn(parent).empty());

  // continueRemoval() goes no further than "rows"; this separate call deletes the group's archive
  // row and the record of the removal.
  test::runTask(context, removal().removeRows(group));
  EXPECT_EQ(phase(), "none");
  EXPECT_EQ(db->intValue("SELECT count(*) FROM arch_groups WHERE group_id=?", {group}), 0);
  EXPECT_EQ(told, (std::vector<std::string>{"moved", "swept", "rows"}));
}

TEST_F(ArchivePhasesTest, AFolderWithoutItsDescriptionOrOfAnotherLibraryStaysWhereItIs) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"no description", [this] { writeFile(folder / "pack-0001.plp", "x"); }},
      {"another library", [this] { writeMeta(folder, 1, "fedcba9876543210fedcba9876543210", 1); }},
      {"newer format", [this] { writeMeta(folder, 2, "0123456789abcdef0123456789abcdef", 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left its folder in place on purpose, so it has to be cleared for the next
    // one.
    fs::remove_all(folder);
    c.make();
    // An earlier, interrupted removal of the group left an aside folder behind.
    writeFile(parent / (ArchiveRemoval::prefix(group) + "old") / "f", "x");
    ASSERT_NO_FATAL_FAILURE(begin());
    go("folder", true);
    EXPECT_EQ(phase(), "rows");
    // The old aside is gone and only the folder is left, so a folder that may not be moved does
    // not keep the sweep from running.
    EXPECT_EQ(namesIn(parent), std::vector<std::string>{folder.filename().string()});
    test::runTask(context, removal().removeRows(group));
    EXPECT_EQ(phase(), "none");
  }
}

TEST_F(ArchivePhasesTest, ADisconnectedFolderIsNotTouchedAndTheRowsStillGo) {
  // Set before begin(), so that the library records a path on a disk that is not mounted. The
  // removal still has to reach "rows", or it would wait for a disk that may never come back.
  folder = "/media/nobody-here/Photos Disk/archive";
  ASSERT_NO_FATAL_FAILURE(begin());
  go("folder", true);
  EXPECT_EQ(phase(), "rows");
  test::runTask(context, removal().removeRows(group));
  EXPECT_EQ(phase(), "none");
}

}  // namespace
}  // namespace plimsa
