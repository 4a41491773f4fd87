#include "core/net/LineScan.h"

#include <gtest/gtest.h>

#include <string>

namespace plimsa {
namespace {

std::size_t find(const std::string& s) {
  return findLineFeedDot(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// Positions and lengths across the wide steps, the sixteen-byte steps and the bytes after them.
TEST(LineScan, FindsTheFirstLineFeedFollowedByADotAtEveryPosition) {
  for (std::size_t at = 0; at < 200; ++at) {
    for (std::size_t length = at + 2; length < at + 140; length += 7) {
      std::string s(length, 'x');
      s[at] = '\n';
      s[at + 1] = '.';
      EXPECT_EQ(find(s), at) << at << " " << length;
      s[at + 1] = 'y';
      EXPECT_EQ(find(s), length) << at << " " << length;
    }
  }
}

TEST(LineScan, LooksOnlyAtPairsAndTakesTheFirst) {
  EXPECT_EQ(find(""), 0u);
  EXPECT_EQ(find("\n"), 1u);
  EXPECT_EQ(find("x\n"), 2u);  // a line feed at the very end has no known next byte
  EXPECT_EQ(find(".\n.x\n."), 1u);
  EXPECT_EQ(find(std::string(40, '.') + "\n\n." + std::string(20, '\n')), 41u);
  // A pair split across two wide steps, and one whose dot is the last byte.
  EXPECT_EQ(find(std::string(63, 'x') + "\n." + std::string(70, 'x')), 63u);
  EXPECT_EQ(find(std::string(127, 'x') + "\n."), 127u);
}

}  // namespace
}  // namespace plimsa
