// The application model's tests: a model on the test's thread over settings kept in memory,
// the built-in news server on loopback and real engines, made by a factory that gives every
// engine the tests' roomy disk and short waits, writes down what it was asked, and can hold
// a creation back until the test lets it go. A watchdog measures the main loop's stalls in
// every test; the program prints the longest at its end. A test whose loop stalled past the
// limit fails (the watchdog takes the loop's wait for a processor off every stall), except
// under a sanitizer, where every step of the model's is several times slower than the
// program's, and with PLIMSA_LOOP_STALLS=warn; one whose loop was seen in calls to the disk
// for more than LoopWatchdog::diskLimit in one stall fails under a sanitizer too.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/Engine.h"
#include "core/net/credentials/CredentialStore.h"
#include "support/RoomyDisk.h"
#include "support/RunTask.h"
#include "support/Sanitized.h"
#include "support/ScratchFolder.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SyntheticStream.h"
#include "ui/model/MainLoop.h"
#include "ui/model/PostedNZB.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"

namespace plimsa::ui::test {

inline ServerConfig loopbackServer(const std::string& id, int port, std::string user = "", int connections = 4) {
  return ServerConfig(id, "Server " + id, ServerKind::direct, "127.0.0.1", port, false, std::move(user), connections,
                      true);
}

// The engine factory of the tests. Creations run on the model's work pool; `hold` keeps the
// next ones waiting until `release`.
class EngineFactory {
 public:
  struct Made {
    EngineConfig config;
    std::weak_ptr<Engine> engine;
    // Every engine made before this one had shut down when it was made.
    bool earlierShutDown = true;
  };

  explicit EngineFactory(std::string trash) : trash_(std::move(trash)) {}

  // The engines' memory hand-back, when set; set before the first engine is made.
  std::function<void()> handBackMemory;

  AppModel::EngineMaker maker() {
    return [this](EngineConfig config, std::shared_ptr<CredentialStore> credentials) {
      config.freeSpace = plimsa::test::roomyDisk;
      config.stopDrainSeconds = 0;
      config.download.flushInterval = 0.01;
      config.serverFullWait = 0;
      config.tooFastWait = 0;
      if (handBackMemory) config.handBackMemory = handBackMemory;
      if (!config.standInTrash) config.standInTrash = trash_;
      {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        if (!changed_.wait_for(lock, plimsa::test::kTaskLimit, [this] { return !holding_; })) {
          throw std::runtime_error("the test never let the engine's creation go on");
        }
        --waiting_;
      }
      auto engine = Engine::make(config, std::move(credentials));
      std::lock_guard lock(mutex_);
      bool earlierShutDown = true;
      for (const auto& made : made_) {
        if (const auto earlier = made.engine.lock()) earlierShutDown = earlierShutDown && earlier->pool() == nullptr;
      }
      made_.push_back(Made{std::move(config), engine, earlierShutDown});
      return engine;
    };
  }

  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Creations waiting for `release`.
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  std::vector<Made> made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return made_.size();
  }

 private:
  std::string trash_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int waiting_ = 0;
  std::vector<Made> made_;
};

// While it lives, groups keep their headers in the library rather than in archives of their
// own (fetch jobs and a set's article numbers belong to that road).
struct LibraryRoad {
  bool was = AppModel::oneStorePerGroup;
  LibraryRoad() { AppModel::oneStorePerGroup = false; }
  ~LibraryRoad() { AppModel::oneStorePerGroup = was; }
  LibraryRoad(const LibraryRoad&) = delete;
  LibraryRoad& operator=(const LibraryRoad&) = delete;
};

// The longest main-loop stall of all tests of the program, and the test it was in.
class LoopStalls final : public ::testing::Environment {
 public:
  static void note(LoopWatchdog::Stall stall, std::string test) {
    if (stall.held <= worst().first.held) return;
    worst() = {stall, std::move(test)};
  }
  void TearDown() override {
    if (worst().second.empty()) return;
    std::printf("[ loop     ] %s %s In %s.\n", LoopWatchdog::line(worst().first).c_str(),
                LoopWatchdog::split(worst().first).c_str(), worst().second.c_str());
  }

 private:
  static std::pair<LoopWatchdog::Stall, std::string>& worst() {
    static std::pair<LoopWatchdog::Stall, std::string> held;
    return held;
  }
};
inline const bool loopStallsReported = (::testing::AddGlobalTestEnvironment(new LoopStalls), true);

class AppModelTest : public ::testing::Test {
 protected:
  plimsa::test::ScratchFolder scratch;
  std::string data = scratch.file("data");
  std::string downloadsFolder = scratch.file("Downloads");
  // The built-in server answers on a clock of its own, so a test can hold bodies back.
  std::shared_ptr<ManualClock> newsClock = std::make_shared<ManualClock>();
  testsupport::FakeNNTPServer news{newsClock};
  std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();
  std::shared_ptr<DictionarySettingsStore> store = std::make_shared<DictionarySettingsStore>();
  std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>(store, false);
  EngineFactory factory{scratch.file("Trash")};
  MainLoop loop;
  std::shared_ptr<AppModel> model;
  // Whether a stall past the limit may fail the test; it is always noted for the run's report.
  bool stallsFail = true;

  void SetUp() override {
    loop.watch();
    news.start();
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(downloadsFolder);
    settings->servers.set({loopbackServer("main", news.port())});
    settings->dataFolder.set(data);
    settings->downloadFolder.set(downloadsFolder);
  }

  void TearDown() override {
    factory.release();
    if (model) loop.run(model->shutdown(true));
    model.reset();
    loop.poll();
    const auto stall = loop.watchdog->worst();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    LoopStalls::note(stall, std::string(test->test_suite_name()) + "." + test->name());
    if (stallsFail && !plimsa::test::sanitized && LoopWatchdog::verdict() == LoopWatchdog::Verdict::fail) {
      EXPECT_TRUE(loop.watchdog->withinLimit()) << loop.watchdog->report();
    }
    // Calls to the disk on the models' thread are a fault on any machine, under a sanitizer too.
    if (stallsFail && LoopWatchdog::verdict() != LoopWatchdog::Verdict::warn) {
      EXPECT_TRUE(loop.watchdog->withinDiskLimit()) << loop.watchdog->report();
    }
  }

  AppModel& make(std::shared_ptr<CredentialStore> store = nullptr) {
    model = AppModel::make(loop.runtime(), settings, nullptr, store ? std::move(store) : credentials, PartnerList{});
    model->makeEngine = factory.maker();
    return *model;
  }

  // The model, started.
  AppModel& started() {
    if (!model) make();
    loop.run(model->start());
    return *model;
  }

  Engine& engine() {
    if (!model || !model->engine()) throw std::runtime_error("the model has no engine");
    return *model->engine();
  }

  template <class T>
  T run(Task<T> task) {
    return loop.run(std::move(task));
  }

  // A group of `count` made-up posts on the news server, subscribed in the model's engine.
  std::int64_t subscribedGroup(const std::string& name, std::int64_t count = 40) {
    news.addGroup(testsupport::SyntheticStream{name, 1, count, 1, 1, static_cast<std::int64_t>(std::time(nullptr)) - 3600}
                      .group());
    const GroupRow row = run(engine().addGroup(name, false));
    run(engine().setSubscribed(row.id, true));
    return row.id;
  }

  // The one set the group's list shows (a group of one picture's post); throws if it shows
  // another number of rows.
  SetRow onlySetOf(std::int64_t group) {
    const auto window = run(engine().openSetWindow(group, SetQuery{}));
    const auto rows = run(engine().rows(window, 0, 10));
    run(engine().closeSetWindow(window));
    if (rows.size() != 1) throw std::runtime_error("the list shows " + std::to_string(rows.size()) + " rows");
    return rows.front();
  }

  // A file of `size` made-up bytes posted to the news server, and the path of an NZB file
  // that lists it.
  std::string postedNZB(const std::string& name, std::size_t size) {
    return test::postedNZB(news, scratch.path(), name, size);
  }
};

}  // namespace plimsa::ui::test
