/*
 * Checks how names from elsewhere become file and folder names that stay in their place. Tables of
 * inputs and results cover the cleaning of file names, folder titles and names for FAT disks, and
 * further tests cover length limits in bytes and characters. The rest join a root, a folder and a
 * file name into one path, test whether a path lies inside a root, and number names that are
 * already taken.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/ScratchFolder.h"

#include "core/base/text/Graphemes.h"
#include "core/platform/SafeFileName.h"
#include "core/base/PlimsaError.h"
#include "support/ScratchFolder.h"

#include <filesystem>

namespace plimsa {
namespace {

// One input and its expected result, shared by the tables for file names, folder titles and FAT
// names.
struct SanitizeCase {
  std::string name;
  std::string expected;
};

TEST(SafeFileNameTest, SanitizeKeepsOneSafeComponent) {
  // Only what follows the last slash or backslash is kept, so "dir/" has nothing left and takes
  // the fallback, as do names made only of dots, spaces or invisible characters.
  const std::vector<SanitizeCase> cases = {
      {"../../etc/passwd", "passwd"},
      {"C:\\dir\\file.txt", "file.txt"},
      {"a:b", "ab"},
      {"...", "unnamed"},
      {"   ", "unnamed"},
      {". .", "unnamed"},
      {". .abc", ".abc"},
      {"..", "unnamed"},
      {"", "unnamed"},
      {"\x01\x7F\u200B\u202E", "unnamed"},
      {"  film\t.mkv  ", "film.mkv"},
      {"a\u200Bb\u00ADc", "abc"},
      {"e\u0301.txt", "\u00E9.txt"},  // composed
      {".hidden", "hidden"},
      {"dir/", "unnamed"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFileName::sanitize(c.name, "unnamed"), c.expected) << c.name;
}

TEST(SafeFileNameTest, LongNamesShrinkFromTheStemAndKeepShortExtensions) {
  const std::string longStem(300, 'a');
  const auto kept = SafeFileName::sanitize(longStem + ".mkv", "unnamed");
  EXPECT_LE(kept.size(), 200u);
  EXPECT_EQ(kept.substr(kept.size() - 4), ".mkv");
  // The limit is 200 bytes: four for ".mkv" leave 196 for the stem.
  EXPECT_EQ(kept, std::string(196, 'a') + ".mkv");

  // The last dot lies more than 12 characters from the end: characters go from the end
  // until it is near enough, then from the stem.
  const std::string tail = "x." + std::string(20, 'b');
  // The 322 characters end in a dot and 20 letters. Nine letters go first, which leaves the dot
  // and 11 letters as a 12-character ending; the stem then gives way until 188 characters remain,
  // and the "x" goes with it.
  const auto cut = SafeFileName::sanitize(longStem + tail, "unnamed");
  EXPECT_EQ(cut, std::string(188, 'a') + "." + std::string(11, 'b'));

  // Multi-byte characters are never split.
  std::string wide;
  for (int i = 0; i < 120; ++i) wide += "\u00E9";
  const auto shortened = SafeFileName::sanitize(wide + ".txt", "unnamed");
  EXPECT_LE(shortened.size(), 200u);
  EXPECT_EQ(shortened, std::string(shortened.substr(0, shortened.size() - 4)) + ".txt");
  // Each of these characters takes two bytes, so the 196 bytes left beside ".txt" hold 98 of them.
  EXPECT_EQ(graphemes::count(shortened), 98u + 4u);
}

TEST(SafeFileNameTest, FolderNameOfTitles) {
  // Separators inside a title become dashes here, where sanitize would keep only the last part.
  // Loose signs at the end, such as an opened bracket or a dash, are dropped, and a title with
  // nothing left becomes "download".
  const std::vector<SanitizeCase> cases = {
      {"Show - S01E01 -", "Show - S01E01"},
      {"(2019) Film", "(2019) Film"},
      {"Film (", "Film"},
      {"?!#-_", "?!"},
      {"#-_.", "download"},
      {"a/b\\c", "a-b-c"},
      {"../../x", "x"},
      {"", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFileName::folderName(c.name), c.expected) << c.name;
}

TEST(SafeFileNameTest, FolderNameCutsLongTitlesAtAWordBreak) {
  std::string title;
  while (title.size() < 150) title += "word" + std::to_string(title.size()) + " ";
  const auto folder = SafeFileName::folderName(title);
  EXPECT_LE(graphemes::count(folder), 100u);
  // The title's last space within the first 100 characters is at index 95, so the folder name ends
  // there and no word is cut in half.
  const auto lastSpace = title.substr(0, 100).rfind(' ');
  ASSERT_GE(lastSpace, 50u);
  EXPECT_EQ(folder, title.substr(0, lastSpace));

  // No space in reach: all 100 characters stay.
  const std::string solid(150, 'z');
  EXPECT_EQ(SafeFileName::folderName(solid), std::string(100, 'z'));
  // A space before character 50 is too early to cut at.
  const std::string early = std::string(10, 'q') + " " + std::string(140, 'r');
  EXPECT_EQ(SafeFileName::folderName(early), early.substr(0, 100));
}

TEST(SafeFileNameTest, FolderNameStaysWithin180Bytes) {
  std::string title;
  for (int i = 0; i < 100; ++i) title += "\u00E9";  // 200 bytes, 100 characters
  const auto folder = SafeFileName::folderName(title);
  EXPECT_LE(folder.size(), 180u);
  // Here the byte limit is reached before the one of 100 characters: 180 bytes at two each make
  // 90.
  EXPECT_EQ(graphemes::count(folder), 90u);
}

TEST(SafeFileNameTest, FATNamesLoseWhatFATRefuses) {
  // Device names such as "con" and "LPT3" are refused whatever their case and even with an
  // extension, so they get an underscore in front. "COM0" is not treated as one of them and stays.
  const std::vector<SanitizeCase> cases = {
      {"what? <now>.txt", "what now.txt"},
      {"a|b*c\"d.bin", "abcd.bin"},
      {"ends in dots...", "ends in dots"},
      {"con.txt", "_con.txt"},
      {"LPT3", "_LPT3"},
      {"COM0.txt", "COM0.txt"},
      {"???", "unnamed"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFileName::sanitizeForFAT(c.name, "unnamed"), c.expected) << c.name;
}

TEST(SafeFileNameTest, InsideTheRootWithLinksResolved) {
  test::ScratchFolder scratch;
  namespace fs = std::filesystem;
  const fs::path root = scratch.file("root");
  fs::create_directories(root / "sub");
  fs::create_directories(scratch.file("outside"));
  // The link lies inside the root but leads out of it, so comparing the paths as text would
  // wrongly accept whatever is below it.
  fs::create_symlink(scratch.file("outside"), root / "link");

  EXPECT_TRUE(SafeFileName::isInside(root, root));
  EXPECT_TRUE(SafeFileName::isInside(root / "sub" / "file", root));
  // A path need not exist yet, so a target can be tested before it is created.
  EXPECT_TRUE(SafeFileName::isInside(root / "not-yet" / "file", root));
  EXPECT_FALSE(SafeFileName::isInside(root / "link", root));
  EXPECT_FALSE(SafeFileName::isInside(root / "link" / "file", root));
  EXPECT_FALSE(SafeFileName::isInside(root / ".." / "outside", root));
  // Paths are compared by whole components: "/a/bc" begins with the text "/a/b" but is not inside
  // it.
  EXPECT_FALSE(SafeFileName::isInside("/a/bc", "/a/b"));
  EXPECT_TRUE(SafeFileName::isInside("/a/b/c", "/a/b/"));
}

TEST(SafeFileNameTest, ResolveKeepsFilesInTheirFolder) {
  // The root is tidied first, so "/d/x/../dl" becomes "/d/dl"; then folder and file name are each
  // cut down to a single component, which leaves no ".." to climb with.
  EXPECT_EQ(SafeFileName::resolve("/d/x/../dl", "Show", "../../etc/passwd"), std::filesystem::path("/d/dl/Show/passwd"));
  // A ".." has nothing usable in it, so the folder falls back to "download" and the file to
  // "unnamed".
  EXPECT_EQ(SafeFileName::resolve("/dl/", "..", ".."), std::filesystem::path("/dl/download/unnamed"));
  EXPECT_EQ(SafeFileName::resolve("/dl", "a/b", "c:d"), std::filesystem::path("/dl/b/cd"));
}

TEST(SafeFileNameTest, NumberedAndExtensions) {
  EXPECT_EQ(SafeFileName::numbered("film.mkv", 2), "film (2).mkv");
  EXPECT_EQ(SafeFileName::numbered("film.mkv", 10), "film (10).mkv");
  // The number goes before the last extension only, and behind the whole name when there is none.
  EXPECT_EQ(SafeFileName::numbered("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(SafeFileName::numbered("README", 2), "README (2)");
  // "extension" is too long to count as one, so the number goes at the end. The checks below place
  // the limit: five letters pass, the six characters of "part01" do not.
  EXPECT_EQ(SafeFileName::numbered("film.extension", 2), "film.extension (2)");
  EXPECT_TRUE(SafeFileName::hasExtension("b.7z"));
  EXPECT_FALSE(SafeFileName::hasExtension("c.part01"));
  EXPECT_FALSE(SafeFileName::hasExtension("d."));
  EXPECT_FALSE(SafeFileName::hasExtension(".bashrc"));
  EXPECT_TRUE(SafeFileName::hasExtension("e.tar.gz"));
  EXPECT_FALSE(SafeFileName::hasExtension("f.ab-c"));
  EXPECT_TRUE(SafeFileName::hasExtension("g.ABCDE"));
}

}  // namespace

}  // namespace plimsa
