// A small news server as Debian ships them (sn, leafnode): it answers CAPABILITIES, OVER,
// XZVER and DATE with 500. Through the engine, on either road, each refused command is asked
// once in the life of the data folder: an Update does not ask it again, nor does the next
// start, which begins with what the data folder kept.
#include <gtest/gtest.h>

#include <algorithm>

#include "RefreshEngineKit.h"
#include "support/BeachGroup.h"

namespace plimsa {
namespace {

using test::BeachGroup;
using Phase = HeaderProgress::Phase;

class EngineSmallServerTest : public test::RefreshEngineTest {
 protected:
  BeachGroup beach;
  std::int64_t group = 0;

  void SetUp() override {
    RefreshEngineTest::SetUp();
    news.setRefused({"CAPABILITIES", "OVER", "XZVER", "DATE"});
    beach.serve(news, BeachGroup::firstServed);
  }

  int datesAsked = 0;

  // The commands asked since the last look, QUIT left out (a shut-down's goodbyes) and the
  // pool's look at a connection before lending it (DATE, or STAT once DATE is refused), which
  // comes or not with how long the connection sat idle: those are counted in datesAsked.
  std::vector<std::string> asked() {
    std::vector<std::string> lines;
    for (const auto& c : news.connectionLog()) {
      if (c.line == "DATE") ++datesAsked;
      if (c.line != "QUIT" && c.line != "DATE" && c.line != "STAT") lines.push_back(c.line);
    }
    news.resetLog();
    return lines;
  }

  void restart(bool archives) {
    run(engine->shutdown(true));
    engine.reset();
    start(refreshConfig(archives));
  }
};

TEST_F(EngineSmallServerTest, RefusedCommandsAreAskedOnceInTheLifeOfTheDataFolder) {
  const std::string groupLine = std::string("GROUP ") + BeachGroup::name;
  for (bool archives : {false, true}) {
    SCOPED_TRACE(archives ? "the archive road" : "the library road");
    data = scratch.file(archives ? "archive-road" : "library-road");
    datesAsked = 0;
    beach.serve(news, BeachGroup::firstServed);
    news.resetLog();
    start(refreshConfig(archives));
    group = run(engine->addGroup(BeachGroup::name, true)).id;
    run(engine->setSubscribed(group, true));
    EXPECT_EQ(run(engine->refreshHeadersAndWait(group, RefreshMode::fetch(FetchAmount::everything()))).phase,
              Phase::finished());
    const auto first = asked();
    for (const char* refused : {"XZVER 1-3", "OVER 1-3"})
      EXPECT_EQ(std::count(first.begin(), first.end(), refused), 1) << refused;

    beach.serve(news, BeachGroup::allPosts);
    EXPECT_EQ(run(engine->refreshHeadersAndWait(group, RefreshMode::update())).phase, Phase::finished());
    for (const auto& line : asked()) {
      EXPECT_NE(line.rfind("XZVER", 0), 0u) << line;
      EXPECT_NE(line.rfind("OVER", 0), 0u) << line;
    }
    const ServerConfig server = engine->config().servers.front();

    // The file is written off the network threads; the shut-down writes what is pending.
    restart(archives);
    // DATE's refusal is learnt the first time the pool looks, and never asked again.
    EXPECT_LE(datesAsked, 1);
    EXPECT_EQ(ServerTraitsStore::open(data)->stored(server),
              (ServerTraits::Learnt{.overRefused = true, .xzverRefused = true, .dateRefused = datesAsked == 1}));
    EXPECT_EQ(run(engine->refreshHeadersAndWait(group, RefreshMode::update())).phase, Phase::finished());
    const auto afterRestart = asked();
    EXPECT_LE(datesAsked, 1);
    if (archives) {
      EXPECT_EQ(afterRestart, (std::vector<std::string>{groupLine}));
    } else {
      EXPECT_EQ(afterRestart, (std::vector<std::string>{groupLine, "XOVER 1-5"}));
    }
    run(engine->shutdown(true));
    engine.reset();
  }
}

}  // namespace
}  // namespace plimsa
