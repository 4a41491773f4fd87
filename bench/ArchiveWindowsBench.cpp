// ArchiveWindowsPeak: what browsing a large archived group costs in memory. Three list
// windows (newest first; oldest first and complete only; pictures only) and one text search
// with a list of its matches, over a sealed archive of wordy rows, each with its own
// read-only store as the read store opens them. Every list is read in windows of 200 rows at
// 64 places spread over it and paged 20 times from its middle, and all stay open to the end.
// Reports the process's peak resident memory from the moment the archive was ready (the peak
// is reset then; the resident memory at that moment is reported beside it), the bytes of
// decoded rows and of set totals the lists cache, and the heap in use at the end. Argument: the archive's rows; the peak must not grow with them.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchArchive.h"
#include "bench/HeapPeak.h"
#include "bench/PeakMemory.h"
#include "core/archive/read/ArchiveList.h"
#include "core/archive/read/ArchiveSearch.h"
#include "core/archive/read/ArchiveStoreSource.h"

namespace {

using namespace plimsa;
using bench::resetPeak;
using bench::statusBytes;

struct Window {
  std::shared_ptr<ArchiveStoreSource> source;
  std::shared_ptr<ArchiveSearch> search;
  std::unique_ptr<ArchiveList> list;
};

Window openWindow(const std::filesystem::path& folder, ArchiveListFilter filter, const char* text = nullptr) {
  Window w;
  auto store = std::make_shared<ArchiveStore>(folder, bench::kArchiveLibraryID, 1, true);
  w.source = std::make_shared<ArchiveStoreSource>(store);
  if (text) {
    w.search = std::make_shared<ArchiveSearch>(w.source, ArchiveSearchQuery(text, std::nullopt));
    w.search->finish();
  }
  w.list = std::make_unique<ArchiveList>(w.source, filter, w.search);
  return w;
}

std::int64_t browse(ArchiveList& list) {
  std::int64_t shown = 0;
  const std::int64_t total = list.total();
  for (std::int64_t k = 0; k < 64; ++k) {
    const std::int64_t at = total * k / 64;
    shown += static_cast<std::int64_t>(list.rows(at, at + 200).size());
  }
  for (std::int64_t p = 0, at = total / 2; p < 20; ++p, at += 200) {
    shown += static_cast<std::int64_t>(list.rows(at, at + 200).size());
  }
  return shown;
}

void ArchiveWindowsPeak(benchmark::State& state) {
  const auto folder = bench::keptArchive(state.range(0));
  std::int64_t shown = 0, cached = 0, sets = 0, start = 0, heap = 0;
  for (auto _ : state) {
    resetPeak();
    start = statusBytes("VmRSS");
    ArchiveListFilter ascendingComplete, pictures;
    ascendingComplete.ascending = true;
    ascendingComplete.completeOnly = true;
    pictures.classes = 2;
    std::vector<Window> windows;
    windows.push_back(openWindow(folder, {}));
    windows.push_back(openWindow(folder, ascendingComplete));
    windows.push_back(openWindow(folder, pictures));
    windows.push_back(openWindow(folder, {}, "beach sunset"));
    cached = sets = 0;
    for (auto& w : windows) {
      shown += browse(*w.list);
      cached += static_cast<std::int64_t>(w.list->cachedBytes());
      sets += static_cast<std::int64_t>(w.list->cachedSetBytes());
    }
    heap = bench::heapInUse();
  }
  benchmark::DoNotOptimize(shown);
  state.counters["peak_MB"] = static_cast<double>(statusBytes("VmHWM")) / 1e6;
  state.counters["start_MB"] = static_cast<double>(start) / 1e6;
  state.counters["cached_MB"] = static_cast<double>(cached) / 1e6;
  state.counters["sets_MB"] = static_cast<double>(sets) / 1e6;
  state.counters["heap_MB"] = static_cast<double>(heap) / 1e6;
}

BENCHMARK(ArchiveWindowsPeak)->Arg(1'000'000)->Arg(10'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
