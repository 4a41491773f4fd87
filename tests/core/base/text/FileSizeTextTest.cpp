/*
 * Checks the text shown for a byte count, with units in steps of 1000 and the decimals each unit
 * gets.
 */
#include "core/base/text/FileSizeText.h"

#include <gtest/gtest.h>

#include <limits>

namespace plimsa {
namespace {

TEST(FileSizeText, UnitsAndDecimals) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // Rounding can lift a size into the next unit: 999,960,000 would read 1000.0 MB, so it becomes 1
  // GB. Trailing zeros are dropped, as in 1.1 GB.
  const Case cases[] = {
      {0, "Zero KB"},          {-5, "Zero KB"},           {1, "1 byte"},
      {999, "999 bytes"},      {1000, "1 KB"},            {1499, "1 KB"},
      {1500, "2 KB"},          {2048, "2 KB"},            {999'499, "999 KB"},
      {999'500, "1 MB"},       {1'000'000, "1 MB"},       {1'500'000, "1.5 MB"},
      {1'234'567, "1.2 MB"},   {999'960'000, "1 GB"},     {1'234'567'890, "1.23 GB"},
      {1'100'000'000, "1.1 GB"}, {4'500'000'000'000, "4.5 TB"},
      {std::numeric_limits<std::int64_t>::max(), "9223.37 PB"},
  };
  for (const Case& c : cases) EXPECT_EQ(fileSizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace plimsa
