// QuitLatency: how long the application model, over a real engine, takes to quit (its
// shut-down, the engine let go and the work pool ended, as the program does before it exits)
// while the built-in news server is slow or silent:
//   fetch    a header fetch into the group's archive, the server pacing its overview answers
//            at 200 lines a second per connection;
//   download a download of a large file, the server sending bodies at 20 KB a second;
//   door     the start-up's door check, the server accepting connections but never greeting;
//   stop     not a quit: Stop of the same slow header fetch, until the model's stop returns.
// `quit_s` is the time from the request to its end; each must stay within 2 s.
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench/BenchAppModel.h"
#include "bench/BenchLoop.h"
#include "core/base/Clock.h"
#include "core/engine/Engine.h"
#include "core/net/credentials/CredentialStore.h"
#include "testsupport/FakeNNTPServer.h"
#include "testsupport/SyntheticStream.h"
#include "tests/support/RoomyDisk.h"
#include "tests/ui/model/PostedNZB.h"
#include "ui/model/app/AppModel.h"
#include "ui/model/settings/AppSettings.h"
#include "ui/model/settings/SettingsStore.h"
#include "bench/BenchFolder.h"

namespace {

using namespace plimsa;
using Seconds = std::chrono::duration<double>;

constexpr const char* kGroup = "alt.binaries.bench.quit";
constexpr double kLinesPerSecond = 200;
constexpr double kBodyBytesPerSecond = 20'000;
// Long enough that nothing the benchmark waits for ends by itself.
constexpr std::int64_t kHeaders = 400'000;
constexpr std::size_t kFileBytes = 4'000'000;
// The longest the benchmark waits for the slow work to be under way.
constexpr auto kSetUpLimit = std::chrono::seconds(60);

enum class Case { fetch, download, door, stop };

// The model's main executor, run on the benchmark's thread, waiting at most kSetUpLimit.
struct Loop : bench::BenchLoop {
  Loop() { limit = kSetUpLimit; }
};

void QuitLatency(benchmark::State& state, Case which) {
  double quitSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto folder = bench::runFolder("quit-latency");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "data");
    std::filesystem::create_directories(folder / "Downloads");

    testsupport::FakeNNTPServer server;
    testsupport::SyntheticStream stream;
    stream.name = kGroup;
    stream.count = kHeaders;
    stream.partsPerFile = 40;
    stream.filesPerSet = 12;
    stream.startDate = 1'700'000'000;
    server.addGroup(stream.group());
    server.start();
    std::string nzb;
    if (which == Case::download) nzb = ui::test::postedNZB(server, folder.string(), "quit-latency.bin", kFileBytes);

    Loop loop;
    auto work = std::make_unique<asio::thread_pool>(2);
    auto model = bench::benchAppModel(loop.main.get_executor(), work->get_executor(),
                                      std::make_shared<ui::DictionarySettingsStore>(), folder, server.port(), 8);
    std::string failure;
    std::weak_ptr<Engine> engine;
    if (which == Case::door) {
      server.setGreetingDelay(3600);
      loop.start(model->start());
      if (!loop.runUntil([&] { return model->door().kind == ui::DoorState::Kind::checking; })) {
        failure = "the door check never began";
      }
      engine = model->engine();
    } else {
      if (!loop.run(model->start()) || !model->engine()) failure = "the model built no engine";
      engine = model->engine();
      if (failure.empty() && which == Case::download) {
        server.setBodyRate(kBodyBytesPerSecond);
        loop.start(model->openNZBs({nzb}));
        if (!loop.runUntil([&] { return server.bodyRequestsArrived() >= 2; })) failure = "the download never began";
      } else if (failure.empty()) {
        auto shared = model->engine();
        std::optional<GroupRow> row;
        loop.run([](std::shared_ptr<Engine> e, std::optional<GroupRow>* out) -> Task<void> {
          *out = co_await e->addGroup(kGroup, false);
          co_await e->setSubscribed((*out)->id, true);
        }(shared, &row));
        loop.run(model->reloadGroups());
        loop.run(model->select(ui::SidebarItem::ofGroup(row->id), false));
        server.setOverviewRate(kLinesPerSecond);
        model->startRefresh(row->id, RefreshMode::fetch(FetchAmount::everything()));
        // Under way: every connection the fetch opened has asked a window, and a first
        // report of landed headers has reached the model.
        if (!loop.runUntil([&] {
              const auto& progress = model->progress();
              const auto it = progress.find(row->id);
              return server.overviewAnswerCount() >= 4 && it != progress.end() && it->second.rows > 0;
            })) {
          failure = "the fetch never got under way";
        }
      }
    }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      loop.run(model->shutdown(false));
      break;
    }
    state.ResumeTiming();

    const auto asked = std::chrono::steady_clock::now();
    if (which == Case::stop) {
      if (!loop.run(model->stop())) failure = "the stop did not return";
    } else {
      // The program's quit: the model's shut-down, then the model and its engine let go and
      // the work pool ended before the process exits.
      if (!loop.run(model->shutdown(false))) failure = "the shut-down did not return";
      model.reset();
      loop.runUntil([&] { return engine.expired(); });
      work->join();
    }
    quitSeconds += Seconds(std::chrono::steady_clock::now() - asked).count();

    state.PauseTiming();
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    bench::endRound(loop, model, *work, server, folder);
    work.reset();
    state.ResumeTiming();
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["quit_s"] = quitSeconds / runs;
}

BENCHMARK_CAPTURE(QuitLatency, fetch, Case::fetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(QuitLatency, download, Case::download)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(QuitLatency, door, Case::door)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(QuitLatency, stop, Case::stop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
