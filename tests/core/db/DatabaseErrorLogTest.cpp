/*
 * Drives the error log with a clock that moves only when told to, and checks the sentence chosen
 * for a database error code. note() answers whether a line was kept, and lines() gives the kept
 * ones back, oldest first.
 */
#include "core/db/DatabaseErrorLog.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

using namespace std::chrono_literals;

TEST(DatabaseErrorLog, RepeatsWithinTwoSecondsAreDropped) {
  auto clock = std::make_shared<ManualClock>();
  DatabaseErrorLog log(clock);
  EXPECT_TRUE(log.note(5, 5, "database is locked"));
  clock->advance(1s);
  EXPECT_FALSE(log.note(5, 5, "database is locked"));
  clock->advance(1500ms);  // 1.5 s after the dropped repeat, which moved the time
  // By now 2.5 s have passed since the kept line, so this drop shows that the window runs from the
  // latest repeat, not from the last line stored.
  EXPECT_FALSE(log.note(5, 5, "database is locked"));
  clock->advance(2100ms);
  EXPECT_TRUE(log.note(5, 5, "database is locked"));
  EXPECT_TRUE(log.note(13, 13, "disk full"));
  // No time passes here: a repeat is measured against the newest line only, so the disk error
  // makes this one new again.
  EXPECT_TRUE(log.note(5, 5, "database is locked"));  // another line in between
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Veldrian: database error 5 (extended 5): database is locked",
                                                   "Veldrian: database error 5 (extended 5): database is locked",
                                                   "Veldrian: database error 13 (extended 13): disk full",
                                                   "Veldrian: database error 5 (extended 5): database is locked"}));
}

TEST(DatabaseErrorLog, KeepsTheLastFifty) {
  DatabaseErrorLog log(std::make_shared<ManualClock>());
  // The clock stands still, so only the differing texts keep these from being dropped as repeats.
  // Of errors 0 to 59 the first ten fall out, leaving 10 to 59.
  for (int i = 0; i < 60; ++i) log.note(1, 1, "error " + std::to_string(i));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines.front(), "Veldrian: database error 1 (extended 1): error 10");
  EXPECT_EQ(lines.back(), "Veldrian: database error 1 (extended 1): error 59");
}

TEST(DatabaseSentence, ChosenByThePrimaryCode) {
  EXPECT_EQ(databaseSentence(5, 5),
            "Veldrian's header list is busy with other work right now (database error 5). Nothing is lost or damaged. "
            "Wait a moment and try again; if it stays like this, quit Veldrian and open it again.");
  EXPECT_EQ(databaseSentence(5, 517),
            "Veldrian's header list is busy with other work right now (database error 5, detail 517). Nothing is lost "
            "or damaged. Wait a moment and try again; if it stays like this, quit Veldrian and open it again.");
  // An extended code holds its primary code in the low byte: 261 = 256 + 5, so it reads as busy.
  EXPECT_NE(databaseSentence(261, 261).find("busy with other work"), std::string::npos);
  EXPECT_NE(databaseSentence(13, 13).find("the drive it is on is full"), std::string::npos);
  EXPECT_NE(databaseSentence(11, 11).find("cannot be read as it should"), std::string::npos);
  EXPECT_NE(databaseSentence(9, 9).find("was interrupted"), std::string::npos);
  EXPECT_NE(databaseSentence(14, 14).find("connected and awake"), std::string::npos);
  EXPECT_NE(databaseSentence(1, 1).find("connected and not full"), std::string::npos);
}

}  // namespace
}  // namespace plimsa
