/*
 * Pins the text form of a login with written-out texts for decoding and encoding, plus round trips
 * in which a login must come back unchanged. The tagged form carries a destination; without one
 * the text is just user, line feed, password.
 */
#include "core/net/credentials/LoginText.h"

#include <gtest/gtest.h>

namespace plimsa {
namespace {

TEST(LoginText, Decoding) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<DoorLogin> expected;
  };
  // The tag alone does not make the tagged form: with a single line feed after it, the text falls
  // back to the plain form, so the tag is read as the user and "d" as the password.
  const Case cases[] = {
      {"current form", "plimsa-login-2\nhost:563:tls\nu\np", DoorLogin{"u", "p", "host:563:tls"}},
      {"password with line feeds", "plimsa-login-2\nd\nu\np\nq\n", DoorLogin{"u", "p\nq\n", "d"}},
      {"tag and destination only", "plimsa-login-2\nd", DoorLogin{"plimsa-login-2", "d", std::nullopt}},
      {"user and empty password", "user\n", DoorLogin{"user", "", std::nullopt}},
      {"no line feed", "user", std::nullopt},
      {"CR LF separates nothing", "user\r\npass", std::nullopt},
      {"CR LF inside the password", "u\np\r\nq", DoorLogin{"u", "p\r\nq", std::nullopt}},
      {"invalid bytes", std::string("u\np\xFF"), DoorLogin{"u", "p\xEF\xBF\xBD", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(LoginText::decode(c.text), c.expected) << c.name;
}

TEST(LoginText, EncodingRoundTrips) {
  const DoorLogin logins[] = {
      {"u", "p\nq", "news.example.com:119:plain"},
      {"", "", std::nullopt},
      {"u", "p", std::nullopt},
  };
  for (const auto& login : logins) EXPECT_EQ(LoginText::decode(LoginText::encode(login)), login);
  EXPECT_EQ(LoginText::encode(DoorLogin{"u", "p", std::nullopt}), "u\np");
  EXPECT_EQ(LoginText::encode(DoorLogin{"u", "p", "d"}), "plimsa-login-2\nd\nu\np");
}

}  // namespace
}  // namespace plimsa
