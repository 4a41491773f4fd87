// The settings file and the main thread.
//   SettingsRoundTrip  a settings file of 16 MB (many keys of a later version's, each a small
//                      object) and one of 100,000 remembered places (more than are ever kept):
//                      `load_s` the store and the settings made from the file (`store_s` of
//                      it the store: the file read and parsed), `save_call_ms`
//                      the save point on the calling thread, `flush_s` the write on the
//                      store's writer, `caller_disk_calls` the writes and flushes to the disk
//                      that ran on the calling thread. Load within 1 s; no disk call on the caller.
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

enum class File { largest, places };

std::string settingsText(File which) {
  Dictionary values{{"daysToFetch", 30}, {"groupPlacesFolder", "/home/me/Library"}};
  if (which == File::places) {
    // Written compactly, as another version or a hand might: one line, no indentation, and
    // so within the largest file read.
    std::string text = R"({"daysToFetch":30,"groupPlacesFolder":"/home/me/Library","groupPlaces":{)";
    for (std::int64_t i = 0; i < 100'000; ++i) {
      const ui::ListPlace place{ui::ListSpot({i}), std::nullopt};
      text += (i ? ",\"" : "\"") + ("a.b." + std::to_string(i)) + R"(":{"$data":")" +
              Base64::encode(place.toJSON()) + "\"}";
    }
    return text + "}}";
  }
  // Keys of a later version, as the program writes them, to within a few kilobytes of the
  // largest file read (room for the program's own keys). Every entry writes to the same size.
  const auto withEntries = [&](std::int64_t count) {
    Dictionary later;
    for (std::int64_t i = 0; i < count; ++i) {
      const std::string number = std::to_string(1'000'000 + i);
      later.emplace("k" + number, Dictionary{{"on", true}, {"n", 1'000'000 + i}, {"s", "x"}});
    }
    Dictionary all = values;
    all.emplace("later", std::move(later));
    return ui::SettingsDocument::write(all);
  };
  const auto one = static_cast<std::int64_t>(withEntries(1).size());
  const auto each = static_cast<std::int64_t>(withEntries(2).size()) - one;
  const auto room = static_cast<std::int64_t>(ui::FileSettingsStore::largestFile) - 4096 - one;
  return withEntries(1 + room / each);
}

void SettingsRoundTrip(benchmark::State& state, File which) {
  const auto folder = bench::runFolder("settings");
  const std::string path = (folder / "settings.json").string();
  const std::string text = settingsText(which);
  double load = 0;
  double storeLoad = 0;
  double saveCall = 0;
  double flush = 0;
  std::size_t callerCalls = 0;
  std::string failure;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(path, std::ios::binary) << text;
    const auto disk = std::make_shared<ui::test::RecordingDisk>();
    state.ResumeTiming();

    const auto started = std::chrono::steady_clock::now();
    auto store = std::make_shared<ui::FileSettingsStore>(path, disk);
    const auto storeMade = std::chrono::steady_clock::now();
    ui::AppSettings settings(store, false);
    const auto loaded = std::chrono::steady_clock::now();
    if (store->setAside()) failure = "the file of " + std::to_string(text.size()) + " bytes did not read";
    settings.daysToFetch.set(31);
    settings.lastGroup.set("alt.binaries.saved");
    settings.save();
    const auto saved = std::chrono::steady_clock::now();
    if (!store->flush(std::chrono::minutes(2))) failure = "the save did not end";
    const auto flushed = std::chrono::steady_clock::now();

    load += Seconds(loaded - started).count();
    storeLoad += Seconds(storeMade - started).count();
    saveCall += Milliseconds(saved - loaded).count();
    flush += Seconds(flushed - saved).count();
    const auto calls = disk->calls();
    callerCalls += static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [](const auto& call) { return call.thread == std::this_thread::get_id(); }));
    if (store->lastFailure()) failure = "the save failed: " + *store->lastFailure();
  }
  std::filesystem::remove_all(folder);
  state.counters["file_MB"] = static_cast<double>(text.size()) / (1 << 20);
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  const auto runs = static_cast<double>(state.iterations());
  state.counters["load_s"] = load / runs;
  state.counters["store_s"] = storeLoad / runs;
  state.counters["save_call_ms"] = saveCall / runs;
  state.counters["flush_s"] = flush / runs;
  state.counters["caller_disk_calls"] = static_cast<double>(callerCalls);
}

// The model's main executor on the benchmark's thread; each piece of work it runs is timed.

BENCHMARK_CAPTURE(SettingsRoundTrip, largest, File::largest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(SettingsRoundTrip, places100k, File::places)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
