/*
 * Checks that trashing moves an item into a files folder and writes a matching .trashinfo that
 * says where it came from and when. Items on the home file system go to the fixture's home trash,
 * and items on another mount go to a folder named with the user id at the top of that mount. The
 * mount tests stand on a tmpfs and are skipped where none can be mounted. Refusals are checked
 * from two sides: the error thrown, and the item still in place. The last test covers the path
 * helpers and changes XDG_DATA_HOME for the whole process, so it puts the old value back.
 */
#include "core/platform/Trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/MountRights.h"
#include "support/FileText.h"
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

// The Path value and the deletion date's form of a .trashinfo file.
void expectInfo(const std::string& infoFile, const std::string& escapedPath) {
  const std::string text = fileText(infoFile);
  // regex_match has to cover the whole text, so an extra line or a missing last newline fails. The
  // dot does not match a newline, which keeps the captured Path on one line.
  const std::regex form("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, form)) << text;
  EXPECT_EQ(match[1].str(), escapedPath);
}

class TrashTest : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  // Members are built in the order they are declared: home needs scratch, and trash needs home.
  // GoogleTest builds a new fixture for each test, so names taken in one trash do not affect the
  // numbering in another.
  std::string home = scratch.file("home/.local/share/Trash");
  Trash trash{home};
};

TEST_F(TrashTest, AFileOnTheHomeFileSystemGoesToTheHomeTrashWithItsInfo) {
  putFile(scratch.file("dl/My Film [1080p].mkv"), "frames");
  const auto placed = trash.trash(scratch.file("dl/My Film [1080p].mkv"));
  EXPECT_EQ(placed, home + "/files/My Film [1080p].mkv");
  EXPECT_EQ(fileText(placed), "frames");
  EXPECT_FALSE(present(scratch.file("dl/My Film [1080p].mkv")));
  expectInfo(home + "/info/My Film [1080p].mkv.trashinfo", Trash::escapePath(scratch.file("dl/My Film [1080p].mkv")));
  EXPECT_NE(Trash::escapePath(scratch.file("dl/My Film [1080p].mkv")).find("My%20Film%20%5B1080p%5D.mkv"),
            std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(home.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries. The fixture only names this
  // folder, so its mode comes from the trash call.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TrashTest, ASecondItemOfTheSameNameGetsANumberedName) {
  putFile(scratch.file("a/x.nfo"), "one");
  putFile(scratch.file("b/x.nfo"), "two");
  putFile(scratch.file("c/x.nfo"), "three");
  // Takes the plain name x.nfo, so the numbering of the next item starts at 2.
  trash.trash(scratch.file("a/x.nfo"));
  EXPECT_EQ(trash.trash(scratch.file("b/x.nfo")), home + "/files/x (2).nfo");
  // A file left in files/ without its info still keeps its name.
  putFile(home + "/files/x (3).nfo", "orphan");
  EXPECT_EQ(trash.trash(scratch.file("c/x.nfo")), home + "/files/x (4).nfo");
  EXPECT_EQ(fileText(home + "/files/x (3).nfo"), "orphan");
  // Number 3 was passed over, and an info file left for it would tie the orphan to the path of
  // c/x.nfo.
  EXPECT_FALSE(present(home + "/info/x (3).nfo.trashinfo"));
  expectInfo(home + "/info/x (2).nfo.trashinfo", Trash::escapePath(scratch.file("b/x.nfo")));
}

TEST_F(TrashTest, FoldersAndLinksAreTrashedWholeWithoutFollowingLinks) {
  putFile(scratch.file("dl/Show/a.rar"), "a");
  putFile(scratch.file("outside/keep"), "keep");
  fs::create_symlink(scratch.file("outside"), scratch.file("dl/Show/link"));
  fs::create_symlink(scratch.file("outside/keep"), scratch.file("dl/alone"));
  trash.trash(scratch.file("dl/Show"));
  trash.trash(scratch.file("dl/alone"));
  EXPECT_EQ(fileText(home + "/files/Show/a.rar"), "a");
  // is_symlink looks at the entry itself, so a copy of the target in place of the link would fail
  // here.
  EXPECT_TRUE(fs::is_symlink(home + "/files/Show/link"));
  EXPECT_TRUE(fs::is_symlink(home + "/files/alone"));
  EXPECT_EQ(fileText(scratch.file("outside/keep")), "keep");
}

TEST_F(TrashTest, AnItemOnAnotherMountGoesToTheTrashAtTheTopOfThatMount) {
  PLIMSA_CASE_MOUNTS();
  // A local is destroyed before the fixture's members, so the mount object goes before the scratch
  // folder that holds its mount point.
  TmpfsMount disk(scratch.file("disk"));
  if (!disk.ready()) GTEST_SKIP() << "no tmpfs can be mounted here";
  putFile(disk.path() + "/Films/b.mkv", "b");
  const std::string top = disk.path() + "/.Trash-" + std::to_string(::getuid());
  EXPECT_EQ(trash.trash(disk.path() + "/Films/b.mkv"), top + "/files/b.mkv");
  EXPECT_EQ(fileText(top + "/files/b.mkv"), "b");
  // In a mount's trash the Path is relative to the top of the mount, where the home trash records
  // an absolute one.
  expectInfo(top + "/info/b.mkv.trashinfo", "Films/b.mkv");
  EXPECT_FALSE(present(home + "/files/b.mkv"));
  struct stat info {};
  ASSERT_EQ(::lstat(top.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(TrashTest, WhatCannotBeTrashedIsReportedAndLeftInPlace) {
  PLIMSA_CASE_MOUNTS();
  TmpfsMount disk(scratch.file("disk"));
  if (!disk.ready()) GTEST_SKIP() << "no tmpfs can be mounted here";
  putFile(disk.path() + "/c.mkv", "c");
  // A link in place of the mount's trash folder is refused, not followed.
  fs::create_directories(scratch.file("elsewhere"));
  fs::create_symlink(scratch.file("elsewhere"), disk.path() + "/.Trash-" + std::to_string(::getuid()));
  try {
    trash.trash(disk.path() + "/c.mkv");
    ADD_FAILURE() << "trashed through a link";
  } catch (const TrashError& error) {
    EXPECT_EQ(error.code(), ENOTDIR);
    EXPECT_NE(std::string(error.what()).find("\"c.mkv\" could not be moved to the Trash"), std::string::npos);
  }
  EXPECT_EQ(fileText(disk.path() + "/c.mkv"), "c");
  // Neither a files nor an info folder may have been made through the link.
  EXPECT_TRUE(fs::is_empty(scratch.file("elsewhere")));
  // The mount point itself cannot be renamed into any trash.
  EXPECT_THROW(trash.trash(disk.path()), TrashError);
  EXPECT_THROW(trash.trash(scratch.file("nothing-here")), TrashError);
}

struct MountTrashCase {
  std::string name;
  mode_t mode;
  bool otherOwner;
  // True when the call must throw and leave both item and folder alone.
  bool refused;
};

class MountTrashFolders : public ::testing::TestWithParam<MountTrashCase> {};

// A trash folder already at the top of a mount is used only when it is this user's and
// closed to everyone else; otherwise the item stays where it is and the folder is untouched.
TEST_P(MountTrashFolders, AreUsedOnlyWhenTheyAreOursAndPrivate) {
  PLIMSA_CASE_MOUNTS();
  const MountTrashCase& c = GetParam();
  ScratchFolder scratch;
  Trash trash{scratch.file("home/.local/share/Trash")};
  TmpfsMount disk(scratch.file("disk"));
  if (!disk.ready()) GTEST_SKIP() << "no tmpfs can be mounted here";
  putFile(disk.path() + "/Films/d.mkv", "d");
  const std::string top = disk.path() + "/.Trash-" + std::to_string(::getuid());
  ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
  // mkdir's mode is cut by the umask, while chmod sets the bits exactly. It runs before the chown
  // because an ordinary user can no longer change the mode of a folder that has been given away.
  ASSERT_EQ(::chmod(top.c_str(), c.mode), 0);
  // A group of -1 leaves the group as it is, so only the owner differs from the accepted case.
  if (c.otherOwner && ::chown(top.c_str(), ::getuid() + 1, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "this process cannot give a folder to another user";
  }
  if (!c.refused) {
    EXPECT_EQ(trash.trash(disk.path() + "/Films/d.mkv"), top + "/files/d.mkv");
    EXPECT_FALSE(present(disk.path() + "/Films/d.mkv"));
    return;
  }
  try {
    trash.trash(disk.path() + "/Films/d.mkv");
    ADD_FAILURE() << "trashed into a folder that is not private";
  } catch (const TrashError& error) {
    EXPECT_EQ(error.code(), EACCES);
    EXPECT_EQ(std::string(error.what()),
              "\"d.mkv\" could not be moved to the Trash (Permission denied). It was left where it is.");
  }
  EXPECT_EQ(fileText(disk.path() + "/Films/d.mkv"), "d");
  EXPECT_TRUE(fs::is_empty(top));
  struct stat info {};
  ASSERT_EQ(::lstat(top.c_str(), &info), 0);
  // The wider mask keeps the sticky bit, so 01777 is compared in full.
  EXPECT_EQ(info.st_mode & 07777, c.mode) << "a refused folder is left as it is";
}

INSTANTIATE_TEST_SUITE_P(Table, MountTrashFolders,
                         ::testing::Values(MountTrashCase{"ours", 0700, false, false},
                                           MountTrashCase{"anotherUsers", 0700, true, true},
                                           MountTrashCase{"openToTheGroup", 0770, false, true},
                                           MountTrashCase{"readableByOthers", 0755, false, true},
                                           MountTrashCase{"writableByAll", 01777, false, true}),
                         [](const auto& info) { return info.param.name; });

TEST(TrashPaths, EscapingAndTheHomeTrashFollowTheDesktopRules) {
  // The two UTF-8 bytes of ü are escaped one by one and the percent sign becomes %25, while
  // slashes stay as separators.
  EXPECT_EQ(Trash::escapePath("/home/u/a b/ü%.mkv"), "/home/u/a%20b/%C3%BC%25.mkv");
  EXPECT_EQ(Trash::escapePath("Films/x-y_z.~1"), "Films/x-y_z.~1");
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer from getenv; afterwards saved only tells
  // whether the variable was set.
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("XDG_DATA_HOME", "/data/u", 1);
  EXPECT_EQ(Trash::userHomeTrash(), "/data/u/Trash");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  // A relative XDG_DATA_HOME is ignored, and the default below HOME is used.
  EXPECT_EQ(Trash::userHomeTrash(), std::string(std::getenv("HOME")) + "/.local/share/Trash");
  if (saved != nullptr) {
    ::setenv("XDG_DATA_HOME", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace plimsa
