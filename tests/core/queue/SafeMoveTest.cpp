/*
 * Checks moving files and folders without losing data, within one file system and across two. The
 * second file system is a tmpfs mounted inside the scratch folder, and cases that need it skip
 * when it cannot be mounted. Across file systems the item goes through a work copy, named after
 * the destination plus kWorkSuffix, and the source is removed at the end. The cases therefore look
 * at three places after a move: source, destination and work copy. Snapshots and syncing, which
 * deal with whole trees as well, are covered last.
 */
#include "core/queue/SafeMove.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/platform/FileError.h"
#include "support/FileText.h"
#include "support/MountRights.h"
#include "support/ScratchFolder.h"
#include "support/TmpfsMount.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
using test::fileText;
using test::present;
using test::putFile;
using test::ScratchFolder;
using test::TmpfsMount;

// Returns 0 for a move that counts as done and the errno carried by FileError otherwise. Other
// exceptions pass through and fail the case.
int errorOf(const std::string& from, const std::string& to) {
  try {
    SafeMove::moveItem(from, to);
  } catch (const FileError& error) {
    return error.code();
  }
  return 0;
}

class SafeMoveTest : public ::testing::Test {
 protected:
  // Must stay above the mount, whose mount point lies in this folder. Members are destroyed in
  // reverse order, so the mount object goes first.
  ScratchFolder scratch;
  TmpfsMount other{scratch.file("other")};
};

// The first statement of a case that needs the second file system. A skip ends only the
// function it is in: it must come from the case's own body, not from a helper it calls.
#define NEED_OTHER_VOLUME() \
  PLIMSA_CASE_MOUNTS();     \
  if (!other.ready()) GTEST_SKIP() << "no second file system here"

TEST_F(SafeMoveTest, MovesAFileOnOneFileSystemByRenaming) {
  putFile(scratch.file("a/film.mkv"), "frames");
  fs::create_directories(scratch.file("b"));
  SafeMove::moveItem(scratch.file("a/film.mkv"), scratch.file("b/film.mkv"));
  EXPECT_FALSE(present(scratch.file("a/film.mkv")));
  EXPECT_EQ(fileText(scratch.file("b/film.mkv")), "frames");
}

TEST_F(SafeMoveTest, AnOccupiedDestinationOnOneFileSystemIsRefusedAndNothingChanges) {
  putFile(scratch.file("a/film.mkv"), "new");
  putFile(scratch.file("b/film.mkv"), "old");
  // A plain rename() would silently replace the old file, so the move has to detect an existing
  // destination and report EEXIST.
  EXPECT_EQ(errorOf(scratch.file("a/film.mkv"), scratch.file("b/film.mkv")), EEXIST);
  EXPECT_EQ(fileText(scratch.file("a/film.mkv")), "new");
  EXPECT_EQ(fileText(scratch.file("b/film.mkv")), "old");
}

TEST_F(SafeMoveTest, AMissingSourceFailsWithItsErrno) {
  EXPECT_EQ(errorOf(scratch.file("nothing"), scratch.file("there")), ENOENT);
  EXPECT_FALSE(present(scratch.file("there")));
}

TEST_F(SafeMoveTest, ALinkIsMovedAsALinkNotFollowed) {
  putFile(scratch.file("outside/secret"), "keep");
  fs::create_directories(scratch.file("a"));
  fs::create_symlink(scratch.file("outside/secret"), scratch.file("a/link"));
  SafeMove::moveItem(scratch.file("a/link"), scratch.file("moved"));
  // is_symlink looks at the entry itself. Had the link been followed, a regular file with the
  // secret's content would be here instead.
  EXPECT_TRUE(fs::is_symlink(scratch.file("moved")));
  EXPECT_EQ(fileText(scratch.file("outside/secret")), "keep");
}

TEST_F(SafeMoveTest, AFolderMovesToAnotherFileSystemWholeAndByteIdentical) {
  NEED_OTHER_VOLUME();
  // The tree mixes the shapes a copy could lose: a large file, a nested one, an empty file, an
  // empty folder and a link that points outside.
  const std::string big(300000, 'x');
  putFile(scratch.file("dl/Show/a.rar"), big);
  putFile(scratch.file("dl/Show/sub/b.nfo"), "notes");
  putFile(scratch.file("dl/Show/empty.txt"), "");
  fs::create_directories(scratch.file("dl/Show/nothing"));
  putFile(scratch.file("outside/secret"), "keep");
  fs::create_symlink(scratch.file("outside/secret"), scratch.file("dl/Show/link"));
  // Taken before the move, as the source is gone afterwards. Its paths are relative to the top
  // folder, so it can be compared with one of the new place. It records sizes and kinds but not
  // bytes, which is why contents are read separately below.
  const auto before = SafeMove::snapshot(scratch.file("dl/Show"));

  const std::string to = other.path() + "/Show";
  SafeMove::moveItem(scratch.file("dl/Show"), to);

  EXPECT_EQ(SafeMove::snapshot(to), before);
  EXPECT_EQ(fileText(to + "/a.rar"), big);
  EXPECT_EQ(fileText(to + "/sub/b.nfo"), "notes");
  EXPECT_TRUE(fs::is_symlink(to + "/link"));
  EXPECT_FALSE(present(scratch.file("dl/Show")));
  EXPECT_FALSE(present(to + SafeMove::kWorkSuffix));
  // Removing the source tree must delete the link and leave alone what it points to.
  EXPECT_EQ(fileText(scratch.file("outside/secret")), "keep");
}

TEST_F(SafeMoveTest, AStaleWorkCopyIsRemovedBeforeTheCopy) {
  NEED_OTHER_VOLUME();
  putFile(scratch.file("a.bin"), "fresh");
  const std::string to = other.path() + "/a.bin";
  // Longer than the new content, so a copy written over it without emptying it first would leave a
  // tail behind.
  putFile(to + SafeMove::kWorkSuffix, "stale half copy of an earlier run");
  SafeMove::moveItem(scratch.file("a.bin"), to);
  EXPECT_EQ(fileText(to), "fresh");
  EXPECT_FALSE(present(to + SafeMove::kWorkSuffix));
  EXPECT_FALSE(present(scratch.file("a.bin")));
}

TEST_F(SafeMoveTest, AnOccupiedDestinationOnAnotherFileSystemIsRefusedBeforeAnyCopy) {
  NEED_OTHER_VOLUME();
  putFile(scratch.file("a.bin"), "new");
  const std::string to = other.path() + "/a.bin";
  putFile(to, "old");
  EXPECT_EQ(errorOf(scratch.file("a.bin"), to), EEXIST);
  EXPECT_EQ(fileText(scratch.file("a.bin")), "new");
  EXPECT_EQ(fileText(to), "old");
  // No work copy may remain, or a refused move would leave stray data on the other disk.
  EXPECT_FALSE(present(to + SafeMove::kWorkSuffix));
}

TEST_F(SafeMoveTest, AFailedCopyLeavesNoWorkCopyAndTheSourceWhole) {
  NEED_OTHER_VOLUME();
  putFile(scratch.file("a.bin"), "data");
  // The destination's folder does not exist: the copy fails.
  const std::string to = other.path() + "/missing/a.bin";
  // The move does not create missing parent folders; it passes on the error and leaves the source
  // as it was.
  EXPECT_EQ(errorOf(scratch.file("a.bin"), to), ENOENT);
  EXPECT_EQ(fileText(scratch.file("a.bin")), "data");
  EXPECT_FALSE(present(to + SafeMove::kWorkSuffix));
}

TEST_F(SafeMoveTest, ASourceThatCannotBeRemovedAfterTheCopyLeavesTwoCopiesAndCountsAsMoved) {
  NEED_OTHER_VOLUME();
  putFile(scratch.file("dl/keep.bin"), "both");
  // An immutable file cannot be removed even by root; where the mark cannot be set, skip.
  if (std::system(("chattr +i '" + scratch.file("dl/keep.bin") + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not possible here";
  }
  const std::string to = other.path() + "/dl";
  // The copy is complete by the time removal fails, so the result is success. Reporting an error
  // would suggest that nothing had arrived at the destination.
  EXPECT_EQ(errorOf(scratch.file("dl"), to), 0);
  // The mark has to come off again, as the file could not be deleted with the scratch folder while
  // it is set.
  std::system(("chattr -i '" + scratch.file("dl/keep.bin") + "'").c_str());
  EXPECT_EQ(fileText(to + "/keep.bin"), "both");
  EXPECT_EQ(fileText(scratch.file("dl/keep.bin")), "both");
}

TEST_F(SafeMoveTest, SnapshotListsSizesAndKindsWithoutFollowingLinks) {
  putFile(scratch.file("f/a"), "12345");
  fs::create_directories(scratch.file("f/d"));
  fs::create_symlink("/etc", scratch.file("f/d/l"));
  const auto snap = SafeMove::snapshot(scratch.file("f"));
  // A regular file maps to its size and anything else to its negated file type bits, so a kind
  // cannot be mistaken for a size. The empty key is the top item itself. The link to /etc is
  // listed as a link, with nothing beneath it.
  const SafeMove::Snapshot expected{{"", -static_cast<std::int64_t>(S_IFDIR)},
                                    {"a", 5},
                                    {"d", -static_cast<std::int64_t>(S_IFDIR)},
                                    {"d/l", -static_cast<std::int64_t>(S_IFLNK)}};
  EXPECT_EQ(snap, expected);
  // For a single file the snapshot has one entry, the empty key with the size 5.
  EXPECT_EQ(SafeMove::snapshot(scratch.file("f/a")), (SafeMove::Snapshot{{"", 5}}));
}

TEST_F(SafeMoveTest, SyncRefusesALinkInsteadOfFollowingIt) {
  fs::create_symlink("/etc", scratch.file("l"));
  // Syncing through the link would touch /etc, outside the tree being moved, so a link is an error
  // here.
  EXPECT_THROW(SafeMove::syncPath(scratch.file("l")), FileError);
  putFile(scratch.file("t/x"), "x");
  EXPECT_NO_THROW(SafeMove::syncTree(scratch.file("t"), true));
}

}  // namespace
}  // namespace plimsa
