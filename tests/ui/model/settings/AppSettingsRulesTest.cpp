// What the settings answer from their fields: the default fetch, the list sort, the
// post-download steps, the main server and what to say about it, the setup state and the
// connections kept for headers.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ui/model/settings/AppSettings.h"

namespace plimsa::ui {
namespace {

// Sets fields of an AppSettings that has no store and compares what its methods derive from them,
// so nothing is written and no test touches another's values. Two kinds of rule are covered: those
// that read the fields of one object, such as the default fetch, the sort and the main server, and
// static ones that work on their arguments alone, such as the connections kept for headers. Tables
// of cases run under a trace that names the case that failed. Where a table shares one settings
// object, values left by one case are still there in the next.
ServerConfig server(std::string id, bool enabled, std::string host = "news.example.com") {
  return ServerConfig(id, "Server " + id, ServerKind::direct, std::move(host), 563, true, "", 8, enabled);
}

TEST(AppSettingsRulesTest, TheDefaultFetchReadAndAssigned) {
  AppSettings settings(nullptr, false);
  settings.fetchKind.set("newest");
  // The field takes the value as it is and the lower bound applies on reading: 10 headers read as
  // 1,000, and 0 days below read as 1.
  settings.fetchCount.set(10);
  EXPECT_EQ(settings.defaultFetch(), FetchAmount::newest(1000));
  settings.fetchKind.set("all");
  EXPECT_EQ(settings.defaultFetch(), FetchAmount::everything());
  settings.fetchKind.set("days");
  settings.daysToFetch.set(0);
  EXPECT_EQ(settings.defaultFetch(), FetchAmount::days(1));
  settings.fetchKind.set("hours");
  EXPECT_EQ(settings.defaultFetch(), FetchAmount::days(1)) << "any other word reads as days";

  settings.fetchCount.set(200000);
  struct Case {
    FetchAmount assigned;
    const char* kind;
    std::int64_t days, count;
  };
  // The order of the cases matters, because assigning one kind leaves the other kind's number
  // alone: days stays at 3650 from the second case on, and the count stays at 200000 until the
  // first newest case.
  for (const auto& c : {
           Case{FetchAmount::days(0), "days", 1, 200000},
           Case{FetchAmount::days(9000), "days", 3650, 200000},
           Case{FetchAmount::newest(5), "newest", 3650, 1000},
           Case{FetchAmount::newest(std::numeric_limits<std::int64_t>::max()), "newest", 3650,
                FetchAmount::maxHeaders},
           Case{FetchAmount::everything(), "all", 3650, FetchAmount::maxHeaders},
       }) {
    SCOPED_TRACE(c.kind);
    settings.setDefaultFetch(c.assigned);
    EXPECT_EQ(settings.fetchKind.get(), c.kind);
    EXPECT_EQ(settings.daysToFetch.get(), c.days);
    EXPECT_EQ(settings.fetchCount.get(), c.count);
  }
}

TEST(AppSettingsRulesTest, SortWordsBothWays) {
  AppSettings settings(nullptr, false);
  struct Case {
    const char* stored;
    SetSort sort;
  };
  for (const auto& c : {Case{"date", SetSort::date}, Case{"name", SetSort::name}, Case{"size", SetSort::size},
                        Case{"poster", SetSort::posterName}, Case{"posterName", SetSort::posterName},
                        Case{"posterEmail", SetSort::posterEmail}, Case{"complete", SetSort::completeness},
                        Case{"colour", SetSort::date}, Case{"", SetSort::date}}) {
    SCOPED_TRACE(c.stored);
    settings.sortKey.set(c.stored);
    EXPECT_EQ(settings.sort(), c.sort);
  }
  // Two stored words read as posterName, but this is the one that is written, so the round trip
  // below passes through "poster".
  EXPECT_EQ(AppSettings::key(SetSort::posterName), "poster");
  for (const SetSort sort : {SetSort::date, SetSort::name, SetSort::size, SetSort::posterName, SetSort::posterEmail,
                             SetSort::completeness}) {
    settings.sortKey.set(AppSettings::key(sort));
    EXPECT_EQ(settings.sort(), sort);
  }
}

TEST(AppSettingsRulesTest, PostDownloadSteps) {
  AppSettings settings(nullptr, false);
  settings.postUnpack.set(false);
  settings.postRemoveArchives.set(true);
  EXPECT_EQ(settings.postOptions(), PostOptions::verify()) << "no removal without unpacking";
  settings.postUnpack.set(true);
  EXPECT_EQ(settings.postOptions(), PostOptions::verify() | PostOptions::unpack() | PostOptions::removeArchives());
  settings.postVerify.set(false);
  EXPECT_EQ(settings.postOptions(), PostOptions::unpack() | PostOptions::removeArchives());
  // At this point postVerify is off and postRemoveArchives is on, and neither counts here; of the
  // three settings, only the one for unpacking has a say.
  EXPECT_EQ(settings.checkByHandOptions(), PostOptions::verify() | PostOptions::unpack())
      << "a check by hand always verifies and never removes";
  settings.postUnpack.set(false);
  EXPECT_EQ(settings.checkByHandOptions(), PostOptions::verify());
}

TEST(AppSettingsRulesTest, TheMainServerAndTheOthers) {
  AppSettings settings(nullptr, false);
  const ServerConfig a = server("a", false), b = server("b", true, "news.b.example"), c = server("c", true);
  settings.servers.set({a, b, c});
  // The main server is the first in the list that is switched on: a is off, so b is main, and c,
  // also on but later, is the backup.
  EXPECT_EQ(settings.mainServer(), b);
  EXPECT_EQ(settings.role(a), std::nullopt);
  EXPECT_EQ(settings.role(b), "Main");
  EXPECT_EQ(settings.role(c), "Backup");
  EXPECT_FALSE(settings.fetchesHeaders(a));
  EXPECT_TRUE(settings.fetchesHeaders(b));
  EXPECT_FALSE(settings.fetchesHeaders(c));
  EXPECT_EQ(settings.doorText(), "news.b.example:563");
  EXPECT_EQ(settings.serversProblem(), std::nullopt);
  EXPECT_FALSE(AppSettings::isUsable(a));
  EXPECT_TRUE(AppSettings::isUsable(b));
  EXPECT_FALSE(settings.needsServerSetup());

  // A blank host does not cost b its place as main server: the problem reported is b's, although c
  // could be used.
  settings.servers.modify([](auto& list) { list[1].host = "  "; });
  EXPECT_EQ(settings.serversProblem(), "Enter the host name of the news server.") << "the main server's own problem";

  settings.servers.set({a});
  EXPECT_EQ(settings.mainServer(), std::nullopt);
  EXPECT_EQ(settings.doorText(), "no server");
  EXPECT_EQ(settings.serversProblem(), "No server is switched on. Add one or switch one on.");
  EXPECT_TRUE(settings.fetchesHeaders(a)) << "with no main server every server may fetch";
  EXPECT_TRUE(settings.needsServerSetup());
  EXPECT_FALSE(AppSettings(nullptr, true).needsServerSetup()) << "the built-in server's settings need no setup";
}

TEST(AppSettingsRulesTest, BothFoldersMakeTheSetupComplete) {
  AppSettings settings(nullptr, false);
  settings.downloadFolder.set("/downloads");
  EXPECT_FALSE(settings.isComplete());
  settings.dataFolder.set("/data");
  EXPECT_TRUE(settings.isComplete());
}

TEST(AppSettingsRulesTest, ConnectionsKeptForHeaders) {
  struct Case {
    std::int64_t kept, connections;
    std::optional<std::int64_t> chosen;
  };
  // A kept count is first brought into 0 to connections - 1, then compared with the default, a
  // tenth of the connections rounded; if they are equal the answer is none. So 15 of 10 becomes 9
  // and stays a choice, while 2 of 15 equals 1.5 rounded up and becomes none.
  for (const auto& c : {
           Case{15, 10, 9},
           Case{1, 10, std::nullopt},  // the default for 10
           Case{0, 10, 0},
           Case{-4, 10, 0},
           Case{2, 10, 2},
           Case{1, 15, 1},  // 15 / 10 rounds to 2, so 1 is a choice
           Case{2, 15, std::nullopt},
           Case{3, 25, std::nullopt},  // halves away from zero
           Case{5, 1, std::nullopt},   // one connection keeps nothing, which is its default
           Case{0, 0, std::nullopt},
           Case{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
                std::numeric_limits<std::int64_t>::max() - 1},
       }) {
    SCOPED_TRACE(testing::Message() << c.kept << " of " << c.connections);
    EXPECT_EQ(AppSettings::keptForHeaders(c.kept, c.connections), c.chosen);
  }
  // The shown count puts the default in place of none and bounds a choice, so 7 of 4 shows 3. The
  // stored count below is bounded in the same way but leaves none as none.
  EXPECT_EQ(AppSettings::keptShown(std::nullopt, 10), 1);
  EXPECT_EQ(AppSettings::keptShown(std::nullopt, 25), 3);
  EXPECT_EQ(AppSettings::keptShown(7, 4), 3);
  EXPECT_EQ(AppSettings::keptShown(std::nullopt, 1), 0);
  EXPECT_EQ(AppSettings::keptStored(std::nullopt, 10), std::nullopt);
  EXPECT_EQ(AppSettings::keptStored(7, 4), 3);
  EXPECT_EQ(AppSettings::keptStored(-1, 4), 0);
}

}  // namespace
}  // namespace plimsa::ui
