/*
 * Checks how an engine's settings turn into the values its parts run on, and when an engine
 * refuses to start. The middle tests pass an EngineConfig through the EngineSettings functions and
 * compare the results with tables of limits. The last test builds real engines from unusable
 * server lists and expects an exact sentence and no data folder. None of the tests connects to a
 * news server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/PlimsaError.h"
#include "core/base/Brand.h"
#include "core/engine/Engine.h"
#include "core/engine/EngineConfig.h"
#include "core/net/door/DoorError.h"
#include "core/net/credentials/KeychainCredentialStore.h"
#include "support/ScratchFolder.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

ServerConfig server(std::string id, int port, bool enabled = true, std::string host = "news.example.com",
                    int connections = 4) {
  ServerConfig s;
  s.id = std::move(id);
  // Copied from s.id because the parameter id has already been moved from.
  s.name = s.id;
  s.host = std::move(host);
  s.port = port;
  s.enabled = enabled;
  s.connections = connections;
  return s;
}

TEST(BrandTest, NamesAreFormedFromTheApplicationID) {
  EXPECT_STREQ(Brand::appName, "Veldrian");
  // The service name exists both as a formed string and as constants. They have to agree, because
  // a saved login is looked up in the keychain by its service name.
  EXPECT_EQ(Brand::keychainService("server-login"), Brand::serverLoginService);
  EXPECT_STREQ(KeychainCredentialStore::defaultService, Brand::serverLoginService);
  EXPECT_EQ(Brand::partnerAddress(""), std::string(Brand::site) + "/go/");
  EXPECT_EQ(std::string(Brand::demoGroupStem), std::string("alt.binaries.") + Brand::demoGroupWord);
  EXPECT_EQ(Brand::majorVersion, 1);
}

TEST(EngineConfigTest, DefaultsAndSharedMemory) {
  EngineConfig a("/data");
  EXPECT_TRUE(a.servers.empty());
  // This default of 130 seconds belongs to the nntp settings; the pool test below shows that a
  // server's pool gets no more than 30.
  EXPECT_EQ(a.nntp.greetingTimeout, 130);
  EXPECT_EQ(a.nntp.credentialAccount, "door");
  EXPECT_EQ(a.retryDelays, (std::vector<double>{2, 8, 30}));
  EngineConfig b = a;
  EXPECT_EQ(a.connectionMemory, b.connectionMemory);  // one memory seen through both copies
  b.connectionMemory = std::make_shared<ConnectionMemory>();
  EXPECT_NE(a.connectionMemory, b.connectionMemory);  // replacing it in one copy leaves the other
}

TEST(EngineConfigTest, PoolSettingsFromTheRecord) {
  struct Case {
    int connections;
    double greeting;
    int pool;
    std::int64_t perWindow;
    double greetingInPool;
  };
  // The rows show the limits. Connections are held between 1 and 60, so 0 gives 1 and 100 gives
  // 60. New connections per window are twice the pool but at least 24: 30 gives 60, while 4 gives
  // 24 and not 8. A greeting timeout above 30 is cut to 30, and a shorter one is kept.
  for (const auto& c : std::vector<Case>{{0, 10, 1, 24, 10}, {100, 130, 60, 120, 30}, {30, 130, 30, 60, 30}, {4, 30, 4, 24, 30}}) {
    EngineConfig config("/data");
    config.nntp.greetingTimeout = c.greeting;
    auto s = server("a", 119, true, "news.example.com", c.connections);
    const auto settings = EngineSettings::pool(config, s);
    EXPECT_EQ(EngineSettings::poolConnections(s), c.pool) << c.connections;
    EXPECT_EQ(settings.newPerWindow, c.perWindow) << c.connections;
    EXPECT_EQ(settings.options.greetingTimeout, c.greetingInPool);
    EXPECT_EQ(settings.options.loginMode, LoginMode::clientLogsIn);
    // A pool signs in under its server's own id, not under the account "door" that the nntp
    // settings carry by default.
    EXPECT_EQ(settings.options.credentialAccount, "a");
    EXPECT_EQ(settings.memory, config.connectionMemory);
  }
}

TEST(EngineConfigTest, DownloadTuningAndCardPictures) {
  EngineConfig config("/data");
  config.retryDelays = {1, 2};
  config.stopDrainSeconds = 3;
  config.nntp.readTimeout = 44;
  // The number of workers is the caller's argument; the other values checked here come from the
  // config.
  const auto tuning = EngineSettings::download(config, 7);
  EXPECT_EQ(tuning.workers, 7);
  EXPECT_EQ(tuning.retryDelays, (std::vector<double>{1, 2}));
  EXPECT_EQ(tuning.readTimeout, 44);
  EXPECT_EQ(tuning.stopDrain, 3);

  struct Case {
    int fetches;
    std::int64_t cache, fetchesOut, cacheOut, trimTo;
  };
  // Fetches are held between 1 and 2, so 0 gives 1 and 9 gives 2. A negative cache size becomes 0.
  // Trimming goes down to nine tenths of the size: 1000 gives 900 and 10 gives 9.
  for (const auto& c : std::vector<Case>{{0, 1000, 1, 1000, 900}, {1, -5, 1, 0, 0}, {2, 1000, 2, 1000, 900}, {9, 10, 2, 10, 9}}) {
    config.cardPictureFetches = c.fetches;
    config.cardPictureCacheBytes = c.cache;
    const auto pictures = EngineSettings::cardPictures(config);
    EXPECT_EQ(pictures.fetches, c.fetchesOut);
    EXPECT_EQ(pictures.cacheBytes, c.cacheOut);
    EXPECT_EQ(pictures.trimTo, c.trimTo);
  }
}

TEST(EngineConfigTest, TheStandInTrashNumbersTakenNames) {
  test::ScratchFolder scratch;
  EngineConfig config(scratch.path());
  config.standInTrash = scratch.file("Trash");
  const auto trash = EngineSettings::trash(config);
  // The same name is trashed three times. The first keeps it, and the later ones get a number in
  // front, counting from 2, so no earlier file is overwritten.
  for (int i = 0; i < 3; ++i) {
    std::ofstream(scratch.file("a.rar")) << i;
    trash(scratch.file("a.rar"));
    EXPECT_FALSE(fs::exists(scratch.file("a.rar")));
  }
  EXPECT_TRUE(fs::exists(scratch.file("Trash/a.rar")));
  EXPECT_TRUE(fs::exists(scratch.file("Trash/2 a.rar")));
  EXPECT_TRUE(fs::exists(scratch.file("Trash/3 a.rar")));
}

// Which servers an engine takes, and why it refuses to start; nothing is made on disk for a
// refusal.
TEST(EngineConfigTest, ConstructionRefusals) {
  struct Case {
    const char* name;
    std::vector<ServerConfig> servers;
    std::string sentence;
  };
  // Servers that are switched off are passed over, and the first one left decides: b is refused
  // for port 0 although c would do. With a repeated id the first entry counts, so port 70000,
  // above the highest port 65535, is refused although the second entry has 119.
  const std::vector<Case> cases{
      {"none", {}, "No news server is set up. Add one in Settings, under Servers."},
      {"all off", {server("a", 119, false), server("b", 119, false)},
       "No server is switched on. Switch one on in Settings, under Servers."},
      {"first on has port 0", {server("a", 119, false), server("b", 0), server("c", 119)},
       DoorError::portNotAllowed(0).what()},
      {"first on has a bad host", {server("a", 119, true, "bad host")}, DoorError::hostNameNotUsable("bad host").what()},
      {"same id: the first decides", {server("a", 70000), server("a", 119)}, DoorError::portNotAllowed(70000).what()},
  };
  for (const auto& c : cases) {
    test::ScratchFolder scratch;
    // Only names a folder inside the scratch folder without making it, so finding it after the
    // refusal would mean the engine had made it.
    EngineConfig config(scratch.file("data"));
    config.servers = c.servers;
    try {
      Engine::make(config, nullptr);
      ADD_FAILURE() << c.name << ": started";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.sentence) << c.name;
    }
    EXPECT_FALSE(fs::exists(scratch.file("data"))) << c.name;
  }
}

}  // namespace
}  // namespace plimsa
