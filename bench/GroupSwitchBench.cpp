// Group switches and the main thread.
//   GroupSwitch  40 group switches in the application model over a real engine and the
//                built-in news server, with 300 places kept in a settings file:
//                `worst_slice_ms` the longest the main loop ran one piece of work,
//                `main_disk_calls` the settings file's disk calls on the main thread.
//                Worst slice within 16 ms; no disk call on the main thread.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/base/text/Base64.h"
#include "bench/BenchAppModel.h"
#include "bench/BenchLoop.h"
#include "core/base/Clock.h"
#include "core/engine/Engine.h"
#include "core/net/credentials/CredentialStore.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SyntheticStream.h"
#include "tests/support/RoomyDisk.h"
#include "tests/ui/platform/RecordingDisk.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/base/ListPlace.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsDocument.h"
#include "ui/platform/FileSettingsStore.h"
#include "bench/BenchFolder.h"

namespace {

using namespace plimsa;
using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::duration<double, std::milli>;
using Dictionary = ui::SettingsValue::Dictionary;


using Loop = bench::BenchLoop;

// Each round builds a fresh server, folder, settings store and model with the clock paused, times
// only the switches, then pauses again to count disk calls and tear down. The failure text
// outlives the loop, so a round that cannot start still runs through its teardown before the
// benchmark is skipped.
void GroupSwitch(benchmark::State& state) {
  const auto folder = bench::runFolder("group-switch");
  std::string failure;
  double worst = 0;
  std::size_t mainCalls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Settings and data left from an earlier round or run would change what the model loads, so
    // the folder is emptied first.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "data");
    std::filesystem::create_directories(folder / "Downloads");
    testsupport::FakeNNTPServer server;
    std::vector<std::string> names;
    // 40 groups of 200 headers make 8,000 articles; the fixed start date keeps them the same from
    // run to run.
    for (int i = 0; i < 40; ++i) {
      testsupport::SyntheticStream stream;
      stream.name = "alt.binaries.bench.switch." + std::to_string(i);
      stream.count = 200;
      stream.startDate = 1'700'000'000;
      server.addGroup(stream.group());
      names.push_back(stream.name);
    }
    server.start();

    Loop loop;
    auto work = std::make_unique<asio::thread_pool>(2);
    // The test keeps its own handle on the disk the store writes through, to read the recorded
    // calls later.
    const auto disk = std::make_shared<ui::test::RecordingDisk>();
    auto store = std::make_shared<ui::FileSettingsStore>((folder / "config" / "settings.json").string(), disk);
    auto model = bench::benchAppModel(loop.main.get_executor(), work->get_executor(), store, folder, server.port(), 4);
    std::vector<std::int64_t> ids;
    // The engine is asked for only if the start succeeded. On failure ids stays empty, so the
    // timed loop below switches nothing.
    if (!loop.run(model->start()) || !model->engine()) failure = "the model built no engine";
    if (failure.empty()) {
      const auto engine = model->engine();
      loop.run(bench::subscribeGroups(engine, names, &ids));
      loop.run(model->reloadGroups());
      // Fills the places up to the settings' limit, under names no switched group has, so that the
      // switches work against a full settings file.
      for (std::int64_t i = 0; i < static_cast<std::int64_t>(ui::AppSettings::mostPlaces); ++i) {
        model->settings().setPlace(ui::ListPlace{ui::ListSpot({i, 1}), std::nullopt}, "alt.binaries.kept." + std::to_string(i),
                           engine->config().dataDirectory);
      }
      store->flush(std::chrono::minutes(2));
    }
    // Calls up to here belong to the setup: with 12 recorded, counting starts at index 12.
    const std::size_t before = disk->calls().size();
    state.ResumeTiming();

    loop.timing = true;
    for (const std::int64_t id : ids) loop.run(model->select(ui::SidebarItem::ofGroup(id), false));
    loop.timing = false;

    state.PauseTiming();
    // Flushed before the calls are copied, so that saves the switches left waiting are counted
    // too.
    store->flush(std::chrono::minutes(2));
    const auto calls = disk->calls();
    // This thread drives the main loop, so a call recorded with its id ran on the main thread.
    mainCalls += static_cast<std::size_t>(std::count_if(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                                                        [](const auto& c) { return c.thread == std::this_thread::get_id(); }));
    // The slice is a maximum over rounds, while the disk calls add up.
    worst = std::max(worst, loop.worst.count());
    bench::endRound(loop, model, *work, server, folder);
    state.ResumeTiming();
  }
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  state.counters["worst_slice_ms"] = worst;
  state.counters["main_disk_calls"] = static_cast<double>(mainCalls);
}

// Real time is used because the work is spread over other threads; the one iteration's time covers
// all 40 switches together.
BENCHMARK(GroupSwitch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
