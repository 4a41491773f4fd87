// HeaderRefreshLibrary: a refresh of a 1,000,000-header synthetic group from the built-in
// news server (in process, loopback) into a fresh library over 8 connections, end to end:
// planning, window fetches, storing, fetch job and ending. items_per_second is headers per
// second; store_share is the part of the run the storing side spent writing windows into
// the library, wait_share the part it spent waiting for windows to arrive, store_lines_per_s
// the storing side's own speed, cpu_s_per_million the process's processor seconds per
// million headers (the server's threads included).
// HeaderRefreshLibraryServer: the same overview read over the same connections and thrown
// away, the server's own speed, to set beside the refresh.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/CpuTime.h"
#include "bench/OverviewReads.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/db/Database.h"
#include "core/net/pool/ConnectionPool.h"
#include "core/refresh/library/HeaderRefresher.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SyntheticStream.h"

namespace {

constexpr std::int64_t kRefreshHeaders = 1000000;
constexpr int kRefreshConnections = 8;

// Both benchmarks build their group here, so they read the same overview and their speeds can be
// compared. The start date is fixed, so the headers do not depend on the day of the run.
plimsa::testsupport::SyntheticStream refreshStream() {
  plimsa::testsupport::SyntheticStream stream;
  stream.name = "alt.binaries.bench";
  stream.count = kRefreshHeaders;
  stream.partsPerFile = 30;
  stream.filesPerSet = 10;
  stream.startDate = 1700000000;
  return stream;
}

std::shared_ptr<plimsa::ConnectionPool> refreshPool(int port, asio::any_io_executor executor) {
  plimsa::ServerConfig config("bench", "Bench", plimsa::ServerKind::direct, "127.0.0.1", port, false, "",
                              kRefreshConnections, true, std::nullopt, 0);
  plimsa::ConnectionPool::Settings settings;
  settings.executor = std::move(executor);
  settings.newPerWindow = 100;
  return plimsa::ConnectionPool::make(config, settings);
}

void HeaderRefreshLibrary(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "plimsa-bench-XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so the string must be writable, and from here on
  // `folder` holds the real name.
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const plimsa::testsupport::SyntheticStream stream = refreshStream();
  plimsa::testsupport::FakeNNTPServer server;
  server.start();
  server.addGroup(stream.group());

  // The two shares and the store speed are overwritten each round, so the last round's are
  // reported. `cpu` adds up over the rounds and is divided by their number at the end.
  double storeShare = 0, waitShare = 0, storeSpeed = 0, cpu = 0;
  std::int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The round number gives every iteration a database file of its own, so no refresh finds
    // headers stored by an earlier one.
    const std::string path = folder + "/plimsa-" + std::to_string(round++) + ".sqlite";
    auto db = std::make_shared<plimsa::Database>(path);
    const std::int64_t group = db->addGroup(stream.name).id;
    asio::thread_pool threads(4);
    auto pool = refreshPool(server.port(), threads.get_executor());
    plimsa::RefreshConfig refreshConfig;
    refreshConfig.dataDirectory = folder;
    double storeSeconds = 0, waitSeconds = 0;
    // The callback holds references to this round's two sums, so they must outlive the refresh.
    // They do, as `future.get()` below waits for its end before they are read.
    refreshConfig.windowStored = [&](std::int64_t, double wait, double store) {
      waitSeconds += wait;
      storeSeconds += store;
    };
    plimsa::HeaderRefresher refresher(db, pool, refreshConfig);
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = plimsa::bench::cpuSeconds();
    auto future = asio::co_spawn(
        threads.get_executor(),
        refresher.refresh(group, plimsa::RefreshMode::fetch(plimsa::FetchAmount::everything()), nullptr),
        asio::use_future);
    // Blocks this thread while the refresh runs on the pool's threads, and rethrows an exception
    // that escaped it.
    const plimsa::HeaderProgress done = future.get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += plimsa::bench::cpuSeconds() - cpuBefore;

    state.PauseTiming();
    // Both counts are needed: with one header missing and another stored twice, the plain count is
    // still 1,000,000 but the distinct one is 999,999. The queries run with the timer paused.
    if (done.phase.kind != plimsa::HeaderProgress::Phase::Kind::finished ||
        db->intValue("SELECT count(DISTINCT artnum) FROM segments") != kRefreshHeaders ||
        db->intValue("SELECT count(*) FROM segments") != kRefreshHeaders) {
      // This marks the run as failed but does not leave the loop body, so the closing and deleting
      // below still happen.
      state.SkipWithError("the refresh did not store every header once");
    }
    storeShare = storeSeconds / seconds;
    waitShare = waitSeconds / seconds;
    storeSpeed = storeSeconds > 0 ? static_cast<double>(kRefreshHeaders) / storeSeconds : 0;
    // The connections close on these same threads, so this has to finish before `stop()`, which
    // abandons work still queued.
    plimsa::blockOn(threads.get_executor(), pool->closeAll(true));
    threads.stop();
    threads.join();
    db.reset();
    std::filesystem::remove(path);
    // SQLite's write-ahead log and shared-memory files sit beside the database. Removing one that
    // does not exist is no error.
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    // The loop stops the timer itself after the last round and expects to find it running.
    state.ResumeTiming();
  }
  std::filesystem::remove_all(folder);
  state.SetItemsProcessed(state.iterations() * kRefreshHeaders);
  state.counters["store_share"] = storeShare;
  state.counters["wait_share"] = waitShare;
  state.counters["store_lines_per_s"] = storeSpeed;
  // Average processor seconds per round, scaled to a million headers: 12 seconds over 2 rounds of
  // 1,000,000 give 6.
  state.counters["cpu_s_per_million"] =
      cpu / static_cast<double>(state.iterations()) * 1e6 / static_cast<double>(kRefreshHeaders);
}

// The work is done on other threads while this one waits, so the rate must be taken from wall
// time, not from this thread's processor time.
BENCHMARK(HeaderRefreshLibrary)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void HeaderRefreshLibraryServer(benchmark::State& state) {
  const plimsa::testsupport::SyntheticStream stream = refreshStream();
  plimsa::testsupport::FakeNNTPServer server;
  server.start();
  server.addGroup(stream.group());
  double cpu = 0;
  for (auto _ : state) {
    // Nothing is paused in this loop, so the timer also covers making and closing the pool, while
    // `cpu` covers the read alone.
    asio::thread_pool threads(4);
    auto pool = refreshPool(server.port(), threads.get_executor());
    const double before = plimsa::bench::cpuSeconds();
    const std::int64_t lines =
        plimsa::bench::readOverview(threads.get_executor(), pool, stream.name, kRefreshHeaders, kRefreshConnections);
    cpu += plimsa::bench::cpuSeconds() - before;
    if (lines != kRefreshHeaders) state.SkipWithError("the server did not send every header");
    plimsa::blockOn(threads.get_executor(), pool->closeAll(true));
    threads.join();
  }
  state.SetItemsProcessed(state.iterations() * kRefreshHeaders);
  state.counters["cpu_s_per_million"] =
      cpu / static_cast<double>(state.iterations()) * 1e6 / static_cast<double>(kRefreshHeaders);
}

BENCHMARK(HeaderRefreshLibraryServer)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
