/*
 * Pins the byte-level rules for telling valid UTF-8 from invalid, repairing it with U+FFFD, and
 * reading bytes as Windows-1252 when they are not UTF-8.
 */
#include "core/base/text/Utf8.h"

#include <gtest/gtest.h>

namespace plimsa {

TEST(Utf8, Validity) {
  struct Case { std::string_view bytes; bool valid; };
  const Case cases[] = {
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // truncated
      {"12345678\xFF", false},      // invalid after the fast path
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, RepairReplacesEachMaximalInvalidSubsequenceOnce) {
  EXPECT_EQ(repairUtf8("a\xE2\x82z"), "a\xEF\xBF\xBDz");           // one for a cut sequence
  EXPECT_EQ(repairUtf8("a\xFF\xFEz"), "a\xEF\xBF\xBD\xEF\xBF\xBDz");  // one per bad byte
  EXPECT_EQ(repairUtf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(repairUtf8("ok"), "ok");
}

TEST(Utf8, Windows1252TableAndUndefinedBytes) {
  EXPECT_EQ(decodeWindows1252("\x93quoted\x94"), "\xE2\x80\x9Cquoted\xE2\x80\x9D");
  EXPECT_EQ(decodeWindows1252("\x80"), "\xE2\x82\xAC");
  // Windows-1252 leaves these five bytes undefined; each becomes the control character of the same
  // number, so 0x81 gives U+0081, encoded C2 81.
  EXPECT_EQ(decodeWindows1252("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
  EXPECT_EQ(decodeWindows1252("\xE9"), "\xC3\xA9");
  // E9 would open a three-byte sequence, but a dot cannot continue it, so the whole name is read
  // as Windows-1252.
  EXPECT_EQ(utf8OrWindows1252("\xE9.jpg"), "\xC3\xA9.jpg");
  EXPECT_EQ(utf8OrWindows1252("\xC3\xA9.jpg"), "\xC3\xA9.jpg");
}

}  // namespace plimsa
