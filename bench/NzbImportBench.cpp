// NzbImport: an NZB of 106,000 parts in 300 files (subjects, posters and message-ids shaped
// like real posts) read and imported into a fresh library, from the file on disk to the
// committed download. Reported in seconds of real time, the process's processor time per
// import (every thread: the load of a shared machine changes it little), and its peak
// resident memory (the generated document included).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/PeakMemory.h"
#include "bench/ProcessTime.h"
#include "core/base/concurrency/BlockOn.h"
#include "core/db/Database.h"
#include "core/queue/NZBImporter.h"
#include "testsupport/NZBFixtures.h"

namespace {

namespace fx = plimsa::testsupport::NZBFixtures;

constexpr int kNzbFiles = 300;
constexpr int kSegments = 106000;

std::string randomID(std::mt19937_64& random) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  for (int i = 0; i < 24; ++i) id += kAlphabet[random() % 62];
  return id + "@powerpost2000AA.local";
}

std::string document() {
  std::mt19937_64 random(21);
  std::vector<fx::File> files;
  for (int f = 0; f < kNzbFiles; ++f) {
    const int parts = kSegments / kNzbFiles + (f < kSegments % kNzbFiles ? 1 : 0);
    std::string number = std::to_string(1000 + f + 1).substr(1);  // three digits
    const std::string name = "Some.Show.S01E02.1080p.WEB.H264-GROUP.part" + number + ".rar";
    fx::File file;
    file.subject = "[" + number + "/300] - \"" + name + "\" yEnc (1/" + std::to_string(parts) + ")";
    file.poster = "Uploader <uploader@example.invalid>";
    file.groups = {"alt.binaries.multimedia", "alt.binaries.tv"};
    for (int p = 1; p <= parts; ++p) file.segments.push_back({p, 716800 + (p % 7), randomID(random)});
    files.push_back(std::move(file));
  }
  return fx::xml("Some Show S01E02", std::nullopt, files, true, true);
}

void NzbImport(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "plimsa-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const std::string nzb = folder + "/Some.Show.S01E02.nzb";
  std::ofstream(nzb, std::ios::binary) << document();
  asio::io_context context;
  auto guard = asio::make_work_guard(context);
  std::thread runner([&] { context.run(); });
  std::int64_t round = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<plimsa::Database>(folder + "/plimsa-" + std::to_string(round++) + ".sqlite");
    plimsa::NZBImportSettings settings;
    settings.workFolder = folder + "/tmp";
    state.ResumeTiming();

    const double cpuBefore = plimsa::bench::processSeconds();
    const auto result = plimsa::blockOn(context.get_executor(),
                                        plimsa::NZBImporter::importFile(*db, nzb, folder + "/Downloads", false, settings));
    cpu += plimsa::bench::processSeconds() - cpuBefore;
    if (result.segments != kSegments || result.files != kNzbFiles) state.SkipWithError("the import lost parts");

    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  guard.reset();
  runner.join();
  state.SetItemsProcessed(state.iterations() * kSegments);
  state.counters["CPU_s"] = cpu / static_cast<double>(state.iterations());
  state.counters["peak_MB"] = static_cast<double>(plimsa::bench::peakBytes()) / 1e6;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace

BENCHMARK(NzbImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
