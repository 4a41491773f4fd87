/*
 * Checks that a login hides its contents when printed, and that the in-memory store files logins
 * by account and stamps each save.
 */
#include "core/net/credentials/CredentialStore.h"

#include <gtest/gtest.h>

#include <sstream>

namespace plimsa {
namespace {

// GoogleTest prints values when a check fails, so its printer must hide the password too.
TEST(DoorLogin, NeverPrintsItsPassword) {
  DoorLogin login{"me", "secret-password", "h:563:tls"};
  std::ostringstream out;
  out << login;
  EXPECT_EQ(out.str(), "DoorLogin(hidden)");
  EXPECT_EQ(login.description(), "DoorLogin(hidden)");
  EXPECT_EQ(::testing::PrintToString(login), "DoorLogin(hidden)");
}

// An empty login is still a stored one. Removing keeps the last stamp, and removing an unknown
// account does nothing.
TEST(InMemoryCredentialStore, SavesStampsAndRemoves) {
  InMemoryCredentialStore store;
  EXPECT_FALSE(store.login("s1"));
  EXPECT_FALSE(store.stamp("s1"));
  const auto server = ServerConfig::direct("", "News.Example", 563, true, "me", 2, "s1");
  store.save("pw", server);
  EXPECT_EQ(store.login("s1"), (DoorLogin{"me", "pw", "news.example:563:tls"}));
  EXPECT_EQ(store.stamp("s1"), "save 1");
  store.save(DoorLogin{"", "", std::nullopt}, "s1");
  EXPECT_EQ(store.stamp("s1"), "save 2");
  EXPECT_TRUE(store.hasLogin("s1"));
  store.remove("s1");
  store.remove("never");
  EXPECT_FALSE(store.hasLogin("s1"));
  EXPECT_EQ(store.stamp("s1"), "save 2");
}

}  // namespace
}  // namespace plimsa
