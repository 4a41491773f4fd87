// IdleWakeups: how often an idle program wakes. The application model with a real engine
// has eight connections to the built-in news server open and idle in its pool, and nothing
// else to do; `wakeups_per_s` counts every thread's context switches over the measured
// window (the benchmark's own thread, which only sleeps through it, left out), the built-in
// server's threads included. `threads` is how many the process has. The aim is at most 2.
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

void IdleWakeups(benchmark::State& state) {
  testsupport::FakeNNTPServer server;
  server.start();
  const auto folder = bench::runFolder("idle-wakeups");
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "data");
  std::filesystem::create_directories(folder / "Downloads");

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

}  // namespace
