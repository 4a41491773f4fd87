// The header-fetch commands' choices: where older and newer headers go on from, the job a
// resume takes up and the note it leaves, the calendar days of the date tools, and when a
// fetch is large enough to be confirmed first.
#include <gtest/gtest.h>

#include <limits>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/Formatting.h"

namespace plimsa::ui::test {
namespace {

// Both ends of a range count as inside it: 350 lies in 300 to 399 and goes on from 300, and 599
// still belongs to 500 to 599. A landing point in no range gives no start, so the mode falls back
// to olderBy.
TEST(AppFetchTest, LoadOlderGoesOnFromTheRangeThatHoldsTheLandingPoint) {
  GroupCoverage coverage;
  coverage.ranges = {StoredRange(100, 199), StoredRange(300, 399), StoredRange(500, 599)};
  const FetchAmount amount = FetchAmount::newest(1000);
  struct Case {
    const char* why;
    std::optional<std::int64_t> landing;
    // Null stands for coverage that has not been read, which is different from coverage without
    // ranges.
    const GroupCoverage* coverage;
    RefreshMode expected;
  };
  const Case cases[] = {
      {"landing in the second of three ranges", 350, &coverage, RefreshMode::olderFrom(300, amount)},
      {"landing at a range's high end", 599, &coverage, RefreshMode::olderFrom(500, amount)},
      {"landing between ranges", 250, &coverage, RefreshMode::olderBy(amount)},
      {"no landing point", std::nullopt, &coverage, RefreshMode::olderBy(amount)},
      {"no coverage read", 350, nullptr, RefreshMode::olderBy(amount)},
  };
  for (const auto& c : cases) EXPECT_EQ(AppModel::olderMode(c.landing, c.coverage, amount), c.expected) << c.why;
}

// Where the server has nothing below the start olderMode gives, Load Older goes down from the
// top of the newest gap between the stored ranges, whichever order the ranges come in; with
// no gap left there is nothing to fetch.
TEST(AppFetchTest, LoadOlderWithNothingBelowItsStartGoesDownTheNewestGap) {
  const FetchAmount amount = FetchAmount::newest(60);
  const auto coverageOf = [](std::int64_t low, std::vector<StoredRange> ranges) {
    GroupCoverage coverage;
    coverage.low = low;
    coverage.ranges = std::move(ranges);
    return coverage;
  };
  // Listed newest first, with gaps at 301 to 400 and 51 to 200. The newest gap is fetched
  // downwards from 401, the start of the range above it, so 400 is the first number wanted.
  const GroupCoverage twoGaps = coverageOf(1, {StoredRange(401, 500), StoredRange(201, 300), StoredRange(1, 50)});
  // The oldest stored number is 51 and the server goes down to 1, so 1 to 50 come before the gap
  // at 101 to 200.
  const GroupCoverage olderOnServer = coverageOf(1, {StoredRange(201, 300), StoredRange(51, 100)});
  const GroupCoverage closed = coverageOf(1, {StoredRange(1, 500)});
  // Nothing is left below 40 because the server's low is 40 too. A comparison with 1 instead of
  // the low would ask for numbers the server no longer has.
  const GroupCoverage raisedLow = coverageOf(40, {StoredRange(40, 50), StoredRange(201, 300)});
  struct Case {
    const char* why;
    std::optional<std::int64_t> landing;
    const GroupCoverage* coverage;
    std::optional<RefreshMode> expected;
  };
  // A landing point matters while something can be fetched below its range: 250 starts at 201,
  // above the gap 51 to 200, although 301 to 400 is newer. From 20 the range starts at 1, the
  // server's low, so the choice passes to the newest gap.
  const Case cases[] = {
      {"oldest stored at the server's low: the newest gap, from its top", std::nullopt, &twoGaps,
       RefreshMode::olderFrom(401, amount)},
      {"landing in the lowest range: the newest gap too", 20, &twoGaps, RefreshMode::olderFrom(401, amount)},
      {"landing in a range with a gap below it: that range's start", 250, &twoGaps, RefreshMode::olderFrom(201, amount)},
      {"older numbers on the server: below the oldest stored", std::nullopt, &olderOnServer, RefreshMode::olderBy(amount)},
      {"a server low above 1 reached", std::nullopt, &raisedLow, RefreshMode::olderFrom(201, amount)},
      {"everything stored", std::nullopt, &closed, std::nullopt},
      {"no coverage read", std::nullopt, nullptr, RefreshMode::olderBy(amount)},
  };
  for (const auto& c : cases) EXPECT_EQ(AppModel::loadOlderMode(c.landing, c.coverage, amount), c.expected) << c.why;
}

// The arguments are the total and the numbers still left, so 2,000 with 500 left means 1,500 done,
// or 75%.
TEST(AppFetchTest, TheResumeNoteShowsHowFarTheFetchCame) {
  LocaleScope english("en_US");
  EXPECT_EQ(AppModel::resumedNote("alt.test", 2000, 500), "Resumed header fetch of alt.test: 75% (1,500 of 2,000 numbers).");
  EXPECT_EQ(AppModel::resumedNote("a group", 3, 2), "Resumed header fetch of a group: 33% (1 of 3 numbers).");
  // More left than the total would give a negative count done; it is held at 0.
  EXPECT_EQ(AppModel::resumedNote("a group", 10, 40), "Resumed header fetch of a group: 0% (0 of 10 numbers).");
  // A total of zero must not reach the division for the percentage.
  EXPECT_EQ(AppModel::resumedNote("a group", 0, 0), "Resumed header fetch of a group: 0% (0 of 0 numbers).");
}

// A fetch right at every limit that still goes ahead unasked.
FetchEstimate atTheLimits() {
  FetchEstimate e;
  e.headers = 1000;
  e.bytes = 2'000'000'000;
  e.fetchSeconds = 1800;
  e.storeSeconds = 1200;
  e.reserve = 1'000'000'000;
  // The free space needed is the fetch, the reserve, a fiftieth of the fetch and a fixed margin:
  // 2,000,000,000 + 1,000,000,000 + 40,000,000 + 2,147,483,648 = 5,187,483,648 bytes. Exactly this
  // much passes, and one byte less asks.
  e.free = e.bytes + e.reserve + e.bytes / 50 + 2'147'483'648;
  e.bytesPerHeader = 100;
  return e;
}

TEST(AppFetchTest, EachLargeFetchThresholdGoesAheadAtItsBoundaryAndAsksOneBeyond) {
  struct Case {
    const char* why;
    std::int64_t count;
    FetchEstimate estimate;
    std::optional<std::int64_t> limit;
    bool ahead;
  };
  // Starting from the limits lets a single change decide the outcome, so a failing case points at
  // one threshold.
  const auto with = [](auto change) {
    auto e = atTheLimits();
    change(e);
    return e;
  };
  // The case with one byte more raises free as well. The fiftieth does not change in whole-number
  // division, so the space check is still met exactly and the size limit alone makes it ask.
  const Case cases[] = {
      {"every figure at its limit", 500, atTheLimits(), 500, true},
      {"no header limit", 5'000'000, atTheLimits(), std::nullopt, true},
      {"one header more than the limit", 501, atTheLimits(), 500, false},
      {"one byte more", 500, with([](FetchEstimate& e) { e.bytes += 1; e.free += 1; }), 500, false},
      {"longer than 1800 s to fetch", 500, with([](FetchEstimate& e) { e.fetchSeconds = 1800.5; }), 500, false},
      {"longer than 1800 s to store", 500, with([](FetchEstimate& e) { e.storeSeconds = 1801; }), 500, false},
      {"one byte less of free space", 500, with([](FetchEstimate& e) { e.free -= 1; }), 500, false},
  };
  for (const auto& c : cases) EXPECT_EQ(AppModel::goesAhead(c.count, c.estimate, c.limit), c.ahead) << c.why;
}

TEST(AppFetchTest, TheSmallerChoice) {
  EXPECT_EQ(AppModel::smallerChoice(std::nullopt), std::nullopt);
  auto roomy = atTheLimits();
  // Above 50,000,000 headers that figure is offered as the smaller fetch; at exactly 50,000,000 it
  // would be no smaller, so there is no offer.
  roomy.headers = 60'000'000;
  EXPECT_EQ(AppModel::smallerChoice(roomy), 50'000'000);
  roomy.headers = 50'000'000;
  EXPECT_EQ(AppModel::smallerChoice(roomy), std::nullopt);
  auto full = atTheLimits();
  full.free = 0;
  EXPECT_EQ(AppModel::smallerChoice(full), std::nullopt) << "nothing fits";
  auto tight = atTheLimits();
  // One byte short of the space needed turns the offer into the number of headers that fit.
  tight.free -= 1;
  // Keeps this case apart from the one above, where nothing fits and no choice is offered.
  ASSERT_GT(tight.fitsHeaders(), 0);
  EXPECT_EQ(AppModel::smallerChoice(tight), tight.fitsHeaders());
}


TEST(AppFetchTest, TheLargeFetchQuestion) {
  LocaleScope english("en_US");
  // Without an estimate the question can name neither size nor speed, so it gives the amount and a
  // general warning.
  EXPECT_EQ(AppModel::largeFetchQuestion(3'000'000, "alt.test", std::nullopt),
            "This fetches " + headerAmountText(3'000'000, true) + " for alt.test. It can take a long time.");

  auto e = atTheLimits();
  e.headers = 3'000'000;
  e.volumeName = "Data";
  // The fraction is dropped in the text: 5000.7 reads as 5,000.
  e.fetchRate = 5000.7;
  e.storeRate = 8000;
  e.measured = false;
  // The time named is the 1,800 s of fetching, not the 3,000 s that fetching and storing would add
  // up to.
  const std::string lead = "alt.test: " + headerAmountText(3'000'000, true) + ". About " + diskSizeText(e.bytes) +
                           " on \u201cData\u201d (" + diskSizeText(e.free) + " free). About " + durationText(1800);
  EXPECT_EQ(AppModel::largeFetchQuestion(3'000'000, "alt.test", e),
            lead + " at an assumed speed of 5,000 headers a second (Veldrian has not measured this library yet); "
                   "saving slows as the library grows, and that is counted in.");

  // A measured speed changes the wording to "your recent speed", and the remark about saving
  // getting slower is gone.
  e.measured = true;
  e.storedBefore = 5'000'000;
  e.free -= 1;
  // A positive number that fits selects the sentence offering the newest headers; with zero the
  // text says there is not enough space, as checked further down.
  ASSERT_GT(e.fitsHeaders(), 0);
  EXPECT_EQ(AppModel::largeFetchQuestion(3'000'000, "alt.test", e),
            "alt.test: " + headerAmountText(3'000'000, true) + ". About " + diskSizeText(e.bytes) + " on \u201cData\u201d (" +
                diskSizeText(e.free) + " free). About " + durationText(1800) +
                " at your recent speed (5,000 headers a second). That is more than fits while leaving " +
                diskSizeText(e.reserve) + " free: Veldrian can fetch the newest " + headerAmountText(e.fitsHeaders(), false) +
                " instead.");

  e.free = 0;
  // An infinite rate has no whole-number value, and converting it directly is undefined in C++, so
  // it has to be caught before it is formatted.
  e.fetchRate = std::numeric_limits<double>::infinity();
  e.storeRate = std::numeric_limits<double>::infinity();
  const auto full = AppModel::largeFetchQuestion(3'000'000, "alt.test", e);
  EXPECT_NE(full.find("(0 headers a second)"), std::string::npos) << "a rate past the scale reads as 0: " << full;
  EXPECT_NE(full.find(" There is not enough free space on \u201cData\u201d (Veldrian keeps " + diskSizeText(e.reserve) +
                      " free). Free some space, or move the library to a larger disk in Settings."),
            std::string::npos)
      << full;
}

// Going newer starts at the high end of the range, 399 for a landing at 350, so stored numbers are
// not asked for again. Otherwise the landing point itself is the start: 150 without coverage stays
// 150, not 199.
TEST(AppFetchTest, LoadNewerGoesOnFromTheEndOfTheRangeThatHoldsTheLandingPoint) {
  GroupCoverage coverage;
  coverage.ranges = {StoredRange(100, 199), StoredRange(300, 399)};
  const FetchAmount amount = FetchAmount::newest(1000);
  EXPECT_EQ(AppModel::newerMode(350, &coverage, amount), RefreshMode::newerFrom(399, amount));
  EXPECT_EQ(AppModel::newerMode(250, &coverage, amount), RefreshMode::newerFrom(250, amount)) << "in no range";
  EXPECT_EQ(AppModel::newerMode(150, nullptr, amount), RefreshMode::newerFrom(150, amount)) << "no coverage read";
}

// A paused job wins over a running one that comes later in the list. A job in pausedNetwork does
// not count as paused here: beside a pausedDisk job it is passed over, even though it is the later
// of the two.
TEST(AppFetchTest, ResumingTakesTheGroupsLastPausedJobElseItsLastOne) {
  const auto job = [](std::int64_t id, std::int64_t group, FetchJobState state) {
    FetchJob j;
    j.id = id;
    j.groupID = group;
    j.state = state;
    return j;
  };
  using S = FetchJobState;
  struct Case {
    const char* why;
    std::vector<FetchJob> jobs;
    std::optional<std::int64_t> chosen;
  };
  const Case cases[] = {
      {"one running and one paused", {job(1, 7, S::pausedByUser), job(2, 7, S::running)}, 1},
      {"paused for disk space counts as paused", {job(1, 7, S::pausedDisk), job(2, 7, S::pausedNetwork)}, 1},
      {"the last paused of two", {job(1, 7, S::pausedByUser), job(2, 7, S::pausedByUser), job(3, 7, S::running)}, 2},
      {"only a running job", {job(4, 7, S::running)}, 4},
      {"only other groups' jobs", {job(5, 8, S::pausedByUser)}, std::nullopt},
      {"no job", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = AppModel::jobToResume(c.jobs, 7);
    // Compared by id, with nullopt kept for the cases where no job of group 7 exists.
    EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.chosen) << c.why;
  }
}

TEST(AppFetchTest, DatesAreWholeDaysOfTheCalendarAndMonthsStartInUTC) {
  // 2024-02-01 00:00 UTC, whatever the computer's zone.
  EXPECT_EQ(AppModel::monthStart(2, 2024), 1706745600);
  // Zero is a real answer, the start of 1970, so callers must test for nullopt and not for zero.
  EXPECT_EQ(AppModel::monthStart(1, 1970), 0);
  // Months outside 1 to 12 are refused and do not roll over into the neighbouring year.
  EXPECT_EQ(AppModel::monthStart(13, 2024), std::nullopt);
  EXPECT_EQ(AppModel::monthStart(0, 2024), std::nullopt);

  // 2024-03-10 12:00 UTC is in the day that began at 2024-03-09 23:00 UTC in Berlin.
  const DateCalendar berlin{"gregorian", "Europe/Berlin"};
  // The two lie 46,800 s apart: noon UTC is 13:00 in Berlin, 13 hours after its midnight.
  const std::int64_t noon = 1710072000, berlinDay = 1710025200;
  EXPECT_EQ(AppModel::dayStart(noon, berlin), berlinDay);
  // The same moment given twice still covers a whole day. The end is inclusive, so it is 86,399 s
  // after the start, the day's last second.
  EXPECT_EQ(AppModel::dateRangeOf(noon, noon, berlin), RefreshMode::dateRange(berlinDay, berlinDay + 86'399));
  const std::int64_t later = noon + 3 * 86'400;
  EXPECT_EQ(AppModel::dateRangeOf(later, noon, berlin), AppModel::dateRangeOf(noon, later, berlin))
      << "the order of the dates does not matter";
  // A default calendar counts days in UTC: 1710028800 begins 10 March, an hour after Berlin's day,
  // and 1710288000 begins 13 March, which is included to its last second.
  EXPECT_EQ(AppModel::dateRangeOf(noon, later, DateCalendar{}), RefreshMode::dateRange(1710028800, 1710288000 + 86'399));
}

}  // namespace
}  // namespace plimsa::ui::test
