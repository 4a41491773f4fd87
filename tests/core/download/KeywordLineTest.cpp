/*
 * Checks how a keyword line finds values by key and how its two number parsers turn text into an
 * optional value. The parsers run through tables with non-fatal checks that print the input, so
 * one bad row does not hide the others.
 */
#include "core/download/KeywordLine.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

TEST(KeywordLine, TokensAndKeys) {
  const KeywordLine line("=ybegin  part=1 SIZE=10 size=20 bare Key=Va=lue empty=");
  EXPECT_EQ(line.value("size"), "20");  // the later token wins, keys are caseless
  EXPECT_EQ(line.value("part"), "1");
  EXPECT_EQ(line.value("key"), "Va=lue");  // split at the first "=", the value keeps its case
  EXPECT_EQ(line.value("empty"), "");
  EXPECT_EQ(line.value("bare"), std::nullopt);
  // Only the keys in the line are folded; the lookup key is compared as given, so "Key" misses
  // what "key" just found.
  EXPECT_EQ(line.value("Key"), std::nullopt);
  EXPECT_EQ(line.value(""), "ybegin");  // the keyword itself: a token with an empty key
}

TEST(KeywordLine, DecimalNumbers) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  // Both ends of the 64-bit range parse, and one past the maximum gives no value instead of
  // wrapping. The whole text must be digits after at most one sign.
  const Case cases[] = {
      {"0", 0},
      {"+17", 17},
      {"-17", -17},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
}

TEST(KeywordLine, Checksums) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> value;
  };
  // Nine characters lose their first: "123456789" is read as 23456789.
  const Case cases[] = {
      {"3610a686", 0x3610A686u},
      {"3610A686", 0x3610A686u},
      {"0x3610a686", 0x3610A686u},
      {"ff", 0xFFu},
      {"+ff", 0xFFu},
      {"-0", 0u},
      {"-1", std::nullopt},
      {"123456789", 0x23456789u},  // the last 8 characters
      {"", std::nullopt},
      {"xyz", std::nullopt},
      {"3610a68g", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseChecksum(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace plimsa
