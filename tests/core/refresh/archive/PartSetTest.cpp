#include "core/refresh/archive/ArchiveRuns.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

// Parts are counted once whichever way a number is kept: as a bit (from 0 below the bound)
// or in the set beside (negative numbers and those from the bound on, which hostile
// subjects may claim).
TEST(PartSet, CountsEachNumberOnceOnBothSidesOfItsBound) {
  PartSet parts;
  const std::int64_t numbers[] = {1, 2, 63, 64, 0, 65535, 65536, -1, 9'000'000'000, 2};
  std::size_t fresh = 0;
  for (const std::int64_t n : numbers) {
    const bool wasIn = parts.contains(n);
    EXPECT_EQ(parts.insert(n), !wasIn) << n;
    fresh += wasIn ? 0 : 1;
    EXPECT_TRUE(parts.contains(n)) << n;
    EXPECT_FALSE(parts.insert(n)) << n;
  }
  EXPECT_EQ(parts.size(), fresh);
  EXPECT_EQ(fresh, 9u);
  for (const std::int64_t absent : {3, 62, 128, 65537, -2}) EXPECT_FALSE(parts.contains(absent)) << absent;
}

}  // namespace
}  // namespace plimsa
