#include "core/post/unpack/UnpackSafety.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "core/platform/Quarantine.h"
#include "core/post/ExtractError.h"
#include "support/ScratchFolder.h"
#include "support/UserMask.h"
#include "tests/core/post/PostFiles.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;
using UnpackSafety::SweepReport;

mode_t modeOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(UnpackSafetyTest, CleanNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\u200B.txt", "a.txt"},      {"\u200E\u202E", "unnamed"}, {".\u200B.", "unnamed"}, {"", "unnamed"},
      {"tab\there", "tabhere"},      {"ok name.mkv", "ok name.mkv"}, {"bad\xFF", "bad\uFFFD"},
      {"soft\u00ADhyphen", "softhyphen"}, {"c1\u0085", "c1"}, {"\x7F.", "."}};
  for (const auto& [name, clean] : cases) EXPECT_EQ(UnpackSafety::cleanName(name), clean == "." ? "unnamed" : clean) << name;
}

TEST(UnpackSafetyTest, TheSweepRemovesLinksAndSpecialFilesWithoutFollowingThem) {
  test::ScratchFolder scratch;
  const std::string tree = scratch.file("tree");
  const std::string outside = scratch.file("outside");
  fs::create_directories(tree + "/sub");
  fs::create_directories(outside);
  test::writeFile(outside + "/precious.txt", "keep me");
  test::writeFile(tree + "/sub/file.txt", "12345");
  fs::create_symlink(outside, tree + "/to-folder");
  fs::create_symlink(outside + "/precious.txt", tree + "/sub/to-file");
  fs::create_symlink("/", tree + "/root");
  ASSERT_EQ(::mkfifo((tree + "/pipe").c_str(), 0644), 0);
  // A file with two names: the first one met still has two links and goes, the last stays.
  test::writeFile(tree + "/twice-a", "xy");
  ASSERT_EQ(::link((tree + "/twice-a").c_str(), (tree + "/twice-b").c_str()), 0);
  SweepReport report;
  UnpackSafety::sweep(tree, 0, report);
  EXPECT_EQ(report.files, 2);
  EXPECT_EQ(report.bytes, 7);
  EXPECT_EQ(report.removed, 5);
  EXPECT_EQ(report.renamed, 0);
  EXPECT_EQ(test::readFile(outside + "/precious.txt"), "keep me");
  EXPECT_TRUE(fs::exists(outside));
  for (const char* gone : {"/to-folder", "/sub/to-file", "/root", "/pipe"}) EXPECT_FALSE(fs::exists(fs::symlink_status(tree + gone))) << gone;
  EXPECT_EQ(fs::exists(tree + "/twice-a") + fs::exists(tree + "/twice-b"), 1);
}

TEST(UnpackSafetyTest, TheSweepRemovesDeviceFiles) {
  test::ScratchFolder scratch;
  // Only root makes a real device; device 0,0 (an overlay's whiteout) anyone may make.
  if (::mknod(scratch.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 &&
      ::mknod(scratch.file("null").c_str(), S_IFCHR | 0666, makedev(0, 0)) != 0) {
    GTEST_SKIP() << "cannot make a device file here";
  }
  SweepReport report;
  UnpackSafety::sweep(scratch.path(), 0, report);
  EXPECT_EQ(report.removed, 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.file("null"))));
}

TEST(UnpackSafetyTest, TheSweepCleansNamesWithoutReplacing) {
  test::ScratchFolder scratch;
  test::writeFile(scratch.file("a.txt"), "old");
  test::writeFile(scratch.file("a\u200B.txt"), "new");
  fs::create_directories(scratch.file("unnamed"));
  fs::create_directories(scratch.file("\u200B\u200C"));
  SweepReport report;
  UnpackSafety::sweep(scratch.path(), 0, report);
  EXPECT_EQ(report.renamed, 2);
  EXPECT_EQ(test::readFile(scratch.file("a.txt")), "old");
  EXPECT_EQ(test::readFile(scratch.file("a (2).txt")), "new");
  EXPECT_TRUE(fs::is_directory(scratch.file("unnamed (2)")));
}

TEST(UnpackSafetyTest, PermissionsBecomeOrdinaryAndKeptFilesAreMarked) {
  test::ScratchFolder scratch;
  const test::UserMask mask(022);
  // Whatever the archive said, a file becomes 0666 and a folder 0777 less the umask.
  const std::vector<mode_t> modes = {04755, 0444, 0200, 0644, 02700, 0777, 01666};
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const std::string path = scratch.file("f" + std::to_string(i));
    test::writeFile(path, "x");
    ::chmod(path.c_str(), modes[i]);
  }
  fs::create_directories(scratch.file("locked/inner"));
  test::writeFile(scratch.file("locked/inner/deep.txt"), "d");
  ::chmod(scratch.file("locked/inner").c_str(), 03777);
  ::chmod(scratch.file("locked").c_str(), 0500);
  SweepReport report;
  UnpackSafety::sweep(scratch.path(), 0, report);
  for (std::size_t i = 0; i < modes.size(); ++i) EXPECT_EQ(modeOf(scratch.file("f" + std::to_string(i))), 0644u) << i;
  EXPECT_EQ(modeOf(scratch.file("locked")), 0755u);
  EXPECT_EQ(modeOf(scratch.file("locked/inner")), 0755u);
  EXPECT_EQ(modeOf(scratch.file("locked/inner/deep.txt")), 0644u);
  EXPECT_EQ(report.files, std::int64_t(modes.size()) + 1);
  char value[64] = {};
  const ssize_t size = ::getxattr(scratch.file("f0").c_str(), kOriginAttribute, value, sizeof value);
  if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) GTEST_SKIP() << "this file system keeps no user attributes";
  EXPECT_EQ(std::string(value, std::size_t(std::max<ssize_t>(size, 0))), std::string(usenetOrigin));
}

TEST(UnpackSafetyTest, ModesFollowTheUsersUmask) {
  struct Case {
    mode_t umask, file, folder;
  };
  const Case cases[] = {{022, 0644, 0755}, {027, 0640, 0750}, {077, 0600, 0700}, {002, 0664, 0775}, {0, 0666, 0777},
                        // The owner keeps what the program needs to tidy its own files.
                        {0277, 0600, 0700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    test::ScratchFolder scratch;
    fs::create_directories(scratch.file("tree/Sub"));
    test::writeFile(scratch.file("tree/Sub/run.sh"), "#!/bin/sh");
    ::chmod(scratch.file("tree/Sub/run.sh").c_str(), 06777);
    test::writeFile(scratch.file("tree/private.txt"), "p");
    ::chmod(scratch.file("tree/private.txt").c_str(), 0600);
    ::chmod(scratch.file("tree/Sub").c_str(), 01777);
    // Made before the mask: under 0277 it would come out read-only, and only root renames
    // into a folder it may not write.
    fs::create_directories(scratch.file("dest"));
    {
      const test::UserMask mask(c.umask);
      SweepReport report;
      UnpackSafety::sweep(scratch.file("tree"), 0, report);
      EXPECT_EQ(report.files, 2);
      EXPECT_EQ(UnpackSafety::moveIntoPlace(scratch.file("tree"), scratch.file("dest"), "Tree"), scratch.file("dest/Tree"));
    }
    EXPECT_EQ(modeOf(scratch.file("dest/Tree")), c.folder);
    EXPECT_EQ(modeOf(scratch.file("dest/Tree/Sub")), c.folder);
    EXPECT_EQ(modeOf(scratch.file("dest/Tree/Sub/run.sh")), c.file);
    EXPECT_EQ(modeOf(scratch.file("dest/Tree/private.txt")), c.file);
  }
}

TEST(UnpackSafetyTest, FoldersTooDeepAreRemovedWhole) {
  test::ScratchFolder scratch;
  std::string path = scratch.file("top");
  fs::create_directories(path);
  std::string deepest = path;
  for (int level = 1; level <= 250; ++level) {
    deepest += "/d";
    ASSERT_EQ(::mkdir(deepest.c_str(), 0755), 0) << level;
  }
  SweepReport report;
  UnpackSafety::sweep(path, 0, report);
  EXPECT_EQ(report.removed, 1);
  std::string kept = path;
  for (int level = 1; level <= 200; ++level) kept += "/d";
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_FALSE(fs::exists(kept + "/d"));
}

// A copy's folder starts at its files' copy number: copy 5 goes to "Movie (5)" while "Movie
// (4)" is free (the files of a removed copy 4 may stand beside it), and on past a taken one.
TEST(UnpackSafetyTest, ACopysFolderStartsAtItsCopyNumber) {
  test::ScratchFolder scratch;
  fs::create_directories(scratch.file("dest/Movie"));
  fs::create_directories(scratch.file("dest/Movie (6)"));
  for (const char* from : {"five", "six", "one"}) fs::create_directories(scratch.file(from));
  EXPECT_EQ(UnpackSafety::moveIntoPlace(scratch.file("five"), scratch.file("dest"), "Movie", 5), scratch.file("dest/Movie (5)"));
  EXPECT_EQ(UnpackSafety::moveIntoPlace(scratch.file("six"), scratch.file("dest"), "Movie", 6), scratch.file("dest/Movie (7)"));
  EXPECT_EQ(UnpackSafety::moveIntoPlace(scratch.file("one"), scratch.file("dest"), "Movie", 1), scratch.file("dest/Movie (2)"));
  EXPECT_FALSE(fs::exists(scratch.file("dest/Movie (4)")));
}

TEST(UnpackSafetyTest, MovesIntoPlaceNeverReplace) {
  test::ScratchFolder scratch;
  const test::UserMask mask(022);
  fs::create_directories(scratch.file("dest/Movie"));
  fs::create_directories(scratch.file("dest/Movie (2)"));
  fs::create_directories(scratch.file("one"));
  fs::create_directories(scratch.file("two"));
  ::chmod(scratch.file("one").c_str(), 0700);
  EXPECT_EQ(UnpackSafety::moveIntoPlace(scratch.file("one"), scratch.file("dest"), "Movie"), scratch.file("dest/Movie (3)"));
  EXPECT_EQ(modeOf(scratch.file("dest/Movie (3)")), 0755u);
  EXPECT_EQ(UnpackSafety::moveIntoPlace(scratch.file("two"), scratch.file("dest"), "///"), scratch.file("dest/Unpacked"));
  try {
    UnpackSafety::moveIntoPlace(scratch.file("gone"), scratch.file("dest"), "X");
    FAIL() << "a missing folder was moved";
  } catch (const ExtractError& error) {
    EXPECT_EQ(error, ExtractError::failed("the unpacked folder could not be moved to its place"));
  }
}

TEST(UnpackSafetyTest, WorkFoldersOfOneDownloadAreCleared) {
  test::ScratchFolder scratch;
  const std::string made = UnpackSafety::makeWorkFolder(scratch.path(), 1);
  EXPECT_TRUE(fs::path(made).filename().string().starts_with(".plimsa-unpack-1-"));
  EXPECT_EQ(modeOf(made), 0700u);
  for (const char* name : {".plimsa-unpack-1-x7", ".plimsa-unpack-12-x7", "plimsa-unpack-1-x7"}) fs::create_directories(scratch.file(name));
  ::chmod(scratch.file(".plimsa-unpack-1-x7").c_str(), 0);
  UnpackSafety::clearWorkFolders(scratch.path(), 1);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_FALSE(fs::exists(scratch.file(".plimsa-unpack-1-x7")));
  EXPECT_TRUE(fs::exists(scratch.file(".plimsa-unpack-12-x7")));
  EXPECT_TRUE(fs::exists(scratch.file("plimsa-unpack-1-x7")));
  EXPECT_THROW(UnpackSafety::makeFolder(scratch.file("plimsa-unpack-1-x7")), ExtractError);
}

TEST(UnpackSafetyTest, Measurements) {
  test::ScratchFolder scratch;
  fs::create_directories(scratch.file("t/sub"));
  test::writeFile(scratch.file("t/a"), std::string(100, 'a'));
  test::writeFile(scratch.file("t/sub/b"), std::string(23, 'b'));
  fs::create_symlink(scratch.file("t/a"), scratch.file("t/link"));
  EXPECT_EQ(UnpackSafety::treeBytes(scratch.file("t")), 123);
  EXPECT_EQ(UnpackSafety::treeBytes(scratch.file("none")), 0);
  EXPECT_GT(UnpackSafety::freeBytes(scratch.path()), 0);
  EXPECT_EQ(UnpackSafety::freeBytes(scratch.file("none")), 0);
}

}  // namespace
}  // namespace plimsa
