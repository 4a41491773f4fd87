/*
 * Checks the settings of one news server: the numbers clamped when a ServerConfig is built and
 * again when they are used, the login destination and address made from its host, and its JSON
 * form. Both clamps are needed, because a value assigned to a field or decoded from JSON skips the
 * first. The last test covers the XZVER switch of ServerTraits.
 */
#include "core/net/ServerConfig.h"

#include <gtest/gtest.h>

#include "core/base/Error.h"

namespace plimsa {
namespace {

// The pairs fit a tenth of the connections, halves rounded up, with at least one kept from two
// connections on: 14 gives 1, 15 gives 2, and 2 gives 1.
TEST(ServerConfig, DefaultHeaderKeep) {
  const std::vector<std::pair<int, int>> cases = {{0, 0}, {1, 0}, {2, 1}, {14, 1}, {15, 2}, {25, 3}, {60, 6}, {100, 10}};
  for (auto [n, kept] : cases) EXPECT_EQ(ServerConfig::defaultKeptForHeaders(n), kept) << n;
}

// The keep is at most the connection limit less one, so 10 connections turn 20 into 9 and a single
// connection keeps none. With no value set, the default comes from the clamped limit: 100
// connections count as 60 and give 6, not 10.
TEST(ServerConfig, HeaderKeepIsClampedBelowTheLimit) {
  ServerConfig s = ServerConfig::direct("", "h", 563, true, "", 1, "id");
  s.keptForHeaders = 5;
  EXPECT_EQ(s.headerKeep(), 0);
  s.connections = 10;
  s.keptForHeaders = 20;
  EXPECT_EQ(s.headerKeep(), 9);
  s.keptForHeaders = -3;
  EXPECT_EQ(s.headerKeep(), 0);
  s.connections = 100;
  s.keptForHeaders.reset();
  EXPECT_EQ(s.headerKeep(), 6);
  EXPECT_EQ(s.connectionLimit(), 60);
}

TEST(ServerConfig, InitialiserClamps) {
  EXPECT_EQ(ServerConfig::direct("", "h", 563, true, "", 0, "id").connections, 1);
  EXPECT_EQ(ServerConfig::direct("", "h", 563, true, "", 61, "id").connections, 60);
  // The keep is bounded by this server's own count: 9 of 4 connections becomes 3.
  ServerConfig s("id", "n", ServerKind::direct, "h", 119, false, "", 4, true, 9, 9);
  EXPECT_EQ(s.pipelineDepth, 3);
  EXPECT_EQ(s.keptForHeaders, 3);
  ServerConfig t("id", "n", ServerKind::direct, "h", 119, false, "", 4, true, 0, -1);
  EXPECT_EQ(t.pipelineDepth, 1);
  EXPECT_EQ(t.keptForHeaders, 0);
}

// The destination trims and lowercases the host, so that spellings of one server compare equal;
// the address shows the host as typed.
TEST(ServerConfig, LoginDestinationAndAddress) {
  ServerConfig s = ServerConfig::direct("", " News.Example.NET\t", 563, true, "", 2, "id");
  EXPECT_EQ(s.loginDestination(), "news.example.net:563:tls");
  s.useTLS = false;
  EXPECT_EQ(s.loginDestination(), "news.example.net:563:plain");
  EXPECT_EQ(s.addressText(), " News.Example.NET\t:563");
}

TEST(ServerConfig, JSONRoundTrip) {
  ServerConfig s = ServerConfig::direct("Fast", "news.example.net", 563, true, "me", 8, "abc");
  const auto json = s.toJSON();
  EXPECT_EQ(json,
            R"({"id":"abc","name":"Fast","kind":"direct","host":"news.example.net","port":563,"useTLS":true,)"
            R"("user":"me","connections":8,"enabled":true})");
  EXPECT_EQ(ServerConfig::fromJSON(json), s);
  s.pipelineDepth = 2;
  s.keptForHeaders = 1;
  EXPECT_EQ(ServerConfig::fromJSON(s.toJSON()), s);
}

// Decoding keeps 500 as stored and connectionLimit() lowers it on use. Missing fields, a wrong
// JSON type or an unknown kind throw instead of giving a half-filled entry.
TEST(ServerConfig, JSONDecodingRefusesBrokenEntriesAndKeepsStoredNumbers) {
  const std::string good =
      R"({"id":"a","name":"","kind":"direct","host":"h","port":119,"useTLS":false,"user":"","connections":500,"enabled":true})";
  EXPECT_EQ(ServerConfig::fromJSON(good).connections, 500);
  EXPECT_EQ(ServerConfig::fromJSON(good).connectionLimit(), 60);
  for (const char* bad : {R"({"id":"a"})", R"([1,2])", "not json",
                          R"({"id":"a","name":"","kind":"proxy","host":"h","port":119,"useTLS":false,"user":"","connections":5,"enabled":true})",
                          R"({"id":"a","name":"","kind":"direct","host":"h","port":"119","useTLS":false,"user":"","connections":5,"enabled":true})"})
    EXPECT_THROW(ServerConfig::fromJSON(bad), Error) << bad;
}

// The return value tells the call that flipped the switch from a repeat.
TEST(ServerTraits, XZVERIsSwitchedOffOnce) {
  ServerTraits t;
  EXPECT_FALSE(t.xzverOff());
  EXPECT_TRUE(t.turnXZVEROff("the server answered XZVER with 500"));
  EXPECT_TRUE(t.xzverOff());
  EXPECT_FALSE(t.turnXZVEROff("again"));
}

}  // namespace
}  // namespace plimsa
