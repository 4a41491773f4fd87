// What of a text from outside is shown: markup stays text, bidirectional controls and hidden
// characters go, line breaks are spaces in one line and line feeds in lines, and a long text
// keeps its beginning and its end within the bound, read in time that does not grow with it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"
#include "ui/model/base/ShownText.h"

namespace plimsa::ui {
namespace {

struct ShownCase {
  const char* what;
  std::string text;
  std::string line;
  // Empty: as line.
  std::string lines;
};

std::vector<ShownCase> shownCases() {
  using namespace std::string_literals;
  return {
      {"plain", "Holiday 2024 (1/3).jpg", "Holiday 2024 (1/3).jpg", ""},
      {"a heading", "<h1>BIG TEXT.nzb", "<h1>BIG TEXT.nzb", ""},
      {"a link", "<a href=\"https:evil.example\">Renew your account.nzb</a>",
       "<a href=\"https:evil.example\">Renew your account.nzb</a>", ""},
      {"a picture and a table", "<img src=x><table border=1><tr><td>a</td></tr></table>",
       "<img src=x><table border=1><tr><td>a</td></tr></table>", ""},
      {"right-to-left override", "photo\u202Egpj.exe", "photogpj.exe", ""},
      {"every embedding and override", "a\u202Ab\u202Bc\u202Cd\u202De\u202Ef", "abcdef", ""},
      {"isolates", "x\u2066y\u2067z\u2068w\u2069v", "xyzwv", ""},
      {"marks", "\u200Eleft\u200Fright\u061Carabic", "leftrightarabic", ""},
      {"zero width and word joiner", "pay\u200Bpal\u2060.com\uFEFF", "paypal.com", ""},
      {"soft hyphen and tags", "in\u00ADvoice\U000E0041\U000E007F", "invoice", ""},
      {"hangul filler", "\u3164\u115Fname", "name", ""},
      {"joiners stay", "\u0645\u200C\u0646 \U0001F468\u200D\U0001F469", "\u0645\u200C\u0646 \U0001F468\u200D\U0001F469",
       ""},
      {"right-to-left letters stay", "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627",
       "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627", ""},
      {"line separators", "two\u2028lines\u2029paragraph", "two lines paragraph", "two\nlines\nparagraph"},
      {"line feed, CR LF, CR, NEL", "a\nb\r\nc\rd\u0085e", "a b c d e", "a\nb\nc\nd\ne"},
      {"vertical tab and form feed", "a\vb\fc", "a b c", "a\nb\nc"},
      {"escape and other controls", "a\x1b[31mred\x07\x7f\u0090b", "a[31mredb", ""},
      {"a NUL", "nul\0here"s, "nulhere", ""},
      {"tab", "col\tumn", "col umn", ""},
      {"not UTF-8", "caf\xe9 \xff", "caf\uFFFD \uFFFD", ""},
      {"empty", "", "", ""},
  };
}

std::size_t scalarsOf(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    unicode::nextCodePoint(text, i);
    ++count;
  }
  return count;
}

TEST(ShownTextTest, HostileTextsShowAsText) {
  for (const auto& c : shownCases()) {
    EXPECT_EQ(ShownText::line(c.text), c.line) << c.what;
    EXPECT_EQ(ShownText::lines(c.text), c.lines.empty() ? c.line : c.lines) << c.what;
  }
}

TEST(ShownTextTest, WhatIsShownHoldsNothingHidden) {
  for (const auto& c : shownCases()) {
    for (const std::string& shown : {ShownText::line(c.text), ShownText::lines(c.text)}) {
      EXPECT_TRUE(isValidUtf8(shown)) << c.what;
      for (std::size_t i = 0; i < shown.size();) {
        const char32_t scalar = unicode::nextCodePoint(shown, i);
        EXPECT_FALSE(ShownText::isHidden(scalar)) << c.what << " keeps U+" << std::hex << static_cast<unsigned>(scalar);
        EXPECT_TRUE(scalar == U'\n' || !ShownText::isLineBreak(scalar)) << c.what;
      }
    }
    EXPECT_EQ(ShownText::line(c.text).find('\n'), std::string::npos) << c.what;
    // Shown once more, a shown text stays as it is.
    EXPECT_EQ(ShownText::line(ShownText::line(c.text)), ShownText::line(c.text)) << c.what;
    EXPECT_EQ(ShownText::lines(ShownText::lines(c.text)), ShownText::lines(c.text)) << c.what;
  }
}

TEST(ShownTextTest, ALongTextKeepsItsBeginningAndItsEnd) {
  constexpr std::size_t max = ShownText::maxCharacters;
  const std::string fits(max, 'a');
  EXPECT_EQ(ShownText::line(fits), fits) << "a text of the bound stays whole";

  // 60,000 characters: "photo", the middle, and the extension at the end.
  const std::string name = "photo" + std::string(60000, 'x') + ".exe";
  const std::string shown = ShownText::line(name);
  EXPECT_EQ(scalarsOf(shown), max);
  const std::size_t head = max / 2;
  const std::size_t tail = max - head - 1;
  EXPECT_EQ(shown, "photo" + std::string(head - 5, 'x') + "\u2026" + std::string(tail - 4, 'x') + ".exe");

  // One more than fits is cut too, at the same places.
  std::string oneMore;
  for (std::size_t i = 0; i <= max; ++i) oneMore += static_cast<char>('a' + i % 26);
  const std::string cut = ShownText::line(oneMore);
  EXPECT_EQ(cut, oneMore.substr(0, head) + "\u2026" + oneMore.substr(oneMore.size() - tail));

  // Characters of several bytes are never split, also where the end is read from.
  std::string wide;
  for (int i = 0; i < 20000; ++i) wide += "\u00E9\u4E2D\U0001F600";
  const std::string wideShown = ShownText::lines(wide);
  EXPECT_TRUE(isValidUtf8(wideShown));
  EXPECT_EQ(scalarsOf(wideShown), max);

  // Hidden characters count for nothing: 8,000 overrides around a short name show the name.
  std::string hidden;
  for (int i = 0; i < 4000; ++i) hidden += "\u202E";
  hidden += "name";
  for (int i = 0; i < 4000; ++i) hidden += "\u2066";
  EXPECT_EQ(ShownText::line(hidden), "name");
}

TEST(ShownTextTest, OnlyTheBeginningAndTheEndOfALongTextAreRead) {
  // A text whose middle cannot be read at all: reading it would end the test.
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t edge = 16 * static_cast<std::size_t>(page);
  const std::size_t middle = 256 * static_cast<std::size_t>(page);
  const std::size_t size = 2 * edge + middle;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* bytes = static_cast<char*>(memory);
  std::memset(bytes, 'a', edge);
  std::memset(bytes + edge + middle, 'z', edge);
  ASSERT_EQ(::mprotect(bytes + edge, middle, PROT_NONE), 0);
  const std::string_view text(bytes, size);
  const std::size_t head = ShownText::maxCharacters / 2;
  const std::size_t tail = ShownText::maxCharacters - head - 1;
  EXPECT_EQ(ShownText::line(text), std::string(head, 'a') + "\u2026" + std::string(tail, 'z'));
  EXPECT_EQ(ShownText::lines(text), std::string(head, 'a') + "\u2026" + std::string(tail, 'z'));
  ::munmap(memory, size);
}

}  // namespace
}  // namespace plimsa::ui
