// SetTotalsRead: one busy block's set totals (3,500 sets of small posts, each with the run
// state of a few open files) read back without their run states, as an Update reads every
// block near a group's top before its first window, and with them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/archive/format/ArchiveBlock.h"
#include "core/archive/format/ArchiveSetTotals.h"

namespace {

using namespace plimsa;

constexpr std::int64_t kBlock = 15;
constexpr int kSets = 3'500;

std::vector<ArchiveSetAggregate> busyBlock() {
  // The fixed seed makes every call build the same block, so both arguments and repeated runs
  // decode equal data.
  std::mt19937_64 random(7);
  std::vector<ArchiveSetAggregate> sets;
  std::int64_t lead = ArchiveBlock::firstNumber(kBlock);
  const std::int64_t date = 1'700'000'000;
  for (int i = 0; i < kSets; ++i) {
    // Steps of 1 to 30 keep the leads strictly rising, so no two sets share one; all 3,500 lie
    // within 105,000 numbers of the block's first.
    lead += 1 + static_cast<std::int64_t>(random() % 30);
    ArchiveSetAggregate set;
    set.lead = lead;
    set.files = 1 + static_cast<std::int64_t>(random() % 20);
    set.partsTotal = set.files * (1 + static_cast<std::int64_t>(random() % 4));
    set.partsSeen = set.partsTotal - static_cast<std::int64_t>(random() % 3);
    set.bytes = set.partsSeen * 700'000;
    set.par2 = static_cast<std::int64_t>(random() % 3);
    set.dateLo = date + i * 7;
    set.dateHi = set.dateLo + static_cast<std::int64_t>(random() % 4'000);
    set.firstNumber = lead;
    set.lastNumber = lead + static_cast<std::int64_t>(random() % 50'000);
    // One file short of the set's total, so a set of one file has 0 complete.
    set.filesComplete = set.files - 1;
    set.key = random();
    auto state = std::make_shared<ArchiveRunState>();
    state->fileTotal = set.files;
    for (int f = 0; f < 3; ++f) {
      ArchiveRunState::File file;
      file.key = random();
      file.lead = lead + f * 11;
      file.total = 3;
      // Two parts of three, which leaves each file open with part 3 still to come.
      file.seen = {1, 2};
      file.first = file.lead;
      file.last = file.lead + 40;
      file.dateLo = set.dateLo;
      file.dateHi = set.dateLo + 60;
      state->files.push_back(file);
    }
    set.runs = std::move(state);
    sets.push_back(std::move(set));
  }
  return sets;
}

void SetTotalsRead(benchmark::State& state) {
  const bool withStates = state.range(0) != 0;
  // Encoded once, before the timed loop, so only decoding is measured; decoding is given the same
  // block number as encoding.
  const Bytes blob = ArchiveSetTotals::encode(kBlock, busyBlock(), ColumnCodecs::setTotals);
  for (auto _ : state) {
    auto sets = withStates ? ArchiveSetTotals::decode(blob, kBlock) : ArchiveSetTotals::decodeWithoutStates(blob, kBlock);
    benchmark::DoNotOptimize(sets.data());
  }
  // Counts sets, not blocks: 10 iterations report 35,000 items.
  state.SetItemsProcessed(state.iterations() * kSets);
  state.counters["blob_bytes"] = static_cast<double>(blob.size());
}

}  // namespace

// Argument 0 decodes without the run states and 1 with them, so the gap between the two times is
// what the states cost.
BENCHMARK(SetTotalsRead)->ArgName("states")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
