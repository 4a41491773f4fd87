// A download engine over a library in a scratch folder, with built-in news servers on
// loopback: posts files as yEnc articles, queues downloads of them and runs them.
#pragma once

#include <gtest/gtest.h>

#include "core/base/concurrency/BlockOn.h"
#include "core/base/concurrency/Executors.h"
#include "core/db/Database.h"
#include "core/download/DownloadEngine.h"
#include "core/queue/DownloadStore.h"
#include "core/net/activity/ActivityCenter.h"
#include "core/net/pool/ConnectionPool.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/Synthetic.h"
#include "testsupport/YEncEncoder.h"

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace plimsa::test {

using testsupport::Bytes;
using testsupport::FakeNNTPServer;

// Returns 64 hex digits, two for each digest byte with the high half first: 0xAF gives 10 and 15,
// so "af". Comparing digests keeps a failed check readable where whole files would flood the
// output.
inline std::string sha256(const Bytes& bytes) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < n; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 15];
  }
  return text;
}

// A file that cannot be opened gives empty bytes and no error, so check that it exists where the
// difference matters.
inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One file of a posted set: its name, bytes and the message-ids of its parts.
struct PostedFile {
  std::string name;
  Bytes data;
  // Without angle brackets. Index i here and in bodies stands for part i + 1.
  std::vector<std::string> ids;
  std::vector<Bytes> bodies;
};

// Posts `data` as yEnc parts of `partSize` bytes; message-ids "<tag>.<n>@test.invalid".
inline PostedFile postFile(const std::string& name, Bytes data, std::size_t partSize, const std::string& tag) {
  PostedFile file{name, std::move(data), {}, {}};
  // Reads file.data and not `data`, which was moved from in the line above.
  file.bodies = testsupport::YEncEncoder::encode(file.data, name, partSize, 128);
  for (std::size_t i = 0; i < file.bodies.size(); ++i) file.ids.push_back(tag + "." + std::to_string(i + 1) + "@test.invalid");
  return file;
}

// The usual order in a test is addServer, addLane, makeEngine, enqueue, runToEnd. Settings such as
// tuning, workers and poolClock are read when a lane or the engine is made, so change them before
// that.
class EngineFixture : public ::testing::Test {
 protected:
  // Declared first because the database path and the destination are built from it. It is
  // therefore also destroyed last, after the members that use files in it.
  ScratchFolder folder;
  Executors executors{Executors::Sizes{2, 3, 2}};
  std::shared_ptr<Database> db = std::make_shared<Database>(folder.file("plimsa.sqlite"));
  std::shared_ptr<ActivityCenter> activity = std::make_shared<ActivityCenter>();
  std::string destination = folder.file("Downloads");
  std::vector<std::unique_ptr<FakeNNTPServer>> servers;
  std::vector<ServerRuntime> lanes;
  std::shared_ptr<DownloadEngine> engine;
  // Very short flush and retry delays, so that tests with failing parts do not have to wait for
  // them.
  DownloadTuning tuning = [] {
    DownloadTuning t;
    t.flushInterval = 0.01;
    t.retryDelays = {0.01, 0.01, 0.01};
    return t;
  }();
  std::shared_ptr<Clock> poolClock = Clock::system();
  std::optional<int> workers;  // lane 0's workers; its connection count when absent
  std::shared_ptr<HeldDownloads> held = std::make_shared<HeldDownloads>();
  std::vector<std::pair<std::int64_t, DownloadState>> closed;
  // Guards `closed`, which the engine's onClosed callback fills. Take it before reading the list
  // while an engine is running.
  std::mutex closedLock;
  // Lets both TearDown and the destructor call stopEngine, while the shutdown itself is requested
  // once.
  bool engineStopped = false;

  // A download that a failed test left running is stopped and its crews awaited before the
  // fixture goes: they may still hold connections and write into the scratch folder. Then no
  // connection is lent any more.
  void TearDown() override {
    stopEngine();
    for (const auto& lane : lanes)
      EXPECT_EQ(wait(lane.pool->currentStats()).inUse, 0) << "a connection of " << lane.config.id << " is still lent";
  }

  // The executors are stopped last, because the shutdown and the closing of the pools are tasks
  // that wait() runs on them.
  ~EngineFixture() override {
    stopEngine();
    for (auto& lane : lanes) wait(lane.pool->closeAll(true));
    engine.reset();
    lanes.clear();
    executors.stop();
  }

  void stopEngine() {
    if (engine && !engineStopped) {
      engineStopped = true;
      wait(engine->shutdown());
    }
  }

  // Runs a task and blocks the test's thread until it ends. An exception from the task comes out
  // here, which is what EXPECT_THROW around wait() relies on.
  template <class T>
  T wait(Task<T> task) {
    return blockOn(executors.work(), std::move(task));
  }
  template <class F>
  auto query(F body) {
    return wait(db->perform(std::move(body)));
  }

  // A built-in server with the posted files on it.
  FakeNNTPServer& addServer(const std::vector<PostedFile>& files, std::shared_ptr<Clock> clock = Clock::system()) {
    // Held by pointer, so the reference returned here survives later calls that grow the vector.
    servers.push_back(std::make_unique<FakeNNTPServer>(std::move(clock)));
    auto& server = *servers.back();
    server.start();
    for (const auto& file : files)
      for (std::size_t i = 0; i < file.ids.size(); ++i) server.addArticle(file.ids[i], file.bodies[i]);
    return server;
  }

  // A lane for the server: `connections` connections, optionally pipelined.
  void addLane(const FakeNNTPServer& server, int connections, std::optional<int> depth = std::nullopt,
               std::shared_ptr<CredentialStore> credentials = {}, std::string user = "") {
    // Numbered by position, so the first lane is "server-0". The same text is the credential
    // account, and a test that passes a credential store has to file its entry under that name.
    const std::string id = "server-" + std::to_string(lanes.size());
    ServerConfig config(id, "Server " + std::to_string(lanes.size()), ServerKind::direct, "127.0.0.1", server.port(),
                        false, std::move(user), connections, true, depth, 0);
    ConnectionPool::Settings settings;
    settings.newPerWindow = 1000;
    settings.activity = activity;
    settings.clock = poolClock;
    settings.executor = executors.network();
    settings.credentials = credentials ? credentials : std::make_shared<InMemoryCredentialStore>();
    settings.options.credentialAccount = id;
    settings.options.greetingTimeout = 30;
    lanes.push_back({config, ConnectionPool::make(config, settings)});
  }

  // Needs at least one lane even when `workers` is set, because the argument of value_or is
  // evaluated in any case.
  void makeEngine() {
    DownloadEngine::Settings settings;
    settings.tuning = tuning;
    settings.tuning.workers = workers.value_or(lanes.front().pool->maxConnections());
    settings.held = held;
    settings.activity = activity;
    settings.network = executors.network();
    settings.work = executors.work();
    settings.blocking = executors.offload();
    settings.onClosed = [this](std::int64_t id, DownloadState state) -> Task<void> {
      // Nothing is awaited while the lock is held, so the coroutine cannot be suspended with it.
      std::lock_guard g(closedLock);
      closed.emplace_back(id, state);
      co_return;
    };
    engine = DownloadEngine::make(*db, lanes, settings);
  }

  // A queued download of the files, one download file each, in the folder "Set".
  std::int64_t enqueue(const std::vector<PostedFile>& files) {
    return query([dest = destination, files](Database& d) {
      // One transaction, so a failure part way leaves no download with some of its files missing.
      return d.transaction([&] {
        d.execute("INSERT INTO downloads(title,dest_dir,state,created_at) VALUES('Set','" + dest + "',0,100)");
        const auto download = d.intValue("SELECT last_insert_rowid()");
        for (const auto& file : files) {
          Statement& insert = d.prepared(
              "INSERT INTO download_files(download_id,group_name,name,folder,total_parts,bytes_total,state) "
              "VALUES(?,?,?,?,?,?,0)");
          insert.bind({download, std::string("alt.binaries.test"), file.name, std::string("Set"),
                       static_cast<std::int64_t>(file.ids.size()), static_cast<std::int64_t>(file.data.size())});
          insert.run();
          const auto id = d.intValue("SELECT last_insert_rowid()");
          // An even share rounded up, not the real size of a part: 130001 bytes in 3 parts give
          // 43334 each, though the posted parts hold 60000, 60000 and 10001. A file without parts
          // gets 0, which avoids dividing by zero.
          const auto partSize = file.ids.empty() ? 0 : (file.data.size() + file.ids.size() - 1) / file.ids.size();
          for (std::size_t i = 0; i < file.ids.size(); ++i) {
            Statement& part = d.prepared(
                "INSERT INTO download_segments(download_file_id,part_no,message_id,bytes) VALUES(?,?,?,?)");
            // Part numbers start at 1, and the message-id gets the angle brackets that PostedFile
            // leaves out.
            part.bind({id, static_cast<std::int64_t>(i + 1), "<" + file.ids[i] + ">",
                       static_cast<std::int64_t>(partSize)});
            part.run();
          }
        }
        return download;
      });
    });
  }

  // Starts the download and waits until it has left the scheduler.
  void runToEnd(std::int64_t download) {
    wait(engine->start(download));
    // Comes before wait() so that the download has been taken up by the scheduler by the time its
    // end is awaited.
    wait(engine->scheduler()->waitActivated(download));
    wait(engine->scheduler()->wait(download));
  }

  // The download must exist, as the result is dereferenced directly. For one that may have been
  // removed, use count().
  DownloadRow row(std::int64_t download) {
    return *query([download](Database& d) { return DownloadStore(d).downloadRow(download); });
  }
  std::vector<DownloadFileRow> fileRows(std::int64_t download) {
    return query([download](Database& d) { return DownloadStore(d).downloadFileRows(download); });
  }
  std::int64_t count(const std::string& sql) {
    return query([sql](Database& d) { return d.intValue(sql); });
  }

  void expectFilesEqual(const std::vector<PostedFile>& files) {
    for (const auto& file : files) {
      const auto path = destination + "/Set/" + file.name;
      // A missing file ends this helper at once, but the calling test goes on.
      ASSERT_TRUE(std::filesystem::exists(path)) << path;
      EXPECT_EQ(sha256(readBytes(path)), sha256(file.data)) << file.name;
    }
  }
};

}  // namespace plimsa::test
