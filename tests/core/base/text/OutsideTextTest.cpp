/*
 * Checks that outsideText turns arbitrary bytes into one bounded line for display. Controls and
 * line breaks become spaces, which are then folded and trimmed; bidi controls vanish without a
 * space, and joiners stay because they shape what is seen.
 */
#include "core/base/text/OutsideText.h"

#include <gtest/gtest.h>

#include "core/base/text/Graphemes.h"

namespace plimsa {
namespace {

struct OutsideCase {
  const char* name;
  std::string text;
  std::string shown;
};

TEST(OutsideText, OneLineOfPlainTextThatCannotRearrangeItsSurroundings) {
  const std::vector<OutsideCase> cases = {
      {"plain", "200 Welcome to the news", "200 Welcome to the news"},
      {"tabs and line ends", "502 no\tway\r\nQUIT\n", "502 no way QUIT"},
      {"terminal colours", "\x1b[31mred\x1b[0m", "[31mred [0m"},
      {"DEL and C0", std::string("a\x7f\x01") + "b" + std::string(1, '\0') + "c", "a b c"},
      {"C1 controls", "a\xC2\x9B" "b\xC2\x85" "c", "a b c"},
      {"bidi overrides and isolates", "abc\u202Etxt.exe\u202C \u2066x\u2069", "abctxt.exe x"},
      {"bidi marks", "\u200Fleft\u200E\u061C", "left"},
      {"line and paragraph separators", "one\u2028two\u2029three", "one two three"},
      {"byte order mark and soft hyphen", "\uFEFFhy\u00ADphen", "hyphen"},
      {"joiners stay", "\U0001F469\u200D\U0001F4BB \u0646\u200C\u0645", "\U0001F469\u200D\U0001F4BB \u0646\u200C\u0645"},
      {"invalid UTF-8", "ab\xFF" "cd", "ab\uFFFD" "cd"},
      {"spaces folded", "  many   spaces\u00A0here  ", "many spaces here"},
      {"nothing but controls", "\r\n\t\u202E", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outsideText(c.text), c.shown);
    // Text may pass through the function more than once on its way to the screen, so cleaned text
    // must come back unchanged.
    EXPECT_EQ(outsideText(outsideText(c.text)), c.shown) << "a second pass changes nothing";
  }
}

TEST(OutsideText, LongTextIsCutToItsBoundWithAnEllipsis) {
  // The ellipsis counts towards the bound, so one character fewer of the text is kept.
  const std::string shown = outsideText(std::string(5000, 'x'));
  EXPECT_EQ(shown, std::string(kOutsideTextCharacters - 1, 'x') + "\u2026");
  EXPECT_EQ(graphemes::count(shown), kOutsideTextCharacters);
  EXPECT_EQ(outsideText(shown), shown);

  // A bound of 4 leaves three characters, "ab ", and the trailing space goes, so the result is
  // shorter than the bound.
  EXPECT_EQ(outsideText("ab cd", 4), "ab\u2026") << "no space before the ellipsis";
  EXPECT_EQ(outsideText("abcd", 4), "abcd");
  // Characters are what the reader sees: a letter with its accent is one.
  EXPECT_EQ(outsideText("e\u0301e\u0301e\u0301", 2), "e\u0301\u2026");
  // With a bound of 0 there is no room even for the ellipsis.
  EXPECT_EQ(outsideText("abc", 0), "");
}

}  // namespace
}  // namespace plimsa
