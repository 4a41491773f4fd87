/*
 * Checks the rules that turn a foreign name into a plain file name, number duplicates and keep a
 * path below a root folder. The name rules are tested on strings alone; the path rule needs real
 * folders and a symbolic link, made in a scratch folder.
 */
#include "core/download/SafeFileName.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

TEST(SafeFileName, SanitizeTable) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"../../etc/passwd", "passwd"},
      {"C:\\dir\\file.txt", "file.txt"},
      {"a:b", "ab"},
      {"...", "unnamed"},
      {"   ", "unnamed"},
      {". .", "unnamed"},
      {". .abc", ".abc"},
      {"\x01\x02\xC2\x85\xE2\x80\x8B", "unnamed"},  // controls and a zero-width space
      {"  movie.mkv\t", "movie.mkv"},
      {"e\xCC\x81t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},  // composed to NFC
      {"..", "unnamed"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeFileName::sanitize(c.in, "unnamed"), c.out) << c.in;
}

TEST(SafeFileName, LongNamesKeepTheirExtension) {
  const std::string stem(300, 'x');
  const auto kept = SafeFileName::sanitize(stem + ".mkv", "unnamed");
  EXPECT_LE(kept.size(), 200u);
  EXPECT_EQ(kept.substr(kept.size() - 4), ".mkv");
  // The end goes first until the last dot is within 12 characters of it; then the stem.
  const auto cut = SafeFileName::sanitize(std::string(280, 'y') + ".averylongextension", "unnamed");
  // The input is 280 + 19 = 299 characters. Seven come off the end, leaving the 12 of
  // ".averylongex", then 92 off the stem: 188 + 12 = 200.
  EXPECT_EQ(cut, std::string(188, 'y') + ".averylongex");
}

TEST(SafeFileName, NumberedAndExtensions) {
  EXPECT_EQ(SafeFileName::numbered("film.mkv", 2), "film (2).mkv");
  EXPECT_EQ(SafeFileName::numbered("film.mkv", 10), "film (10).mkv");
  // The number goes before the last dot only, and after the whole name when what follows that dot
  // does not count as an extension.
  EXPECT_EQ(SafeFileName::numbered("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(SafeFileName::numbered("README", 2), "README (2)");
  EXPECT_EQ(SafeFileName::numbered("film.extension", 2), "film.extension (2)");
  EXPECT_TRUE(SafeFileName::hasExtension("b.7z"));
  EXPECT_FALSE(SafeFileName::hasExtension("c.part01"));
  EXPECT_FALSE(SafeFileName::hasExtension("d."));
  EXPECT_FALSE(SafeFileName::hasExtension(".bashrc"));
}

TEST(SafeFileName, InsideFollowsLinks) {
  test::ScratchFolder scratch;
  const auto root = scratch.file("root");
  std::filesystem::create_directories(root + "/sub");
  std::filesystem::create_directories(scratch.file("elsewhere"));
  // By its text root/link/x lies below root, but the link leads to a sibling folder, so only a
  // resolved path gives the right answer. Likewise "root2" shares the prefix "root" without being
  // inside it.
  std::filesystem::create_directory_symlink(scratch.file("elsewhere"), root + "/link");
  EXPECT_TRUE(SafeFileName::isInside(root, root));
  EXPECT_TRUE(SafeFileName::isInside(root + "/sub/../sub/x", root));
  EXPECT_FALSE(SafeFileName::isInside(root + "/link/x", root));
  EXPECT_FALSE(SafeFileName::isInside(scratch.file("root2"), root));
}

}  // namespace
}  // namespace plimsa
