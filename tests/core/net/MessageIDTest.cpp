/*
 * Checks which texts pass as a message id and what is left of them: outer spaces and one pair of
 * angle brackets come off, and the rest is refused if it is too short, too long, lacks an @ or
 * holds a space or control byte. The copying form and the view are run on the same table, so they
 * cannot drift apart.
 */
#include "core/net/MessageID.h"

#include <gtest/gtest.h>

namespace plimsa {

TEST(MessageID, Normalize) {
  struct Case { std::string in; std::optional<std::string> out; };
  const Case cases[] = {
      {"  <part1@host>  ", "part1@host"},
      {"<part1@host>", "part1@host"},
      {"part1@host", "part1@host"},
      {"ab@", "ab@"},
      {"<a@>", std::nullopt},                       // two bytes
      {"<<a@b>>", std::nullopt},                    // one bracket removed at each end
      {"a b@host", std::nullopt},
      {"a\x01@host", std::nullopt},
      {"a\x7F@host", std::nullopt},
      {"nohost.example", std::nullopt},
      {"caf\xC3\xA9@host", "caf\xC3\xA9@host"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageID::normalize(c.in), c.out) << c.in;
    // The view names the same id, as a slice of the text given.
    const auto view = MessageID::normalizedView(c.in);
    EXPECT_EQ(view.has_value(), c.out.has_value()) << c.in;
    if (view && c.out) {
      EXPECT_EQ(*view, *c.out) << c.in;
      EXPECT_GE(view->data(), c.in.data());
      EXPECT_LE(view->data() + view->size(), c.in.data() + c.in.size());
    }
  }
}

// The limit applies to the id without its brackets: 247 letters and the @ make 248 bytes and pass,
// though the text given has 250.
TEST(MessageID, LengthLimit) {
  std::string longest(247, 'a');
  longest.push_back('@');
  std::string bracketed(1, '<');
  bracketed.append(longest).push_back('>');
  EXPECT_EQ(MessageID::normalize(bracketed), longest);
  // Goes in just after the opening bracket, making the id 249 bytes.
  bracketed.insert(1, 1, 'a');
  EXPECT_EQ(MessageID::normalize(bracketed), std::nullopt);
}

}  // namespace plimsa
