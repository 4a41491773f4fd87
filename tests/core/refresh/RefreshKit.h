// A fixture for header refreshes into the library against the built-in news server: a
// library in a scratch folder, a pool of loopback connections on a thread pool of its own,
// a manual clock for every wait and deadline of the run, and the progress records it hands
// out. The test thread starts a refresh, moves the clock when the test needs time to pass,
// and reads the library once the refresh has ended.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/base/concurrency/BlockOn.h"
#include "core/db/Database.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/refresh/library/FetchJobs.h"
#include "core/refresh/library/HeaderRefresher.h"
#include "support/ClockDrive.h"
#include "support/Eventually.h"
#include "support/RunningTasks.h"
#include "support/ScratchFolder.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SyntheticStream.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLIMSA_REFRESH_TESTS_SANITIZED 1
#endif
#endif
#if defined(PLIMSA_SANITIZED)
#define PLIMSA_REFRESH_TESTS_SANITIZED 1
#endif

namespace plimsa::test {

#if defined(PLIMSA_REFRESH_TESTS_SANITIZED)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Headers of the larger refreshes: smaller where the sanitizers slow everything down.
inline constexpr std::int64_t kManyHeaders = kSanitized ? 20000 : 200000;

class RefreshFixture : public testing::Test {
 public:
  static constexpr const char* kGroup = "alt.binaries.refresh";

 protected:
  RefreshFixture() {
    server.start();
    db = std::make_shared<Database>(folder.file("plimsa.sqlite"));
    config.clock = clock;
    config.dataDirectory = folder.path();
    // The scratch disk may be nearly full on a build machine; only the tests of a low disk
    // measure it.
    config.freeSpace = [](const std::filesystem::path&) { return std::optional<DiskSpace>(); };
  }

  // A refresh that a failed test left running is cancelled and awaited first: it may still
  // hold a connection, and it must not outlive the pool and the library it uses. Whatever
  // way a refresh ended, its connections are back in the pool: one still counted as lent
  // would keep the next refresh waiting for it for ever.
  void TearDown() override {
    EXPECT_TRUE(runs.stopAll()) << "a refresh did not end once cancelled";
    if (pool) EXPECT_EQ(blockOn(threads.get_executor(), pool->currentStats()).inUse, 0) << "a connection is still lent";
  }

  ~RefreshFixture() override {
    if (pool) blockOn(threads.get_executor(), pool->closeAll(true));
    threads.stop();
    threads.join();
  }

  // The stream's group on the server, and its row in the library.
  std::int64_t serve(const testsupport::SyntheticStream& stream) {
    server.addGroup(stream.group());
    return db->addGroup(stream.name).id;
  }
  static testsupport::SyntheticStream stream(std::int64_t count, std::int64_t base = 1) {
    testsupport::SyntheticStream s;
    s.name = kGroup;
    s.base = base;
    s.count = count;
    s.partsPerFile = 30;
    s.filesPerSet = 10;
    s.startDate = 1700000000;
    return s;
  }

  void makePool(int connections, double readTimeout = 60) {
    ServerConfig server("test-server", "Test", ServerKind::direct, "127.0.0.1", this->server.port(), false, "",
                        connections, true, std::nullopt, 0);
    ConnectionPool::Settings s;
    s.newPerWindow = 1000;
    s.activity = activity;
    s.clock = clock;
    s.executor = threads.get_executor();
    s.options.greetingTimeout = 30;
    s.options.readTimeout = readTimeout;
    pool = ConnectionPool::make(server, std::move(s));
  }

  HeaderRefresher refresher() { return HeaderRefresher(db, pool, config, activity); }

  HeaderRefresher::Progress recorder() {
    return [this](const HeaderProgress& p) {
      std::lock_guard lock(reportsLock);
      reports.push_back(p);
      if (onProgress) onProgress(p);
    };
  }

  std::future<HeaderProgress> start(RefreshMode mode, std::int64_t group, CancelToken token = {}) {
    return runs.spawn(threads.get_executor(), refresher().refresh(group, mode, recorder(), runs.token(token)));
  }
  std::future<HeaderProgress> startPlan(RefreshPlan plan, CancelToken token = {}) {
    const auto row = db->group(plan.groupID);
    return runs.spawn(threads.get_executor(), refresher().run(*row, std::move(plan), recorder(), runs.token(token)));
  }
  RefreshPlan plan(std::int64_t group, RefreshMode mode) {
    return blockOn(threads.get_executor(), refresher().plan(group, mode));
  }

  // Waits (real time, bounded) for the refresh to end.
  template <class T>
  static T finish(std::future<T>& future, std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the refresh did not end in time");
    return future.get();
  }
  // Moves the clock on in small steps while the refresh runs, for retries and deadlines: a
  // step only while `quiet` holds (by default: every answer the server is making is held
  // back on the clock), so honest answers never seem to take time however slow the build.
  template <class T>
  T drive(std::future<T>& future, double step = 0.25, std::function<bool()> quiet = {},
          std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (!driveUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, step,
                    std::move(quiet), limit))
      throw std::runtime_error("the refresh did not end in time");
    return future.get();
  }
  // The same until `done` holds; false when it did not in time.
  bool driveUntil(const std::function<bool()>& done, double step = 0.25, std::function<bool()> quiet = {},
                  std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (!quiet) quiet = [this] { return serverWaitsOnTheClock(); };
    return driveClock(*clock, toDuration(step), done, quiet, limit);
  }
  // Every answer the server is making waits on the clock (or is parked): moving the clock
  // cuts no honest answer short.
  bool serverWaitsOnTheClock() const { return server.answersUnderway() <= server.answersHeld(); }
  static Clock::Duration toDuration(double seconds) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
  }
  void advance(double seconds) { clock->advance(toDuration(seconds)); }

  std::vector<HeaderProgress> progressRecords() {
    std::lock_guard lock(reportsLock);
    return reports;
  }

  // The overview ranges the server was asked for ("1001-2000"), in order.
  std::vector<std::string> askedRanges() const {
    std::vector<std::string> ranges;
    for (const auto& line : server.commandLog()) {
      for (const char* verb : {"XOVER ", "OVER ", "XZVER "}) {
        if (line.rfind(verb, 0) == 0) ranges.push_back(line.substr(std::string(verb).size()));
      }
    }
    return ranges;
  }

  std::int64_t count(const std::string& sql) { return db->intValue(sql); }
  // Every article of lo...hi is stored exactly once, and nothing else.
  void expectStoredOnce(std::int64_t lo, std::int64_t hi) {
    EXPECT_EQ(count("SELECT count(*) FROM segments"), hi - lo + 1);
    EXPECT_EQ(count("SELECT count(DISTINCT artnum) FROM segments"), hi - lo + 1);
    EXPECT_EQ(count("SELECT min(artnum) FROM segments"), lo);
    EXPECT_EQ(count("SELECT max(artnum) FROM segments"), hi);
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> fetched(std::int64_t group) { return db->fetchedRanges(group); }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  testsupport::FakeNNTPServer server{clock};
  std::shared_ptr<ActivityCenter> activity = std::make_shared<ActivityCenter>(15, clock);
  ScratchFolder folder;
  std::shared_ptr<Database> db;
  asio::thread_pool threads{4};
  std::shared_ptr<ConnectionPool> pool;
  RunningTasks runs;  // the refreshes started by start() and startPlan()
  RefreshConfig config;
  std::mutex reportsLock;
  std::vector<HeaderProgress> reports;
  std::function<void(const HeaderProgress&)> onProgress;
};

}  // namespace plimsa::test
