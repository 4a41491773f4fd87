// An engine over a fresh data folder and the built-in news server on loopback, driven from
// the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "core/base/concurrency/BlockOn.h"
#include "core/base/concurrency/Executors.h"
#include "core/db/Database.h"
#include "core/engine/Engine.h"
#include "support/RoomyDisk.h"
#include "support/Eventually.h"
#include "support/RunTask.h"
#include "support/ScratchFolder.h"
#include "testsupport/FakeNNTPServer.h"

namespace plimsa::test {

inline std::size_t entriesIn(const char* folder) {
  std::size_t n = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
  }
  return n;
}
// The threads that are not on their way out. A thread joined is past the point its join
// waits for but stays listed until the kernel has removed it, on a loaded machine for a
// while, and may for a moment even still hold the process's memory; from the start of its
// exit the kernel marks it as exiting, and such a one is not counted, neither in a count
// taken just after another test joined its threads nor in one that waits for them to end.
inline std::set<long> threadIDs() {
  constexpr unsigned exiting = 0x4;  // PF_EXITING among a task's flags
  std::set<long> ids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;  // gone meanwhile
      // The flags are the seventh field after the name, which ends at the last ')'.
      const auto nameEnd = line.rfind(')');
      if (nameEnd == std::string::npos) continue;
      std::istringstream fields(line.substr(nameEnd + 1));
      std::string skipped;
      unsigned flags = 0;
      for (int i = 0; i < 6; ++i) fields >> skipped;
      if (fields >> flags && (flags & exiting) != 0) continue;
      ids.insert(std::atol(entry->d_name));
    }
    ::closedir(dir);
  }
  return ids;
}
// Whether every thread running now ran at `before`. One that ran then and ends meanwhile
// (let go by an earlier test in this process) is not the test's: a count would miss a thread
// of the test's own in its place.
inline bool onlyThreadsOf(const std::set<long>& before) { return std::ranges::includes(before, threadIDs()); }
// Whether the threads come back to those of `before`: a thread let go without a join (an
// engine whose last reference went on one of its own threads) ends a moment later, and is
// waited for.
inline bool threadsBackTo(const std::set<long>& before) {
  return eventually([&] { return onlyThreadsOf(before); }, std::chrono::seconds(10));
}
// For a failure's message: the count now and before, and the threads that are new, by name.
inline std::string threadsAgainst(const std::set<long>& before) {
  const auto now = threadIDs();
  std::string text = std::to_string(now.size()) + " threads, " + std::to_string(before.size()) + " before";
  for (const long id : now) {
    if (before.count(id)) continue;
    std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    text += "; new: " + std::to_string(id) + " (" + name + ")";
  }
  return text;
}
inline std::size_t openDescriptors() { return entriesIn("/proc/self/fd"); }
// What each open descriptor points at ("3 -> socket:[1234]"), for a failure's message.
inline std::string describeDescriptors() {
  std::string all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    const auto target = std::filesystem::read_symlink(entry.path(), unreadable);
    all += entry.path().filename().string() + " -> " + (unreadable ? std::string("?") : target.string()) + "\n";
  }
  return all;
}

inline ServerConfig newsServer(const std::string& id, int port, std::string user = "", int connections = 4) {
  return ServerConfig(id, "Server " + id, ServerKind::direct, "127.0.0.1", port, false, std::move(user), connections,
                      true);
}

// The library's writer held by other work, inside a write transaction, until the test lets
// it go.
class HeldWriter {
 public:
  HeldWriter(asio::io_context& context, const std::shared_ptr<Database>& db) {
    asio::co_spawn(
        context,
        [db, released = released_.get_future().share(), holding = holding_]() -> Task<void> {
          // Inside a write transaction, as a long piece of the library's work holds it.
          co_await db->perform([released, holding](Database& d) {
            d.execute("BEGIN IMMEDIATE");
            holding->store(true);
            released.wait();
            holding->store(false);
            d.execute("COMMIT");
          });
        },
        asio::detached);
  }
  ~HeldWriter() { release(); }
  HeldWriter(const HeldWriter&) = delete;
  HeldWriter& operator=(const HeldWriter&) = delete;

  bool holding() const { return holding_->load(); }
  void release() {
    if (!released_now_) released_.set_value();
    released_now_ = true;
  }

 private:
  std::promise<void> released_;
  bool released_now_ = false;
  std::shared_ptr<std::atomic<bool>> holding_ = std::make_shared<std::atomic<bool>>(false);
};

class EngineTest : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  std::string data = scratch.file("data");
  std::string downloadsFolder = scratch.file("Downloads");
  // The built-in server answers on a clock of its own, so a test can hold bodies back.
  std::shared_ptr<ManualClock> newsClock = std::make_shared<ManualClock>();
  testsupport::FakeNNTPServer news{newsClock};
  std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();
  std::shared_ptr<Engine> engine;
  asio::io_context context;

  void SetUp() override { news.start(); }

  void TearDown() override {
    if (engine) {
      run(engine->shutdown(true));
      engine.reset();
    }
  }

  EngineConfig config(std::vector<ServerConfig> servers) {
    EngineConfig c(data);
    c.servers = std::move(servers);
    c.standInTrash = scratch.file("Trash");
    c.stopDrainSeconds = 0;
    c.download.flushInterval = 0.01;
    c.retryDelays = {0.01, 0.01, 0.01};
    c.freeSpace = roomyDisk;
    return c;
  }

  Engine& start(EngineConfig c) {
    engine = Engine::make(std::move(c), credentials);
    return *engine;
  }
  Engine& start() { return start(config({newsServer("main", news.port())})); }

  template <class T>
  T run(Task<T> task) {
    return runTask(context, std::move(task));
  }
};

}  // namespace plimsa::test
