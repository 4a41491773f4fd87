// The interface's formatting words, read in an English locale and again in German: only
// the grouped numbers follow the locale, the fixed forms keep their point.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/base/Limits.h"
#include "core/db/DownloadRecords.h"
#include "core/db/GroupRecords.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/LocaleScope.h"

namespace plimsa::ui {
namespace {

// NaN compares false with everything, so a plain range check such as value < 0 lets it through;
// the rows using it pin an empty rate, "0 s" and "0 %".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One row of the table. The call is stored rather than its result, because the table is built once
// while the locale changes between runs; text made at building time would stay in the first
// locale.
struct WordCase {
  const char* what;
  std::function<std::string()> words;
  std::string english;
  std::string german;  // empty: as in English
};

// Built on the first call and shared by both locale runs, so the lambdas capture nothing that
// belongs to a single test.
const std::vector<WordCase>& wordTable() {
  // Many rows sit on both sides of a rounding step. 3569 s is 59.48 min and reads 59 min, while
  // 3570 s is 59.5 min, rounds to 60 and moves up to 1 h. 999,949,999 stays at 999.9 million, but
  // 999,950,000 would round to 1000.0 and becomes 1.0 billion. Percentages are cut, not rounded:
  // 0.999 gives 99. Byte counts step by 1024, disk sizes by 1000.
  static const std::vector<WordCase> table = {
      {"bytes 1023", [] { return byteCountText(1023); }, "1023 B", ""},
      {"bytes 1024", [] { return byteCountText(1024); }, "1 KB", ""},
      {"bytes 1 MiB", [] { return byteCountText(1048576); }, "1.0 MB", ""},
      {"bytes 1 GiB", [] { return byteCountText(1073741824); }, "1.00 GB", ""},
      {"bytes -3", [] { return byteCountText(-3); }, "-3 B", ""},
      {"rate 0", [] { return byteRateText(0); }, "", ""},
      {"rate below zero", [] { return byteRateText(-5); }, "", ""},
      {"rate NaN", [] { return byteRateText(kNaN); }, "", ""},
      {"rate 1300.7", [] { return byteRateText(1300.7); }, "1 KB/s", ""},
      {"left -7", [] { return timeLeftText(-7); }, "about 5 s left", ""},
      {"left 0", [] { return timeLeftText(0); }, "about 5 s left", ""},
      {"left 5", [] { return timeLeftText(5); }, "about 5 s left", ""},
      {"left 6", [] { return timeLeftText(6); }, "about 10 s left", ""},
      {"left 59", [] { return timeLeftText(59); }, "about 60 s left", ""},
      {"left 60", [] { return timeLeftText(60); }, "about 1 min left", ""},
      {"left 3569", [] { return timeLeftText(3569); }, "about 59 min left", ""},
      {"left 3570", [] { return timeLeftText(3570); }, "about 1 h left", ""},
      {"left 5400", [] { return timeLeftText(5400); }, "about 1 h 30 min left", ""},
      {"headers 1", [] { return headerAmountText(1, false); }, "1 header", ""},
      {"headers 1234", [] { return headerAmountText(1234, false); }, "1,234 headers", "1.234 headers"},
      {"headers 2,000,000", [] { return headerAmountText(2000000, false); }, "2 million headers", ""},
      {"headers 2,040,000", [] { return headerAmountText(2040000, false); }, "2.0 million headers", ""},
      {"headers 2,500,000", [] { return headerAmountText(2500000, false); }, "2.5 million headers", ""},
      {"headers 999,949,999", [] { return headerAmountText(999949999, false); }, "999.9 million headers", ""},
      {"headers 999,950,000", [] { return headerAmountText(999950000, false); }, "1.0 billion headers", ""},
      {"about 12 headers", [] { return headerAmountText(12, true); }, "about 12 headers", ""},
      {"disk -1", [] { return diskSizeText(-1); }, "0 KB", ""},
      {"disk 999,999", [] { return diskSizeText(999999); }, "1000 KB", ""},
      {"disk 1,000,000", [] { return diskSizeText(1000000); }, "1 MB", ""},
      {"disk 9,999,999,999", [] { return diskSizeText(9999999999); }, "10.0 GB", ""},
      {"disk 10,000,000,000", [] { return diskSizeText(10000000000); }, "10 GB", ""},
      {"disk 1,000,000,000,000", [] { return diskSizeText(1000000000000); }, "1.0 TB", ""},
      {"duration NaN", [] { return durationText(kNaN); }, "0 s", ""},
      {"duration infinite", [] { return durationText(kInfinity); }, "0 s", ""},
      {"duration -5", [] { return durationText(-5); }, "0 s", ""},
      {"duration 59.9", [] { return durationText(59.9); }, "59 s", ""},
      {"duration 60", [] { return durationText(60); }, "1 min", ""},
      {"duration 3570", [] { return durationText(3570); }, "1 h", ""},
      {"duration 172,769", [] { return durationText(172769); }, "47 h 59 min", ""},
      {"duration 172,770", [] { return durationText(172770); }, "2 days", ""},
      {"duration 180,000", [] { return durationText(180000); }, "2 days 2 h", ""},
      {"percent 0.999", [] { return percentText(0.999); }, "99 %", ""},
      {"percent 1.5", [] { return percentText(1.5); }, "100 %", ""},
      {"percent -0.2", [] { return percentText(-0.2); }, "0 %", ""},
      {"percent NaN", [] { return percentText(kNaN); }, "0 %", ""},
      {"articles 0", [] { return articleCountText(0); }, "no articles listed", ""},
      {"articles 1", [] { return articleCountText(1); }, "about 1 article", ""},
      {"articles 2500", [] { return articleCountText(2500); }, "about 2,500 articles", "about 2.500 articles"},
      {"articles 1,000,000", [] { return articleCountText(1000000); }, "about 1.0 million articles", ""},
      {"articles 999,950,000", [] { return articleCountText(999950000); }, "about 1.0 billion articles", ""},
      {"fetch days 1", [] { return fetchAmountText(FetchAmount::days(1)); }, "the last day", ""},
      {"fetch days 7", [] { return fetchAmountText(FetchAmount::days(7)); }, "the last 7 days", ""},
      {"fetch newest", [] { return fetchAmountText(FetchAmount::newest(200000)); }, "the newest 200,000 headers",
       "the newest 200.000 headers"},
      {"fetch everything", [] { return fetchAmountText(FetchAmount::everything()); }, "everything the server has",
       ""},
      {"header rate", [] { return headerRateText(1234.5); }, "1,235 headers/s", "1.235 headers/s"},
      {"group rate halves away", [] { return groupRateText(2.5); }, "3 groups/s", ""},
      {"grouped", [] { return groupedNumber(1234567); }, "1,234,567", "1.234.567"},
      {"counted 0", [] { return countedText(0, "new set", "new sets"); }, "0 new sets", ""},
      {"counted 1", [] { return countedText(1, "new set", "new sets"); }, "1 new set", ""},
      {"counted 2", [] { return countedText(2, "new set", "new sets"); }, "2 new sets", ""},
      {"counted 1,000", [] { return countedText(1000, "new set", "new sets"); }, "1,000 new sets", "1.000 new sets"},
      {"counted 1,001", [] { return countedText(1001, "new set", "new sets"); }, "1,001 new sets", "1.001 new sets"},
      {"counted -1", [] { return countedText(-1, "new set", "new sets"); }, "-1 new sets", ""},
  };
  return table;
}

// The parameter is a locale name, used both to set the locale and to name the test instance.
class FormattingTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FormattingTest, WordTablesReadTheSameExceptForGrouping) {
  // Must stand before the loop and live through it: the words are made inside the loop and read
  // the locale at that moment.
  LocaleScope locale(GetParam());
  // Wrapped in a string so that the characters are compared; comparing the bare parameter with a
  // literal would compare pointers.
  const bool german = std::string(GetParam()) == "de_DE";
  for (const auto& c : wordTable()) {
    SCOPED_TRACE(c.what);
    // The condition groups as (german and a German text is given), then picks the text. In the
    // German run "bytes 1024" has no German text and must read "1 KB" as in English, while
    // "grouped" must read "1.234.567".
    EXPECT_EQ(c.words(), german && !c.german.empty() ? c.german : c.english);
  }
}

// The locale name becomes the test's suffix. GoogleTest accepts only letters, digits and
// underscores there, so "en_US" works where "en-US" would not.
INSTANTIATE_TEST_SUITE_P(Locales, FormattingTest, ::testing::Values("en_US", "de_DE"),
                         [](const auto& info) { return std::string(info.param); });

// Counts come from servers and the engine: any 64-bit value, and any double, gives a text
// without overflowing on the way.
TEST(FormattingExtremesTest, EveryWordFunctionTakesTheEndsOfTheRange) {
  LocaleScope locale("en_US");
  // The lowest value has no positive counterpart in 64 bits, so writing a minus sign and then the
  // negated number would overflow.
  EXPECT_EQ(groupedNumber(kInt64Min), "-9,223,372,036,854,775,808");
  EXPECT_EQ(groupedNumber(kInt64Max), "9,223,372,036,854,775,807");
  // Anything below 1024, negative values included, is written as plain bytes, and without grouping
  // marks.
  EXPECT_EQ(byteCountText(kInt64Min), "-9223372036854775808 B");
  // 2^63 bytes divided by 2^30 is 2^33, or 8589934592; the one byte missing from the maximum
  // vanishes in two decimals.
  EXPECT_EQ(byteCountText(kInt64Max), "8589934592.00 GB");
  // Rates too large for 64 bits are held at the largest count, hence the same number as the line
  // above. Converting such a double to an integer unchecked is undefined behaviour.
  EXPECT_EQ(byteRateText(kInfinity), "8589934592.00 GB/s");
  EXPECT_EQ(byteRateText(1e300), "8589934592.00 GB/s");
  EXPECT_EQ(timeLeftText(kInt64Min), "about 5 s left");
  // The maximum is 2562047788015215 h and 1807 s, which leaves 30 min. Adding half a minute to the
  // seconds before dividing would overflow here.
  EXPECT_EQ(timeLeftText(kInt64Max), "about 2562047788015215 h 30 min left");
  EXPECT_EQ(headerAmountText(kInt64Min, true), "about -9,223,372,036,854,775,808 headers");
  EXPECT_EQ(headerAmountText(kInt64Max, false), "9223372036.9 billion headers");
  EXPECT_EQ(diskSizeText(kInt64Min), "0 KB");
  EXPECT_EQ(diskSizeText(kInt64Max), "9223372.0 TB");
  // A huge finite duration is held at the 64-bit maximum: 106751991167300 days and 55807 s, which
  // is 15 h and some minutes that are not shown. An infinite one reads "0 s" instead, here and in
  // the table.
  EXPECT_EQ(durationText(1e300), "106751991167300 days 15 h");
  EXPECT_EQ(durationText(-kInfinity), "0 s");
  // Infinities are clamped to the ends like any other fraction out of range; only NaN needs its
  // own answer, 0 %.
  EXPECT_EQ(percentText(kInfinity), "100 %");
  EXPECT_EQ(percentText(-kInfinity), "0 %");
  EXPECT_EQ(articleCountText(kInt64Min), "no articles listed");
  EXPECT_EQ(articleCountText(kInt64Max), "about 9223372036.9 billion articles");
  // The amount is written as given, with no lower bound, and everything except 1 takes the plural
  // form.
  EXPECT_EQ(fetchAmountText(FetchAmount::days(kInt64Min)), "the last -9,223,372,036,854,775,808 days");
  EXPECT_EQ(fetchAmountText(FetchAmount::newest(kInt64Max)), "the newest 9,223,372,036,854,775,807 headers");
  // The rates per second treat NaN as 0 and hold the rest within 64 bits: 1e19 is above the
  // maximum of about 9.22e18 and reads as that maximum.
  EXPECT_EQ(headerRateText(kNaN), "0 headers/s");
  EXPECT_EQ(headerRateText(-kInfinity), "-9,223,372,036,854,775,808 headers/s");
  EXPECT_EQ(groupRateText(1e19), "9,223,372,036,854,775,807 groups/s");
}

TEST(FormattingLocaleTest, TheEnvironmentNamesTheLocaleAndTheCLocaleReadsAsEnglish) {
  // The arguments go from the strongest setting to the weakest; with none set the answer is
  // English.
  EXPECT_EQ(localeFromEnvironment(nullptr, nullptr, nullptr), "en_US");
  // "C" counts as a set value, so the search ends there and does not go on to the German one
  // behind it.
  EXPECT_EQ(localeFromEnvironment("C", "de_DE.UTF-8", "fr_FR"), "en_US") << "LC_ALL decides first";
  EXPECT_EQ(localeFromEnvironment("", "de_DE.UTF-8", "fr_FR.UTF-8"), "de_DE") << "an empty value counts as unset";
  // Both the encoding after the point and the modifier after the at sign are dropped, leaving
  // language and region.
  EXPECT_EQ(localeFromEnvironment(nullptr, nullptr, "fr_FR.UTF-8@euro"), "fr_FR");
  EXPECT_EQ(localeFromEnvironment(nullptr, nullptr, "POSIX"), "en_US");
  EXPECT_EQ(localeFromEnvironment(nullptr, nullptr, "C.UTF-8"), "en_US");
  {
    // The name given to the scope is what interfaceLocale() answers while the scope lives, which
    // the table test relies on.
    LocaleScope locale("de_DE");
    EXPECT_EQ(interfaceLocale(), "de_DE");
  }
}

TEST(FormattingDownloadTest, DownloadStatesAndStages) {
  LocaleScope locale("en_US");
  // Rows are filled by position: done and total are the stage's progress, damaged is the count of
  // damaged files, and hasStage is the expected answer of hasPostStage().
  struct Case {
    DownloadState state;
    PostStage stage;
    std::int64_t done, total, damaged;
    const char* text;
    bool hasStage;
  };
  // A stage counts only once the download itself is done or done with damage: a paused row with a
  // checking stage reads just "Paused". A queued row fetching repair files changes its words, yet
  // still has no post stage. Progress is cut and clamped, so 3 of 7 (42.86) gives 42 % and 9 of 3
  // gives 100 %; a total of 0 shows no percentage. Fetching repair files shows none even at 1 of
  // 2.
  const std::vector<Case> cases = {
      {DownloadState::queued, PostStage::none, 0, 0, 0, "Waiting", false},
      {DownloadState::queued, PostStage::fetchingRepairFiles, 0, 0, 0, "Waiting to fetch repair files", false},
      {DownloadState::running, PostStage::none, 0, 0, 0, "Downloading", false},
      {DownloadState::running, PostStage::fetchingRepairFiles, 0, 0, 0, "Fetching repair files", false},
      {DownloadState::paused, PostStage::checking, 0, 0, 0, "Paused", false},
      {DownloadState::cancelled, PostStage::none, 0, 0, 0, "Cancelled", false},
      {DownloadState::waitingForDoor, PostStage::none, 0, 0, 0, "Waiting for the news server", false},
      {DownloadState::failed, PostStage::none, 0, 0, 0, "Failed", false},
      {DownloadState::done, PostStage::none, 0, 0, 0, "Done", false},
      {DownloadState::doneDamaged, PostStage::none, 0, 0, 3, "Done, 3 damaged", false},
      {DownloadState::done, PostStage::waiting, 0, 0, 0, "Waiting to be checked", true},
      {DownloadState::done, PostStage::checking, 3, 7, 0, "Checking the files \u00B7 42 %", true},
      {DownloadState::done, PostStage::checking, 0, 0, 0, "Checking the files", true},
      {DownloadState::doneDamaged, PostStage::repairing, 1, 2, 1, "Repairing \u00B7 50 %", true},
      {DownloadState::done, PostStage::unpacking, 9, 3, 0, "Unpacking \u00B7 100 %", true},
      {DownloadState::doneDamaged, PostStage::fetchingRepairFiles, 1, 2, 1, "Fetching repair files", true},
      {DownloadState::done, PostStage::finished, 0, 0, 0, "Done", true},
      {DownloadState::doneDamaged, PostStage::finishedWithProblem, 0, 0, 0, "Done, with a problem", true},
      {DownloadState::done, PostStage::needsPassword, 0, 0, 0, "Needs a password", true},
      {DownloadState::done, PostStage::stopped, 0, 0, 0, "Stopped", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh row for each case, so nothing set for one case reaches the next.
    DownloadRow row;
    row.state = c.state;
    row.stage = c.stage;
    row.stageDone = c.done;
    row.stageTotal = c.total;
    row.filesDamaged = c.damaged;
    EXPECT_EQ(downloadStateText(row), c.text);
    // Checked apart from the text because two rows both read "Done": without a stage the answer is
    // false, with the finished stage it is true.
    EXPECT_EQ(hasPostStage(row), c.hasStage);
  }
  DownloadRow extreme;
  extreme.state = DownloadState::done;
  extreme.stage = PostStage::checking;
  // Multiplying this count by 100 before dividing would overflow 64 bits; the result must still be
  // exactly 100 %.
  extreme.stageDone = kInt64Max;
  extreme.stageTotal = kInt64Max;
  EXPECT_EQ(downloadStateText(extreme), "Checking the files \u00B7 100 %");
  extreme.state = DownloadState::doneDamaged;
  extreme.stage = PostStage::none;
  extreme.filesDamaged = kInt64Min;
  EXPECT_EQ(downloadStateText(extreme), "Done, -9223372036854775808 damaged");
}

TEST(FormattingDateTest, ShortDatesFollowTheLocaleCalendarAndZone) {
  // Calendar and zone are given explicitly, so the expected dates do not depend on the computer
  // running the test.
  const DateCalendar utc{"gregorian", "UTC"};
  // 2024-03-05 15:07:00 UTC, and a reference in the same year and in the next.
  const std::int64_t march5 = 1709651220;
  const std::int64_t sameYear = 1717200000;  // 2024-06-01
  const std::int64_t nextYear = 1740000000;  // 2025-02-19
  // Zero and negative times stand for no date and give an empty text, not a day in 1970 or before.
  EXPECT_EQ(shortDateText(0, sameYear, utc, "en_US"), "");
  EXPECT_EQ(shortDateText(-5, sameYear, utc, "en_US"), "");
  const auto thisYear = shortDateText(march5, sameYear, utc, "en_US");
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  // "PM" is looked for separately because the space before it differs between ICU releases.
  EXPECT_EQ(thisYear.rfind("Mar 5, 3:07", 0), 0u) << thisYear;
  EXPECT_NE(thisYear.find("PM"), std::string::npos) << thisYear;
  // A date in the reference's year shows the time of day; one in another year shows the year
  // instead.
  EXPECT_EQ(shortDateText(march5, nextYear, utc, "en_US"), "Mar 5, 2024");
  EXPECT_EQ(shortDateText(march5, nextYear, utc, "de_DE"), "5. M\u00E4rz 2024");
  EXPECT_EQ(shortDateText(march5, sameYear, utc, "de_DE"), "5. M\u00E4rz, 15:07");
  // The zone moves the day: 15:07 UTC is already March 6 in Tokyo.
  const auto tokyo = shortDateText(march5, nextYear, DateCalendar{"gregorian", "Asia/Tokyo"}, "en_US");
  // Tokyo is nine hours ahead, so 15:07 UTC is 00:07 on the next day.
  EXPECT_EQ(tokyo, "Mar 6, 2024");
  // Another calendar counts its own years: the year differs from the reference's in the
  // Gregorian sense only when it does in that calendar too.
  const auto buddhist = shortDateText(march5, nextYear, DateCalendar{"buddhist", "UTC"}, "en_US");
  // The Buddhist year is the Gregorian one plus 543, so 2024 becomes 2567. Only the year is
  // searched for, leaving the rest of the wording open.
  EXPECT_NE(buddhist.find("2567"), std::string::npos) << buddhist;
  // Times beyond what a calendar reaches, and names ICU does not know, still give a text.
  EXPECT_FALSE(shortDateText(kInt64Max, 0, utc, "en_US").empty());
  // Here the reference time is at the end of the range as well. Only some text is required, not a
  // particular wording.
  EXPECT_FALSE(shortDateText(march5, kInt64Min, DateCalendar{"no such calendar", "No/Such_Zone"}, "xx_YY").empty());
  EXPECT_FALSE(DateCalendar::current().timeZone.empty());
}

// Each thread keeps its own formats; threads formatting together, in different locales,
// zones and calendars, write every date as a lone thread does.
TEST(FormattingDateTest, ThreadsWriteTheSameDatesAsOneThread) {
  struct DateCase {
    DateCalendar calendar;
    const char* locale;
  };
  // The cases overlap on purpose in their parts: the first and third share zone and locale and
  // differ only in calendar. Formats kept under the locale and zone alone would be mixed up and
  // show in the comparison.
  const std::vector<DateCase> cases = {{{"gregorian", "UTC"}, "en_US"},
                                       {{"gregorian", "Asia/Tokyo"}, "de_DE"},
                                       {{"buddhist", "UTC"}, "en_US"},
                                       {{"gregorian", "America/New_York"}, "fr_FR"}};
  const std::int64_t reference = 1740000000;  // 2025-02-19
  // Every case in turn for each date, so that threads ask for the same formats at once.
  const auto writeAll = [&] {
    std::vector<std::string> texts;
    for (std::int64_t day = 0; day < 300; ++day) {
      // Each step goes back three days less 137 seconds. The 300 dates reach into September 2022,
      // so both the form with the time and the one with the year occur, and the time of day drifts
      // by over eleven hours, past midnight in UTC.
      const std::int64_t date = reference - day * 86400 * 3 + day * 137;
      for (const auto& c : cases) {
        texts.push_back(shortDateText(date, reference, c.calendar, c.locale) + " | " +
                        clockText(date, c.calendar, c.locale) + " | " +
                        std::to_string(daysBetween(date, reference, c.calendar).value_or(-1)));
      }
    }
    return texts;
  };
  // The reference result, 1200 texts, is finished before any other thread starts.
  const auto alone = writeAll();
  // Sized before the threads start: each one writes to its own element, and the vector never grows
  // and moves them.
  std::vector<std::vector<std::string>> together(4);
  {
    // The inner block ends the threads' lives: std::jthread joins in its destructor, so every
    // result is complete before it is compared below.
    std::vector<std::jthread> threads;
    // texts is a reference to the vector's element, so the lambda writes there even after the loop
    // has moved on; a loop variable held by value would be gone by then.
    for (auto& texts : together) threads.emplace_back([&] { texts = writeAll(); });
  }
  for (const auto& texts : together) EXPECT_EQ(texts, alone);
  // The computer's calendar is the same answer however often it is asked.
  EXPECT_EQ(DateCalendar::current(), DateCalendar::current());
}

}  // namespace
}  // namespace plimsa::ui
