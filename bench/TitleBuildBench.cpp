// TitleBuild: the title file built from a 10,000,000-row synthetic archive (wordy rows, so
// titles and posters vary), with the builder's defaults. Reports seconds, the process's
// peak resident memory after the build and that peak per listed row, and the build's peak
// heap (sampled; mapped scratch files not counted) beyond the heap before it, per listed row.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/archive/order/ArchiveTitleBuilder.h"
#include "bench/HeapPeak.h"
#include "bench/PeakMemory.h"
#include "testsupport/SyntheticArchive.h"
#include "bench/BenchFolder.h"

namespace {

using namespace plimsa;
using bench::peakBytes;

constexpr std::int64_t kTitleRows = 10'000'000;

void TitleBuild(benchmark::State& state) {
  testsupport::SyntheticArchiveSource source(kTitleRows, 0, true);
  std::int64_t listed = 0;
  for (const auto& unit : source.units()) listed += unit.counts.listed();
  const auto folder = bench::runFolder("titles");
  std::filesystem::create_directories(folder);
  ArchiveTitleBuild built;
  std::int64_t heap = 0;
  for (auto _ : state) {
    const std::int64_t before = bench::heapInUse();
    bench::HeapPeak watch;
    ArchiveTitleBuilder builder(source, folder);
    built = builder.buildFile();
    benchmark::DoNotOptimize(built);
    watch.stop();
    heap = std::max(heap, watch.peak() - before);
  }
  std::filesystem::remove_all(folder);
  state.counters["listedRows"] = static_cast<double>(listed);
  state.counters["members"] = static_cast<double>(built.members);
  state.counters["titles"] = static_cast<double>(built.titles);
  state.counters["runs"] = static_cast<double>(built.runs);
  state.counters["peakRSS"] = static_cast<double>(peakBytes());
  state.counters["peakBytesPerRow"] = static_cast<double>(peakBytes()) / static_cast<double>(std::max<std::int64_t>(listed, 1));
  state.counters["peakHeap"] = static_cast<double>(heap);
  state.counters["heapBytesPerRow"] = static_cast<double>(heap) / static_cast<double>(std::max<std::int64_t>(listed, 1));
}

}  // namespace

BENCHMARK(TitleBuild)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
