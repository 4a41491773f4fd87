#include "core/download/UUDecode.h"
#include "support/BytesText.h"

#include <gtest/gtest.h>

#include <string>

namespace plimsa {
namespace {

UUDecode::Result decode(const std::string& body) { return UUDecode::decode(asBytes(body)); }
using plimsa::test::text;

TEST(UUDecode, StandardBody) {
  const auto result = decode("begin 644 cat.txt\n#0V%T\n`\nend\n");
  EXPECT_EQ(result.name, "cat.txt");
  EXPECT_EQ(text(result.data), "Cat");
  EXPECT_TRUE(result.sawBegin);
  EXPECT_TRUE(result.sawEnd);
  EXPECT_EQ(decode("begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n"), result);
}

TEST(UUDecode, BeginLines) {
  struct Case {
    std::string line;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"begin 644 my file.bin", "my file.bin"},
      {"begin    644 x.bin", "x.bin"},        // spaces before the mode are skipped
      {"begin 644  x.bin", " x.bin"},         // a second space after the mode starts the name
      {"begin 64x x.bin", std::nullopt},
      {"begin 644 ", std::nullopt},
      {"begin 644", std::nullopt},
      {"begin  ", std::nullopt},
      {"begin 0755 \xE9t\xE9.txt", "\xC3\xA9t\xC3\xA9.txt"},  // Windows-1252 name
      {"begin 644 a\tb\x7F" "c", "abc"},                    // control characters removed
      {"BEGIN 644 x", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = decode(c.line + "\n");
    EXPECT_EQ(result.name, c.name) << c.line;
    EXPECT_EQ(result.sawBegin, c.name.has_value()) << c.line;
  }
  EXPECT_EQ(decode("begin 644 first\nbegin 644 second\n").name, "second");
  EXPECT_EQ(decode("begin 644 first\nbegin 9 bad\n").name, "first");
}

TEST(UUDecode, DataLines) {
  using namespace std::string_literals;
  struct Case {
    std::string line;
    std::string data;
  };
  const Case cases[] = {
      {"#0V%T", "Cat"},
      {"#0V%", "Ca@"},          // missing characters count as zero
      {"#0V", "C`\0"s},
      {"#0", "@\0\0"s},
      {"#", ""},                // too short: ignored
      {"#0V%T!", "Cat"},        // one extra character is tolerated
      {"#0V%T!!", ""},          // two make the line ignored
      {"#0v%T", ""},            // a lower-case letter is outside the alphabet
      {"`", ""},                // zero bytes
      {"` ", ""},
      {"a0V%T", ""},            // a length byte above 96
      {"&:&5L;&\\A", "hello!"},
      {"&`/\\0(&%B", "\0\xFF\x10 ab"s},
      {"\"0V$`", "Ca"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(decode(c.line + "\n").data), c.data) << c.line;
}

TEST(UUDecode, LinesAroundBeginAndEnd) {
  // Data before the begin line and after the end line is taken too; empty lines are skipped.
  const auto result = decode("#0V%T\n\nbegin 644 x\n#0V%T\nend\n#0V%T");
  EXPECT_EQ(text(result.data), "CatCatCat");
  EXPECT_TRUE(result.sawBegin);
  EXPECT_TRUE(result.sawEnd);
  const auto noBegin = decode("#0V%T\nend \n");
  EXPECT_FALSE(noBegin.sawBegin);
  EXPECT_FALSE(noBegin.sawEnd) << "the end line is exactly \"end\"";
  EXPECT_EQ(text(noBegin.data), "Cat");
  EXPECT_EQ(decode(""), UUDecode::Result{});
  EXPECT_EQ(decode("\n\r\n"), UUDecode::Result{});
}

}  // namespace
}  // namespace plimsa
