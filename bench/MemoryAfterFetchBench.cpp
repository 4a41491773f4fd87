// MemoryAfterFetch: what a header fetch leaves resident. The application model with a real
// engine over the built-in news server fetches the newest 100,000 headers of one group, then
// the newest 1,000,000 of another (posts of 1-5 files in 2 parts), on the archive road
// (argument 0) or the library road (argument 1). Reported, in MB of resident memory: before
// the first fetch, the peak during each (sampled every 5 ms), right after each and at rest
// 10 s after each; and the threads at rest beside the processors. The *_anon_mb figures are
// the part that is the process's own memory (heap, stacks), without the files mapped in. Aims: at rest after each
// fetch at most 50 MB above before it; the peak of the 1,000,000-header fetch at most 300 MB.
// Then the browse step, as a user goes on: the 100,000-header group's list, Home, the list
// again sorted by name, Home again, and 100 of its sets (1,000 parts) queued as one download;
// `browse_<step>_mb` right after each and `rest_<step>_mb` at rest 10 s after it (the program
// gives memory back a quiet second after such work), `browse_peak_mb` the highest over them.
// Aim: at rest after each at most 50 MB above before the fetches. Argument 2 at 0 leaves the
// hand-back at rest out (the quiet second made a day), to show what the allocator kept.
// The allocator is set up as the program sets it up (IdleMemory::tuneAllocator) when the
// benchmark starts; run it in a process of its own (--benchmark_filter), as earlier
// benchmarks' threads and arenas would count.
#include <benchmark/benchmark.h>

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/BenchAppModel.h"
#include "bench/BenchLoop.h"
#include "bench/PeakMemory.h"
#include "bench/ResidentPeak.h"
#include "core/base/IdleMemory.h"
#include "core/engine/Engine.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SyntheticStream.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/browser/BrowserModel.h"
#include "ui/model/settings/SettingsStore.h"
#include "bench/BenchFolder.h"

namespace {

using namespace plimsa;
using bench::anonymousMB;
using bench::residentMB;
using bench::ResidentPeak;
using bench::threadCount;

constexpr int kConnections = 8;
// Sets of 5 files in 2 parts: 1,000 parts.
constexpr std::int64_t kBrowseDownloadSets = 100;

testsupport::SyntheticStream stream(const std::string& name, std::int64_t count) {
  testsupport::SyntheticStream s;
  s.name = name;
  s.base = 1;
  s.count = count;
  s.partsPerFile = 2;
  s.filesPerSet = 5;
  // Dated up to an hour ago, so that the newest headers are today's.
  s.startDate = static_cast<std::int64_t>(std::time(nullptr)) - 3600 - count / 100;
  return s;
}

// The browse step (above) over the fetched group `group`.
void browse(bench::BenchLoop& loop, ui::AppModel& model, std::int64_t group, const std::function<void()>& rest,
            benchmark::State& state) {
  ResidentPeak peak;
  const auto step = [&](const char* name, const std::function<void()>& work) {
    work();
    state.counters[std::string("browse_") + name + "_mb"] = residentMB();
    rest();
    state.counters[std::string("rest_") + name + "_mb"] = residentMB();
  };
  step("list", [&] { loop.run(model.select(ui::SidebarItem::ofGroup(group), false)); });
  step("home", [&] { loop.run(model.select(ui::SidebarItem::home(), false)); });
  step("sorted", [&] {
    loop.run(model.select(ui::SidebarItem::ofGroup(group), false));
    loop.run(model.setViewMode(ui::GroupViewMode::list));
    loop.run(model.browser()->setSort(SetSort::name, false));
    model.sortChanged();
  });
  step("home_again", [&] { loop.run(model.select(ui::SidebarItem::home(), false)); });
  step("download", [&] {
    loop.run([](ui::AppModel* model, std::int64_t group) -> Task<void> {
      const auto engine = model->engine();
      const auto window = co_await engine->openSetWindow(group, SetQuery{});
      std::vector<std::int64_t> sets;
      for (const auto& row : co_await engine->rows(window, 0, kBrowseDownloadSets)) sets.push_back(row.id);
      co_await engine->closeSetWindow(window);
      co_await model->download(sets, {}, false);
    }(&model, group));
  });
  state.counters["browse_peak_mb"] = peak.stop();
}

void MemoryAfterFetch(benchmark::State& state) {
  IdleMemory::tuneAllocator();
  const bool library = state.range(0) != 0;
  const double wasRest = ui::AppModel::restSeconds;
  if (state.range(1) == 0) ui::AppModel::restSeconds = 86400;
  const auto folder = bench::runFolder("memory-after-fetch");
  const bool wasOnePerGroup = ui::AppModel::oneStorePerGroup;
  ui::AppModel::oneStorePerGroup = !library;
  std::string failure;
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "data");
    std::filesystem::create_directories(folder / "Downloads");
    testsupport::FakeNNTPServer server;
    const auto small = stream("alt.binaries.bench.memory.small", 100'000);
    const auto large = stream("alt.binaries.bench.memory.large", 1'000'000);
    server.addGroup(small.group());
    server.addGroup(large.group());
    server.start();

    bench::BenchLoop loop;
    loop.limit = std::chrono::minutes(10);
    auto work = std::make_unique<asio::thread_pool>(2);
    auto model = bench::benchAppModel(loop.main.get_executor(), work->get_executor(),
                                      std::make_shared<ui::DictionarySettingsStore>(), folder, server.port(), kConnections);
    model->largeFetchLimit.set(std::int64_t{1} << 40);
    if (!loop.run(model->start()) || !model->engine()) failure = "the model built no engine";
    std::vector<std::int64_t> ids;
    if (failure.empty()) {
      loop.run(bench::subscribeGroups(model->engine(), {small.name, large.name}, &ids));
      loop.run(model->reloadGroups());
    }
    const std::function<void()> rest = [&] { loop.runUntil([] { return false; }, std::chrono::seconds(10)); };
    rest();
    const double before = residentMB();
    state.counters["before_mb"] = before;
    state.counters["before_anon_mb"] = anonymousMB();
    const std::pair<std::int64_t, const char*> fetches[] = {{100'000, "100k"}, {1'000'000, "1m"}};
    for (std::size_t i = 0; i < ids.size() && failure.empty(); ++i) {
      loop.run(model->select(ui::SidebarItem::ofGroup(ids[i]), false));
      ResidentPeak peak;
      model->update(FetchAmount::newest(fetches[i].first));
      if (!loop.run(model->waitForAllRefreshes())) failure = "a fetch did not end";
      const std::string name = fetches[i].second;
      state.counters["peak_" + name + "_mb"] = peak.stop();
      state.counters["after_" + name + "_mb"] = residentMB();
      rest();
      state.counters["rest_" + name + "_mb"] = residentMB();
      state.counters["rest_" + name + "_anon_mb"] = anonymousMB();
      const auto note = model->notes().find(ids[i]);
      if (note == model->notes().end() || note->second.find("new headers") == std::string::npos) {
        failure = "a fetch left no note of new headers";
      }
    }
    if (failure.empty() && !ids.empty()) browse(loop, *model, ids.front(), rest, state);
    state.counters["threads_at_rest"] = threadCount();
    state.counters["processors"] = static_cast<double>(std::thread::hardware_concurrency());
    bench::endRound(loop, model, *work, server, folder);
  }
  ui::AppModel::oneStorePerGroup = wasOnePerGroup;
  ui::AppModel::restSeconds = wasRest;
  if (!failure.empty()) state.SkipWithError(failure.c_str());
}
BENCHMARK(MemoryAfterFetch)
    ->ArgNames({"library", "rest"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
