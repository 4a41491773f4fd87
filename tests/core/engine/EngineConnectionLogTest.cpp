// What each connection is asked during a first fetch and an Update of a small group, on
// both roads (QUIT and the pool's liveness look left out), through the engine against the built-in server: every connection opened is
// used, each selects the group once for what it asks (which connections the windows take is
// the workers' race), a refused command is asked once, and
// reading a post takes a connection already open.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "RefreshEngineKit.h"
#include "support/BeachGroup.h"

namespace plimsa {
namespace {

using test::BeachGroup;
using Phase = HeaderProgress::Phase;

class EngineConnectionLogTest : public test::RefreshEngineTest {
 protected:
  BeachGroup beach;
  int connectionsBefore = 0;

  // What each connection was asked since the last look, QUIT left out: one entry per
  // connection, its commands in the order sent, the entries sorted (which connection takes
  // which window is the workers' race); then how many of them were kept from an earlier
  // step, and how many connections the step opened.
  std::vector<std::string> asked() {
    std::map<int, std::string> byConnection;
    for (const auto& c : news.connectionLog()) {
      // The pool's look before lending an idle connection comes or not with how long it sat
      // idle; it leaves the group selected (asserted by what follows it).
      if (c.line == "QUIT" || c.line == "DATE") continue;
      auto& sent = byConnection[c.connection];
      sent += (sent.empty() ? "" : " | ") + c.line;
    }
    std::vector<std::string> lines;
    int kept = 0;
    for (const auto& [connection, sent] : byConnection) {
      lines.push_back(sent);
      if (connection <= connectionsBefore) ++kept;
    }
    std::sort(lines.begin(), lines.end());
    lines.push_back("kept " + std::to_string(kept));
    lines.push_back("opened " + std::to_string(news.connectionCount() - connectionsBefore));
    connectionsBefore = news.connectionCount();
    news.resetLog();
    return lines;
  }
};

TEST_F(EngineConnectionLogTest, EachConnectionSelectsTheGroupOnceAndEveryOneOpenedIsUsed) {
  const std::string group = std::string("GROUP ") + BeachGroup::name;
  struct Road {
    bool archives;
    std::vector<std::string> first;
    // What the Update may ask, each as good as the others: the library road fetches two
    // windows, and whether the second finds the kept connection idle again or opens one of
    // its own is the workers' race (either way, each connection selects the group once).
    std::vector<std::vector<std::string>> updates;
  };
  const std::string plain = group + " | XZVER 1-3 | OVER 1-3";
  const Road roads[] = {
      {false,
       {plain, "kept 0", "opened 1"},
       {{group + " | OVER 1-3", group + " | OVER 4-5", "kept 1", "opened 1"},
        {group + " | OVER 1-3 | OVER 4-5", "kept 1", "opened 0"},
        {group + " | OVER 4-5 | OVER 1-3", "kept 1", "opened 0"}}},
      {true, {plain, "kept 0", "opened 1"}, {{group + " | OVER 4-5", "kept 1", "opened 0"}}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.archives ? "the archive road" : "the library road");
    data = scratch.file(road.archives ? "archive-road" : "library-road");
    news.setRefused({"XZVER"});
    beach.serve(news, BeachGroup::firstServed);
    connectionsBefore = news.connectionCount();
    news.resetLog();
    start(refreshConfig(road.archives));
    const auto id = run(engine->addGroup(BeachGroup::name, true)).id;
    run(engine->setSubscribed(id, true));
    EXPECT_EQ(run(engine->refreshHeadersAndWait(id, RefreshMode::fetch(FetchAmount::everything()))).phase,
              Phase::finished());
    EXPECT_EQ(asked(), road.first);

    beach.serve(news, BeachGroup::allPosts);
    EXPECT_EQ(run(engine->refreshHeadersAndWait(id, RefreshMode::update())).phase, Phase::finished());
    const auto update = asked();
    EXPECT_NE(std::find(road.updates.begin(), road.updates.end(), update), road.updates.end())
        << ::testing::PrintToString(update);

    const auto posts = run(engine->textPosts(id, 10));
    ASSERT_EQ(posts.size(), 2u);
    const auto ref = run(engine->articleRef(posts.front(), id));
    EXPECT_FALSE(run(engine->readArticle(ref)).empty());
    const auto read = asked();
    ASSERT_EQ(read.size(), 3u) << ::testing::PrintToString(read);
    EXPECT_EQ(read[1], "kept 1");
    EXPECT_EQ(read[2], "opened 0");
    run(engine->shutdown(true));
    engine.reset();
  }
}

}  // namespace
}  // namespace plimsa
