// What a server refused, as its clients learn it from the built-in news server playing a
// small server (500 to what it lacks), and as the traits store keeps it across starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <asio/io_context.hpp>

#include "core/net/nntp/NNTPClient.h"
#include "core/net/ServerTraitsStore.h"
#include "support/ClientKit.h"
#include "support/IdleDrops.h"
#include "support/ScratchFolder.h"
#include "testsupport/FakeNNTPServer.h"

namespace plimsa {
namespace {

using test::runTask;
using testsupport::FakeNNTPServer;
using Learnt = ServerTraits::Learnt;

class SmallServerClientTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  std::shared_ptr<NNTPClient> connected() {
    auto c = NNTPClient::make(context.get_executor(), test::loopbackServer(server.port()), false, {}, {},
                              NNTPClient::Shared{.traits = traits});
    runTask(context, c->connect());
    return c;
  }
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    for (const auto& c : server.connectionLog()) lines.push_back(std::to_string(c.connection) + " " + c.line);
    return lines;
  }
  asio::io_context context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakeNNTPServer server{clock};
  std::vector<Learnt> told;
  std::shared_ptr<ServerTraits> traits =
      std::make_shared<ServerTraits>(Learnt{}, [this](const Learnt& l) { told.push_back(l); });
};

// DATE refused: the probe still finds the connection alive, and the server is probed with
// STAT from then on, on every connection.
TEST_F(SmallServerClientTest, AServerWithoutDateIsProbedWithStatAfterItsFirstRefusal) {
  server.setRefused({"DATE"});
  auto first = connected();
  EXPECT_TRUE(runTask(context, first->probe(5)));
  EXPECT_TRUE(runTask(context, first->probe(5)));
  auto second = connected();
  EXPECT_TRUE(runTask(context, second->probe(5)));
  EXPECT_EQ(log(), (std::vector<std::string>{"1 DATE", "1 STAT", "2 STAT"}));
  EXPECT_EQ(told, (std::vector<Learnt>{Learnt{.dateRefused = true}}));
}

// A goodbye the server sent unasked while the connection idled is no sign of life.
TEST_F(SmallServerClientTest, AnUnaskedGoodbyeWhileIdleFailsTheProbe) {
  server.setIdleDrop(10);
  server.setIdleFarewell("205 bye");
  auto c = connected();
  EXPECT_EQ(test::dropIdleConnections(server, *clock, 10), 1);
  EXPECT_FALSE(runTask(context, c->probe(5)));
  EXPECT_TRUE(told.empty());
}

// OVER refused: XOVER for good. A server changed since, now refusing XOVER, is asked OVER
// again at once, and that is learned too.
TEST_F(SmallServerClientTest, OverAndXoverRefusalsAreLearnedAndLearnedAgain) {
  server.addGroup({"alt.test", 1, 3, [](std::int64_t n) {
                     const std::string line = std::to_string(n) + "\ts\tp\td\t<" + std::to_string(n) + "@x>\t\t1\t1";
                     return std::optional<testsupport::Bytes>(testsupport::Bytes(line.begin(), line.end()));
                   }});
  server.setRefused({"XZVER", "OVER"});
  auto c = connected();
  runTask(context, c->group("alt.test"));
  EXPECT_EQ(runTask(context, test::readOverview(c, 1, 3)).size(), 3u);
  EXPECT_EQ(runTask(context, test::readOverview(c, 1, 3)).size(), 3u);
  server.setRefused({"XZVER", "XOVER"});
  EXPECT_EQ(runTask(context, test::readOverview(c, 1, 3)).size(), 3u);
  EXPECT_EQ(runTask(context, test::readOverview(c, 1, 3)).size(), 3u);
  EXPECT_EQ(log(), (std::vector<std::string>{"1 GROUP alt.test", "1 XZVER 1-3", "1 OVER 1-3", "1 XOVER 1-3",
                                             "1 XOVER 1-3", "1 XOVER 1-3", "1 OVER 1-3", "1 OVER 1-3"}));
  EXPECT_EQ(told, (std::vector<Learnt>{Learnt{.xzverRefused = true}, Learnt{.overRefused = true, .xzverRefused = true},
                                      Learnt{.xzverRefused = true}}));
}

// A capability list that names what was refused ends the refusal; one that does not keeps it.
TEST_F(SmallServerClientTest, ACapabilityListThatOffersOverEndsItsRefusal) {
  traits->setXover();
  traits->refuseXZVER("test");
  told.clear();
  auto c = connected();
  runTask(context, c->capabilities());  // READER, OVER, LIST ACTIVE: no XZVER
  EXPECT_EQ(told, (std::vector<Learnt>{Learnt{.xzverRefused = true}}));
  EXPECT_FALSE(traits->xover());
  EXPECT_TRUE(traits->xzverOff());
}

// A fetch's "try compressed again" lifts a damaged answer's switch, never a refusal.
TEST(ServerTraitsTest, TryingCompressedAgainLiftsOnlyWhatWasNoRefusal) {
  struct Case {
    const char* what;
    bool refused;
    bool offAfterRetry;
  };
  for (const Case& c : {Case{"a damaged answer", false, false}, Case{"a refusal", true, true}}) {
    SCOPED_TRACE(c.what);
    ServerTraits traits;
    if (c.refused) traits.refuseXZVER("refused");
    else traits.turnXZVEROff("damaged");
    EXPECT_TRUE(traits.xzverOff());
    traits.turnXZVEROn();
    EXPECT_EQ(traits.xzverOff(), c.offAfterRetry);
  }
}

// Two starts share what the first learned, per host, port and TLS; other servers' entries and
// fields this build does not know survive a rewrite; a damaged file is an empty one.
TEST(ServerTraitsStoreTest, WhatOneStartLearnedTheNextBeginsWith) {
  test::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.file("data");
  std::filesystem::create_directories(folder);
  const auto file = folder / ServerTraitsStore::kFileName;
  const ServerConfig small("a", "Small", ServerKind::direct, "News.Example", 119, false, "", 2, true);
  ServerConfig overTLS = small;
  overTLS.port = 563;
  overTLS.useTLS = true;
  {
    std::ofstream(file) << R"({"other.example:119:plain": {"overRefused": true, "future": 7}})";
    auto store = ServerTraitsStore::open(folder);
    EXPECT_EQ(store->stored(small), std::nullopt);
    auto traits = store->traitsFor(small);
    traits->setDateRefused();
    traits->refuseXZVER("refused");
    traits->setNeedsModeReader();
  }
  auto again = ServerTraitsStore::open(folder);
  EXPECT_EQ(again->stored(small), (Learnt{.xzverRefused = true, .dateRefused = true, .needsModeReader = true}));
  EXPECT_EQ(again->stored(overTLS), std::nullopt);
  auto traits = again->traitsFor(small);
  EXPECT_TRUE(traits->xzverOff());
  EXPECT_TRUE(traits->dateRefused());
  EXPECT_FALSE(traits->xover());
  std::ifstream in(file);
  const auto json = nlohmann::json::parse(in);
  EXPECT_EQ(json.at("other.example:119:plain"), nlohmann::json::parse(R"({"overRefused": true, "future": 7})"));

  std::ofstream(file) << "{not json";
  EXPECT_EQ(ServerTraitsStore::open(folder)->stored(small), std::nullopt);
}

// A server teaches on a network thread: the thread that learnt writes nothing, the store's
// writer does, once for changes that came before it ran, and flush() writes what it has not.
TEST(ServerTraitsStoreTest, TheFileIsWrittenByTheWriterNotByTheThreadThatLearnt) {
  test::ScratchFolder scratch;
  const std::filesystem::path folder = scratch.file("data");
  std::filesystem::create_directories(folder);
  const auto file = folder / ServerTraitsStore::kFileName;
  const ServerConfig small("a", "Small", ServerKind::direct, "News.Example", 119, false, "", 2, true);
  const auto onDisk = [&] { return ServerTraitsStore::open(folder)->stored(small); };
  asio::io_context writer;
  auto store = ServerTraitsStore::open(folder, writer.get_executor());
  auto traits = store->traitsFor(small);
  traits->setDateRefused();
  traits->refuseXZVER("refused");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(writer.run(), 2u);
  EXPECT_EQ(onDisk(), (Learnt{.xzverRefused = true, .dateRefused = true}));

  traits->setNeedsModeReader();
  EXPECT_EQ(onDisk(), (Learnt{.xzverRefused = true, .dateRefused = true}));
  store->flush();
  const Learnt all{.xzverRefused = true, .dateRefused = true, .needsModeReader = true};
  EXPECT_EQ(onDisk(), all);
  std::filesystem::remove(file);
  writer.restart();
  writer.run();  // the write handed over finds the change written already
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace plimsa
