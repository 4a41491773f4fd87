// The texts of the Downloads and Saved lists.
#include "ui/model/downloads/DownloadWords.h"

#include <gtest/gtest.h>

#include "core/queue/DownloadRemoval.h"
#include "core/download/DownloadUpkeep.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/downloads/DownloadQuestions.h"
#include "ui/model/downloads/DownloadSort.h"

namespace plimsa::ui {
namespace {

// Checks the sentences, dates and paths of the lists as whole strings, so a change of wording,
// plural or separator has to be made here too. googletest builds a new fixture for each test, so
// each one starts with its own English locale and default calendar. Tables hold the cases where
// inputs differ only in numbers or names, and one loop compares them.
class DownloadWordsTest : public ::testing::Test {
 protected:
  // Grouped numbers such as 1,500 and the English plurals in the tables belong to this locale.
  LocaleScope locale{"en_US"};
  // Left at its defaults, the calendar counts days in UTC: below, 21:30 UTC reads as 9:30 PM.
  DateCalendar utc;
};

// Counts come in pairs around the plural. A title of one download names it, while
// removeTitle("Holiday", 12) drops the name and counts. In removeUnfinished the second number is
// the whole selection: 1 of 1 reads "It is not finished", 1 of 3 reads "1 is not finished".
TEST_F(DownloadWordsTest, CountedSentences) {
  const struct {
    // Kept as std::string, so EXPECT_EQ compares the characters with the literal beside it and not
    // two pointers.
    std::string got;
    const char* expected;
  } cases[] = {
      {DownloadWords::waitingTurn({2, 2}), "Waiting its turn (2 of 2)"},
      {DownloadWords::revealFirst(20, 1500), "Showing the first 20 of 1,500 downloads in the file manager."},
      {DownloadWords::backInDownloads("Holiday"), "Back in Downloads: Holiday"},
      {DownloadWords::diskAway("Photos"), "The disk \u201CPhotos\u201D is not connected."},
      {DownloadWords::removeTitle("Holiday", 1), "Remove \u201CHoliday\u201D?"},
      {DownloadWords::removeTitle("Holiday", 12), "Remove 12 downloads?"},
      {DownloadWords::stillBusy(1), "1 download is still being worked on and stays in the list."},
      {DownloadWords::stillBusy(3), "3 downloads are still being worked on and stay in the list."},
      {DownloadWords::clearFailedQuestion(1), "Clear 1 failed or cancelled download?"},
      {DownloadWords::clearFailedQuestion(2), "Clear 2 failed and cancelled downloads?"},
      {DownloadWords::clearFailedHelp(1), "Its unfinished pieces go to the Trash. Whole files stay where they are."},
      {DownloadWords::clearFailedHelp(2), "Their unfinished pieces go to the Trash. Whole files stay where they are."},
      {DownloadWords::trashQuestion("Holiday", 1), "Move the files of \u201CHoliday\u201D to the Trash?"},
      {DownloadWords::trashQuestion("Holiday", 3), "Move the files of 3 downloads to the Trash?"},
      {DownloadWords::clearSavedHelp(1),
       "The files stay where they are. Veldrian forgets this download and will no longer know that you downloaded it."},
      {DownloadWords::clearSavedHelp(1234),
       "The files stay where they are. Veldrian forgets these 1,234 downloads and will no longer know that you "
       "downloaded them."},
      {DownloadWords::findQuestion(FindQuestion{.found = 3, .of = 4}), "Found 3 of 4 files there. Use this folder?"},
      {*DownloadWords::findUnpacked(FindQuestion{.unpacked = "/picked/Show/"}),
       "The folder \u201CShow\u201D there would be used as its unpacked folder."},
      {DownloadWords::unpackAgain("Show", 1, 1), "Already unpacked into \u201CShow\u201D. Unpack again?"},
      {DownloadWords::unpackAgain("Show", 1, 4), "1 of these 4 downloads was unpacked already. Unpack again?"},
      {DownloadWords::unpackAgain("Show", 2, 4), "2 of these 4 downloads were unpacked already. Unpack again?"},
      {DownloadWords::combineCorrected("Both"), "The folder will be called \u201CBoth\u201D."},
      {DownloadWords::notFound(), "Not found. The folder was moved or deleted outside Veldrian."},
      {DownloadWords::removeUnfinished(1, 1),
       "It is not finished. It stops, and its unfinished pieces go to the Trash. Files that are already whole stay "
       "where they are."},
      {DownloadWords::removeUnfinished(1, 3),
       "1 is not finished. It stops, and its unfinished pieces go to the Trash. Files that are already whole stay "
       "where they are."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  // findUnpacked returns an optional. The table may dereference it only because that question
  // carries an unpacked folder; without one there is no sentence. The trailing slash of
  // "/picked/Show/" does not count, and the name is still "Show".
  EXPECT_FALSE(DownloadWords::findUnpacked(FindQuestion{}));
}

TEST_F(DownloadWordsTest, FolderTools) {
  const struct {
    DownloadTool tool;
    const char* title;
    const char* started;
  } cases[] = {
      {DownloadTool::checkAndRepair, "Check and Repair a Folder\u2026", "Added to Downloads: checking \u201CShow\u201D"},
      {DownloadTool::unpack, "Unpack a Folder\u2026", "Added to Downloads: unpacking \u201CShow\u201D"},
      {DownloadTool::join, "Join Split Files in a Folder\u2026", "Added to Downloads: joining \u201CShow\u201D"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DownloadWords::folderTitle(c.tool), c.title);
    EXPECT_EQ(DownloadWords::folderStarted(c.tool, "Show"), c.started);
    // For each tool this only asks that there is a message; the exact wording is fixed for join
    // alone, below.
    EXPECT_FALSE(DownloadWords::folderMessage(c.tool).empty());
  }
  EXPECT_EQ(DownloadWords::folderMessage(DownloadTool::join),
            "Choose the folder with the split files (.001, .002 \u2026). They are joined into a new folder beside them.");
}

// Successes say nothing: 3 removed and 9 trashed give no line. Each kind of file or folder left
// behind gives one line, in the order not trashed, unpacked, shared.
TEST_F(DownloadWordsTest, RemoveResultLines) {
  EXPECT_TRUE(DownloadWords::removeResult(RemoveReport{.removed = 3, .trashed = 9}).empty());
  EXPECT_EQ(DownloadWords::removeResult(RemoveReport{.notTrashed = 2, .unpackedLeft = 1, .sharedLeft = 1}),
            (std::vector<std::string>{"2 files could not be moved to the Trash and were left where they are.",
                                      "1 more unpacked folder was left where it is.",
                                      "1 file was left where it is because another download uses it."}));
  // The counts are turned round from the report above, so over the two reports each of the three
  // lines is seen in singular and plural, with its verb and pronoun.
  EXPECT_EQ(DownloadWords::removeResult(RemoveReport{.notTrashed = 1, .unpackedLeft = 2, .sharedLeft = 3}),
            (std::vector<std::string>{"1 file could not be moved to the Trash and was left where it is.",
                                      "2 more unpacked folders were left where they are.",
                                      "3 files were left where they are because another download uses them."}));
}

// The line is built from date, size, file count and place, in that order. A part that is unknown
// goes together with its separator, so no dot is left at either end.
TEST_F(DownloadWordsTest, TheSavedLine) {
  constexpr std::int64_t now = 1709719200;  // 2024-03-06 10:00 UTC
  const auto at = [](std::optional<std::int64_t> finishedAt, std::int64_t bytes, std::int64_t files,
                     std::optional<std::string> place) {
    SavedRow row;
    row.finishedAt = finishedAt;
    row.bytes = bytes;
    row.fileCount = files;
    row.place = std::move(place);
    return row;
  };
  const std::string dot = "  \u00B7  ";
  const auto yesterday = std::int64_t{1709674200};  // 2024-03-05 21:30 UTC
  // The expected clock comes from clockText itself, so this checks how the parts are joined; the
  // clock's own form is checked further down.
  EXPECT_EQ(DownloadWords::savedLine(at(yesterday, 2048, 1, std::nullopt), now, utc, "en_US", "/home/anna"),
            "Yesterday " + clockText(yesterday, utc, "en_US") + dot + "2 KB" + dot + "1 file");
  // An hour before now is 09:00 on the same day. Zero bytes and zero files are still written out,
  // unlike a missing date or place.
  EXPECT_EQ(DownloadWords::savedLine(at(now - 3600, 0, 0, "/home/anna/Downloads/Show"), now, utc, "en_US",
                                     "/home/anna"),
            "Today " + clockText(now - 3600, utc, "en_US") + dot + "0 B" + dot + "0 files" + dot + "~/Downloads/Show");
  // Five days back is neither today nor yesterday, so the short date is used, without a clock.
  // 1536 bytes are rounded to a whole 2 KB, and a path outside the home folder stays in full.
  EXPECT_EQ(DownloadWords::savedLine(at(now - 5 * 86400, 1536, 1234, "/data/x"), now, utc, "en_US", "/home/anna"),
            shortDateText(now - 5 * 86400, now, utc, "en_US") + dot + "2 KB" + dot + "1,234 files" + dot + "/data/x");
  EXPECT_EQ(DownloadWords::savedLine(at(std::nullopt, 10, 2, std::nullopt), now, utc, "en_US", ""),
            "10 B" + dot + "2 files");
  // A finish time of 0 counts as unknown, the same as no value, and is not shown as a day in 1970.
  EXPECT_EQ(DownloadWords::savedLine(at(0, 10, 2, std::nullopt), now, utc, "en_US", ""), "10 B" + dot + "2 files");

  // The day changes at midnight of the calendar's own zone.
  DateCalendar tokyo{"gregorian", "Asia/Tokyo"};
  // Tokyo is nine hours ahead of UTC, so 21:30 on March 5 is already 06:30 on March 6 there.
  EXPECT_EQ(daysBetween(yesterday, now, tokyo), 0) << "both on March 6 in Tokyo";
  // The two moments are only 12.5 hours apart: calendar days are counted, not spans of 24 hours.
  EXPECT_EQ(daysBetween(yesterday, now, utc), 1);
  EXPECT_EQ(daysBetween(now, yesterday, utc), -1);
  const auto clock = clockText(yesterday, utc, "en_US");
  // Looked up in pieces, so the test does not depend on which kind of space stands before PM.
  EXPECT_NE(clock.find("9:30"), std::string::npos) << clock;
  EXPECT_NE(clock.find("PM"), std::string::npos) << clock;
  EXPECT_EQ(clockText(yesterday, utc, "de_DE"), "21:30");
}

// Home is matched by whole folder names: /home/annabel begins with the same letters as /home/anna
// but is not inside it. An empty home or "/" replaces nothing, or every absolute path would gain a
// tilde.
TEST_F(DownloadWordsTest, TheHomeFolderAsATilde) {
  const struct {
    const char* path;
    const char* home;
    const char* shown;
  } cases[] = {
      {"/home/anna", "/home/anna", "~"},
      {"/home/anna/Downloads", "/home/anna", "~/Downloads"},
      {"/home/annabel/Downloads", "/home/anna", "/home/annabel/Downloads"},
      {"/data/x", "/home/anna", "/data/x"},
      {"/home/anna/x", "", "/home/anna/x"},
      {"/home/anna/x", "/", "/home/anna/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadWords::tildePath(c.path, c.home), c.shown) << c.path;
}

TEST_F(DownloadWordsTest, TheOrdersAndTheirNames) {
  std::vector<std::string> titles;
  for (const auto sort : DownloadSorts::allCases) {
    titles.emplace_back(DownloadSorts::title(sort));
    // Raw values must survive the round trip for each order.
    EXPECT_EQ(DownloadSorts::fromRaw(DownloadSorts::rawValue(sort)), sort);
  }
  // The titles are gathered in the order of allCases, so moving an entry there fails this as well
  // as renaming one.
  EXPECT_EQ(titles, (std::vector<std::string>{"Date Added", "Name", "Size", "State", "Progress", "Queue Order"}));
  // The shown title is not a raw value, and an unknown raw value gives nothing instead of a
  // default order.
  EXPECT_FALSE(DownloadSorts::fromRaw("Name"));
}

}  // namespace
}  // namespace plimsa::ui
