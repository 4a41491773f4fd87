// The status-text and download-line checks pass on the interface's own texts, and their two
// fixtures hold what the snapshot round draws.
#include <gtest/gtest.h>

#include <iterator>

#include "ui/model/LocaleScope.h"
#include "ui/model/activity/ActivityWords.h"
#include "ui/selfcheck/Printed.h"
#include "ui/selfcheck/SelfCheck.h"

namespace plimsa::ui::test {
namespace {

TEST(StatusChecksTest, EveryStatusAndDownloadLineCheckPasses) {
  // A locale that groups otherwise; the run pins English before it checks.
  LocaleScope german("de_DE");
  // This has to follow the German scope, or German would be the locale in force. German writes
  // 1.740 and 3,2 where the lines below expect 1,740 and 3.2.
  setInterfaceLocale("en_US");
  Printed out;
  CheckReport report(out.stream());
  SelfCheck::statusTextChecks(report);
  SelfCheck::downloadLineChecks(report);
  const auto lines = out.lines();
  EXPECT_EQ(report.failures(), 0) << out.text();
  // A check added to or taken from either function changes this number and the line count below,
  // and can shift the fixed positions 12, 16 and 20.
  EXPECT_EQ(report.passes(), 22);
  ASSERT_EQ(lines.size(), 22u);
  const char* expected[] = {
      "PASS  status bar during an Update: 5 of 8 connections · 1,740 headers/s · about 4 min left",
      "PASS  status bar when nothing arrives: No answer for 20 s, still waiting",
      "PASS  status bar at a full server: 2 of 8 connections (the server is full)",
      "PASS  status bar during a download: 3.2 MB/s · about 10 min left",
      "PASS  activity panel row: Headers of alt.binaries.x, 1,000 to 1,999 · 1,750 headers/s · 17 s ago",
      "PASS  activity with 60 connections: 60 of 60 connections · 80.0 MB/s",
  };
  // Only the first six lines are compared in a row; three later ones are picked out by index.
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(lines[i], expected[i]);
  EXPECT_EQ(lines[12],
            "PASS  a download's status line, stage by stage: Downloading | Waiting to be checked | Checking the files · "
            "37 % | Fetching repair files | Repairing · 12 % | Unpacking · 60 % | Done | Done, with a problem | Needs "
            "a password | Done");
  // The reasons add up to the total: 22 missing and 8 timed out make 30.
  EXPECT_EQ(lines[16], "PASS  failed files, one line: 30 files failed: 22 missing on the server, 8 timed out");
  EXPECT_EQ(lines[20], "PASS  settings, “After a download”: check and repair on, unpack on, remove the archives off");
}

TEST(StatusChecksTest, TheBusyActivityHasSixtyConnectionsOnTheThreeVolumes) {
  LocaleScope english("en_US");
  const auto busy = SelfCheck::busyActivity();
  ASSERT_EQ(busy.connections.size(), 60u);
  const char* volumes[] = {"holiday.zip.002", "holiday.zip.003", "holiday.zip.001"};
  // The order matters: the first three connections take volumes 002, 003 and 001, not the sorted
  // order.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(busy.connections[i].doing, ConnectionDoing::article(volumes[i]));
  EXPECT_EQ(ActivityWords::rate(busy), "80.0 MB/s");
  // An even share of 80.0 MB/s over 60 connections is 1.33, which shows as 1.3.
  EXPECT_EQ(ActivityWords::rate(busy.connections.back()), "1.3 MB/s");
}

TEST(StatusChecksTest, TheStageRowsAreOnePerStep) {
  const auto rows = SelfCheck::stageRows();
  ASSERT_EQ(rows.size(), 10u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Ids count from 1 while the index counts from 0, so the ten rows have ids 1 to 10.
    EXPECT_EQ(rows[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(rows[i].filesTotal, 42);
    // This is 2 to the power of 32, one more than an unsigned 32-bit number holds, so a size cut
    // to 32 bits would read 0.
    EXPECT_EQ(rows[i].bytesTotal, 4294967296);
    EXPECT_EQ(rows[i].canCheck, i == 9) << "only the last row can be checked again";
  }
  // Indexes 3 and 7 are the rows with ids 4 and 8. In the first a repair can still go on once 2
  // more blocks arrive; in the second the post has too few.
  EXPECT_EQ(rows[3].stageMessage, "2 more repair blocks are needed.");
  EXPECT_EQ(rows[7].stageMessage, "Repair is not possible: 14 more repair blocks are needed than this post has.");
}

}  // namespace
}  // namespace plimsa::ui::test
