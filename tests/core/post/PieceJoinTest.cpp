/*
 * Checks that PieceJoin::joinPieces writes numbered pieces one after another into a new file. The
 * tests run it on real files in a scratch folder and watch its progress and stop callbacks. They
 * also fix what a failure leaves behind: a target made by the call is removed, while one that was
 * there before is not touched.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/Error.h"
#include "core/post/ExtractError.h"
#include "core/post/PieceJoin.h"
#include "support/ScratchFolder.h"
#include "tests/core/post/PostFiles.h"

namespace plimsa {
namespace {

// The bytes repeat every 251 positions, which does not divide 1 MiB, so a block that is lost,
// repeated or out of place shows up in the comparison. Seed 1 begins 1, 8, 15.
std::string pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char(seed + char(i * 7 % 251));
  return bytes;
}

TEST(PieceJoinTest, PiecesJoinByteForByte) {
  test::ScratchFolder folder;
  const std::string a = pattern(1'048'576, 1);
  // One byte over 1 MiB, so this piece takes two reads.
  const std::string b = pattern(1'048'577, 2);
  test::writeFile(folder.file("Movie.mkv.001"), a);
  test::writeFile(folder.file("Movie.mkv.002"), b);
  test::writeFile(folder.file("Movie.mkv.003"), "");
  std::vector<std::int64_t> seen;
  PieceJoin::joinPieces({folder.file("Movie.mkv.001"), folder.file("Movie.mkv.002"), folder.file("Movie.mkv.003")},
                        folder.file("Movie.mkv"), [&](std::int64_t n) { seen.push_back(n); }, [] { return false; });
  EXPECT_EQ(test::readFile(folder.file("Movie.mkv")), a + b);
  // Progress is the running total over all pieces, given after each block of at most 1 MiB. The
  // empty third piece adds no call.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1'048'576, 2'097'152, 2'097'153}));
  EXPECT_EQ(std::filesystem::status(folder.file("Movie.mkv")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(PieceJoinTest, AnExistingTargetIsLeftAlone) {
  test::ScratchFolder folder;
  test::writeFile(folder.file("a.001"), "new");
  test::writeFile(folder.file("a"), "mine");
  try {
    PieceJoin::joinPieces({folder.file("a.001")}, folder.file("a"), {}, {});
    FAIL() << "joined over an existing file";
  } catch (const ExtractError& error) {
    // The target must be created exclusively, and clean-up on this path must not delete it.
    EXPECT_EQ(error, ExtractError::failed("the joined file could not be made"));
  }
  EXPECT_EQ(test::readFile(folder.file("a")), "mine");
}

TEST(PieceJoinTest, ALinkOrAMissingPieceFailsAndLeavesNothing) {
  test::ScratchFolder folder;
  test::writeFile(folder.file("a.001"), "one");
  test::writeFile(folder.file("elsewhere"), "two");
  std::filesystem::create_symlink(folder.file("elsewhere"), folder.file("a.002"));
  // A symbolic link is refused just like an absent piece, even though its target is readable.
  for (const std::string& second : {std::string("a.002"), std::string("a.009")}) {
    try {
      PieceJoin::joinPieces({folder.file("a.001"), folder.file(second)}, folder.file("a"), {}, {});
      FAIL() << "joined with " << second;
    } catch (const ExtractError& error) {
      EXPECT_EQ(error, ExtractError::failed("\u201C" + second + "\u201D could not be read"));
    }
    // The second round depends on this as well: a leftover target would fail it with a different
    // error.
    EXPECT_FALSE(std::filesystem::exists(folder.file("a")));
  }
}

TEST(PieceJoinTest, AStopBeforeTheFirstReadRemovesTheTarget) {
  test::ScratchFolder folder;
  test::writeFile(folder.file("a.001"), "one");
  EXPECT_THROW(PieceJoin::joinPieces({folder.file("a.001")}, folder.file("a"), {}, [] { return true; }), Cancelled);
  EXPECT_FALSE(std::filesystem::exists(folder.file("a")));
}

}  // namespace
}  // namespace plimsa
