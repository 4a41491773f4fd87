// LiveRefreshRun: the application model's header refresh run of the built-in news server's
// synthetic group of one million headers into the group's own archive, through a real
// engine, with the group's list shown (argument 1) and with nothing of the group shown
// (argument 0, the Downloads page). The main executor runs one handler at a time, so each
// handler is one slice of the model's work: `max_slice_ms` is the longest on the wall clock,
// `max_slice_cpu_ms` the most processor time the main thread spent in one. `live_refreshes`
// counts the live refreshes of the lists during the run and `min_live_gap_s` is the least
// time between two of them; `headers_per_s` is the run's rate from its start to its note,
// and `cpu_s` the processor time of the whole process (the server's threads included).
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/base/Clock.h"
#include "core/engine/Engine.h"
#include "core/net/credentials/CredentialStore.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SyntheticStream.h"
#include "tests/support/RoomyDisk.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"
#include "bench/BenchFolder.h"

namespace {

using namespace plimsa;
using Millis = std::chrono::duration<double, std::milli>;

constexpr std::int64_t kHeaders = 1'000'000;
constexpr const char* kGroup = "alt.binaries.bench.live";

testsupport::SyntheticStream benchStream() {
  testsupport::SyntheticStream s;
  s.name = kGroup;
  s.count = kHeaders;
  s.partsPerFile = 40;
  s.filesPerSet = 12;
  s.startDate = 1'700'000'000;
  return s;
}

double threadCpuMillis() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the main executor's handlers one by one, timing each; `watch` is called between two
// handlers, outside every slice.
struct Driver {
  asio::io_context main;
  double longestWall = 0;
  double longestCpu = 0;
  bool timing = false;

  void runUntil(const std::function<bool()>& done, const std::function<void()>& watch = {}) {
    while (!done()) {
      main.restart();
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = threadCpuMillis();
      if (main.poll_one() == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      if (timing) {
        longestWall = std::max(longestWall, Millis(std::chrono::steady_clock::now() - start).count());
        longestCpu = std::max(longestCpu, threadCpuMillis() - cpuStart);
      }
      if (watch) watch();
    }
  }
  template <class T>
  void run(Task<T> task) {
    auto finished = std::make_shared<bool>(false);
    asio::co_spawn(main, std::move(task), [finished](auto&&...) { *finished = true; });
    runUntil([&] { return *finished; });
  }
};

void LiveRefreshRun(benchmark::State& state) {
  const bool listShown = state.range(0) != 0;
  testsupport::FakeNNTPServer server;
  server.addGroup(benchStream().group());
  server.start();
  const auto folder = bench::runFolder("live-refresh");
  double cpu = 0;
  double seconds = 0;
  std::int64_t refreshes = 0;
  double minGap = std::numeric_limits<double>::infinity();
  double longestWall = 0;
  double longestCpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "data");
    std::filesystem::create_directories(folder / "Downloads");
    Driver d;
    asio::thread_pool work(2);
    auto settings = std::make_shared<ui::AppSettings>(std::make_shared<ui::DictionarySettingsStore>(), false);
    settings->servers.set(
        {ServerConfig("main", "Server main", ServerKind::direct, "127.0.0.1", server.port(), false, "", 8, true)});
    settings->dataFolder.set((folder / "data").string());
    settings->downloadFolder.set((folder / "Downloads").string());
    auto model = ui::AppModel::make(ui::ModelRuntime{d.main.get_executor(), work.get_executor(), Clock::system()},
                                    settings, nullptr, std::make_shared<InMemoryCredentialStore>(), ui::PartnerList{});
    model->makeEngine = [trash = (folder / "Trash").string()](EngineConfig config,
                                                            std::shared_ptr<CredentialStore> credentials) {
      // The build machine's disk must not decide whether the fetch is asked about or paused.
      config.freeSpace = test::roomyDisk;
      config.stopDrainSeconds = 0;
      config.standInTrash = trash;
      return Engine::make(std::move(config), std::move(credentials));
    };
    d.run(model->start());
    auto engine = model->engine();
    if (!engine) {
      state.SkipWithError("the model built no engine");
      break;
    }
    std::optional<GroupRow> row;
    d.run([](std::shared_ptr<Engine> e, std::optional<GroupRow>* out) -> Task<void> {
      *out = co_await e->addGroup(kGroup, false);
      co_await e->setSubscribed((*out)->id, true);
    }(engine, &row));
    d.run(model->reloadGroups());
    if (listShown) {
      d.run(model->select(ui::SidebarItem::ofGroup(row->id), false));
      d.run(model->setViewMode(ui::GroupViewMode::list));
    } else {
      d.run(model->select(ui::SidebarItem::downloads(), false));
    }
    state.ResumeTiming();

    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::optional<Clock::TimePoint> seen = model->lastLiveReload();
    d.timing = true;
    model->startRefresh(row->id, RefreshMode::fetch(FetchAmount::everything()));
    d.runUntil([&] { return model->runningRefreshes() == 0; },
               [&] {
                 const auto now = model->lastLiveReload();
                 if (now == seen) return;
                 if (seen && now) minGap = std::min(minGap, std::chrono::duration<double>(*now - *seen).count());
                 seen = now;
                 ++refreshes;
               });
    d.timing = false;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += processCpuSeconds() - cpuBefore;
    longestWall = std::max(longestWall, d.longestWall);
    longestCpu = std::max(longestCpu, d.longestCpu);

    state.PauseTiming();
    if (model->pendingLargeFetch.peek()) state.SkipWithError("the fetch was asked about");
    std::int64_t stored = 0;
    d.run([](std::shared_ptr<Engine> e, std::int64_t group, std::int64_t* out) -> Task<void> {
      *out = (co_await e->ingestTotals(group)).stored;
    }(engine, row->id, &stored));
    if (stored != kHeaders) {
      const auto note = model->notes().count(row->id) ? model->notes().at(row->id) : std::string();
      state.SkipWithError(("the run did not store every header: " + note).c_str());
    }
    d.run(model->shutdown(true));
    model.reset();
    engine.reset();
    work.join();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kHeaders);
  state.counters["headers_per_s"] = static_cast<double>(kHeaders) * runs / seconds;
  state.counters["cpu_s"] = cpu / runs;
  state.counters["max_slice_ms"] = longestWall;
  state.counters["max_slice_cpu_ms"] = longestCpu;
  state.counters["live_refreshes"] = static_cast<double>(refreshes) / runs;
  state.counters["min_live_gap_s"] = refreshes >= 2 ? minGap : 0;
}
BENCHMARK(LiveRefreshRun)->ArgName("list")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
