// The words of a header fetch: its progress count, and the notes a run leaves on its group.
#include <gtest/gtest.h>

#include <limits>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"

namespace plimsa::ui::test {
namespace {

TEST(AppNotesTest, TheProgressCount) {
  LocaleScope english("en_US");
  HeaderProgress p;
  EXPECT_EQ(AppModel::progressCount(p), "Asking the server\u2026");
  p.total = 2000;
  p.scanned = 1500;
  p.rows = 1499;
  EXPECT_EQ(AppModel::progressCount(p), "Numbers: 1,500 of 2,000, 1,499 headers received");
}

TEST(AppNotesTest, TheProgressLine) {
  LocaleScope english("en_US");
  struct Case {
    const char* why;
    HeaderProgress progress;
    std::optional<std::string> expected;
  };
  const auto with = [](auto change) {
    HeaderProgress p;
    change(p);
    return p;
  };
  constexpr std::int64_t now = 1'700'000'000;
  const Case cases[] = {
      {"no rate measured, whatever else it carries", with([](HeaderProgress& p) {
         p.waitingNote = "waiting";
         p.freeBytes = 3'000'000'000;
       }),
       std::nullopt},
      {"saving is slow, seconds left and free space", with([](HeaderProgress& p) {
         p.limitedBy = HeaderProgress::Limit::storing;
         p.storeRate = 812.7;
         p.secondsLeft = 95;
         p.freeBytes = 3'000'000'000;
       }),
       "Saving is the slow part (812 headers a second), about " + durationText(95) + " left, 3.0 GB free"},
      {"the connection is slow; a waiting note beats the time range", with([](HeaderProgress& p) {
         p.limitedBy = HeaderProgress::Limit::connection;
         p.fetchRate = 12345.9;
         p.waitingNote = "Asking 2 stretches again";
         p.timeLeft = HeaderProgress::TimeRange{60, 120};
       }),
       "The connection is the slow part (12,345 headers a second), Asking 2 stretches again"},
      {"estimating", with([](HeaderProgress& p) {
         p.fetchRate = 10;
         p.estimating = true;
       }),
       "Estimating the time left\u2026"},
      {"a share of a larger job", with([](HeaderProgress& p) {
         p.fetchRate = 10;
         p.total = 100;
         p.jobTotal = 400;
         p.jobDone = 150;
       }),
       "37% of the whole fetch"},
      {"no share when this run is the whole job", with([](HeaderProgress& p) {
         p.fetchRate = 10;
         p.total = 400;
         p.jobTotal = 400;
         p.jobDone = 150;
       }),
       std::nullopt},
      {"a share of counts near the largest stays whole", with([](HeaderProgress& p) {
         p.fetchRate = 10;
         p.jobTotal = std::numeric_limits<std::int64_t>::max();
         p.jobDone = std::numeric_limits<std::int64_t>::max() / 2;
       }),
       "49% of the whole fetch"},
      {"a rate beyond 64 bits reads the largest count", with([](HeaderProgress& p) {
         p.limitedBy = HeaderProgress::Limit::connection;
         p.fetchRate = 1e30;
       }),
       "The connection is the slow part (9,223,372,036,854,775,807 headers a second)"},
      {"the connection is down", with([](HeaderProgress& p) {
         p.phase = HeaderProgress::Phase::waitingForNetwork(now + 90);
         p.fetchRate = 10;
       }),
       "The connection is down. Veldrian tries again by itself in " + durationText(90) + "."},
      {"a retry time already passed", with([](HeaderProgress& p) {
         p.phase = HeaderProgress::Phase::waitingForNetwork(now - 90);
       }),
       "The connection is down. Veldrian tries again by itself in " + durationText(0) + "."},
  };
  for (const auto& c : cases) EXPECT_EQ(AppModel::progressLine(c.progress, now), c.expected) << c.why;
}

TEST(AppNotesTest, TheSummaryOfARun) {
  LocaleScope english("en_US");
  struct Case {
    const char* why;
    HeaderProgress progress;
    std::int64_t newRows;  // the rows the group's list gained
    std::string expected;
  };
  const auto with = [](auto change) {
    HeaderProgress p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"nothing stored", HeaderProgress{}, 0, "Nothing new."},
      {"headers and the list's new rows", with([](HeaderProgress& p) { p.counts.stored = 1234; p.counts.newSets = 56; }),
       1029, "1,234 new headers, 1,029 new sets."},
      {"the sets made do not count", with([](HeaderProgress& p) { p.counts.stored = 48; p.counts.newSets = 13; }), 9,
       "48 new headers, 9 new sets."},
      {"rows below zero read 0", with([](HeaderProgress& p) { p.counts.stored = 3; p.counts.newSets = 2; }), -2,
       "3 new headers, 0 new sets."},
      {"one gap", with([](HeaderProgress& p) { p.gapsLeft = 1; }), 0,
       "Nothing new. A large gap was left alone; fetch it from the line above the list."},
      {"twelve gaps", with([](HeaderProgress& p) { p.gapsLeft = 12; }), 0,
       "Nothing new. 12 large gaps were left alone; fetch them from the line above the list."},
      {"left for later, reachable", with([](HeaderProgress& p) { p.leftForLater = 2500; }), 0,
       "Nothing new. 2,500 older new articles are left; press Update again to fetch them."},
      {"empty replies, twice empty and holes", with([](HeaderProgress& p) {
         p.emptyReplies = 1;
         p.emptyTwice = 3;
         p.holes = 2;
       }),
       0,
       "Nothing new. The server sent nothing for one stretch; the next Update asks again. 3 stretches were empty "
       "again and are taken as having no posts. 2 stretches could not be fetched now; the next Update asks for them "
       "again."},
  };
  for (const auto& c : cases) EXPECT_EQ(AppModel::summaryNote(c.progress, c.newRows), c.expected) << c.why;
  EXPECT_EQ(AppModel::emptyRepliesNote(HeaderProgress{}), std::nullopt);
}

TEST(AppNotesTest, TheStoppedAndCapNotes) {
  LocaleScope english("en_US");
  EXPECT_EQ(AppModel::stoppedNote(1500, RefreshMode{}, true), "Stopped after 1,500 headers. Update continues where it stopped.");
  EXPECT_EQ(AppModel::stoppedNote(7, RefreshMode::days(3), false), "Stopped after 7 headers. Update continues where it stopped.");
  EXPECT_EQ(AppModel::stoppedNote(7, RefreshMode::days(3), true),
            "Stopped after 7 headers. To go on with it, choose Resume Paused Fetch in the Update button's menu.");
  EXPECT_EQ(AppModel::capNote(100000),
            "This group has reached its header limit of 100,000; new posts are not fetched. Raise the limit with "
            "Header Limit in the Update button's menu.");
  EXPECT_NE(AppModel::capNote(std::nullopt).find("keeps for one group; new posts are not fetched."), std::string::npos);
}

}  // namespace
}  // namespace plimsa::ui::test
