/*
 * Checks the 64-bit key that brings the parts of one posted file together. The subject with its
 * part number taken out, the poster and the part total are hashed as a list of strings, so parts
 * of one file agree and another poster's do not. A second route hashes straight from the raw
 * subject and must give the same key.
 */
#include "core/headers/FileKey.h"

#include <gtest/gtest.h>

namespace plimsa {

TEST(FileKey, Fnv1aConstants) {
  EXPECT_EQ(FileKey::fnv1a(std::vector<std::string>{}), 0xcbf29ce484222325ull);
  EXPECT_EQ(FileKey::fnv1a({""}), 0xcbf29ce484222325ull);
  // A zero byte is hashed between neighbours but not after the last, so one empty string equals an
  // empty list while two differ from it.
  EXPECT_EQ(FileKey::fnv1a({"", ""}), 0xaf63bd4c8601b7dfull);
  EXPECT_EQ(FileKey::fnv1a({"abc"}), 0xe71fa2190541574bull);
  // The explicit length keeps the text after the embedded zero byte.
  const std::string joined("a\0b", 3);
  EXPECT_EQ(FileKey::fnv1a({"a", "b"}), FileKey::fnv1a({joined}));
  EXPECT_NE(FileKey::fnv1a({"a", "b"}), FileKey::fnv1a({"ab"}));
  EXPECT_NE(FileKey::fnv1a({"ab", "c"}), FileKey::fnv1a({"a", "bc"}));
}

TEST(FileKey, HashOfTemplatePosterTotal) {
  // The total goes in as decimal text, with its sign when negative.
  EXPECT_EQ(FileKey::hash("t", "p", 150), FileKey::fnv1a({"t", "p", "150"}));
  EXPECT_EQ(FileKey::hash("t", "p", -3), FileKey::fnv1a({"t", "p", "-3"}));
  const std::string a = "\"x.rar\" yEnc (017/150)", b = "\"x.rar\" yEnc (018/150)";
  const auto ca = SubjectParser::counters(a), cb = SubjectParser::counters(b);
  const auto ta = SubjectParser::subjectTemplate(a, ca[*SubjectParser::partCounterIndex(a, ca)]);
  const auto tb = SubjectParser::subjectTemplate(b, cb[*SubjectParser::partCounterIndex(b, cb)]);
  EXPECT_EQ(FileKey::hash(ta, "me", 150), FileKey::hash(tb, "me", 150));
  EXPECT_NE(FileKey::hash(ta, "me", 150), FileKey::hash(ta, "you", 150));
}

TEST(FileKey, HashBytesEqualsHashForUtf8Subjects) {
  const std::string subjects[] = {
      "[03/12] - \"Holiday.part03.rar\" yEnc (017/150) 123456",
      "caf\xC3\xA9 \"\xE6\x97\xA5\xE6\x9C\xAC.mkv\" (1/9)",
      "no counter at all",
      "",
  };
  for (const auto& s : subjects) {
    const auto cs = SubjectParser::counters(s);
    const auto part = SubjectParser::partCounterIndex(s, cs);
    std::optional<SubjectParser::Counter> counter;
    if (part) counter = cs[*part];
    // Without a part counter the whole subject serves as its own template.
    const auto tmpl = counter ? SubjectParser::subjectTemplate(s, *counter) : s;
    for (const std::int64_t total : {1, 150, 0, -7}) {
      EXPECT_EQ(FileKey::hashBytes(s, counter, "Poster <p@x>", total), FileKey::hash(tmpl, "Poster <p@x>", total)) << s;
    }
  }
}

}  // namespace plimsa
