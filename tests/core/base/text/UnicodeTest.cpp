/*
 * Checks the text helpers on literal inputs with fixed results: folding, composing and lowering,
 * then classes and trimming, decoding of named charsets to UTF-8, and a regex with a limit on its
 * running time.
 */
#include "core/base/text/Unicode.h"

#include <gtest/gtest.h>

#include "core/base/Error.h"

namespace plimsa {

TEST(Unicode, FoldingAndCase) {
  EXPECT_EQ(unicode::foldCaseAndWidth("\uFF28\uFF45\uFF4C\uFF4C\uFF4F"), "hello");
  EXPECT_EQ(unicode::foldCaseAndWidth("\uFF76"), "\u30AB");           // half-width katakana
  EXPECT_EQ(unicode::foldCaseAndWidth("\u3000"), " ");
  EXPECT_EQ(unicode::foldCaseAndWidth("\u00B2"), "\u00B2");           // no full NFKC
  EXPECT_EQ(unicode::foldCaseAndWidth("\xFF"), "\uFFFD");
  EXPECT_EQ(unicode::nfc("e\u0301"), "\u00E9");
  EXPECT_EQ(unicode::toLower("\u00C9T\u00C9"), "\u00E9t\u00E9");
}

TEST(Unicode, ClassesAndTrimming) {
  EXPECT_TRUE(unicode::containsAlphanumeric("\u2605\u00E9"));
  EXPECT_FALSE(unicode::containsAlphanumeric("\u2605\u2014!"));
  EXPECT_EQ(unicode::trimSpaceSeparators("\u00A0\t x \u2003"), "x");
  // The tab above is trimmed although it is a control character, while a line feed stays;
  // collapseWhiteSpace, below, turns both into a space.
  EXPECT_EQ(unicode::trimSpaceSeparators("\nx\n"), "\nx\n");
  EXPECT_EQ(unicode::collapseWhiteSpace("  a \t\n b\u2003c  "), "a b c");
  EXPECT_TRUE(unicode::isLetter(U'\u00E9'));
  EXPECT_FALSE(unicode::isLetter(U'1'));
}

TEST(Unicode, Charsets) {
  EXPECT_EQ(unicode::convertCharset("ISO-8859-7", "\xE1"), "\u03B1");
  EXPECT_EQ(unicode::convertCharset("koi8-r", "\xC1"), "\u0430");
  EXPECT_EQ(unicode::convertCharset("shift_jis", "\x82\xA0"), "\u3042");
  EXPECT_EQ(unicode::convertCharset("no-such-charset", "a"), std::nullopt);
  EXPECT_EQ(unicode::convertCharset("shift_jis", "\x82"), std::nullopt);  // cut sequence
}

TEST(Unicode, BoundedRegex) {
  const unicode::BoundedRegex regex(R"(\b(\w+)\.txt\b)");
  EXPECT_EQ(regex.lastMatchGroup("a.txt and b.txt", 1), "b");
  EXPECT_EQ(regex.lastMatchGroup("none", 1), std::nullopt);
  // Nested repeats can split 64 a's in exponentially many ways, and with no b each one fails.
  // Giving up yields the same nullopt as finding no match, so a caller cannot tell them apart.
  const unicode::BoundedRegex slow("(a+)+b", 1);
  EXPECT_EQ(slow.lastMatchGroup(std::string(64, 'a'), 1), std::nullopt);  // runs out of time
  EXPECT_THROW({ unicode::BoundedRegex bad("("); }, Error);
}

}  // namespace plimsa
