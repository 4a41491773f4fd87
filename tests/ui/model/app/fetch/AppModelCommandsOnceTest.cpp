// The commands of a first fetch of a big group, read per connection from the server's side:
// the built-in server's log on both roads, and INN's through a relay. Each connection
// selects the group once and asks each range once: the plan's probes leave its GROUP
// answer standing for the fetch it planned.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/CommandRelay.h"
#include "support/InnServer.h"
#include "ui/model/LocaleScope.h"
#include "ui/model/app/AppKit.h"

namespace plimsa::ui::test {
namespace {

constexpr const char* kBigGroup = "alt.binaries.veldrian.big";
constexpr int kInnPosts = 5000;

// Every command a connection sent more than once, as "connection N: LINE xK", in order of
// the connections; and the GROUP commands each sent.
struct Repeats {
  std::vector<std::string> twice;
  std::map<int, int> groups;
};

Repeats repeatsOf(const std::vector<std::pair<int, std::string>>& log) {
  std::map<int, std::map<std::string, int>> seen;
  Repeats out;
  for (const auto& [connection, line] : log) {
    ++seen[connection][line];
    if (line.rfind("GROUP ", 0) == 0) ++out.groups[connection];
  }
  for (const auto& [connection, lines] : seen)
    for (const auto& [line, times] : lines)
      if (times > 1) out.twice.push_back("connection " + std::to_string(connection) + ": " + line + " x" + std::to_string(times));
  return out;
}

// One GROUP on each connection that sent any.
std::map<int, int> oncePerConnection(const Repeats& repeats) {
  std::map<int, int> once;
  for (const auto& [connection, count] : repeats.groups) once[connection] = 1;
  return once;
}

class AppCommandsOnceTest : public AppModelTest, public ::testing::WithParamInterface<bool> {
 protected:
  LocaleScope english{"en_US"};
  std::optional<LibraryRoad> libraryRoad;

  void SetUp() override {
    AppModelTest::SetUp();
    if (!GetParam()) libraryRoad.emplace();
  }

  // The first Update of the group, confirmed when it is asked about; its note.
  std::string firstUpdate(std::int64_t id) {
    auto& m = *model;
    run(m.reloadGroups());
    run(m.select(SidebarItem::ofGroup(id), false));
    m.update();
    loop.until([&] { return m.pendingLargeFetch.peek().has_value() || m.runningRefreshes() == 0; },
               "the run, or its question");
    if (m.pendingLargeFetch.peek()) m.confirmLargeFetch(std::nullopt);
    run(m.waitForAllRefreshes());
    return m.notes().at(id);
  }
};

TEST_P(AppCommandsOnceTest, AFirstFetchOfABigGroupSendsEachCommandOnceOnAConnection) {
  started();
  const auto id = subscribedGroup(kBigGroup, 20000);
  news.resetLog();
  EXPECT_EQ(firstUpdate(id), "20,000 new headers, 20,000 new sets.");
  std::vector<std::pair<int, std::string>> log;
  for (const auto& c : news.connectionLog()) log.emplace_back(c.connection, c.line);
  const auto repeats = repeatsOf(log);
  EXPECT_EQ(repeats.twice, std::vector<std::string>{});
  EXPECT_FALSE(repeats.groups.empty());
  EXPECT_EQ(repeats.groups, oncePerConnection(repeats));
}

INSTANTIATE_TEST_SUITE_P(BothRoads, AppCommandsOnceTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Archive" : "Library"); });

// INN, read through a relay: its own log keeps no reader's commands.
class AppCommandsOnceInnTest : public AppModelTest {
 protected:
  void SetUp() override {
    AppModelTest::SetUp();
    std::string whyNot;
    inn = plimsa::test::InnServer::start({kBigGroup}, whyNot, plimsa::test::InnServer::Readers::direct);
    if (!inn) GTEST_SKIP() << "INN could not be started: " << whyNot;
    // Posted an hour ago, and more than the plan finds by its first probes alone: it looks
    // for the first post of the days asked for.
    const std::time_t hourAgo = std::time(nullptr) - 3600;
    std::tm utc{};
    ::gmtime_r(&hourAgo, &utc);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    std::vector<plimsa::test::InnServer::Article> articles;
    for (int n = 1; n <= kInnPosts; ++n) {
      const std::string name = "big" + std::to_string(n) + ".bin";
      articles.push_back({"<big" + std::to_string(n) + "@model.invalid>", kBigGroup,
                          "Big [1/1] - \"" + name + "\" yEnc (1/1)", "Poster <poster@big.invalid>",
                          "part of " + name + "\r\n", {}, date});
    }
    inn->postAll(articles);
    relay.emplace(inn->port());
    settings->servers.set({loopbackServer("inn", relay->port())});
  }

  std::unique_ptr<plimsa::test::InnServer> inn;
  std::optional<plimsa::test::CommandRelay> relay;
};

TEST_F(AppCommandsOnceInnTest, AFirstFetchOnInnSelectsTheGroupOnceOnAConnection) {
  LocaleScope english("en_US");
  auto& m = started();
  const GroupRow row = run(engine().addGroup(kBigGroup, false));
  run(engine().setSubscribed(row.id, true));
  run(m.reloadGroups());
  run(m.select(SidebarItem::ofGroup(row.id), false));
  relay->clear();
  m.update();
  loop.until([&] { return m.pendingLargeFetch.peek().has_value() || m.runningRefreshes() == 0; },
             "the run, or its question");
  if (m.pendingLargeFetch.peek()) m.confirmLargeFetch(std::nullopt);
  run(m.waitForAllRefreshes());
  EXPECT_EQ(m.notes().at(row.id), "5,000 new headers, 1 new set.");
  const auto repeats = repeatsOf(relay->connectionCommands());
  EXPECT_EQ(repeats.twice, std::vector<std::string>{});
  EXPECT_FALSE(repeats.groups.empty());
  EXPECT_EQ(repeats.groups, oncePerConnection(repeats));
}

}  // namespace
}  // namespace plimsa::ui::test
