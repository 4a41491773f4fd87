// The benchmarks' program runs with the heap settings the program runs with, so that what
// they measure of the engine's memory is what the program sees.
#include <benchmark/benchmark.h>

#include "core/base/HeapSettings.h"

int main(int argc, char** argv) {
  plimsa::HeapSettings::ensure(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
