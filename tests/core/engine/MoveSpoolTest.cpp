/*
 * Checks the spool, a database file in a given folder that keeps one text line per article number
 * together with a cursor and the group that owns it. Lines arrive in batches that also set the
 * cursor, and are read back by number range, as extents outside ranges already fetched, or as the
 * first number in a range. Several tests end a scope before opening or removing the file again, so
 * that the earlier spool is closed first and only what reached the disk is seen.
 */
#include "core/engine/MoveSpool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <optional>

#include "core/db/DBError.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

using test::ScratchFolder;
using Lines = std::vector<std::pair<std::int64_t, std::string>>;

// Copies each line out by its length, so the strings stay valid after the batch is gone and an
// empty line becomes an empty string.
std::vector<std::string> texts(const LineBatch& batch) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < batch.count(); ++i) {
    const auto line = batch.line(i);
    out.emplace_back(reinterpret_cast<const char*>(line.data()), line.size());
  }
  return out;
}

TEST(MoveSpoolTest, NewSpoolIsPrivateEmptyAndWithoutCursor) {
  ScratchFolder folder;
  MoveSpool spool(folder.path());
  struct stat info {};
  ASSERT_EQ(::stat(MoveSpool::pathIn(folder.path()).c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  EXPECT_EQ(spool.cursor(), std::nullopt);
  EXPECT_EQ(spool.lineCount(), 0);
  EXPECT_TRUE(spool.extents({}).empty());
  const LineBatch none = spool.lines(0, 100);
  EXPECT_TRUE(none.bytes.empty());
  EXPECT_TRUE(none.ends.empty());
}

// Number 7 repeats within a batch and number 3 across two, and the earlier text wins both times,
// so five lines leave three. The cursor still moves to that of the second batch. Lines come back
// by number, not in the order they were added.
TEST(MoveSpoolTest, FirstLineOfANumberWinsAndReopeningKeepsEverything) {
  ScratchFolder folder;
  {
    MoveSpool spool(folder.path());
    spool.append({{7, "seven"}, {3, "three"}, {7, "seven again"}}, {11, 1});
    spool.append({{3, "three later"}, {5, "five"}}, {12, 2});
  }
  MoveSpool spool(folder.path());
  EXPECT_EQ(spool.lineCount(), 3);
  EXPECT_EQ(spool.cursor(), (SpoolCursor{12, 2}));
  EXPECT_EQ(texts(spool.lines(0, 100)), (std::vector<std::string>{"three", "five", "seven"}));
  EXPECT_EQ(texts(spool.lines(4, 6)), (std::vector<std::string>{"five"}));
}

TEST(MoveSpoolTest, EmptyBatchStillMovesTheCursor) {
  ScratchFolder folder;
  MoveSpool spool(folder.path());
  spool.append({}, {-5, 9});
  EXPECT_EQ(spool.cursor(), (SpoolCursor{-5, 9}));
  EXPECT_EQ(spool.lineCount(), 0);
}

// Lines are joined in one run of bytes, and `ends` holds where each stops: "a" at 1, the empty
// line also at 1, "b" at 2. Dropping the repeated 1 would shift the lines after it. Both bounds of
// the range are included.
TEST(MoveSpoolTest, EmptyLineReadsBackAsAnEmptyLine) {
  ScratchFolder folder;
  MoveSpool spool(folder.path());
  spool.append({{1, "a"}, {2, ""}, {3, "b"}}, {0, 3});
  const LineBatch batch = spool.lines(1, 3);
  EXPECT_EQ(batch.ends, (std::vector<std::int64_t>{1, 1, 2}));
}

TEST(MoveSpoolTest, ExtentsOutsideFetchedRanges) {
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  ScratchFolder folder;
  MoveSpool spool(folder.path());
  spool.append({{5, "a"}, {9, "b"}, {20, "c"}}, {0, 1});
  struct Case {
    std::vector<ArticleSpan> fetched;
    std::vector<ArticleSpan> expected;
  };
  // For each stretch outside the fetched ranges, the result runs from the lowest to the highest
  // stored number in it. With lines at 5, 9 and 20, fetching 8 to 10 leaves {5, 5} and {20, 20}.
  // Ranges may come unsorted or overlapping, and one may end at the largest integer, where
  // stepping to the next number would overflow.
  const std::vector<Case> cases = {
      {{}, {{5, 20}}},
      {{{8, 10}}, {{5, 5}, {20, 20}}},
      {{{15, 30}, {1, 6}}, {{9, 9}}},
      {{{1, 100}}, {}},
      {{{10, highest}}, {{5, 9}}},
      {{{6, 8}, {7, 12}}, {{5, 5}, {20, 20}}},
  };
  for (const auto& c : cases) EXPECT_EQ(spool.extents(c.fetched), c.expected);
}

// Both bounds are included, so 9 to 9 finds 9, and a line at the largest integer can be found. A
// range without lines and a reversed one such as 10 to 5 both give nullopt.
TEST(MoveSpoolTest, FirstLineWithinARange) {
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  ScratchFolder folder;
  MoveSpool spool(folder.path());
  spool.append({{5, "a"}, {9, "b"}, {highest, "c"}}, {0, 1});
  const struct {
    std::int64_t lo, hi;
    std::optional<std::int64_t> first;
  } cases[] = {{1, 100, 5}, {6, 100, 9}, {6, 8, std::nullopt}, {10, highest, highest}, {9, 9, 9}, {10, 5, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(spool.firstLine(c.lo, c.hi), c.first) << c.lo << "..." << c.hi;
}

TEST(MoveSpoolTest, FailedBatchLeavesEarlierBatchesAndCursor) {
  ScratchFolder folder;
  MoveSpool spool(folder.path());
  spool.append({{1, "one"}}, {1, 1});
  // A second writer holds the file, so the batch cannot begin.
  MoveSpool other(folder.path());
  // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and leave
  // the file free for the batch.
  other.statement("BEGIN IMMEDIATE").run();
  EXPECT_THROW(spool.append({{2, "two"}}, {2, 2}), DBError);
  other.statement("ROLLBACK").run();
  EXPECT_EQ(spool.lineCount(), 1);
  EXPECT_EQ(spool.cursor(), (SpoolCursor{1, 1}));
}

TEST(MoveSpoolTest, OpenForKeepsOwnSpoolAndDiscardsAnotherGroupsOrADamagedOne) {
  ScratchFolder folder;
  {
    MoveSpool spool = MoveSpool::openFor(folder.path(), 4);
    spool.append({{1, "one"}}, {1, 1});
  }
  {
    MoveSpool again = MoveSpool::openFor(folder.path(), 4);
    EXPECT_EQ(again.lineCount(), 1);
    EXPECT_EQ(again.cursor(), (SpoolCursor{1, 1}));
  }
  {
    // Opening for group 5 starts afresh in the same folder: lines and cursor of group 4 are gone
    // and the new owner is recorded.
    MoveSpool other = MoveSpool::openFor(folder.path(), 5);
    EXPECT_EQ(other.lineCount(), 0);
    EXPECT_EQ(other.cursor(), std::nullopt);
    EXPECT_EQ(other.owner(), 5);
  }
  MoveSpool::remove(folder.path());
  {
    // The scope closes the stream, so that all bytes are on file before the spool is opened.
    std::ofstream junk(MoveSpool::pathIn(folder.path()), std::ios::binary);
    junk << std::string(8192, 'x');
  }
  // The group is the same as before, so the empty result comes from the unreadable content and not
  // from a change of owner.
  MoveSpool fresh = MoveSpool::openFor(folder.path(), 5);
  EXPECT_EQ(fresh.lineCount(), 0);
  EXPECT_EQ(fresh.owner(), 5);
}

TEST(MoveSpoolTest, RemoveDeletesTheFileAndItsJournals) {
  ScratchFolder folder;
  {
    MoveSpool spool(folder.path());
    spool.append({{1, "one"}}, {1, 1});
    spool.close();
  }
  MoveSpool::remove(folder.path());
  EXPECT_FALSE(std::filesystem::exists(MoveSpool::pathIn(folder.path())));
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/move.sqlite-wal"));
  MoveSpool::remove(folder.path());  // nothing there: no error
}

TEST(MoveSpoolTest, MissingFolderCannotBeOpened) {
  ScratchFolder folder;
  try {
    MoveSpool spool(folder.path() + "/absent");
    // Reached only if the constructor succeeds, which would mean that the spool had accepted or
    // created the absent folder.
    FAIL();
  } catch (const DBError& e) {
    EXPECT_EQ(e.message(), "cannot open move.sqlite");
  }
}

}  // namespace
}  // namespace plimsa
