/*
 * Pins the exact text that whole numbers and doubles are written as, and which texts the two
 * readers accept. The readers give an empty optional for input they refuse, so a bad text cannot
 * pass for a number. Writers and signed reader are also tied together by a round trip at the edges
 * of 64 bits.
 */
#include "core/base/text/Decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace plimsa {
namespace {

// The bounds are on length as well as value: 9223372036854775808 has 19 digits and is refused for
// being one too large, while twenty bytes are refused although they amount to 1.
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
  // The magnitude of INT64_MIN is one more than INT64_MAX, so reading the digits as a positive
  // number and negating it would overflow here.
  EXPECT_EQ(parseSignedDecimal("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "+", "-", "1x", " 1", "1 ", "9223372036854775808", "0x10", "1.0"})
    EXPECT_EQ(parseSignedDecimal(bad), std::nullopt) << bad;
}

TEST(Decimal, WriterRoundTripsEveryEdge) {
  for (const std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{7}, INT64_MAX, INT64_MIN})
    EXPECT_EQ(parseSignedDecimal(decimal(n)), n) << decimal(n);
  EXPECT_EQ(decimal(-205), "-205");
}

// Every way the core and the interface write a whole number, one row a number.
TEST(Decimal, WritersPlainGroupedAndCounted) {
  struct Case {
    std::int64_t n;
    const char* plain;
    const char* grouped;
    const char* counted;
  };
  // Grouping counts digits without the sign, so -123456 gets one comma and none after the minus.
  // Exactly 1 takes the singular; 0 and -1 take the plural, and counted numbers are not grouped.
  const Case cases[] = {
      {0, "0", "0", "0 files"},
      {1, "1", "1", "1 file"},
      {-1, "-1", "-1", "-1 files"},
      {999, "999", "999", "999 files"},
      {1000, "1000", "1,000", "1000 files"},
      {-1000, "-1000", "-1,000", "-1000 files"},
      {1234567, "1234567", "1,234,567", "1234567 files"},
      {-123456, "-123456", "-123,456", "-123456 files"},
      {INT64_MAX, "9223372036854775807", "9,223,372,036,854,775,807", "9223372036854775807 files"},
      {INT64_MIN, "-9223372036854775808", "-9,223,372,036,854,775,808", "-9223372036854775808 files"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimal(c.n), c.plain);
    EXPECT_EQ(groupedDecimal(c.n), c.grouped);
    EXPECT_EQ(countedDecimal(c.n, "file", "files"), c.counted);
    // The overload that takes a caller's buffer must write the same text as the one without.
    DecimalBuffer buffer;
    EXPECT_EQ(decimal(c.n, buffer), c.plain);
  }
  struct Padded {
    std::int64_t n;
    std::size_t width;
    const char* text;
  };
  // Width is a minimum of digits and leaves the sign out: -5 at width 3 is "-005", four
  // characters, and 123 at width 2 is not cut.
  const Padded padded[] = {{0, 2, "00"},     {7, 2, "07"},     {10, 2, "10"},    {123, 2, "123"},
                           {5, 4, "0005"},   {2024, 4, "2024"}, {-5, 3, "-005"}, {42, 0, "42"}};
  for (const Padded& p : padded) EXPECT_EQ(paddedDecimal(p.n, p.width), p.text) << p.n << " " << p.width;
  // Narrower and unsigned types write their own value, not a converted one.
  EXPECT_EQ(decimal(UINT64_MAX), "18446744073709551615");
  // Above INT32_MAX: passed through a signed 32-bit integer it would come out as -294967296.
  EXPECT_EQ(decimal(std::uint32_t{4000000000u}), "4000000000");
  EXPECT_EQ(decimal(-7), "-7");
  EXPECT_EQ(decimal(std::size_t{1000}), "1000");
}

TEST(Decimal, FixedPlacesRoundAsPrintfDoes) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // Rounding works on the double's exact value, so 1.25, a true half, goes to the even 1.2. A
  // negative that rounds to zero keeps its sign, and 1e70 needs 71 digits before the point.
  const Case cases[] = {
      {0, 0, "0"},
      {0, 1, "0.0"},
      {999.4, 0, "999"},
      {999.5, 0, "1000"},  // to even: 999.5 is exact
      {1000.0, 2, "1000.00"},
      {1.25, 1, "1.2"},  // exact half, to even
      {1.35, 1, "1.4"},  // just above the half as a double
      {-2.5, 0, "-2"},
      {-0.04, 1, "-0.0"},
      {1234567.891, 2, "1234567.89"},
      {1e70, 1, "10000000000000000725314363815292351261583744096465219555182101554790400.0"},  // longer than a short buffer
      {std::numeric_limits<double>::infinity(), 1, "inf"},
      {-std::numeric_limits<double>::infinity(), 1, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), 1, "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(fixedDecimal(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

}  // namespace
}  // namespace plimsa
