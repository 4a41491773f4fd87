// IdleWakeups: how often an idle program wakes. The application model with a real engine
// has eight connections to the built-in news server open and idle in its pool, and nothing
// else to do; `wakeups_per_s` counts every thread's context switches over the measured
// window (the benchmark's own thread, which only sleeps through it, left out), the built-in
// server's threads included. `threads` is how many the process has. The aim is at most 2.
// IdleWakeupsAfterRemoval/N: the same with N servers after a download was made and its
// files moved to the Trash through the model; `pool_wakeups` counts the wake-ups of the
// work and offload pools' threads over a whole minute at rest, whose aim is 0 (a pool made
// for the removal and never stopped woke every second).
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchAppModel.h"
#include "core/base/Clock.h"
#include "core/engine/Engine.h"
#include "core/net/credentials/CredentialStore.h"
#include "testsupport/FakeNNTPServer.h"
#include "tests/support/RoomyDisk.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/downloads/DownloadsModel.h"
#include "tests/ui/model/PostedNZB.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"
#include "bench/BenchFolder.h"

namespace {

using namespace plimsa;

constexpr int kConnections = 8;

// Context switches of every thread of the process but `except`, and the number of threads.
std::pair<std::int64_t, int> switchesBut(long except) {
  std::int64_t total = 0;
  int threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++threads;
    if (entry.path().filename() == std::to_string(except)) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        if (line.rfind(key, 0) == 0) total += std::stoll(line.substr(std::string(key).size()));
      }
    }
  }
  return {total, threads};
}

// The benchmark's folder `name`, emptied, with its data and download folders.
std::filesystem::path freshFolder(const char* name) {
  const auto folder = bench::runFolder(name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "data");
  std::filesystem::create_directories(folder / "Downloads");
  return folder;
}

void IdleWakeups(benchmark::State& state) {
  testsupport::FakeNNTPServer server;
  server.start();
  const auto folder = freshFolder("idle-wakeups");

  // The main executor runs on a thread of its own, as the window's event loop does: it
  // sleeps until something is posted to it.
  asio::io_context main;
  auto guard = asio::make_work_guard(main);
  std::thread mainThread([&] { main.run(); });
  asio::thread_pool work(2);
  auto model = bench::benchAppModel(main.get_executor(), work.get_executor(), std::make_shared<ui::DictionarySettingsStore>(),
                                    folder, server.port(), kConnections);
  asio::co_spawn(main, model->start(), asio::use_future).get();
  auto engine = model->engine();
  if (!engine) {
    state.SkipWithError("the model built no engine");
  } else {
    // Eight borrowers at once, so the pool opens eight connections; all go back idle.
    asio::co_spawn(
        main,
        [](std::shared_ptr<ConnectionPool> pool) -> Task<void> {
          std::vector<std::shared_ptr<NNTPClient>> held;
          for (int i = 0; i < kConnections; ++i)
            held.push_back(co_await pool->acquire(std::nullopt, ConnectionPool::Priority::normal));
          for (auto& client : held) co_await pool->release(client);
        }(engine->pool()),
        asio::use_future)
        .get();
    const auto stats = asio::co_spawn(main, engine->pool()->currentStats(), asio::use_future).get();
    // Let start-up's own work (the first activity reports, the library's upkeep) settle.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long self = ::syscall(SYS_gettid);
    double perSecond = 0;
    int threads = 0;
    for (auto _ : state) {
      const auto [before, count] = switchesBut(self);
      const auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(5));
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const auto [after, ignored] = switchesBut(self);
      perSecond = static_cast<double>(after - before) / seconds;
      threads = count;
      state.SetIterationTime(seconds);
    }
    state.counters["wakeups_per_s"] = perSecond;
    state.counters["threads"] = threads;
    state.counters["idle_connections"] = static_cast<double>(stats.idle);
  }
  asio::co_spawn(main, model->shutdown(false), asio::use_future).get();
  guard.reset();
  main.stop();
  mainThread.join();
  work.join();
  std::filesystem::remove_all(folder);
}

BENCHMARK(IdleWakeups)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

// Context switches of each thread but `except`, by thread id; with `poolsOnly`, only of the
// threads whose names start with "plimsa-work" or "plimsa-offload".
std::map<std::string, std::int64_t> switchesByThread(long except, bool poolsOnly) {
  std::map<std::string, std::int64_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string tid = entry.path().filename().string();
    if (tid == std::to_string(except)) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (poolsOnly && name.rfind("plimsa-work", 0) != 0 && name.rfind("plimsa-offload", 0) != 0) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        if (line.rfind(key, 0) == 0) out[tid] += std::stoll(line.substr(std::string(key).size()));
      }
    }
  }
  return out;
}

// The switches between two readings: a thread that ended meanwhile counts nothing, one
// started meanwhile all of its own.
std::int64_t switchesBetween(const std::map<std::string, std::int64_t>& before,
                             const std::map<std::string, std::int64_t>& after) {
  std::int64_t total = 0;
  for (const auto& [tid, count] : after) {
    const auto it = before.find(tid);
    total += count - (it == before.end() ? 0 : it->second);
  }
  return total;
}

void IdleWakeupsAfterRemoval(benchmark::State& state) {
  const int servers = static_cast<int>(state.range(0));
  testsupport::FakeNNTPServer server;
  server.start();
  const auto folder = freshFolder("idle-wakeups-removal");
  const auto nzb = ui::test::postedNZB(server, folder.string(), "removed.bin", 300000);

  asio::io_context main;
  auto guard = asio::make_work_guard(main);
  std::thread mainThread([&] { main.run(); });
  asio::thread_pool work(2);
  auto store = std::make_shared<ui::DictionarySettingsStore>();
  auto model = bench::benchAppModel(main.get_executor(), work.get_executor(), store, folder, server.port(), 4);
  if (servers > 1) {
    auto list = model->settings().servers.peek();
    for (int n = 2; n <= servers; ++n) {
      ServerConfig backup = list.front();
      backup.id = "backup" + std::to_string(n);
      backup.name = "Server backup " + std::to_string(n);
      list.push_back(backup);
    }
    asio::post(main, [model, list] { model->settings().servers.set(list); });
  }
  asio::co_spawn(main, model->start(), asio::use_future).get();
  const bool removed = asio::co_spawn(
                           main,
                           [](std::shared_ptr<ui::AppModel> model, std::string nzb) -> Task<bool> {
                             const auto id = co_await model->importNZB(nzb, false);
                             if (!id || !model->engine()) co_return false;
                             co_await model->engine()->waitForPostProcessing(*id);
                             auto& downloads = *model->downloads();
                             co_await downloads.refreshSaved();
                             downloads.savedSelection.set({*id});
                             co_await downloads.perform(ui::DownloadAction::moveToTrash, ui::DownloadsPlace::saved);
                             if (!downloads.pendingTrash.get()) co_return false;
                             const auto report = co_await downloads.confirmTrash(*downloads.pendingTrash.get());
                             co_await downloads.refreshSaved();
                             co_return report.trashed >= 1;
                           }(model, nzb),
                           asio::use_future)
                           .get();
  if (!removed) {
    state.SkipWithError("the download was not made and moved to the Trash");
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long self = ::syscall(SYS_gettid);
    double perSecond = 0;
    std::int64_t pools = 0;
    int threads = 0;
    for (auto _ : state) {
      const auto before = switchesByThread(self, false);
      const auto poolsBefore = switchesByThread(self, true);
      const auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(60));
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const auto after = switchesByThread(self, false);
      perSecond = static_cast<double>(switchesBetween(before, after)) / seconds;
      pools = switchesBetween(poolsBefore, switchesByThread(self, true));
      threads = static_cast<int>(after.size()) + 1;
      state.SetIterationTime(seconds);
    }
    state.counters["wakeups_per_s"] = perSecond;
    state.counters["pool_wakeups"] = static_cast<double>(pools);
    state.counters["threads"] = threads;
  }
  asio::co_spawn(main, model->shutdown(false), asio::use_future).get();
  guard.reset();
  main.stop();
  mainThread.join();
  work.join();
  std::filesystem::remove_all(folder);
}

BENCHMARK(IdleWakeupsAfterRemoval)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
