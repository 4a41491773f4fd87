#include "core/base/text/Decimal.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

TEST(Decimal, DigitsOnlyReader) {
  EXPECT_EQ(parseDecimalBytes("0"), 0);
  EXPECT_EQ(parseDecimalBytes("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseDecimalBytes("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parseDecimalBytes("00000000000000000001"), std::nullopt);  // 20 bytes
  EXPECT_EQ(parseDecimalBytes("+1"), std::nullopt);
  EXPECT_EQ(parseDecimalBytes(""), std::nullopt);
}

TEST(Decimal, SignedReaderTakesDigitsWithAnOptionalSign) {
  EXPECT_EQ(parseSignedDecimal("42"), 42);
  EXPECT_EQ(parseSignedDecimal("+12"), 12);
  EXPECT_EQ(parseSignedDecimal("-42"), -42);
  EXPECT_EQ(parseSignedDecimal("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseSignedDecimal("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "+", "-", "1x", " 1", "1 ", "9223372036854775808", "0x10", "1.0"})
    EXPECT_EQ(parseSignedDecimal(bad), std::nullopt) << bad;
}

TEST(Decimal, WriterRoundTripsEveryEdge) {
  for (const std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{7}, INT64_MAX, INT64_MIN})
    EXPECT_EQ(parseSignedDecimal(decimal(n)), n) << decimal(n);
  EXPECT_EQ(decimal(-205), "-205");
}

}  // namespace
}  // namespace plimsa
