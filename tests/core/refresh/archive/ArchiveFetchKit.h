// A fixture for header fetches into an archive against the built-in news server: an archive
// folder in a scratch folder, a pool of loopback connections on a thread pool of its own, a
// manual clock for every wait and deadline of the fetch, and helpers that read the archive
// back once the fetch has ended. The test thread starts a fetch, moves the clock while it
// runs, and then opens the archive to look at what was stored.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/store/ArchiveStore.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/refresh/archive/ArchiveFetch.h"
#include "support/ClockDrive.h"
#include "support/Eventually.h"
#include "support/RunningTasks.h"
#include "support/ScratchFolder.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SyntheticStream.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLIMSA_ARCHIVE_FETCH_SANITIZED 1
#endif
#endif
#if defined(PLIMSA_SANITIZED)
#define PLIMSA_ARCHIVE_FETCH_SANITIZED 1
#endif

namespace plimsa::test {

#if defined(PLIMSA_ARCHIVE_FETCH_SANITIZED)
inline constexpr bool kFetchSanitized = true;
#else
inline constexpr bool kFetchSanitized = false;
#endif

class ArchiveFetchFixture : public testing::Test {
 public:
  static constexpr const char* kGroupName = "alt.binaries.archive.fetch";
  static inline const std::string kLibraryID = "fedcba9876543210fedcba9876543210";
  static constexpr std::int64_t kGroupID = 7;

 protected:
  ArchiveFetchFixture() { server.start(); }

  // A fetch that a failed test left running is cancelled and awaited: it may still hold a
  // connection and its archive, and it must not outlive the pool and the folder it uses.
  void TearDown() override {
    EXPECT_TRUE(runs.stopAll()) << "a fetch did not end once cancelled";
    running.reset();
    if (pool) EXPECT_EQ(blockOn(threads.get_executor(), pool->currentStats()).inUse, 0) << "a connection is still lent";
  }

  ~ArchiveFetchFixture() override {
    if (pool) blockOn(threads.get_executor(), pool->closeAll(true));
    threads.stop();
    threads.join();
  }

  static testsupport::SyntheticStream stream(std::int64_t count, std::int64_t base = 1) {
    testsupport::SyntheticStream s;
    s.name = kGroupName;
    s.base = base;
    s.count = count;
    s.partsPerFile = 20;
    s.filesPerSet = 6;
    s.startDate = 1'700'000'000;
    return s;
  }

  void makePool(int connections, double readTimeout = 3600, int port = 0) {
    ServerConfig config("test-server", "Test", ServerKind::direct, "127.0.0.1", port ? port : server.port(), false,
                        "", connections, true, std::nullopt, 0);
    ConnectionPool::Settings s;
    s.newPerWindow = 1000;
    s.activity = activity;
    s.clock = clock;
    s.executor = threads.get_executor();
    s.options.greetingTimeout = 30;
    s.options.readTimeout = readTimeout;
    pool = ConnectionPool::make(config, std::move(s));
  }

  std::unique_ptr<ArchiveStore> openStore(bool readOnly = false) {
    ArchiveStore::Options o;
    o.unixNow = [] { return std::int64_t{1'750'000'000}; };
    return std::make_unique<ArchiveStore>(archiveFolder, kLibraryID, kGroupID, readOnly, o);
  }

  // Options for a healthy run: no silence deadline gets in the way of a slow machine, and
  // no tail probe unless a test asks for one.
  static ArchiveFetch::Options calm() {
    ArchiveFetch::Options o;
    o.silenceFloor = 3600;
    o.windowStall = 3600;
    o.tailConnections = 0;
    return o;
  }

  std::shared_ptr<ArchiveFetch> fetcher(ArchiveFetch::Options options = calm(),
                                        std::shared_ptr<ArchiveLibrary> library = {},
                                        std::string group = kGroupName) {
    if (!pool) makePool(8);
    return ArchiveFetch::make(pool, std::move(group), openStore(), std::move(options), std::move(library), clock,
                              threads.get_executor());
  }

  std::future<ArchiveFetch::Report> start(const std::shared_ptr<ArchiveFetch>& fetch, CancelToken token = {}) {
    running = fetch;
    return runs.spawn(threads.get_executor(), fetch->run(runs.token(token)));
  }

  ArchiveFetch::Report snapshot(const std::shared_ptr<ArchiveFetch>& fetch) {
    return blockOn(threads.get_executor(), fetch->progress());
  }

  // The fetch started last waits for nothing but the clock: every ask it has in flight is
  // held back by the server (paced on the clock or parked), so moving the clock cuts no
  // honest answer short.
  bool waitsOnTheClock() {
    const int inFlight = running ? snapshot(running).inFlight : 0;
    return inFlight <= server.answersHeld();
  }

  // Moves the clock on in small steps while the fetch runs (its pauses, retries and
  // deadlines all wait on it) until the fetch ends: a step only while `quiet` holds (by
  // default waitsOnTheClock()); bounded in real time.
  template <class T>
  T drive(std::future<T>& future, double step = 0.05, std::function<bool()> quiet = {},
          std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (!driveUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, step,
                    std::move(quiet), limit))
      throw std::runtime_error("the fetch did not end in time");
    return future.get();
  }
  // The same until `done` holds; false when it did not in time.
  bool driveUntil(const std::function<bool()>& done, double step = 0.05, std::function<bool()> quiet = {},
                  std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (!quiet) quiet = [this] { return waitsOnTheClock(); };
    return driveClock(*clock, toDuration(step), done, quiet, limit);
  }

  ArchiveFetch::Report fetchAll(ArchiveFetch::Options options = calm(), std::shared_ptr<ArchiveLibrary> library = {}) {
    auto fetch = fetcher(std::move(options), std::move(library));
    auto future = start(fetch);
    return drive(future);
  }

  static Clock::Duration toDuration(double seconds) {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
  }
  void advance(double seconds) { clock->advance(toDuration(seconds)); }

  // Every row of the archive, sealed and staged, by article number (a number stored twice
  // fails the test).
  std::map<std::int64_t, ArchiveRow> storedRows() {
    auto store = openStore(true);
    std::map<std::int64_t, ArchiveRow> rows;
    auto keep = [&](std::vector<ArchiveRow> list) {
      for (auto& row : list) {
        const std::int64_t number = row.number;
        EXPECT_TRUE(rows.emplace(number, std::move(row)).second) << "article " << number << " stored twice";
      }
    };
    for (const auto& info : store->blocks()) keep(store->readRows(info));
    for (const std::int64_t block : store->stagedBlocks()) keep(store->stagedRows(block));
    return rows;
  }

  std::vector<std::int64_t> sealedBlocks() {
    std::vector<std::int64_t> ids;
    for (const auto& info : openStore(true)->blocks()) ids.push_back(info.id);
    return ids;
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

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  testsupport::FakeNNTPServer server{clock};
  std::shared_ptr<ActivityCenter> activity = std::make_shared<ActivityCenter>(15, clock);
  ScratchFolder scratch;
  std::filesystem::path archiveFolder = std::filesystem::path(scratch.path()) / "archive-7";
  asio::thread_pool threads{4};
  std::shared_ptr<ConnectionPool> pool;
  std::shared_ptr<ArchiveFetch> running;  // the fetch started last
  RunningTasks runs;                       // the fetches started by start()
};

}  // namespace plimsa::test
