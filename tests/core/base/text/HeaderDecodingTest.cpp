/*
 * Checks how raw header bytes become displayable text: bytes are read as UTF-8 or else
 * Windows-1252, encoded words are decoded, and control characters are dropped. The steps are
 * tested alone first, then chained through decodeHeader, where their order shows.
 */
#include "core/base/text/HeaderDecoding.h"

#include <gtest/gtest.h>

namespace plimsa {

TEST(HeaderDecoding, TextIsUtf8ElseWindows1252) {
  EXPECT_EQ(HeaderDecoding::decodeText("\x93Hi\x94"), "\u201CHi\u201D");
  EXPECT_EQ(HeaderDecoding::decodeText("caf\xC3\xA9"), "caf\u00E9");
  EXPECT_EQ(HeaderDecoding::decodeWindows1252("\x81"), "\u0081");
  // Windows-1252 assigns nothing to 0x81, so it decodes to the control U+0081, which clean then
  // removes.
  EXPECT_EQ(HeaderDecoding::clean(HeaderDecoding::decodeWindows1252("a\x81z")), "az");
}

TEST(HeaderDecoding, CleanRemovesControlsWithoutReplacement) {
  struct Case { std::string in, out; };
  // Controls leave no space behind, so "two\twords" joins up. U+00A0 is the first code point after
  // the C1 range and stays.
  const Case cases[] = {
      {"two\twords", "twowords"},
      {"line\r\nend", "lineend"},
      {"del\x7F", "del"},
      {"c1\u0085\u009F", "c1"},
      {"plain text \u00E9", "plain text \u00E9"},
      {"\u00A0kept", "\u00A0kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(HeaderDecoding::clean(c.in), c.out) << c.in;
}

TEST(HeaderDecoding, EncodedWords) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"=?UTF-8?B?w6k=?=", "\u00E9"},
      {"=?UTF-8?B?w6k?=", "\u00E9"},                      // padding restored
      {"=?utf-8?B?SGVs?= =?utf-8?B?bG8=?=", "Hello"},     // space between words vanishes
      {"=?utf-8?Q?Hi?= there", "Hi there"},               // space before plain text stays
      {"x =?utf-8?Q?Hi?=", "x Hi"},
      {"=?utf-8?Q?=41_b?=", "A b"},
      {"=?utf-8?Q?a=4?=", "a=4"},                         // one digit: literal
      {"=?utf-8?B?w6k*?=", "=?utf-8?B?w6k*?="},           // outside the alphabet
      {"=?utf-8?X?abc?= =?utf-8?Q?ok?=", "=?utf-8?X?abc?= ok"},
      {"=?utf-8?Q?a b?= =?utf-8?Q?ok?=", "=?utf-8?Q?a b?= ok"},
      {"=?UTF-8*en?Q?caf=C3=A9?=", "caf\u00E9"},
      {"=?iso-8859-1?Q?caf=E9?=", "caf\u00E9"},
      {"=?windows-1252?Q?=93q=94?=", "\u201Cq\u201D"},
      {"=?utf-8?Q?=E9?=", "\u00E9"},                     // invalid UTF-8 falls back
      {"=?ISO-8859-7?B?4eLj?=", "\u03B1\u03B2\u03B3"},    // charset by IANA name
      {"=?x-unknown-set?Q?ab?=", "ab"},
      {"=?" "?Q?ab?=", "=?" "?Q?ab?="},
      {"=?utf-8?Q?" "?=z", "z"},
      {"a =? b", "a =? b"},
      {"=?utf-8?Q?open", "=?utf-8?Q?open"},
  };
  for (const auto& c : cases) EXPECT_EQ(HeaderDecoding::decodeRFC2047(c.in), c.out) << c.in;
}

TEST(HeaderDecoding, DecodeHeaderChainsTheSteps) {
  EXPECT_EQ(HeaderDecoding::decodeHeader("=?UTF-8?B?w6k=?="), "\u00E9");
  EXPECT_EQ(HeaderDecoding::decodeHeader("a\tb \x93q\x94"), "ab \u201Cq\u201D");
  // =09 is an encoded tab that exists only after decoding, so cleaning has to come after the
  // encoded words.
  EXPECT_EQ(HeaderDecoding::decodeHeader("=?utf-8?Q?a=09b?="), "ab");
  EXPECT_EQ(HeaderDecoding::decodeHeader(""), "");
}

// Plain ASCII comes back as it is; a byte just outside it, or "=?" anywhere, still goes
// through every step.
TEST(HeaderDecoding, PlainAsciiAndItsNearMisses) {
  struct Case { std::string in, out; };
  // Literals such as "a\x7F" "b" are split because a hex escape would otherwise take the b as
  // another digit.
  const Case cases[] = {
      {"Big post 12 [1/10] - \"big.part01.rar\" yEnc (1/30)", "Big post 12 [1/10] - \"big.part01.rar\" yEnc (1/30)"},
      {"poster@example.com (Poster)", "poster@example.com (Poster)"},
      {" ~ ", " ~ "},
      {"a = b ?", "a = b ?"},
      {"ends with =", "ends with ="},
      {"a\x7F" "b", "ab"},
      {"a\x1F" "b", "ab"},
      {"a =?UTF-8?Q?x?= b", "a x b"},
      {"=?", "=?"},
      {"caf\xE9", "caf\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(HeaderDecoding::decodeHeader(c.in), c.out) << c.in;
}

}  // namespace plimsa
