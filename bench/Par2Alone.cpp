// The PAR2 code alone: one verification, or one check and repair, of a set folder, through
// the same runs as the benchmark program's Par2Verify and Par2Repair (Par2Runs.h), in a
// program that holds only the PAR2 code and what it needs. The benchmark program links
// every library of the project, so its start-up and the code pages the work first touches
// weigh more than PAR2's own; this program is weighed whole against par2cmdline, which is
// also a program of its PAR2 code alone.
//
//   plimsa-par2-bench verify|repair <set folder> <threads, 0 for every active processor>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "Par2Runs.h"
#include "core/base/CRC32.h"
#include "core/base/SimdLevel.h"
#include "core/par2/Md5Lanes.h"
#include "core/par2/Par2Field.h"

int main(int argc, char** argv) {
  std::size_t threads = 0;
  const std::string_view what = argc == 4 ? argv[1] : "";
  const std::string_view count = argc == 4 ? argv[3] : "";
  const bool counted =
      !count.empty() && std::from_chars(count.data(), count.data() + count.size(), threads).ptr == count.data() + count.size();
  if ((what != "verify" && what != "repair") || !counted) {
    std::fprintf(stderr, "usage: %s verify|repair <set folder> <threads, 0 for every active processor>\n", argv[0]);
    return 2;
  }
  // The SIMD path (PLIMSA_SIMD caps it), for the figures to carry.
  std::fprintf(stderr, "simd %s: md5 %s, crc %s, gf %s\n", plimsa::simdLevelName(plimsa::simdCap()),
               plimsa::Md5Lanes::kernelName(plimsa::Md5Lanes::bestKernel()),
               plimsa::CRC32::kernelName(plimsa::CRC32::bestKernel()),
               plimsa::Par2Field::kernelName(plimsa::Par2Field::bestKernel()));
  try {
    const plimsa::bench::MemoryRise memory(false);
    if (what == "verify") {
      std::int64_t bytes = 0;
      const auto missing = plimsa::bench::par2VerifyFolder(argv[2], threads, bytes);
      std::printf("verified %lld bytes, %lld slices missing\n", static_cast<long long>(bytes), static_cast<long long>(missing));
    } else {
      const auto rebuilt = plimsa::bench::par2RepairFolder(argv[2], threads);
      std::printf("repaired, %lld slices computed\n", static_cast<long long>(rebuilt));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
