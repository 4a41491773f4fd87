/*
 * Runs the Par2Folder helpers on real files in a scratch folder and looks at what is on disk
 * afterwards: which files are offered for checking, how a free name is chosen, and how files moved
 * aside get back without overwriting another. Lowering of names is compared with the Unicode
 * helper.
 */
#include "core/par2/FolderHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/text/Unicode.h"
#include "support/ScratchFolder.h"
#include "tests/core/par2/Par2TestKit.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// Of all the entries only the plain file "real" is a candidate: par2 files in either case, hidden
// files, work files, folders and links are left out.
TEST(Par2Folder, CandidatesLeaveOutWorkFilesLinksAndFolders) {
  test::ScratchFolder scratch;
  for (const char* name : {"a.par2", "b.PAR2", ".hidden", "c.bin.plimsa-part", "d.plimsa-repair", "e.2.plimsa-repair-mv"}) {
    test::writeBytes(scratch.file(name), {1});
  }
  fs::create_directory(scratch.file("sub"));
  test::writeBytes(scratch.file("real"), {1});
  fs::create_symlink(scratch.file("real"), scratch.file("link"));
  EXPECT_EQ(Par2Folder::listCandidateFiles(scratch.path()), std::vector<std::string>{scratch.file("real")});
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(Par2Folder::listCandidateFiles(scratch.file("none")).empty());
}

// Numbering starts at 2 and the plain name is not tried, although neither movie.mkv nor README
// exists here. The last argument lists paths to treat as taken though they are not on disk, which
// moves the result from (3) to (4).
TEST(Par2Folder, FreeNames) {
  test::ScratchFolder scratch;
  test::writeBytes(scratch.file("movie (2).mkv"), {1});
  EXPECT_EQ(Par2Folder::freeFileName("movie.mkv", scratch.path(), {}), scratch.file("movie (3).mkv"));
  EXPECT_EQ(Par2Folder::freeFileName("movie.mkv", scratch.path(), {scratch.file("movie (3).mkv")}),
            scratch.file("movie (4).mkv"));
  EXPECT_EQ(Par2Folder::freeFileName("README", scratch.path(), {}), scratch.file("README (2)"));
}

// A file moved aside is called name.number.plimsa-repair-mv, and restoring strips the last two
// parts. If the old name is in use again, the file there stays and the returning one becomes
// "taken (2).txt".
TEST(Par2Folder, LeftoversOfAMoveGoBack) {
  test::ScratchFolder scratch;
  test::writeBytes(scratch.file("report.pdf.3.plimsa-repair-mv"), {1});
  test::writeBytes(scratch.file("taken.txt"), {2});
  test::writeBytes(scratch.file("taken.txt.0.plimsa-repair-mv"), {3});
  // These do not fit the pattern: one has no number, one a number with a letter in it, one no name
  // before the number. They must stay where they are.
  for (const char* odd : {"x.plimsa-repair-mv", "x.3a.plimsa-repair-mv", ".7.plimsa-repair-mv"}) {
    test::writeBytes(scratch.file(odd), {4});
  }
  Par2Folder::restoreMovedAside(scratch.path());
  EXPECT_EQ(test::readBytes(scratch.file("report.pdf")), test::Bytes{1});
  EXPECT_EQ(test::readBytes(scratch.file("taken.txt")), test::Bytes{2});
  EXPECT_EQ(test::readBytes(scratch.file("taken (2).txt")), test::Bytes{3});
  for (const char* odd : {"x.plimsa-repair-mv", "x.3a.plimsa-repair-mv", ".7.plimsa-repair-mv"}) {
    EXPECT_TRUE(fs::exists(scratch.file(odd))) << odd;
  }
}

// A refused move must leave both files as they were; the result false is the only sign of it.
TEST(Par2Folder, MovesNeverReplace) {
  test::ScratchFolder scratch;
  test::writeBytes(scratch.file("a"), {1});
  test::writeBytes(scratch.file("b"), {2});
  EXPECT_FALSE(Par2Folder::moveWithoutReplacing(scratch.file("a"), scratch.file("b")));
  EXPECT_EQ(test::readBytes(scratch.file("a")), test::Bytes{1});
  EXPECT_EQ(test::readBytes(scratch.file("b")), test::Bytes{2});
  EXPECT_TRUE(Par2Folder::moveWithoutReplacing(scratch.file("a"), scratch.file("c")));
  EXPECT_EQ(test::readBytes(scratch.file("c")), test::Bytes{1});
}

// Names are lowered as ICU's root locale lowers them, ASCII ones included.
TEST(Par2Folder, LowerNamesAreICUsLowerCase) {
  for (const std::string name : {"", "Movie.PART01.RAR", "a-Z_09 @[`{.bin", "\x7F\x01" "AZ", "\xC3\x84rger.Bin",
                                 "\xC4\xB0stanbul.MKV", "\xCE\xA3\xCE\xA3.txt", "Stra\xC3\x9F" "E"}) {
    EXPECT_EQ(Par2Folder::lowerName(name), unicode::toLower(name)) << name;
  }
  EXPECT_EQ(Par2Folder::lowerName("Movie.PART01.RAR"), "movie.part01.rar");
  EXPECT_EQ(Par2Folder::lowerName("\xC3\x84rger.Bin"), "\xC3\xA4rger.bin");
}

}  // namespace
}  // namespace plimsa
