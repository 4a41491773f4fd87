/*
 * Checks the small value types behind group records without opening a database: the stored text of
 * a fetch amount, the counting of article ranges, and the raw names of the two sort orders.
 * Parsing and writing are pinned apart from each other by case tables, and a round trip then ties
 * them together for amounts inside their caps.
 */
#include "core/db/GroupRecords.h"

#include <gtest/gtest.h>

#include "core/base/PlimsaError.h"

namespace plimsa {
namespace {

TEST(FetchAmountTest, StoredTextsReadAsTheirAmounts) {
  struct Case {
    const char* text;
    std::optional<FetchAmount> amount;
  };
  // A number above its cap is pulled down to it, so days:5000 reads as 3650 days, but one past the
  // 64-bit range gives no amount. A leading plus is accepted; zero, blanks, trailing characters
  // and other letter case are refused.
  const Case cases[] = {
      {"all", FetchAmount::everything()},
      {"days:30", FetchAmount::days(30)},
      {"days:+7", FetchAmount::days(7)},
      {"days:5000", FetchAmount::days(3650)},
      {"newest:200000", FetchAmount::newest(200000)},
      {"newest:9223372036854775807", FetchAmount::newest(FetchAmount::maxHeaders)},
      {"newest:9223372036854775808", std::nullopt},
      {"days:0", std::nullopt},
      {"days:-3", std::nullopt},
      {"days:", std::nullopt},
      {"days:7:1", std::nullopt},
      {"days: 7", std::nullopt},
      {"days:7x", std::nullopt},
      {"days:+", std::nullopt},
      {"weeks:2", std::nullopt},
      {"Days:7", std::nullopt},
      {"all:", std::nullopt},
      {"ALL", std::nullopt},
      {"", std::nullopt},
      {":", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FetchAmount::fromStored(c.text), c.amount) << c.text;
}

TEST(FetchAmountTest, AmountsWriteTheirStoredText) {
  struct Case {
    FetchAmount amount;
    const char* text;
  };
  const Case cases[] = {
      {FetchAmount::days(30), "days:30"},
      {FetchAmount::newest(200000), "newest:200000"},
      {FetchAmount::everything(), "all"},
      {FetchAmount::days(-4), "days:-4"},
      {FetchAmount::days(5000), "days:5000"},  // only the parser clamps
  };
  for (const auto& c : cases) EXPECT_EQ(c.amount.stored(), c.text);
}

// Outside the caps the round trip changes the value: days(5000) writes days:5000, which reads back
// as 3650 days.
TEST(FetchAmountTest, AmountsWithinTheirCapsSurviveTheirText) {
  for (const auto& amount :
       {FetchAmount::days(1), FetchAmount::days(7), FetchAmount::days(FetchAmount::maxDays), FetchAmount::newest(1),
        FetchAmount::newest(FetchAmount::maxHeaders), FetchAmount::everything()}) {
    EXPECT_EQ(FetchAmount::fromStored(amount.stored()), amount) << amount.stored();
  }
}

TEST(StoredRangeTest, CountsAndCoverage) {
  EXPECT_EQ((StoredRange{10, 10}).count(), 1);
  // Both ends of a range count, so 1-10 and 21-30 give 10 + 10 = 20. The span 11-20 in the last
  // argument adds nothing.
  const GroupCoverage coverage(1, 40, {{1, 10}, {21, 30}}, {{11, 20, 5, 9}});
  EXPECT_EQ(coverage.stored(), 20);
  EXPECT_EQ(coverage.older, 0);
  EXPECT_EQ(coverage.landedAt, std::nullopt);
  // This width does not fit in 64 bits, so the count has to throw instead of wrapping.
  EXPECT_THROW((StoredRange{INT64_MIN, INT64_MAX}).count(), PlimsaError);
}

TEST(GroupSortTest, RawValuesAreExactAndCaseSensitive) {
  for (const auto sort : GroupListSorts::allCases) {
    EXPECT_EQ(GroupListSorts::fromRaw(GroupListSorts::rawValue(sort)), sort);
  }
  for (const auto sort : SubscribedSorts::allCases) {
    EXPECT_EQ(SubscribedSorts::fromRaw(SubscribedSorts::rawValue(sort)), sort);
  }
  EXPECT_EQ(GroupListSorts::rawValue(GroupListSort::mostArticles), "mostArticles");
  EXPECT_EQ(SubscribedSorts::rawValue(SubscribedSort::updated), "updated");
  EXPECT_EQ(GroupListSorts::fromRaw("MostArticles"), std::nullopt);
  EXPECT_EQ(SubscribedSorts::fromRaw("Name"), std::nullopt);
  EXPECT_EQ(SubscribedSorts::fromRaw(""), std::nullopt);
}

}  // namespace
}  // namespace plimsa
