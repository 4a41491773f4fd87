// The word filter built where a window's lines are read: it is the filter staging would
// build of the rows it stores, it is refused where staging would keep other rows, and an
// archive filled with it holds the same bytes as one filled without it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/refresh/archive/ArchiveIngest.h"
#include "core/refresh/archive/ArchiveLine.h"
#include "core/refresh/archive/ArchiveLines.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

constexpr const char* kWordsGroup = "alt.binaries.test";
constexpr const char* kWordsLibrary = "0123456789abcdef0123456789abcdef";

// One overview line of number `n` with its own words in subject and poster.
std::string wordsLine(std::int64_t n, const std::string& subject) {
  return std::to_string(n) + "\t" + subject + "\tposter" + std::to_string(n % 7) +
         "@example.invalid\tWed, 15 Nov 2023 10:00:00 +0000\t<m" + std::to_string(n) + "@x>\t\t1000\t10";
}

LineBatch wordsBatch(const std::vector<std::string>& lines) {
  LineBatch batch;
  for (const std::string& line : lines) batch.appendLine(asBytes(line));
  return batch;
}

std::vector<std::string> wordsWindow(std::int64_t lo, std::int64_t hi, std::int64_t step) {
  std::vector<std::string> lines;
  for (std::int64_t n = lo; n <= hi; n += step) {
    lines.push_back(wordsLine(n, "Holiday " + std::to_string(n) + " [1/3] - \"trip" + std::to_string(n % 11) + ".rar\""));
  }
  return lines;
}

TEST(ArchiveLineWordsTest, TheFilterIsStagingsFilterOfTheRowsInTheRangeOrNone) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::int64_t lo, hi;
    std::optional<std::size_t> rows;  // none: no filter
  };
  std::vector<std::string> withOutside = wordsWindow(8192, 8300, 3);
  withOutside.push_back(wordsLine(9000, "beyond the range"));
  withOutside.push_back(wordsLine(100, "below the range"));
  withOutside.push_back("no number\tx\ty");
  withOutside.push_back(wordsLine(8193, "short"));  // too few fields: still a row
  withOutside.back().resize(withOutside.back().find("\t<"));
  std::vector<std::string> repeated = wordsWindow(8192, 8300, 3);
  repeated.push_back(wordsLine(8195, "the same number again"));
  std::vector<std::string> repeatedOutside = wordsWindow(8192, 8300, 3);
  repeatedOutside.push_back(wordsLine(9000, "one"));
  repeatedOutside.push_back(wordsLine(9000, "two"));
  const std::vector<Case> cases = {
      {"a window's rows", wordsWindow(8192, 8300, 3), 8192, 8300, 37},
      {"rows outside, unnumbered and malformed", withOutside, 8192, 8300, 38},
      {"no words at all", {"8192\t\t\tdate\t<a@x>\t\t1\t1"}, 8192, 8300, 1},
      {"no rows", {}, 8192, 8300, 0},
      {"a number twice", repeated, 8192, 8300, std::nullopt},
      {"a number twice outside the range", repeatedOutside, 8192, 8300, 37},
      {"across two sub-blocks", wordsWindow(8192, 8300, 3), 8000, 8300, std::nullopt},
      {"backwards", wordsWindow(8192, 8300, 3), 8300, 8192, std::nullopt},
      {"below zero", wordsWindow(8192, 8300, 3), -5, 10, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LineBatch batch = wordsBatch(c.lines);
    const ArchiveLines read = ArchiveLines::read(batch);
    const auto words = read.words(c.lo, c.hi);
    ASSERT_EQ(words.has_value(), c.rows.has_value());
    if (!words) continue;
    EXPECT_EQ(words->lo, c.lo);
    EXPECT_EQ(words->hi, c.hi);
    EXPECT_EQ(words->rows, *c.rows);
    std::vector<ArchiveRow> rows;
    for (const ArchiveRow& row : read.rows) {
      if (row.number >= c.lo && row.number <= c.hi) rows.push_back(row);
    }
    EXPECT_EQ(words->filter, ArchiveSubBlock::tokenFilter(ArchiveRow::sortedByNumber(rows)));
  }
}

// What a store holds after windows were landed: staged rows and sealed bytes.
struct WordsLanded {
  std::vector<ArchiveRow> staged;
  Bytes sealed;
};

// Lands each batch as the window lo ... hi of a group whose numbers end with block 0, with
// the lines read beforehand and `words` (when given) as the filter for each.
WordsLanded landWithWords(const std::vector<std::pair<std::int64_t, std::int64_t>>& windows,
                          const std::vector<LineBatch>& batches,
                          const std::vector<std::optional<ArchiveLine::Words>>& words) {
  test::ScratchFolder folder;
  ArchiveStore store(folder.path(), kWordsLibrary, 1, false);
  ArchiveIngest ingest(store, kWordsGroup, 1, 65535);
  WordsLanded out;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    ArchiveLines read = ArchiveLines::read(batches[i]);
    ingest.ingest(windows[i].first, windows[i].second, batches[i], ArchiveStore::WindowState::accepted, 0, &read,
                  words[i] ? &*words[i] : nullptr);
    if (i == 0) out.staged = store.stagedRowsOfStretch(0);
  }
  EXPECT_EQ(ingest.counts().sealed, 1);
  if (const auto block = store.block(0)) out.sealed = store.readBytes(*block);
  return out;
}

TEST(ArchiveLineWordsTest, AnArchiveFilledWithTheFilterHoldsTheSameBytes) {
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  std::vector<LineBatch> batches;
  for (std::int64_t lo = 0; lo < 65536; lo += 8192) {
    windows.emplace_back(std::max<std::int64_t>(lo, 1), lo + 8191);
    batches.push_back(wordsBatch(wordsWindow(std::max<std::int64_t>(lo, 1), lo + 8191, 97)));
  }
  const std::vector<std::optional<ArchiveLine::Words>> none(windows.size());
  const WordsLanded expected = landWithWords(windows, batches, none);
  ASSERT_FALSE(expected.sealed.empty());
  ASSERT_FALSE(expected.staged.empty());

  std::vector<std::optional<ArchiveLine::Words>> own;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    own.push_back(ArchiveLines::read(batches[i]).words(windows[i].first, windows[i].second));
    ASSERT_TRUE(own.back());
  }
  const WordsLanded with = landWithWords(windows, batches, own);
  EXPECT_EQ(with.staged, expected.staged);
  EXPECT_EQ(with.sealed, expected.sealed);

  // A filter that is not the window's own (another window's, one built over a narrower
  // range, one counting other rows) is not used: the bytes stay the same.
  std::vector<std::optional<ArchiveLine::Words>> wrong = own;
  std::swap(wrong[0], wrong[1]);
  wrong[2]->hi -= 1;
  wrong[3]->rows += 1;
  wrong[4]->filter = TokenFilter();
  wrong[4]->rows = 0;
  const WordsLanded ignored = landWithWords(windows, batches, wrong);
  EXPECT_EQ(ignored.staged, expected.staged);
  EXPECT_EQ(ignored.sealed, expected.sealed);
}

}  // namespace
}  // namespace plimsa
