// The interface's text catalogue and the group-list search pattern.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/base/Limits.h"
#include "core/db/LibraryRows.h"
#include "core/db/SetRecords.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserWaiting.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/base/Words.h"

namespace plimsa::ui {
namespace {

// Pins the words for counts, progress, gone posts and questions to exact English strings, and
// checks the pattern that a typed group search becomes. The fixture holds a LocaleScope for en_US
// while a test runs, because expected texts such as 1,234 carry that locale's digit grouping. Many
// expectations sit where a text changes: singular to plural, digits to millions, partly to wholly
// gone, and the ends of the 64-bit range. The pattern test runs without the fixture.
class WordsTest : public ::testing::Test {
 protected:
  LocaleScope locale{"en_US"};
};

TEST_F(WordsTest, CountsAndProgress) {
  EXPECT_EQ(Words::newPosts(BrowserWaiting::count(1)), "1 new, show it");
  EXPECT_EQ(Words::newPosts(BrowserWaiting::count(0)), "0 new, show them");
  EXPECT_EQ(Words::newPosts(BrowserWaiting::count(1234)), "1,234 new, show them");
  EXPECT_EQ(Words::newPosts(BrowserWaiting::search()), "New posts arrived, search again");
  EXPECT_EQ(Words::newPosts(BrowserWaiting::changed()), "The list changed, show it");
  EXPECT_EQ(Words::newPostsShown(1), "1 new post is in the list now.");
  EXPECT_EQ(Words::newPostsShown(2), "2 new posts are in the list now.");
  // A total of 0 gives no percentage, so the number of sets found is shown instead and nothing is
  // divided by 0.
  EXPECT_EQ(Words::preparingLine(5, 0), "5 sets found so far");
  // 3 of 7 is 42.86 percent; the share is cut down, not rounded.
  EXPECT_EQ(Words::preparingLine(3, 7), "42% read");
  EXPECT_EQ(Words::preparingLine(9, 7), "100% read") << "never above 100%";
  EXPECT_EQ(Words::searchLine(12, 0.999), "Searched 99% of the group, 12 found so far");
  EXPECT_EQ(Words::searchLine(12, 1.5), "Searched 100% of the group, 12 found so far");
  // NaN has to be caught before the share becomes an integer, since that conversion is undefined
  // in C++; it counts as 0 percent.
  EXPECT_EQ(Words::searchLine(0, std::numeric_limits<double>::quiet_NaN()), "Searched 0% of the group, 0 found so far");
  EXPECT_EQ(Words::clearedOlder(0), "Nothing older was stored.");
  EXPECT_EQ(Words::clearedOlder(1), "Removed 1 header of older posts.");
  EXPECT_EQ(Words::clearedOlder(1234), "Removed 1,234 headers of older posts.");
  EXPECT_EQ(Words::clearedOlder(2500000), "Removed 2.5 million headers of older posts.");
  // 1,610,612,736 bytes are 1.5 times 2^30, so a GB here is 1024 cubed bytes, not a thousand
  // million.
  EXPECT_EQ(Words::storedOn("Data", 1610612736), "Stored on \u201CData\u201D, in the group's own folder (1.50 GB).");
  EXPECT_STREQ(Words::matchesCapped(), "Showing the newest 2,000,000 matches. Add a word or a date.");
  EXPECT_STREQ(Words::matchesCapped(false), Words::matchesCapped());
  EXPECT_STREQ(Words::matchesCapped(true), Words::matchesCappedOldest);
  EXPECT_EQ(Words::listStoppedHelp(false), "Nothing was changed. Prepare it again when you want it.");
  EXPECT_EQ(Words::listStoppedHelp(true),
            "Nothing was changed. Prepare it again, or sort by date, newest first: that list is there at once.");
}

TEST_F(WordsTest, GoneMarksAndTitles) {
  // The total is raised to the gone count when it is smaller, so the text does not read 3 of 2.
  EXPECT_EQ(Words::gonePartly(3, 2), "Partly gone (3 of 3 files)");
  EXPECT_EQ(Words::gonePartly(1, 5), "Partly gone (1 of 5 files)");
  SetRow set;
  set.partsSeen = 10;
  set.filesSeen = 4;
  set.fileTotal = 5;
  set.par2Files = 1;
  EXPECT_EQ(Words::goneMark(set), std::nullopt) << "nothing gone";
  set.goneParts = 10;
  EXPECT_EQ(Words::goneMark(set), "Not on the server") << "every seen part gone";
  // 2 of 10 seen parts are gone while goneFiles is not set yet; something is missing, so the file
  // count shown is raised to 1.
  set.goneParts = 2;
  EXPECT_EQ(Words::goneMark(set), "Partly gone (1 of 5 files)") << "no file counted gone: at least 1";
  set.goneFiles = 2;
  // Data files are the seen files less the repair files, 4 - 1 = 3, so 3 dead ones make the set
  // wholly gone although just 2 of its 10 parts are.
  set.deadFiles = 3;
  EXPECT_EQ(Words::goneMark(set), "Not on the server") << "every data file dead";
  set.deadFiles = 2;
  EXPECT_EQ(Words::goneMark(set), "Partly gone (2 of 5 files)");
  set.posts = 12;
  EXPECT_EQ(Words::titleFiles(set), "12 posts, 4 of 5 files");
  SetRow extreme;
  extreme.goneParts = 1;
  extreme.partsSeen = 5;
  // Taking par2Files from filesSeen would pass the lowest 64-bit value here, and signed overflow
  // is undefined in C++.
  extreme.filesSeen = kInt64Min;
  extreme.par2Files = kInt64Max;
  extreme.fileTotal = kInt64Max;
  EXPECT_EQ(Words::goneMark(extreme), "Partly gone (1 of 9223372036854775807 files)");
  EXPECT_EQ(Words::titleFiles(extreme), "1 posts, -9223372036854775808 of 9223372036854775807 files");
}

TEST_F(WordsTest, TheGoneQuestionAndItsEndings) {
  // 5 of 40 parts and 1 of 6 data files are gone: neither count is complete, so the question
  // speaks of a part.
  GoneCount partly;
  partly.files = 2;
  partly.parts = 5;
  partly.totalFiles = 8;
  partly.totalParts = 40;
  partly.dataFiles = 6;
  partly.deadFiles = 1;
  const std::string asked = " The server said so the last time Veldrian asked for it.";
  EXPECT_EQ(Words::goneQuestion("Holiday", partly, false),
            "Part of \u201CHoliday\u201D is gone from the server (2 of 8 files)." + asked +
                " Repair files may fill the gaps.");
  // Once the set was added, the ending tells where it went and takes the place of the hint about
  // repair files.
  EXPECT_EQ(Words::goneQuestion("Holiday", partly, true),
            "Part of \u201CHoliday\u201D is gone from the server (2 of 8 files)." + asked +
                " It was added to Downloads, paused.");
  GoneCount wholly = partly;
  // 40 of 40 parts gone is enough for the wording of a whole loss, though the file count still
  // says 2 of 8.
  wholly.parts = 40;
  EXPECT_EQ(Words::goneQuestion("Holiday", wholly, false), "\u201CHoliday\u201D is no longer on the server." + asked);
  EXPECT_EQ(Words::goneQuestion("Holiday", wholly, true),
            "\u201CHoliday\u201D is no longer on the server." + asked + " It was added to Downloads, paused.");
  // The other way to a whole loss: 6 of 6 data files are dead while just 5 of 40 parts are gone.
  GoneCount dead = partly;
  dead.deadFiles = 6;
  EXPECT_EQ(Words::goneQuestion("H", dead, false), "\u201CH\u201D is no longer on the server." + asked);
  // With just files set, the untouched part counts must not pass for a complete loss, and the
  // total is raised to 3 to match the files.
  GoneCount none;
  none.files = 3;
  EXPECT_EQ(Words::goneQuestion("H", none, false),
            "Part of \u201CH\u201D is gone from the server (3 of 3 files)." + asked + " Repair files may fill the gaps.")
      << "no part gone counts as partly gone";
}

// Counts reach the catalogue from servers and the engine: the ends of the 64-bit range give
// texts without overflowing on the way.
TEST_F(WordsTest, CountsAtTheEndsOfTheRange) {
  EXPECT_EQ(Words::newPosts(BrowserWaiting::count(kInt64Max)), "9,223,372,036,854,775,807 new, show them");
  EXPECT_EQ(Words::newPostsShown(kInt64Min), "-9,223,372,036,854,775,808 new posts are in the list now.");
  // Multiplying this count by 100 before dividing would overflow.
  EXPECT_EQ(Words::preparingLine(kInt64Max, 1), "100% read");
  EXPECT_TRUE(Words::preparingLine(kInt64Min, kInt64Max).ends_with("% read"));
  EXPECT_EQ(Words::preparingLine(kInt64Min, kInt64Min), "-9,223,372,036,854,775,808 sets found so far");
  EXPECT_EQ(Words::searchLine(kInt64Max, std::numeric_limits<double>::infinity()),
            "Searched 100% of the group, 9,223,372,036,854,775,807 found so far");
  // The count divided by a thousand million is 9223372036.85, shown with one decimal and without
  // digit grouping.
  EXPECT_EQ(Words::clearedOlder(kInt64Max), "Removed 9223372036.9 billion headers of older posts.");
  EXPECT_EQ(Words::clearedOlder(kInt64Min), "Removed -9,223,372,036,854,775,808 headers of older posts.");
  EXPECT_EQ(Words::storedOn("D", kInt64Max), "Stored on \u201CD\u201D, in the group's own folder (8589934592.00 GB).");
  EXPECT_EQ(Words::gonePartly(kInt64Min, kInt64Max), "Partly gone (-9223372036854775808 of 9223372036854775807 files)");
  GoneCount count;
  // Equal part counts decide the first text, which shows no file count. The second one does, and
  // there the negative total has been raised to the file count.
  count.files = kInt64Max;
  count.parts = kInt64Max;
  count.totalFiles = kInt64Min;
  count.totalParts = kInt64Max;
  EXPECT_EQ(Words::goneQuestion("H", count, false),
            "\u201CH\u201D is no longer on the server. The server said so the last time Veldrian asked for it.");
  count.parts = kInt64Min;
  EXPECT_EQ(Words::goneQuestion("H", count, false),
            "Part of \u201CH\u201D is gone from the server (9223372036854775807 of 9223372036854775807 files). The "
            "server said so the last time Veldrian asked for it. Repair files may fill the gaps.");
}

TEST_F(WordsTest, TheProductNameTextsAreMadeOnce) {
  for (const auto* text : {&Words::openingHelp(), &Words::quitHelp(), &Words::quitStepsHelp(), &Words::goneHelp()}) {
    EXPECT_NE(text->find("Veldrian"), std::string::npos) << *text;
  }
  // Comparing addresses, not characters, shows that the text is kept and not built anew on a read.
  EXPECT_EQ(&Words::quitHelp(), &Words::quitHelp()) << "the same text on every read";
  EXPECT_EQ(Words::quitHelp(), "They stop now and continue the next time Veldrian is started.");
  EXPECT_EQ(Words::goneHelp(),
            "The news server said these posts are no longer there the last time Veldrian asked for them.");
  EXPECT_NE(Words::preparingHelp(true).find("Veldrian has to read all of it once"), std::string::npos);
  EXPECT_EQ(Words::preparingHelp(false),
            "Veldrian reads all of this group once for this list. In a very large group, or one Veldrian is still "
            "counting, that takes a while. Press Stop to do something else first.");
  EXPECT_STREQ(Words::serverDownTitle, Words::doorDownTitle);
  EXPECT_STREQ(Words::doorRefusedSaid, "\n\nThe news server said: ");
}

TEST(ListPatternTest, GroupListPatterns) {
  EXPECT_EQ(AppModel::listPattern("Alt Binaries"), "*altbinaries*");
  EXPECT_EQ(AppModel::listPattern("alt.binaries.tv+hd_x-y"), "*alt.binaries.tv+hd_x-y*");
  // Asterisks with nothing between them would match every group, so input without a usable
  // character gives no pattern.
  EXPECT_EQ(AppModel::listPattern(" "), std::nullopt);
  EXPECT_EQ(AppModel::listPattern(""), std::nullopt);
  EXPECT_EQ(AppModel::listPattern("*?[]"), std::nullopt) << "wildcards of its own are dropped";
  EXPECT_EQ(AppModel::listPattern("Gr\u00FC\u00DFe"), "*gre*") << "only ASCII is kept";
  EXPECT_EQ(AppModel::listPattern(std::string(80, 'a')), "*" + std::string(80, 'a') + "*");
  EXPECT_EQ(AppModel::listPattern(std::string(81, 'a')), std::nullopt);
  // The limit counts what is kept: of these 1,082 characters the spaces and the exclamation mark
  // are dropped first, leaving 80, which still fits.
  EXPECT_EQ(AppModel::listPattern(std::string(80, 'a') + " !" + std::string(1000, ' ')),
            "*" + std::string(80, 'a') + "*");
}

}  // namespace
}  // namespace plimsa::ui
