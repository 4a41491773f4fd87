// Activity centre: the hot path of every received piece of data (one slot lock) and the
// snapshot the interface asks for twice a second.
#include <benchmark/benchmark.h>

#include "core/net/activity/ActivityCenter.h"

namespace {

void ActivitySlotAddBytes(benchmark::State& state) {
  plimsa::ActivityCenter center;
  auto slot = center.addSlot("s");
  slot->setDoing(plimsa::ConnectionDoing::article("x"));
  for (auto _ : state) slot->addBytes(16384);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(ActivitySlotAddBytes);

void ActivitySnapshotOfSlots(benchmark::State& state) {
  plimsa::ActivityCenter center;
  for (int s = 0; s < 4; ++s)
    center.addServer(plimsa::ServerConfig::direct("S", "news.example.com", 563, true, "", 60, "s" + std::to_string(s)));
  std::vector<std::shared_ptr<plimsa::ConnectionSlot>> slots;
  for (int i = 0; i < state.range(0); ++i) {
    slots.push_back(center.addSlot("s" + std::to_string(i % 4)));
    slots.back()->setDoing(plimsa::ConnectionDoing::article("x"));
  }
  for (int j = 0; j < 8; ++j) center.beginJob("alt.binaries.test", 1000000);
  for (auto _ : state) {
    for (auto& slot : slots) slot->addBytes(1000);
    benchmark::DoNotOptimize(center.snapshot());
  }
}
BENCHMARK(ActivitySnapshotOfSlots)->Arg(8)->Arg(240);

}  // namespace
