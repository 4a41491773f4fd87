// The archive tools' texts and article-number fetches: the header-count lines, the coverage
// line and the bounds of a fetch of chosen numbers.
#include <gtest/gtest.h>

#include <limits>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppModel.h"

namespace plimsa::ui::test {
namespace {

// Passed to coverageLine so that the expected days do not shift with the time zone of the computer
// running the test.
const DateCalendar utc{"gregorian", "UTC"};
// 5 Mar 2024 and 9 Mar 2024, noon UTC.
constexpr std::int64_t march5 = 1709640000;
constexpr std::int64_t march9 = 1709985600;

TEST(AppArchiveTest, HeaderCountLinesLeaveOutTheNotKeptLineWhenNothingWasLeftOut) {
  // The expected texts group digits with commas, so the locale is pinned while the test runs.
  LocaleScope english("en_US");
  GroupIngestTotals totals;
  totals.asked = 2000;
  totals.rows = 1500;
  totals.stored = 1200;
  totals.textPosts = 3;
  EXPECT_EQ(AppModel::headerCountLines(totals),
            (std::vector<std::string>{"The server sent 1,500 headers for 2,000 article numbers.",
                                      "Kept as posts: 1,200. Kept as text posts (not listed): 3."}));

  // One non-zero reason is enough to bring the third line in, and reasons still at zero are not
  // named in it.
  totals.duplicates = 1234;
  auto lines = AppModel::headerCountLines(totals);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Not kept: second copies 1,234.");

  // Stored copies, second copies and unusable ids share the "Not kept" line in a fixed order; the
  // other three counts get a line each, because those are not headers that were thrown away.
  totals.known = 1;
  totals.badIDs = 2;
  totals.badParts = 4;
  totals.undated = 5;
  totals.emptyReplies = 6;
  lines = AppModel::headerCountLines(totals);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "The server sent 1,500 headers for 2,000 article numbers.",
                       "Kept as posts: 1,200. Kept as text posts (not listed): 3.",
                       "Not kept: already stored 1, second copies 1,234, without a usable message id 2.",
                       "Posts kept with a size no downloader takes: 4.",
                       "Without a readable date (dated by the posts next to them): 5.",
                       "Stretches the server answered with nothing: 6 (each is asked once more)."}));
}

TEST(AppArchiveTest, TheCoverageLine) {
  LocaleScope english("en_US");
  // An expected nullopt means there is nothing worth saying, which differs from an empty text.
  struct Case {
    const char* why;
    GroupCoverage coverage;
    std::optional<std::string> expected;
  };
  const auto with = [](auto change) {
    GroupCoverage c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"nothing fetched", GroupCoverage{}, std::nullopt},
      {"one range, headers for most numbers", with([](GroupCoverage& c) {
         c.ranges = {StoredRange(1, 100)};
         c.rowsSent = 95;
         c.numbersWithRows = 100;
       }),
       std::nullopt},
      {"one range, headers for fewer than nine tenths", with([](GroupCoverage& c) {
         // 89 of 100 is just under nine tenths, so even a single range without gaps gets a
         // sentence.
         c.ranges = {StoredRange(1, 100)};
         c.rowsSent = 89;
         c.numbersWithRows = 100;
       }),
       "The server sent 89 headers for 100 numbers."},
      {"five ranges list three", with([](GroupCoverage& c) {
         // The sizes count both ends: 10 + 10 + 10 + 10 + 1,000 = 1,040. A range within one day
         // shows one date, a range without an end date reads "from", and those past the third
         // become an ellipsis.
         c.ranges = {StoredRange(1, 10, march5, march5), StoredRange(20, 29, march5, march9), StoredRange(40, 49, march5),
                     StoredRange(60, 69), StoredRange(80, 1079)};
         // The gap figures come from this list and are not worked out from the ranges: 9 + 10 = 19
         // headers in 2 gaps, although 50 to 59 and 70 to 79 are unfetched too.
         c.gaps = {StoredRange(11, 19), StoredRange(30, 39)};
       }),
       "Fetched 1,040 numbers in 5 ranges (5 Mar 2024; 5 Mar 2024 \u2013 9 Mar 2024; from 5 Mar 2024; \u2026). "
       "Not fetched between them: about 19 headers in 2 gaps."},
      {"ranges without dates, older posts", with([](GroupCoverage& c) {
         // A range with just an end date reads "up to"; one with no dates at all falls back to its
         // article numbers.
         c.ranges = {StoredRange(1000, 1999, std::nullopt, march9), StoredRange(5000, 5999)};
         c.older = 2500000;
         c.oldestDate = march5;
         c.rowsSent = 2000;
         c.numbersWithRows = 2000;
       }),
       "The server sent 2,000 headers for 2,000 numbers. Fetched 2,000 numbers in 2 ranges (up to 9 Mar 2024; "
       "articles 5,000\u20135,999). Older than 5 Mar 2024 on the server: about 2.5 million headers."},
  };
  for (const auto& c : cases) EXPECT_EQ(AppModel::coverageLine(c.coverage, utc, "en_US"), c.expected) << c.why;

  // Server numbers at the ends of the scale add up without overflowing.
  const auto top = std::numeric_limits<std::int64_t>::max();
  // The range from 0 to top already holds one number more than 64 signed bits can count, before
  // the second is added. The total has to stop at the largest value instead of wrapping to a
  // negative one.
  const auto huge = with([&](GroupCoverage& c) {
    c.ranges = {StoredRange(0, top), StoredRange(1, top)};
    c.gaps = {StoredRange(0, top)};
    c.rowsSent = top;
    c.numbersWithRows = top;
  });
  const auto line = AppModel::coverageLine(huge, utc, "en_US");
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("Fetched 9,223,372,036,854,775,807 numbers in 2 ranges"), std::string::npos) << *line;
}

// Bounds typed in either order give the same range, 100 to 500, so a reversed pair does not become
// an empty fetch.
TEST(AppArchiveTest, AnArticleFetchTakesTheSmallerNumberFirst) {
  EXPECT_EQ(AppModel::articleRangeOf(500, 100).first, 100);
  EXPECT_EQ(AppModel::articleRangeOf(500, 100).second, 500);
  EXPECT_EQ(AppModel::articleRangeOf(100, 500).first, 100);
  EXPECT_EQ(AppModel::articleRangeOf(100, 500).kind, RefreshMode::Kind::articleRange);
}

}  // namespace
}  // namespace plimsa::ui::test
