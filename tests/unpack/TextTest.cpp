// Base64 both ways, UTF-8 checking and cleaning, and the answer writers.
#include <gtest/gtest.h>

#include "unpack/AnswerPipe.h"
#include "unpack/Text.h"

namespace plimsa::unpack::test {
namespace {

// The last vector has a zero byte, so its length is given explicitly. FF FE 00 splits into the
// 6-bit values 63, 63, 56 and 0, which are "//4A".
TEST(Text, Base64OfTheStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(b64(std::string_view(plain.data(), plain.size())), encoded);
    EXPECT_EQ(unb64(encoded), plain);
  }
}

// Each character adds 6 bits and each full 8 give a byte: "Zg" holds 12 bits, so one byte comes
// out and 4 bits are dropped.
TEST(Text, LenientBase64SkipsStrayCharactersAndDropsLeftoverBits) {
  EXPECT_EQ(unb64("Zm9v\r"), "foo");
  EXPECT_EQ(unb64("Zm 9v\n"), "foo");
  EXPECT_EQ(unb64("Zg"), "f");      // padding missing
  EXPECT_EQ(unb64("Z"), "");        // 6 bits make no byte
  EXPECT_EQ(unb64("Zm9v===="), "foo");
  EXPECT_EQ(unb64("Zm=9v"), "foo");  // padding in the middle is passed over
}

// One underscore stands for each bad byte, so the length stays the same. In C3 28 only the C3 is
// replaced, as 28 is a valid character by itself.
TEST(Text, CleanUtf8ReplacesEveryByteThatBeginsNoValidSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xC3\x28", "_("},
      {"\xED\xA0\x80", "___"},        // an encoded surrogate
      {"\xF4\x90\x80\x80", "____"},   // above U+10FFFF
      {"ab\xC3", "ab_"},              // cut at the end
      {"\xC0\xAF", "__"},             // overlong
      {"\xE0\x80\xAF", "___"},        // overlong, three bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(cleanUTF8(in), out) << in;
    // Text is valid exactly when cleaning leaves it unchanged.
    EXPECT_EQ(validUTF8(in), in == out) << in;
  }
  EXPECT_TRUE(validUTF8(""));
}

TEST(Text, WideAndBack) {
  // E9 begins no valid sequence here and comes through as the code point of the same value. The
  // literal is split because the hex escape would otherwise take in the B.
  EXPECT_EQ(wide("A\xE9" "B"), (std::u32string{0x41, 0xE9, 0x42}));
  EXPECT_EQ(wide("\xC3\xA9"), std::u32string{0xE9});
  EXPECT_EQ(utf8(std::u32string{0xD800}), "_");
  // A surrogate pair is joined: 0x10000 + (0x3D << 10) + 0x200 is U+1F600. The lone surrogate
  // above becomes an underscore.
  EXPECT_EQ(utf8(std::u32string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8(std::u32string{0x41, 0, 0x42}), "A");  // ends at the zero unit
  EXPECT_EQ(utf8(std::u32string{0x110000}), "_");
  EXPECT_EQ(utf8(wide("h\xC3\xA9llo \xF0\x9F\x98\x80")), "h\xC3\xA9llo \xF0\x9F\x98\x80");
}

TEST(Answers, LinesAreWholeWithTheirFields) {
  AnswerPipe pipe;
  say("done", "3 1");
  say("go");
  // The name is cleaned before it is encoded, so FF arrives as an underscore. The fields are size,
  // link flag and name.
  sayEntry("a/\xC3\xA9\xFF.txt", 12, false);
  sayEntry("link", 0, true);
  EXPECT_EQ(pipe.lines(), (std::vector<std::string>{"done 3 1", "go", "entry 12 0 " + b64("a/\xC3\xA9_.txt"),
                                                     "entry 0 1 " + b64("link")}));
}

TEST(Answers, ReadLinesComeAtMostEveryQuarterSecond) {
  AnswerPipe pipe;
  sayReadAt(1, 1000.0);
  sayReadAt(2, 1000.1);
  sayReadAt(3, 1000.3);
  // The gap counts from the last line written, not the last call: 1000.5 is 0.2 s after 1000.3 and
  // is dropped, while 1000.56 is 0.26 s after it and is written.
  sayReadAt(4, 1000.5);
  sayReadAt(5, 1000.56);
  EXPECT_EQ(pipe.lines(), (std::vector<std::string>{"read 1", "read 3", "read 5"}));
}

}  // namespace
}  // namespace plimsa::unpack::test
