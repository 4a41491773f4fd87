// The words of a header fetch: its progress count, and the notes a run leaves on its group.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/db/GroupRecords.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"
#include "ui/model/base/Words.h"
#include "ui/model/browser/BrowserModel.h"

namespace plimsa::ui::test {
namespace {

// The functions tested here are called on AppModel itself, without a model or an engine, so each
// test only turns plain values into words.
TEST(AppNotesTest, TheProgressCount) {
  LocaleScope english("en_US");
  HeaderProgress p;
  EXPECT_EQ(AppModel::progressCount(p), "Asking the server\u2026");
  // A progress without these counts reads as still asking. The 1,500 scanned and 1,499 received
  // differ by one, so a sentence that printed one count in both places would fail.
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
  // Each row starts from a default progress and changes only the fields it is about. The parameter
  // is auto because every lambda passed in has a type of its own.
  const auto with = [](auto change) {
    HeaderProgress p;
    change(p);
    return p;
  };
  // The time is passed to progressLine, so the retry cases depend on this fixed value and not on
  // the clock.
  constexpr std::int64_t now = 1'700'000'000;
  const Case cases[] = {
      {"no rate measured, whatever else it carries", with([](HeaderProgress& p) {
         // With no rate, neither the note nor the free space brings up a line. This is why the
         // later rows that test something else still set a fetchRate.
         p.waitingNote = "waiting";
         p.freeBytes = 3'000'000'000;
       }),
       std::nullopt},
      {"saving is slow, seconds left and free space", with([](HeaderProgress& p) {
         p.limitedBy = HeaderProgress::Limit::storing;
         // The rate is cut to a whole number, not rounded: 812.7 reads 812. The 3,000,000,000 free
         // bytes read 3.0 GB because the units are decimal; in steps of 1,024 they would read 2.8.
         p.storeRate = 812.7;
         p.secondsLeft = 95;
         p.freeBytes = 3'000'000'000;
       }),
       "Saving is the slow part (812 headers a second), about " + durationText(95) + " left, 3.0 GB free"},
      {"the connection is slow; a waiting note beats the time range", with([](HeaderProgress& p) {
         p.limitedBy = HeaderProgress::Limit::connection;
         p.fetchRate = 12345.9;
         // Both the note and the time range are set, and only the note may appear in the line.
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
         // The share is shown because this run's total of 100 is less than the job's 400. It is
         // cut like the rates: 150 of 400 is 37.5 percent and reads 37%.
         p.total = 100;
         p.jobTotal = 400;
         p.jobDone = 150;
       }),
       "37% of the whole fetch"},
      {"no share when this run is the whole job", with([](HeaderProgress& p) {
         p.fetchRate = 10;
         // The total now equals the job's total, so the same 150 of 400 gives no line at all.
         p.total = 400;
         p.jobTotal = 400;
         p.jobDone = 150;
       }),
       std::nullopt},
      {"a share of counts near the largest stays whole", with([](HeaderProgress& p) {
         p.fetchRate = 10;
         // Multiplying this jobDone by 100 would overflow 64 bits. The half is also rounded down,
         // so the share lies just below 50 percent and must read 49%; dividing the two as doubles
         // would round both and give 50%.
         p.jobTotal = std::numeric_limits<std::int64_t>::max();
         p.jobDone = std::numeric_limits<std::int64_t>::max() / 2;
       }),
       "49% of the whole fetch"},
      {"a rate beyond 64 bits reads the largest count", with([](HeaderProgress& p) {
         p.limitedBy = HeaderProgress::Limit::connection;
         // Converting a double this large straight to a 64-bit integer is undefined in C++, so the
         // expected text is the largest count the type can hold.
         p.fetchRate = 1e30;
       }),
       "The connection is the slow part (9,223,372,036,854,775,807 headers a second)"},
      {"the connection is down", with([](HeaderProgress& p) {
         // The phase carries the moment of the next try, and the line shows what remains of it:
         // now + 90 less now is 90 seconds. The rate below is set to show that it adds nothing
         // while the connection is down.
         p.phase = HeaderProgress::Phase::waitingForNetwork(now + 90);
         p.fetchRate = 10;
       }),
       "The connection is down. Veldrian tries again by itself in " + durationText(90) + "."},
      {"a retry time already passed", with([](HeaderProgress& p) {
         // The remaining time is -90 seconds here and must read as zero. No rate is set, so this
         // row also shows that the phase brings up a line without one.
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
  // As in the test above, each row names only the fields that differ from a default progress.
  const auto with = [](auto change) {
    HeaderProgress p;
    change(p);
    return p;
  };
  // The set count in the note comes from newRows, not from counts.newSets: with 56 sets made and
  // 1,029 rows gained, the note says 1,029. A list can also lose rows, so -2 reads as 0. With no
  // headers stored the note opens with "Nothing new.", and sentences about gaps or articles left
  // follow it.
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
         // Three different counts, 1, 3 and 2, tie each sentence to its own field and fix their
         // order. The single one also checks the singular wording.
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
  // With nothing to report the result is nullopt, not an empty string.
  EXPECT_EQ(AppModel::emptyRepliesNote(HeaderProgress{}), std::nullopt);
}

TEST(AppNotesTest, TheStoppedAndCapNotes) {
  LocaleScope english("en_US");
  EXPECT_EQ(AppModel::stoppedNote(1500, RefreshMode{}, true), "Stopped after 1,500 headers. Update continues where it stopped.");
  EXPECT_EQ(AppModel::stoppedNote(7, RefreshMode::days(3), false), "Stopped after 7 headers. Update continues where it stopped.");
  // The Resume Paused Fetch wording needs both a days mode and true as the last argument. The two
  // checks above have just one of these each, and both get the Update wording.
  EXPECT_EQ(AppModel::stoppedNote(7, RefreshMode::days(3), true),
            "Stopped after 7 headers. To go on with it, choose Resume Paused Fetch in the Update button's menu.");
  EXPECT_EQ(AppModel::capNote(100000),
            "This group has reached its header limit of 100,000; new posts are not fetched. Raise the limit with "
            "Header Limit in the Update button's menu.");
  // Without a number only the end of the sentence is checked, so its beginning can change without
  // failing here.
  EXPECT_NE(AppModel::capNote(std::nullopt).find("keeps for one group; new posts are not fetched."), std::string::npos);
}

// Every sentence that counts headers or sets names one of them in the singular and any other
// count in the plural, the count grouped by thousands.
TEST(AppNotesTest, EveryCountOfHeadersAndSetsReadsOneInTheSingular) {
  LocaleScope english("en_US");
  // 1,000 is the first count that needs a separator. 1,001 ends in 1 but is still plural, which
  // catches a rule that looks only at the last digit.
  constexpr std::int64_t counts[] = {0, 1, 2, 1000, 1001};
  struct Sentence {
    const char* what;
    // The std::function lets lambdas with and without captures stand in one table.
    std::function<std::string(std::int64_t)> words;
    std::vector<std::string> expected;  // one for each of the counts
  };
  // The total and scanned numbers stay fixed, so only the stored headers or the received rows vary
  // in a sentence.
  const auto progress = [](std::int64_t stored, std::int64_t rows) {
    HeaderProgress p;
    p.total = 5000;
    p.scanned = 2000;
    p.rows = rows;
    p.counts.stored = stored;
    return p;
  };
  // The range 1 to 2n + 1 includes both ends, so even n = 0 covers one number and gives a line. It
  // also keeps the two counts apart: 1,000 headers go with 2,001 numbers.
  const auto coverage = [](std::int64_t sent) {
    GroupCoverage c;
    c.ranges = {StoredRange(1, 2 * sent + 1)};
    c.rowsSent = sent;
    c.numbersWithRows = 2 * sent + 1;
    return c;
  };
  // Both counts are n, so at n = 1 "header" and "article number" must turn singular together.
  const auto totals = [](std::int64_t n) {
    GroupIngestTotals t;
    t.rows = n;
    t.asked = n;
    return t;
  };
  // Some of these functions return an optional. A missing text becomes "(none)", so it can be
  // listed among the expected strings.
  const auto text = [](std::optional<std::string> words) { return words.value_or("(none)"); };
  // The first two rows vary one count of the note and hold the other at 1; zero stored headers
  // reads "Nothing new." even with a new set. At zero the status bar shows no text, while the
  // group list's tip still says "0 sets".
  const Sentence sentences[] = {
      {"the note, headers counted", [&](std::int64_t n) { return AppModel::summaryNote(progress(n, 0), 1); },
       {"Nothing new.", "1 new header, 1 new set.", "2 new headers, 1 new set.", "1,000 new headers, 1 new set.",
        "1,001 new headers, 1 new set."}},
      {"the note, sets counted", [&](std::int64_t n) { return AppModel::summaryNote(progress(1, 0), n); },
       {"1 new header, 0 new sets.", "1 new header, 1 new set.", "1 new header, 2 new sets.",
        "1 new header, 1,000 new sets.", "1 new header, 1,001 new sets."}},
      {"the progress count", [&](std::int64_t n) { return AppModel::progressCount(progress(0, n)); },
       {"Numbers: 2,000 of 5,000, 0 headers received", "Numbers: 2,000 of 5,000, 1 header received",
        "Numbers: 2,000 of 5,000, 2 headers received", "Numbers: 2,000 of 5,000, 1,000 headers received",
        "Numbers: 2,000 of 5,000, 1,001 headers received"}},
      {"the stopped note", [](std::int64_t n) { return AppModel::stoppedNote(n, RefreshMode{}, true); },
       {"Stopped after 0 headers. Update continues where it stopped.",
        "Stopped after 1 header. Update continues where it stopped.",
        "Stopped after 2 headers. Update continues where it stopped.",
        "Stopped after 1,000 headers. Update continues where it stopped.",
        "Stopped after 1,001 headers. Update continues where it stopped."}},
      {"the header counts", [&](std::int64_t n) { return AppModel::headerCountLines(totals(n)).front(); },
       {"The server sent 0 headers for 0 article numbers.", "The server sent 1 header for 1 article number.",
        "The server sent 2 headers for 2 article numbers.", "The server sent 1,000 headers for 1,000 article numbers.",
        "The server sent 1,001 headers for 1,001 article numbers."}},
      {"the coverage line", [&](std::int64_t n) { return text(AppModel::coverageLine(coverage(n))); },
       {"The server sent 0 headers for 1 number.", "The server sent 1 header for 3 numbers.",
        "The server sent 2 headers for 5 numbers.", "The server sent 1,000 headers for 2,001 numbers.",
        "The server sent 1,001 headers for 2,003 numbers."}},
      {"the status bar, sets", [&](std::int64_t n) { return text(BrowserModel::listCountText(n, false)); },
       {"(none)", "1 set", "2 sets", "1,000 sets", "1,001 sets"}},
      {"the status bar, titles", [&](std::int64_t n) { return text(BrowserModel::listCountText(n, true)); },
       {"(none)", "1 title", "2 titles", "1,000 titles", "1,001 titles"}},
      {"the group list's tip, sets", [](std::int64_t n) { return AppModel::listedCountTip({n, false}); },
       {"0 sets in its list", "1 set in its list", "2 sets in its list", "1,000 sets in its list",
        "1,001 sets in its list"}},
      {"the group list's tip, titles", [](std::int64_t n) { return AppModel::listedCountTip({n, true}); },
       {"0 titles in its list", "1 title in its list", "2 titles in its list", "1,000 titles in its list",
        "1,001 titles in its list"}},
      {"the sets found while a list is prepared", [](std::int64_t n) { return Words::preparingLine(n, 0); },
       {"0 sets found so far", "1 set found so far", "2 sets found so far", "1,000 sets found so far",
        "1,001 sets found so far"}},
      {"a fetch amount", [](std::int64_t n) { return fetchAmountText(FetchAmount::newest(n)); },
       {"the newest 0 headers", "the newest 1 header", "the newest 2 headers", "the newest 1,000 headers",
        "the newest 1,001 headers"}},
  };
  for (const auto& sentence : sentences) {
    SCOPED_TRACE(sentence.what);
    // All five sentences are collected before comparing, so a failure prints the whole row. The
    // comparison goes by position, so expected must keep the order and length of counts.
    std::vector<std::string> read;
    for (const auto n : counts) read.push_back(sentence.words(n));
    EXPECT_EQ(read, sentence.expected);
  }
}

}  // namespace
}  // namespace plimsa::ui::test
