/*
 * Checks that text is counted and cut by visible characters, so a cut never parts a letter from
 * its accent.
 */
#include <gtest/gtest.h>

#include "core/base/text/Graphemes.h"

namespace plimsa {
namespace {

TEST(GraphemesTest, CountsUserPerceivedCharacters) {
  EXPECT_EQ(graphemes::count(""), 0u);
  EXPECT_EQ(graphemes::count("abc"), 3u);
  EXPECT_EQ(graphemes::count("e\u0301x"), 2u);
  EXPECT_EQ(graphemes::count("\r\n"), 1u);
  EXPECT_EQ(graphemes::count("\U0001F1E9\U0001F1EA"), 1u);  // a flag is one character
  EXPECT_EQ(graphemes::prefix("e\u0301xyz", 2), "e\u0301x");
  // A limit beyond the end gives the whole text back.
  EXPECT_EQ(graphemes::prefix("ab", 5), "ab");
}

}  // namespace
}  // namespace plimsa
