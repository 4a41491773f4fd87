/*
 * Checks the records behind a header refresh: the mode and its stored text, the plan's spans, the
 * state and lease of a fetch job, and the estimate of space and time. Modes, spans and states go
 * to stored form and back, so the tests fix both what is written and how damaged or odd text is
 * read. The estimate tests work out limits to the byte and include sums that exceed 64 bits.
 */
#include "core/db/RefreshRecords.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/base/PlimsaError.h"

namespace plimsa {
namespace {

TEST(RefreshModeTest, EveryModeSurvivesItsText) {
  // The list mixes negative numbers, both ends of the 64-bit range and the largest amounts, so a
  // sign or digit lost on the way through the text would show.
  const RefreshMode modes[] = {
      RefreshMode::days(7),
      RefreshMode::days(-2),
      RefreshMode::fetch(FetchAmount::newest(FetchAmount::maxHeaders)),
      RefreshMode::fetch(FetchAmount::everything()),
      RefreshMode::olderBy(FetchAmount::days(FetchAmount::maxDays)),
      RefreshMode::dateRange(-86400, 1700000000),
      RefreshMode::articleRange(INT64_MIN, INT64_MAX),
      RefreshMode::olderFrom(5000, FetchAmount::newest(200000)),
      RefreshMode::fillGap(11, 20),
      RefreshMode::goToDate(1690848000),
      RefreshMode::newerFrom(-1, FetchAmount::days(1)),
      RefreshMode::newest(),
      RefreshMode::update(),
      RefreshMode::older(),
  };
  for (const auto& mode : modes) EXPECT_EQ(RefreshMode::fromStored(mode.stored()), mode) << mode.stored();
}

TEST(RefreshModeTest, TextsOfModes) {
  EXPECT_EQ(RefreshMode::days(7).stored(), "days 7");
  EXPECT_EQ(RefreshMode::olderFrom(5000, FetchAmount::newest(200000)).stored(), "olderFrom 5000 newest:200000");
  EXPECT_EQ(RefreshMode::dateRange(1, -2).stored(), "dateRange 1 -2");
  EXPECT_EQ(RefreshMode::fetch(FetchAmount::everything()).stored(), "fetch all");
  EXPECT_EQ(RefreshMode::update().stored(), "update");
  // An amount the parser refuses does not come back.
  EXPECT_EQ(RefreshMode::fromStored(RefreshMode::fetch(FetchAmount::days(0)).stored()), std::nullopt);
}

// Words are split at spaces, and runs of spaces count as one; a tab does not split, so "days\t7"
// is a single unknown word. Modes that take just numbers ignore extra words, while modes that end
// in an amount refuse them. Case matters, a number beyond 64 bits is refused, and a reversed date
// range is kept as it stands.
TEST(RefreshModeTest, ReadingStoredTexts) {
  struct Case {
    const char* text;
    std::optional<RefreshMode> mode;
  };
  const Case cases[] = {
      {"newest 99", RefreshMode::newest()},
      {"days 7 14", RefreshMode::days(7)},
      {"  days   7  ", RefreshMode::days(7)},
      {"days\t7", std::nullopt},
      {"fetch all extra", std::nullopt},
      {"fetch all", RefreshMode::fetch(FetchAmount::everything())},
      {"fetch days:0", std::nullopt},
      {"olderFrom 5000", std::nullopt},
      {"olderFrom 5000 newest:10 x", std::nullopt},
      {"newerFrom x newest:10", std::nullopt},
      {"Days 7", std::nullopt},
      {"days", std::nullopt},
      {"days seven", std::nullopt},
      {"days 99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"dateRange 200 100", RefreshMode::dateRange(200, 100)},
      {"dateRange 200", std::nullopt},
      {"fillGap +1 2 3", RefreshMode::fillGap(1, 2)},
      {"goToDate -5", RefreshMode::goToDate(-5)},
      {"sideways", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RefreshMode::fromStored(c.text), c.mode) << '"' << c.text << '"';
}

TEST(RefreshPlanTest, NewHeadersCountOnlyRecordSpans) {
  RefreshPlan plan(1, RefreshMode::update(), {{1, 10, true}, {11, 20, false}}, 999, 0);
  // Both ends of a span belong to it, so 1 to 10 gives 10 headers. The second span is not marked
  // for recording and adds nothing.
  EXPECT_EQ(plan.newHeaders(), 10);
  EXPECT_TRUE(plan.leftReachable);
  EXPECT_EQ(plan.gapsLeft, 0);
  EXPECT_EQ(RefreshPlan(1, RefreshMode::update(), {}, 0, 0).newHeaders(), 0);
  // The first span alone holds INT64_MAX headers, so the six of the second push the sum out of
  // range, and it must throw instead of wrapping.
  RefreshPlan huge(1, RefreshMode::update(), {{0, INT64_MAX - 1, true}, {0, 5, true}}, 0, 0);
  EXPECT_THROW(huge.newHeaders(), PlimsaError);
}

TEST(FetchJobStateTest, RawValues) {
  for (std::int64_t raw = 0; raw <= 5; ++raw) {
    const auto state = FetchJobStates::fromRaw(raw);
    ASSERT_TRUE(state);
    EXPECT_EQ(FetchJobStates::rawValue(*state), raw);
  }
  EXPECT_EQ(FetchJobStates::fromRaw(3), FetchJobState::pausedNetwork);
  EXPECT_EQ(FetchJobStates::fromRaw(6), std::nullopt);
  EXPECT_EQ(FetchJobStates::fromRaw(-1), std::nullopt);
  // Unlike fromRaw, fromStored has a fallback: an unknown number is read as cancelled.
  EXPECT_EQ(FetchJobStates::fromStored(9), FetchJobState::cancelled);
  EXPECT_EQ(FetchJobStates::fromStored(1), FetchJobState::pausedByUser);
}

TEST(FetchJobTest, SpansText) {
  // The text has no place for the record flag. Spans not marked for recording are left out, and
  // every span read back counts as recorded.
  EXPECT_EQ(FetchJob::spansText({{100, 199, true}, {200, 299, false}, {300, 399, true}}), "100-199,300-399");
  EXPECT_EQ(FetchJob::spansText({{1, 2, false}}), "");
  EXPECT_EQ(FetchJob::spansText({}), "");
}

// Pieces between commas are judged one by one, and a bad piece is dropped without losing its
// neighbours. Empty parts around a dash are skipped, so "1--2" reads as 1 to 2 and "-5-9" as 5 to
// 9, not as a negative start. Reversed spans, three numbers and numbers beyond 64 bits are
// dropped.
TEST(FetchJobTest, SpansFromText) {
  using Spans = std::vector<RefreshSpan>;
  struct Case {
    const char* text;
    Spans spans;
  };
  const Case cases[] = {
      {"", {}},
      {"5-3,1-2,x-9,7", {{1, 2, true}}},
      {"10-10", {{10, 10, true}}},
      {"1--2", {{1, 2, true}}},
      {"-5-9", {{5, 9, true}}},
      {",,3-4,,", {{3, 4, true}}},
      {"+3-+4", {{3, 4, true}}},
      {"1-2-3", {}},
      {"1-99999999999999999999", {}},
      {"100-199,300-399", {{100, 199, true}, {300, 399, true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(FetchJob::spansFromText(c.text), c.spans) << c.text;
}

// A job is held elsewhere while its last update is at most 60 old and its owner may be another
// living process. An owner that is missing or is no usable process id leaves the age to decide;
// this process itself, or an id with no process behind it, does not hold the job. An update time
// of 0 never counts as held. In the last case a wrapping subtraction would give an age of 1 and
// wrongly look fresh.
TEST(FetchJobTest, LeaseOfAJob) {
  auto job = [](std::int64_t updatedAt, std::optional<std::string> owner) {
    FetchJob j;
    j.updatedAt = updatedAt;
    j.owner = std::move(owner);
    return j;
  };
  const std::string parent = std::to_string(::getppid());  // a living process other than this one
  const std::string self = std::to_string(::getpid());
  struct Case {
    FetchJob job;
    std::int64_t now;
    bool held;
  };
  const Case cases[] = {
      {job(1000, parent), 1060, true},
      {job(1000, parent), 1061, false},
      {job(0, parent), 0, false},
      {job(1000, self), 1000, false},
      {job(1000, std::string("abc")), 1060, true},
      {job(1000, std::string("abc")), 1061, false},
      {job(1000, std::nullopt), 1030, true},
      {job(1000, std::string()), 1030, true},
      {job(1000, std::string("99999999999")), 1030, true},
      {job(1000, std::string("0")), 1030, true},
      {job(1000, std::string("2147483646")), 1030, false},  // no such process
      {job(INT64_MAX, parent), INT64_MIN, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FetchJob::heldElsewhere(c.job, c.now), c.held)
        << c.job.updatedAt << " " << c.job.owner.value_or("<none>") << " at " << c.now;
  }
}

FetchEstimate estimate(std::int64_t headers, std::int64_t bytes, std::int64_t free, std::int64_t reserve,
                       double bytesPerHeader) {
  FetchEstimate e;
  e.headers = headers;
  e.bytes = bytes;
  e.free = free;
  e.reserve = reserve;
  e.bytesPerHeader = bytesPerHeader;
  return e;
}

TEST(FetchEstimateTest, MarginFitsAndSeconds) {
  const auto e = estimate(1000, 5000, 0, 0, 0);
  // The 100 is 2 percent of the 5000 bytes, and a fixed room for the log comes on top.
  EXPECT_EQ(e.margin(), 100 + FetchEstimate::logRoom);
  EXPECT_FALSE(e.fits());
  // The space needed is bytes plus reserve plus margin. Free space equal to that sum is enough;
  // the next line has one byte less and fails.
  EXPECT_TRUE(estimate(1000, 5000, 5000 + 7 + 100 + FetchEstimate::logRoom, 7, 0).fits());
  EXPECT_FALSE(estimate(1000, 5000, 5000 + 6 + 100 + FetchEstimate::logRoom, 7, 0).fits());
  EXPECT_FALSE(estimate(1, INT64_MAX, INT64_MAX, INT64_MAX, 0).fits());
  FetchEstimate times;
  times.fetchSeconds = 3;
  times.storeSeconds = 2;
  // Fetching and storing overlap in the estimate: the longer of the two counts, not their sum.
  EXPECT_EQ(times.seconds(), 3);
  times.storeSeconds = 3;
  EXPECT_EQ(times.seconds(), 3);
}

// The room left after reserve and log room is divided by 1.02 for the margin and by the header
// size plus 10 percent. For 1130 bytes and 100 a header that is 1107.8 / 110, or 10 after the cut.
// The floor of one byte applies after the 10 percent: 0.5 becomes 0.55 and then 1, so 10200 bytes
// hold 10000 headers. The size of 1 << 40 bytes keeps the whole fetch from fitting.
TEST(FetchEstimateTest, HeadersThatFit) {
  struct Case {
    FetchEstimate e;
    std::int64_t fits;
  };
  const std::int64_t room = FetchEstimate::logRoom;
  const Case cases[] = {
      {estimate(500, 1, room + 1000000, 0, 0), 500},                   // everything fits
      {estimate(500, 1LL << 40, room + 999, 1000, 100), 0},             // free below reserve plus log room
      {estimate(1000000, 1LL << 40, room + 1130, 0, 100), 10},          // 1130 / 1.02 / 110, cut
      {estimate(1000000, 1LL << 40, room + 10200, 0, 0.5), 10000},      // at least one byte a header
      {estimate(5, 1LL << 40, room + 1000000, 0, 1), 5},                // never more than asked
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.fitsHeaders(), c.fits) << c.e.free;
}

TEST(FetchEstimateTest, StoreSeconds) {
  EXPECT_EQ(FetchEstimate::storeSecondsFor(0, 5, 100), 0);
  EXPECT_EQ(FetchEstimate::storeSecondsFor(-3, 5, 100), 0);
  EXPECT_EQ(FetchEstimate::storeSecondsFor(5000, 0, 100), FetchEstimate::storeSecondsFor(5000, 1000000, 100));
  // Rates below 1 are raised to 1, which also keeps the division away from zero.
  EXPECT_EQ(FetchEstimate::storeSecondsFor(5000, 10, 0.5), FetchEstimate::storeSecondsFor(5000, 10, 1));
  // Close to headers / rate for a small fetch; a large fetch slows down as it grows.
  EXPECT_NEAR(FetchEstimate::storeSecondsFor(1000, 0, 1000), 1.0, 0.001);
  // Plain division would give exactly 100000 seconds, so the strict comparison proves the
  // slowdown.
  EXPECT_GT(FetchEstimate::storeSecondsFor(100000000, 0, 1000), 100000.0);
}

}  // namespace
}  // namespace plimsa
