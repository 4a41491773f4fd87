// LibraryIngest: 1,000,000 overview lines of multi-part file posts (30 parts a file, ten
// files a set, the built-in server's synthetic stream) through LibraryIngest::ingestBatch in
// windows of 10,000 lines into a fresh library. items_per_second is lines per second,
// cpu_s_per_million the process's processor seconds per million lines.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/CpuTime.h"
#include "core/db/Database.h"
#include "core/ingest/LibraryIngest.h"
#include "core/net/nntp/LineBuffer.h"
#include "testsupport/SyntheticStream.h"

namespace {

constexpr std::int64_t kLines = 1000000;
constexpr std::int64_t kWindow = 10000;

// The lines are generated once, on the first call, and kept for the life of the process. Callers
// get a reference to the same batches and must call this before their timed loop, or the
// generation would be measured too.
const std::vector<plimsa::LineBatch>& windows() {
  static const std::vector<plimsa::LineBatch> all = [] {
    plimsa::testsupport::SyntheticStream stream;
    stream.name = "alt.binaries.bench";
    stream.count = kLines;
    stream.partsPerFile = 30;
    stream.filesPerSet = 10;
    stream.startDate = 1700000000;
    std::vector<plimsa::LineBatch> batches;
    // Line numbers start at 1, which gives 100 batches: 1 to 10,000 first, 990,001 to 1,000,000
    // last. The inner test against kLines would cut the last window short if the total stopped
    // being a multiple of the window.
    for (std::int64_t first = 1; first <= kLines; first += kWindow) {
      plimsa::LineBatch batch;
      for (std::int64_t n = first; n < first + kWindow && n <= kLines; ++n) batch.appendLine(*stream.line(n));
      batches.push_back(std::move(batch));
    }
    return batches;
  }();
  return all;
}

void LibraryIngest(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "plimsa-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no scratch folder");
    return;
  }
  const auto& batches = windows();
  std::int64_t round = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = folder + "/plimsa-" + std::to_string(round++) + ".sqlite";
    auto db = std::make_unique<plimsa::Database>(path);
    // The group is added while the timer is paused; its id in this fresh library is what the
    // ingest calls file their lines under.
    const std::int64_t group = db->addGroup("alt.binaries.bench").id;
    state.ResumeTiming();

    const double before = plimsa::bench::cpuSeconds();
    std::int64_t lo = 1;
    for (const auto& batch : batches) {
      // Both ends of the range are inclusive: a batch of 10,000 lines from 1 ends at 10,000 and
      // the next begins at 10,001, so the ranges meet without gap or overlap.
      const std::int64_t hi = lo + static_cast<std::int64_t>(batch.count()) - 1;
      // Qualified: the benchmark itself is named LibraryIngest.
      const auto counts =
          plimsa::LibraryIngest::of(*db).ingestBatch(group, std::span(&batch, 1), lo, hi, false, std::nullopt, true);
      // The rate assumes kLines stored lines, so a window that stores fewer turns the result into
      // an error instead of a flattering number.
      if (counts.stored != static_cast<std::int64_t>(batch.count())) {
        state.SkipWithError("a line was not stored");
        break;
      }
      lo = hi + 1;
    }
    // Read before the library is closed, so the processor time covers the ingest loop alone; it
    // adds up over the iterations and is averaged at the end.
    cpu += plimsa::bench::cpuSeconds() - before;

    state.PauseTiming();
    db.reset();
    // SQLite keeps its log and shared memory beside the database under these suffixes. They go
    // after the close, and removing one that is already gone is not an error.
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    state.ResumeTiming();
  }
  std::filesystem::remove_all(folder);
  state.SetItemsProcessed(state.iterations() * kLines);
  // For example, 2.5 processor seconds in one iteration of 1,000,000 lines reports 2.5.
  state.counters["cpu_s_per_million"] = cpu / static_cast<double>(state.iterations()) * 1e6 / static_cast<double>(kLines);
}

// Wall time is used because processor time of the benchmark's thread would leave out work done on
// other threads.
BENCHMARK(LibraryIngest)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
