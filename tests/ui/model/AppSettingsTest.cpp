// The words the settings give about one news server.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/net/ServerConfig.h"
#include "ui/model/AppSettings.h"

namespace plimsa::ui {
namespace {

// Checks the texts AppSettings makes from plain values: a server's one-line summary, the first
// problem found in its set-up, and how its connections are shared between downloads and headers.
// serverAt() fills in a usable server, so a case names just the host, port, encryption or
// connection count it is about. The two tables feed their rows to one expectation each, with a
// trace that tells which row failed.
ServerConfig serverAt(std::string host, int port, bool tls = true, int connections = 8) {
  ServerConfig server;
  server.id = "main";
  server.name = "Main";
  server.host = std::move(host);
  server.port = port;
  server.useTLS = tls;
  server.connections = connections;
  return server;
}

TEST(AppSettingsTest, Summaries) {
  EXPECT_EQ(AppSettings::summary(serverAt("news.example.com", 563)),
            "News server \u00B7 news.example.com:563 \u00B7 encrypted \u00B7 8 connections");
  // One connection is the singular; 0 below takes the plural again.
  EXPECT_EQ(AppSettings::summary(serverAt("news.example.com", 119, false, 1)),
            "News server \u00B7 news.example.com:119 \u00B7 not encrypted \u00B7 1 connection");
  EXPECT_EQ(AppSettings::summary(serverAt("news.example.com", 119, false, 0)),
            "News server \u00B7 news.example.com:119 \u00B7 not encrypted \u00B7 0 connections");
}

TEST(AppSettingsTest, ProblemsOfAServerAsSetUp) {
  struct Case {
    const char* what;
    std::string host;
    int port;
    // Empty when the server can be used as it is.
    std::optional<std::string> problem;
  };
  const std::string noHost = "Enter the host name of the news server.";
  const std::string badPort = "The port must be a number from 1 to 65535.";
  for (const auto& c : {
           // Hosts of nothing but spaces and tabs count as missing, while spaces around a usable
           // host do no harm. Port 0 comes up twice: with an empty host the host's sentence wins,
           // with a good host the port's does.
           Case{"three spaces", "   ", 119, noHost},
           Case{"spaces and tabs", " \t ", 119, noHost},
           Case{"empty host and port 0: the host is judged first", "", 0, noHost},
           Case{"usable host with spaces around it", " news.example.com ", 119, std::nullopt},
           Case{"usable host", "news.example.com", 563, std::nullopt},
           Case{"port 70000", "news.example.com", 70000, badPort},
           Case{"port 0", "news.example.com", 0, badPort},
           Case{"port below zero", "news.example.com", std::numeric_limits<int>::min(), badPort},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AppSettings::problem(serverAt(c.host, c.port)), c.problem);
  }
  // A host name that cannot be used gets the door's own sentence, which names the host.
  const auto unusable = AppSettings::problem(serverAt("news_server!", 119));
  // The text is dereferenced next, so a missing problem has to end the test here.
  ASSERT_TRUE(unusable);
  EXPECT_NE(unusable->find("news_server!"), std::string::npos) << *unusable;
  // A line break is no space to trim: it is part of the host, which then cannot be used.
  EXPECT_TRUE(AppSettings::problem(serverAt("news.example.com\n", 119)));
}

TEST(AppSettingsTest, ShareWords) {
  struct Case {
    // The server's connections, and how many of them are to be kept for headers.
    std::int64_t connections, kept;
    const char* words;
  };
  const char* one = "With one connection, header fetches wait while a download runs.";
  // With one connection or fewer there is nothing to share, whatever is kept. Otherwise headers
  // get at most all but one, so 4 with 9 kept gives 1 and 3, and a negative number kept counts as
  // 0. The rows at the ends of the range matter because a plain subtraction, such as 2 minus the
  // least value, would overflow.
  for (const auto& c : {
           Case{1, 5, one},
           Case{0, 0, one},
           Case{std::numeric_limits<std::int64_t>::min(), 3, one},
           Case{8, 2, "Downloads use 6, headers 2"},
           Case{4, 9, "Downloads use 1, headers 3"},
           Case{4, -2, "Downloads use all 4. Header fetches get only what downloads leave unused."},
           Case{4, 0, "Downloads use all 4. Header fetches get only what downloads leave unused."},
           Case{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
                "Downloads use 1, headers 9223372036854775806"},
           Case{2, std::numeric_limits<std::int64_t>::min(),
                "Downloads use all 2. Header fetches get only what downloads leave unused."},
       }) {
    SCOPED_TRACE(testing::Message() << c.connections << " connections, " << c.kept << " kept");
    EXPECT_EQ(AppSettings::shareWords(c.connections, c.kept), c.words);
  }
}

}  // namespace
}  // namespace plimsa::ui
