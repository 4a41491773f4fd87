#include "core/net/LineScan.h"

#include <gtest/gtest.h>

#include <string>

namespace plimsa {
namespace {

std::size_t find(const std::string& s) {
  return findLineFeedDot(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(LineScan, FindsTheFirstLineFeedFollowedByADotAtEveryPosition) {
  for (std::size_t at = 0; at < 70; ++at) {
    for (std::size_t length = at + 2; length < at + 40; length += 7) {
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
}

}  // namespace
}  // namespace plimsa
