// SortOrderBuild: the sort-order file of every order built from a 10,000,000-row synthetic
// archive (wordy rows, so the text orders meet varied titles and posters), on all cores.
// Reports seconds and the process's peak resident memory after the build, and that peak
// per listed row. The aim is every order in at most 5 s and at most 64 bytes a row.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <string>

#include "core/archive/order/ArchiveSortBuilder.h"
#include "core/archive/order/ArchiveSortOrder.h"
#include "bench/PeakMemory.h"
#include "testsupport/SyntheticArchive.h"
#include "bench/BenchFolder.h"

namespace {

using namespace plimsa;
using bench::peakBytes;

constexpr std::int64_t kOrderRows = 10'000'000;

void SortOrderBuild(benchmark::State& state) {
  const auto order = ArchiveSortOrders::allCases[static_cast<std::size_t>(state.range(0))];
  testsupport::SyntheticArchiveSource source(kOrderRows, 0, true);
  std::int64_t listed = 0;
  for (const auto& unit : source.sealedUnits()) listed += unit.counts.listed();
  const auto folder = bench::runFolder("sort");
  std::filesystem::create_directories(folder);
  ArchiveSortBuild built;
  for (auto _ : state) {
    ArchiveSortBuilder builder(source, folder, order);
    built = builder.run();
    benchmark::DoNotOptimize(built);
  }
  std::filesystem::remove_all(folder);
  state.SetLabel(std::string(ArchiveSortOrders::word(order)));
  state.counters["listedRows"] = static_cast<double>(listed);
  state.counters["runSeconds"] = built.runSeconds;
  state.counters["mergeSeconds"] = built.mergeSeconds;
  state.counters["fileBytes"] = static_cast<double>(built.fileBytes);
  state.counters["peakRSS"] = static_cast<double>(peakBytes());
  state.counters["peakBytesPerRow"] = static_cast<double>(peakBytes()) / static_cast<double>(std::max<std::int64_t>(listed, 1));
}

}  // namespace

BENCHMARK(SortOrderBuild)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
