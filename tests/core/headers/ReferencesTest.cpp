/*
 * Checks how message-ids are hashed into article keys and how the reference list of a post is
 * reduced to its first and last id. ends finds those two ids and tells whether the list was
 * damaged. hashes then combines them with the id of the post itself into the four numbers that
 * link an article to its thread.
 */
#include "core/headers/References.h"

#include <gtest/gtest.h>

#include <string>

namespace plimsa {

using References::Hashes;

TEST(References, ArticleKey) {
  // Pins the exact value, so a change to the hash shows up here. The top bit is set, which makes
  // the signed key negative. Angle brackets do not count, but case and blanks do.
  EXPECT_EQ(References::articleKey("abc"), static_cast<std::int64_t>(0xe71fa2190541574bull));
  EXPECT_EQ(References::articleKey("<abc>"), References::articleKey("abc"));
  EXPECT_NE(References::articleKey("ABC"), References::articleKey("abc"));
  EXPECT_NE(References::articleKey(" abc"), References::articleKey("abc"));
}

TEST(References, Ends) {
  // The values are the first id, the last id and a flag for damage. The flag is set when text is
  // left over after the last complete id, or when there is text but no id. An unclosed "<x" before
  // complete ids is passed over without setting it.
  EXPECT_EQ(References::ends(""), (References::Ends{std::nullopt, std::nullopt, false}));
  EXPECT_EQ(References::ends("  \t"), (References::Ends{std::nullopt, std::nullopt, false}));
  EXPECT_EQ(References::ends("plain"), (References::Ends{std::nullopt, std::nullopt, true}));
  EXPECT_EQ(References::ends("<a@b"), (References::Ends{std::nullopt, std::nullopt, true}));
  EXPECT_EQ(References::ends("<a@b>"), (References::Ends{"a@b", "a@b", false}));
  EXPECT_EQ(References::ends("<r@x> <m@x> <p@x>"), (References::Ends{"r@x", "p@x", false}));
  EXPECT_EQ(References::ends("<r@x> <p@x> <cut"), (References::Ends{"r@x", "p@x", true}));
  EXPECT_EQ(References::ends("<x <r@x> <p@x>"), (References::Ends{"r@x", "p@x", false}));
  EXPECT_EQ(References::ends("<has space@x>"), (References::Ends{"has space@x", "has space@x", false}));
}

TEST(References, Hashes) {
  const auto self = References::articleKey("me@x");
  const auto r = References::articleKey("r@x");
  const auto p = References::articleKey("p@x");
  struct Case { std::string id, refs; Hashes want; };
  // The four numbers are the post's own key, the last reference, the first reference and the
  // flags, with 0 for a missing id. Flag 1 means a damaged list and flag 2 that the last reference
  // is the post itself, so "<r@x> <me@x> <c" gives 3. A post must not become its own parent, which
  // is why the second number is 0 in those rows.
  const Case cases[] = {
      {"<me@x>", "", {self, 0, 0, 0}},
      {"<me@x>", "   ", {self, 0, 0, 0}},
      {"<me@x>", "<p@x>", {self, p, p, 0}},
      {"<me@x>", "<r@x> <p@x> <cu", {self, p, r, 1}},
      {"<me@x>", "no ids here", {self, 0, 0, 1}},
      {"<me@x>", "<me@x>", {self, 0, 0, 2}},
      {"<me@x>", "<r@x> <me@x>", {self, 0, r, 2}},
      {"<me@x>", "<r@x> <me@x> <c", {self, 0, r, 3}},
      {"<me@x>", "<me@x> <p@x>", {self, p, self, 0}},
      {"me@x", "<p@x>", {self, p, p, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(References::hashes(c.id, c.refs), c.want) << c.id << " | " << c.refs;
  // Bytes that are not UTF-8 are read as Windows-1252 before hashing.
  EXPECT_EQ(References::key(std::string_view("\xE9@x")), References::articleKey("\xC3\xA9@x"));
}

}  // namespace plimsa
