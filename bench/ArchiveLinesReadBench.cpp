// ArchiveLinesRead: the work a fetch's threads do for every window apart from the network and
// the linking, on one thread: 100,000 overview lines of many small posts (the header fetch
// benchmarks' group) read into rows with their word filter, then packed as a seal packs them.
// The lines are made before the clock starts. Reports nanoseconds a line for the reading and
// for the packing; being single-threaded and free of the network, it is also the one to run
// under an instruction counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/CpuTime.h"
#include "core/archive/format/ArchiveSubBlock.h"
#include "core/archive/format/ColumnCodec.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/refresh/archive/ArchiveLines.h"
#include "testsupport/SmallPosts.h"

namespace {

using namespace plimsa;
using testsupport::SmallPosts;

constexpr std::int64_t kLines = 100'000;

std::vector<LineBatch> batchesOfSmallPosts() {
  SmallPosts posts;
  posts.add({1, kLines, &SmallPosts::shared(1, 60'000), {}, 0});
  constexpr std::int64_t span = ArchiveSubBlock::span;
  std::vector<LineBatch> batches;
  for (std::int64_t n = 1; n <= kLines;) {
    const std::int64_t end = std::min(kLines, (n / span + 1) * span - 1);
    LineBatch& batch = batches.emplace_back();
    for (; n <= end; ++n) {
      if (const auto line = posts.line(n)) batch.appendLine(*line);
    }
  }
  return batches;
}

void ArchiveLinesRead(benchmark::State& state) {
  const std::vector<LineBatch> batches = batchesOfSmallPosts();
  const bool pack = state.range(0) != 0;
  double read = 0, packing = 0;
  std::size_t packed = 0;
  for (auto _ : state) {
    for (const LineBatch& batch : batches) {
      const double started = bench::threadCpuSeconds();
      const ArchiveLines lines = ArchiveLines::read(batch);
      const std::int64_t base = lines.rows.empty() ? 0 : lines.rows.front().number / ArchiveSubBlock::span * ArchiveSubBlock::span;
      const auto words = lines.words(base, base + ArchiveSubBlock::span - 1);
      const double done = bench::threadCpuSeconds();
      read += done - started;
      if (!pack || lines.rows.empty()) continue;
      packed += ArchiveSubBlock::encode(lines.rows, base, ColumnCodecs::standard, words ? &words->filter : nullptr).size();
      packing += bench::threadCpuSeconds() - done;
    }
  }
  benchmark::DoNotOptimize(packed);
  const double lines = static_cast<double>(kLines) * static_cast<double>(state.iterations());
  state.counters["read_ns_per_line"] = read * 1e9 / lines;
  if (pack) state.counters["pack_ns_per_line"] = packing * 1e9 / lines;
}

}  // namespace

BENCHMARK(ArchiveLinesRead)->ArgName("pack")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
