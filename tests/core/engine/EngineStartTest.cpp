#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "core/db/LibrarySchema.h"
#include "core/download/DownloadEngine.h"
#include "core/post/PostProcessor.h"
#include "EngineKit.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

int schemaVersion(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const int version = LibrarySchema::version(db);
  sqlite3_close(db);
  return version;
}

using EngineStartTest = test::EngineTest;

TEST_F(EngineStartTest, AFreshDataFolderGetsTmpAndALibraryAtTheCurrentSchema) {
  auto& e = start(config({test::newsServer("main", news.port()), test::newsServer("second", news.port()),
                          ServerConfig("third", "Third", ServerKind::direct, "127.0.0.1", 70000, false, "", 2, true)}));
  EXPECT_TRUE(fs::is_directory(data + "/tmp"));
  EXPECT_TRUE(fs::exists(data + "/plimsa.sqlite"));
  EXPECT_EQ(schemaVersion(data + "/plimsa.sqlite"), LibrarySchema::kVersion);
  // A later server that cannot be used is left out without a word.
  ASSERT_EQ(e.activeServers().size(), 2u);
  EXPECT_EQ(e.mainServer().id, "main");
  ASSERT_EQ(e.servers().size(), 2u);
  EXPECT_EQ(e.pool(), e.servers().front().pool);
  const auto snapshot = e.activityNow();
  ASSERT_EQ(snapshot.servers.size(), 2u);
  EXPECT_EQ(snapshot.servers[0].id, "main");
  EXPECT_EQ(snapshot.servers[1].id, "second");
  // Nothing is started: no connection was opened.
  EXPECT_EQ(news.connectionCount(), 0);
  EXPECT_EQ(e.serverKeys().size(), 2u);
  EXPECT_TRUE(e.downloader());
  EXPECT_TRUE(e.postProcessor());
  // A door check opens the first connection.
  const auto door = run(e.doorCheck(false));
  EXPECT_EQ(door.kind, DoorStatus::Kind::ready);
  EXPECT_FALSE(door.posting) << "the built-in server greets with 201";
}

// The engine's shut-down ends every thread it started and closes every descriptor it
// opened: the library, the connections, the pools' and the engine's threads.
TEST_F(EngineStartTest, ShutDownLeavesNoThreadAndNoDescriptor) {
  // Process-wide pools that any core code may start on first use are started before the count.
  Executors::shared();
  const auto threadsBefore = test::threadCount();
  const auto descriptorsBefore = test::openDescriptors();

  auto& e = start();
  EXPECT_EQ(run(e.doorCheck(false)).kind, DoorStatus::Kind::ready);
  run(e.addGroup("alt.test", false));
  auto list = e.downloads();
  ASSERT_TRUE(run(list.pop()).has_value());
  EXPECT_GT(test::threadCount(), threadsBefore);
  EXPECT_GT(test::openDescriptors(), descriptorsBefore);

  run(e.shutdown(true));
  EXPECT_FALSE(run(list.pop()).has_value()) << "the downloads list ends with the engine";
  EXPECT_EQ(test::threadCount(), threadsBefore);
  EXPECT_EQ(test::openDescriptors(), descriptorsBefore);
  // Afterwards the engine answers with a sentence instead of hanging.
  try {
    run(e.downloadList());
    ADD_FAILURE() << "answered after its shut-down";
  } catch (const PlimsaError& error) {
    EXPECT_STREQ(error.what(), EngineWords::shutDown);
  }
  engine.reset();
  EXPECT_EQ(test::threadCount(), threadsBefore);
}

// The first snapshot comes at once; a change shows without asking again.
TEST_F(EngineStartTest, TheActivityStreamShowsChanges) {
  auto& e = start();
  CancelSource stop;
  auto feed = e.activity(stop.token());
  const auto first = run(feed.pop());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->servers.size(), 1u);
  EXPECT_EQ(first->event, std::nullopt);
  e.activityCenter()->post("Something happened");
  std::optional<ActivitySnapshot> next;
  while ((next = run(feed.pop())) && next->event != std::optional<std::string>("Something happened")) {
  }
  EXPECT_TRUE(next) << "the change arrived";
  stop.cancel();
  while (run(feed.pop())) {
  }
  EXPECT_EQ(run(e.cardPictureCacheUse()), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  run(e.setListThresholds(10, std::nullopt));
}

// An engine dropped without its shut-down, its pools holding open connections, ends its
// threads and closes those connections before the threads they belong to are gone.
TEST_F(EngineStartTest, AnEngineDroppedWithOpenConnectionsEndsCleanly) {
  Executors::shared();  // process-wide pools stay; only the engine's own threads are counted
  const auto threadsBefore = test::threadCount();
  news.addGroup({"alt.binaries.dropped", 1, 3, [](std::int64_t) { return std::optional<testsupport::Bytes>(); }});
  auto& e = start();
  EXPECT_EQ(run(e.doorCheck(true)).kind, DoorStatus::Kind::ready);
  auto list = e.refreshGroupList(std::nullopt);
  while (run(list.pop())) {
  }
  EXPECT_FALSE(run(e.searchGroups("dropped", GroupListSort::name, false, 10)).empty());
  engine.reset();
  EXPECT_EQ(test::threadCount(), threadsBefore);
}

TEST_F(EngineStartTest, KeepAwakeSwitch) {
  auto c = config({test::newsServer("main", news.port())});
  c.keepAwakeDuringFetch = false;
  auto& e = start(c);
  EXPECT_FALSE(e.keepAwake());
  e.setKeepAwake(true);
  EXPECT_TRUE(e.keepAwake());
  EXPECT_FALSE(e.isHoldingAwake());
}

}  // namespace
}  // namespace plimsa
