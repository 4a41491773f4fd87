// SimdPaths: what each kernel family runs under the SIMD cap (PLIMSA_SIMD, SimdLevel.h), for
// the benchmarks that depend on a kernel. Each such benchmark says it once on standard error
// (where the benchmarks print their own tables) and in its row's label, so that every figure
// carries the path it was measured on.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "core/base/CRC32.h"
#include "core/base/SimdLevel.h"
#include "core/download/YEncData.h"
#include "core/par2/Md5Lanes.h"
#include "core/par2/Par2Field.h"

namespace plimsa::bench {

// "simd avx2: md5 avx2, yenc avx2, crc pclmul, gf avx2, scans avx2".
inline std::string simdPaths() {
  const SimdLevel cap = simdCap();
  const SimdLevel scans = cap < SimdLevel::avx2 ? cap : SimdLevel::avx2;
  return std::string("simd ") + simdLevelName(cap) + ": md5 " + Md5Lanes::kernelName(Md5Lanes::bestKernel()) +
         ", yenc " + YEnc::kernelName(YEnc::bestKernel()) + ", crc " + CRC32::kernelName(CRC32::bestKernel()) +
         ", gf " + Par2Field::kernelName(Par2Field::bestKernel()) + ", scans " +
         (scans == SimdLevel::sse4 ? "sse2" : simdLevelName(scans));
}

// Labels the benchmark's row with `path` (the families' paths when empty), after `label`,
// and says it on standard error the first time the benchmark `name` runs on that path.
inline void reportSimdPath(benchmark::State& state, const char* name, const std::string& label = "",
                           std::string path = "") {
  if (path.empty()) path = simdPaths();
  state.SetLabel(label.empty() ? path : label + "; " + path);
  static std::mutex lock;
  static std::set<std::string> said;
  const std::lock_guard<std::mutex> hold(lock);
  if (said.insert(std::string(name) + " " + path).second) std::fprintf(stderr, "%s ran on %s\n", name, path.c_str());
}

}  // namespace plimsa::bench
