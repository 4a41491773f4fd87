// Memcpy: copying the same bytes, the physical limit every decoder is measured against.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

static void Memcpy(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> from(size, 0x5a), to(size);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), size);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
BENCHMARK(Memcpy)->Arg(1 << 20)->Arg(16 << 20);
