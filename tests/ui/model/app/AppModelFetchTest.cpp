// The header-fetch commands' choices: where older headers go on from, the note of a
// resumed fetch, and when a fetch is large enough to be confirmed first.
#include <gtest/gtest.h>

#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppModel.h"

namespace plimsa::ui::test {
namespace {

// A landing point inside a stored range, ends included, gives olderFrom with that range's low end:
// 350 lies in 300 to 399 and goes on from 300, and 599 still belongs to the range from 500. A
// landing in a gap such as 250, no landing, or a null coverage falls back to olderBy.
TEST(AppFetchTest, LoadOlderGoesOnFromTheRangeThatHoldsTheLandingPoint) {
  GroupCoverage coverage;
  coverage.ranges = {StoredRange(100, 199), StoredRange(300, 399), StoredRange(500, 599)};
  const FetchAmount amount = FetchAmount::newest(1000);
  struct Case {
    const char* why;
    std::optional<std::int64_t> landing;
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

TEST(AppFetchTest, TheResumeNoteShowsHowFarTheFetchCame) {
  LocaleScope english("en_US");
  // The last argument is what remains, not what is done: 2,000 less 500 leaves 1,500 fetched, or
  // 75%.
  EXPECT_EQ(AppModel::resumedNote("alt.test", 2000, 500), "Resumed header fetch of alt.test: 75% (1,500 of 2,000 numbers).");
  EXPECT_EQ(AppModel::resumedNote("a group", 3, 2), "Resumed header fetch of a group: 33% (1 of 3 numbers).");
  // More remaining than the total counts as nothing fetched, so the note never shows a negative
  // number.
  EXPECT_EQ(AppModel::resumedNote("a group", 10, 40), "Resumed header fetch of a group: 0% (0 of 10 numbers).");
  // A total of zero must give 0% rather than divide by zero.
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
  // The room needed is the bytes, the reserve, a fiftieth of the bytes (40,000,000) and
  // 2,147,483,648 more: 5,187,483,648 in all, with nothing to spare.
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
  // Works on a fresh copy, so each case departs from the limits only by its own change. The case
  // of one more byte raises the free space too: the fiftieth, rounded down, stays the same, so the
  // room still just suffices and the size alone makes it ask.
  const auto with = [](auto change) {
    auto e = atTheLimits();
    change(e);
    return e;
  };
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
  roomy.headers = 60'000'000;
  // Only the header count grew and the bytes still fit, so the ceiling of 50,000,000 is offered;
  // exactly at it there is nothing smaller to offer.
  EXPECT_EQ(AppModel::smallerChoice(roomy), 50'000'000);
  roomy.headers = 50'000'000;
  EXPECT_EQ(AppModel::smallerChoice(roomy), std::nullopt);
  auto full = atTheLimits();
  full.free = 0;
  EXPECT_EQ(AppModel::smallerChoice(full), std::nullopt) << "nothing fits";
  auto tight = atTheLimits();
  tight.free -= 1;
  // With zero here the next line would compare an empty choice with 0, so the test stops first.
  ASSERT_GT(tight.fitsHeaders(), 0);
  EXPECT_EQ(AppModel::smallerChoice(tight), tight.fitsHeaders());
}

}  // namespace
}  // namespace plimsa::ui::test
