/*
 * Checks how the sender line of a post is split into a name for showing and an address for
 * comparing, and how both are folded into keys. parse does the splitting, fold removes differences
 * of case and form, and the sort keys join the two folded parts. The functions that take the raw
 * sender line must give the same result as parsing first and folding afterwards, and the last test
 * holds them to that.
 */
#include "core/headers/PosterParts.h"

#include <gtest/gtest.h>

namespace plimsa {

TEST(PosterParts, Shapes) {
  struct Case { std::string in, name, email; };
  const Case cases[] = {
      {"John Doe <John.Doe@Example.COM>", "John Doe", "john.doe@example.com"},
      {"\"John Doe\" <jd@x.org>", "John Doe", "jd@x.org"},
      {"jd@x.org (John Doe)", "John Doe", "jd@x.org"},
      {"JDoe@x.org", "JDoe", "jdoe@x.org"},
      {"Just  Some\tName", "Just Some Name", "just  some\tname"},
      {"<jd@x.org> John", "John", "jd@x.org"},
      {"'John' <jd@x.org>", "John", "jd@x.org"},
      {"\"'John'\" <jd@x.org>", "John", "jd@x.org"},
      {"John\tDoe <jd@x.org>", "John Doe", "jd@x.org"},
      {"John <jd\t@x.org>", "John", "jd\t@x.org"},
      {"John Doe <jd@x.org", "John Doe", "jd@x.org"},
      {"=?UTF-8?B?w6lsaXNl?= <e@x.org>", "\u00E9lise", "e@x.org"},
      {"=?UTF-8?Q?Bob_=3Cbob=40x.org=3E?=", "Bob", "bob@x.org"},
      {"J\xC3\xB6rg\tM <j@x.org>", "J\u00F6rgM", "j@x.org"},
      {"\"Doe, John\" (work) <jd@x.org>", "Doe, John", "jd@x.org"},
      {"(Only Comment) <jd@x.org>", "Only Comment", "jd@x.org"},
      {"\"A \\\"B\\\" C\" <abc@x.org>", "A \"B\" C", "abc@x.org"},
      {"\xC3\x89MILE@X.ORG", "\u00C9MILE", "\u00E9mile@x.org"},
      {"\"John (Jr)\" <j@x.org>", "John (Jr)", "j@x.org"},       // no comment inside quotes
      {"jd@x.org (John (Jr) Doe)", "John (Jr) Doe", "jd@x.org"},
      {"<jd@x.org> (Later Name)", "Later Name", "jd@x.org"},    // comment after ">" read
      {"() <jd@x.org>", "jd", "jd@x.org"},
      {"@", "", "@"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const auto p = PosterParts::parse(c.in);
    EXPECT_EQ(p.name, c.name) << c.in;
    EXPECT_EQ(p.email, c.email) << c.in;
  }
}

TEST(PosterParts, FoldKeys) {
  // Full-width letters fold to plain ones, and "ß" becomes "ss". Accents still tell names apart,
  // but a letter followed by a combining accent equals the single composed letter.
  EXPECT_EQ(PosterParts::fold("\uFF21\uFF22\uFF43"), PosterParts::fold("abc"));
  EXPECT_EQ(PosterParts::fold("ABC"), "abc");
  EXPECT_EQ(PosterParts::fold("\u00C9t\u00E9"), "\u00E9t\u00E9");        // accents kept
  EXPECT_EQ(PosterParts::fold("E\u0301"), "\u00E9");                      // composed
  // The length is given because a string made from the bare literal would end at the zero byte.
  // fold drops that byte.
  EXPECT_EQ(PosterParts::fold(std::string("a\0b", 3)), "ab");
  EXPECT_EQ(PosterParts::fold("Stra\u00DFe"), "strasse");
}

TEST(PosterParts, SortKeysAndByteForms) {
  const std::string a = "John <JD@X.org>", b = "John <jd@x.ORG>";
  EXPECT_EQ(PosterParts::emailKey(a), PosterParts::emailKey(b));
  const auto p = PosterParts::parse(a);
  // Byte 0x01 stands between the two parts. It sorts below a blank and below letters, so in byte
  // order "john" comes before "john d" whatever the addresses are.
  EXPECT_EQ(p.nameSortKey(), "john\x01jd@x.org");
  EXPECT_EQ(p.emailSortKey(), "jd@x.org\x01john");
  EXPECT_EQ(PosterParts::nameSortKey(a), p.nameSortKey());
  EXPECT_EQ(PosterParts::emailSortKey(a), p.emailSortKey());
  // Samples that need more than ASCII lower-casing: full-width letters, an encoded word, a comment
  // in brackets without an address, and bytes that are not UTF-8. A shortcut taken for plain text
  // must not change the result for these.
  const std::string posters[] = {"\uFF2A\uFF4F <j@x>", "=?utf-8?Q?J=C3=B6rg?= <j@x>", "x (y) z", "\xFF\xFE"};
  for (const auto& poster : posters) {
    const auto parts = PosterParts::parse(poster);
    const auto keys = PosterParts::keys(poster);
    EXPECT_EQ(keys.name, PosterParts::fold(parts.name)) << poster;
    EXPECT_EQ(keys.email, PosterParts::fold(parts.email)) << poster;
    EXPECT_EQ(PosterParts::emailKey(poster), keys.email) << poster;
  }
}

}  // namespace plimsa
