#include "core/archive/read/LatinFold.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/text/Unicode.h"
#include "core/base/text/HeaderDecoding.h"

namespace plimsa {
namespace {

std::string utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// ICU's folding of the same text: what the table must give.
std::string byICU(const std::string& text) { return unicode::foldCaseAndDiacritics(text); }

TEST(LatinFoldTest, EveryCharacterAndEveryPairFoldsAsICUFoldsIt) {
  std::vector<std::string> characters;
  for (char32_t c = 0; c <= LatinFold::last; ++c) characters.push_back(utf8Of(c));
  for (const auto& c : characters) {
    const auto folded = LatinFold::fold(c);
    ASSERT_TRUE(folded) << static_cast<unsigned>(static_cast<unsigned char>(c[0]));
    EXPECT_EQ(*folded, byICU(c)) << c;
  }
  // Folding a text is folding each character apart only if no two neighbours decompose,
  // reorder or compose together: every pair of the letters above ASCII, and each of them
  // beside the ASCII letters, digits, space and a control, shows it.
  std::vector<std::string> neighbours(characters.begin() + 0x80, characters.end());
  for (const char* ascii : {"A", "z", "0", " ", "\t", "=", "?"}) neighbours.emplace_back(ascii);
  for (const auto& a : neighbours) {
    for (const auto& b : neighbours) {
      const std::string pair = a + b;
      const auto folded = LatinFold::fold(pair);
      ASSERT_TRUE(folded) << pair;
      ASSERT_EQ(*folded, byICU(pair)) << pair;
    }
  }
}

TEST(LatinFoldTest, TextTheTableCannotFoldIsLeftToICU) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a lone Latin-1 byte", "caf\xE9"},
      {"a cut-off sequence", "caf\xC3"},
      {"an overlong slash", "a\xC0\xAF"},
      {"an overlong letter", "\xC1\x81"},
      {"a continuation byte alone", "\x80"},
      {"the first character past the table", "\xC9\x90"},
      {"a combining acute accent", "cafe\xCC\x81"},
      {"a Greek capital", "\xCE\xA3"},
      {"the euro sign", "\xE2\x82\xAC"},
      {"a full-width letter", "\xEF\xBC\xA1"},
      {"an emoji", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(LatinFold::fold(c.text), std::nullopt) << c.name;
}

TEST(LatinFoldTest, SubjectsFoldAsBefore) {
  for (const std::string text : {"\xC3\x85ngstr\xC3\xB6m", "CAF\xC3\x89 Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9", "Stra\xC3\x9F" "e",
                                 "\xC4\xB0stanbul \xC5\x81\xC3\xB3""d\xC5\xBA", "\xC5\x89 \xC7\xB0 \xC7\x85", ""}) {
    const auto folded = LatinFold::fold(text);
    ASSERT_TRUE(folded) << text;
    EXPECT_EQ(*folded, byICU(text)) << text;
  }
  EXPECT_EQ(LatinFold::fold("\xC3\x85ngstr\xC3\xB6m"), "angstrom");
  EXPECT_EQ(LatinFold::fold("Stra\xC3\x9F" "e"), "strasse");
}

// Stored header bytes folded by table must give exactly the fold of what header decoding
// gives: controls left out as decoding drops them, bytes that are not UTF-8 read as
// Windows-1252. Encoded words and what the table does not cover are declined and left to the
// decoding path.
TEST(LatinFoldTest, HeaderBytesFoldAsTheirDecodedText) {
  struct Header {
    const char* name;
    std::string bytes;
    bool taken;
  };
  const std::vector<Header> cases = {
      {"plain", "Beach Sunset", true},
      {"Latin letters", "CAF\xC3\x89 \xC3\x85ngstr\xC3\xB6m", true},
      {"a letter folding to two", "Stra\xC3\x9F" "e", true},
      {"'=' and '?' apart", "a = b ? c =", true},
      {"'?' then '='", "a ?= b", true},
      {"no-break space, first after the C1 range", "a\xC2\xA0" "b", true},
      {"empty", "", true},
      {"a tab", "be\tach", true},
      {"a line feed", "beach\n", true},
      {"DEL", "beach\x7F", true},
      {"a C1 control", "bea\xC2\x85" "ch", true},
      {"the last C1 control", "bea\xC2\x9F" "ch", true},
      {"'=' and '?' around a control", "a =\t? b", true},
      {"a Windows-1252 byte", "CAF\xC9 caf\xE9", true},
      {"a cut-off sequence", "caf\xC3", true},
      {"valid and invalid together", "caf\xC3\xA9 \xE9", true},
      {"Windows-1252 letters from its own range", "\x8A" "koda \x9F", true},
      {"a Windows-1252 byte that stands for nothing", "bea\x81" "ch \xE9", true},
      {"a Windows-1252 control", "be\tach \xE9", true},
      {"an encoded word", "=?UTF-8?Q?Caf=C3=A9?=", false},
      {"an encoded-word opening at the end", "beach =?", false},
      {"an encoded word beside Windows-1252", "\xE9 =?ISO-8859-1?Q?No=EBl?=", false},
      {"beyond the table", "\xEF\xBC\xA1" "b", false},
      {"a Windows-1252 sign beyond the table", "5 \x80 caf\xE9", false},
      {"a Windows-1252 quote beyond the table", "\x93" "caf\xE9\x94", false},
  };
  for (const auto& c : cases) {
    std::string room = "left over";
    const auto folded = LatinFold::foldHeader(c.bytes, room);
    EXPECT_EQ(folded.has_value(), c.taken) << c.name;
    if (folded) EXPECT_EQ(*folded, byICU(HeaderDecoding::decodeHeader(c.bytes))) << c.name;
  }
}

}  // namespace
}  // namespace plimsa
