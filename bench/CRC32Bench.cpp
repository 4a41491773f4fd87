// CRC-32 over 1 MiB and 16 MiB: ours (the run-time chosen kernel), each kernel alone, and
// zlib's crc32 on the same buffer for the ratio.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>

#include "bench/SimdPaths.h"
#include "core/base/CRC32.h"

namespace {

// The generator starts from a fixed seed, so every call with the same size returns the same bytes,
// and the kernels and zlib are timed on equal input. Each byte is the low 8 bits of one 64-bit
// draw.
std::vector<std::uint8_t> randomBuffer(std::size_t size) {
  std::mt19937_64 rng(1);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

void CRC32(benchmark::State& state) {
  const auto bytes = randomBuffer(static_cast<std::size_t>(state.range(0)));
  // The checksum is handed to DoNotOptimize because a result nobody uses could let the compiler
  // drop the work being timed.
  for (auto _ : state) benchmark::DoNotOptimize(plimsa::CRC32::checksumBytes(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  plimsa::bench::reportSimdPath(state, "CRC32", "",
                                std::string("crc ") + plimsa::CRC32::kernelName(plimsa::CRC32::bestKernel()));
}
BENCHMARK(CRC32)->Arg(1 << 20)->Arg(16 << 20);

void CRC32Zlib(benchmark::State& state) {
  const auto bytes = randomBuffer(static_cast<std::size_t>(state.range(0)));
  // The largest buffer is 16 MiB (16,777,216 bytes), so the narrowing to uInt loses nothing.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(CRC32Zlib)->Arg(1 << 20)->Arg(16 << 20);

void CRC32Kernel(benchmark::State& state, plimsa::CRC32::Kernel kernel) {
  // This must come before updateWith, which would otherwise run instructions the processor lacks.
  // SkipWithError only marks the run as failed and does not leave the function, hence the return.
  if (!plimsa::CRC32::kernelAvailable(kernel)) {
    state.SkipWithError("this processor lacks the kernel's instructions");
    return;
  }
  const auto bytes = randomBuffer(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Set afresh on each pass, so no pass continues from the checksum of the one before.
    std::uint32_t value = 0xFFFFFFFFu;
    plimsa::CRC32::updateWith(kernel, value, bytes);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  plimsa::bench::reportSimdPath(state, "CRC32Kernel", "",
                                std::string("crc ") + plimsa::CRC32::kernelName(kernel) + " (chosen here)");
}
BENCHMARK_CAPTURE(CRC32Kernel, portable, plimsa::CRC32::Kernel::portable)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK_CAPTURE(CRC32Kernel, pclmul, plimsa::CRC32::Kernel::pclmul)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK_CAPTURE(CRC32Kernel, vpclmul256, plimsa::CRC32::Kernel::vpclmul256)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK_CAPTURE(CRC32Kernel, vpclmul512, plimsa::CRC32::Kernel::vpclmul512)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
