// SimdLevel: the widest instruction sets the vector kernels may choose from, one switch for
// every kernel family (MD5 lanes, yEnc decoding, CRC-32, the GF(2^16) multiply of repair,
// the line scans). Each family still picks its fastest kernel at run time, but only among
// those whose level is at or below the cap, so that a processor with AVX-512 also runs,
// tests and measures what a processor with only AVX2, or only SSE2, runs.
//
// The cap is the processor's own level, lowered by the environment variable PLIMSA_SIMD
// (portable, sse2, sse4, avx2 or avx512), read once on first use; a level above the
// processor's leaves the processor's. Tests lower it for a while with ScopedSimdCap.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace plimsa {

enum class SimdLevel : std::uint8_t {
  portable,  // plain C++, no vector instructions
  sse2,      // 128-bit registers: the x86-64 baseline
  sse4,      // + SSSE3, SSE4.1, SSE4.2, POPCNT and PCLMULQDQ
  avx2,      // 256-bit registers: + AVX, AVX2, BMI1 and BMI2
  avx512,    // 512-bit registers: + AVX-512 F, BW and VL
};

const char* simdLevelName(SimdLevel level) noexcept;
// The level named (as PLIMSA_SIMD takes it), nothing for another text.
std::optional<SimdLevel> parseSimdLevel(std::string_view text) noexcept;

// The kernels of a family with one form a register width, in order of width: plain registers,
// then 128, 256 and 512 bits (the MD5 lanes, yEnc decoding). CRC-32 and the repair field
// multiply choose among kernels of kinds of their own.
enum class WidthKernel : std::uint8_t { scalar, sse2, avx2, avx512 };
// "scalar", "sse2", "avx2", "avx512", as the benchmarks print them.
const char* kernelName(WidthKernel kernel) noexcept;
// The lowest level whose instruction sets the kernel needs (a family may need more, such as
// yEnc's AVX-512 VBMI2, and says so by its own availability).
SimdLevel levelOf(WidthKernel kernel) noexcept;
// The widest kernel at or below `level`.
WidthKernel widestKernelAt(SimdLevel level) noexcept;

// The widest level whose every instruction set this processor runs.
SimdLevel processorSimdLevel() noexcept;
// The cap that PLIMSA_SIMD=`given` (null when unset) sets on a processor of level
// `processor`; a text that names no level leaves the processor's, and says so on stderr.
SimdLevel capFromSetting(const char* given, SimdLevel processor) noexcept;
namespace detail {
inline std::atomic<int> simdCapNow{-1};  // -1 until the first simdCap()
SimdLevel simdCapFirst() noexcept;
}  // namespace detail

// The widest level the kernels may choose now: never above the processor's. Cheap enough
// for every call of a scan.
inline SimdLevel simdCap() noexcept {
  const int now = detail::simdCapNow.load(std::memory_order_relaxed);
  return now >= 0 ? static_cast<SimdLevel>(now) : detail::simdCapFirst();
}
inline bool simdAllows(SimdLevel level) noexcept { return level <= simdCap(); }

// For its lifetime the cap is `level` (at most the processor's); then what it was. For tests
// and benchmarks, set while no kernel runs on another thread.
class ScopedSimdCap {
 public:
  explicit ScopedSimdCap(SimdLevel level) noexcept;
  ~ScopedSimdCap();
  ScopedSimdCap(const ScopedSimdCap&) = delete;
  ScopedSimdCap& operator=(const ScopedSimdCap&) = delete;

 private:
  SimdLevel before_;
};

}  // namespace plimsa
