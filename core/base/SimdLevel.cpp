/*
 * Works out which vector instruction sets the kernels may use and translates between levels,
 * kernels and their names. The processor is probed once, the PLIMSA_SIMD setting can only lower
 * that result, and the outcome lands in the shared atomic simdCapNow, which simdCap() reads.
 * ScopedSimdCap overwrites that atomic for a while and then restores it.
 */
#include "core/base/SimdLevel.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace plimsa {
namespace {

// Indexed by the value of SimdLevel, so the order must match the enum. simdLevelName hands out
// data() as a C string, which holds because each entry views a whole literal.
constexpr std::string_view kNames[] = {"portable", "sse2", "sse4", "avx2", "avx512"};

SimdLevel detect() noexcept {
#if defined(__x86_64__)
  __builtin_cpu_init();  // may run before libgcc's own constructor when called during start-up
#define PLIMSA_HAS(feature) (__builtin_cpu_supports(feature) != 0)
  // Each test assumes the ones before it passed, so a processor lacking only pclmul gets sse2 even
  // if it has AVX2.
  if (!(PLIMSA_HAS("ssse3") && PLIMSA_HAS("sse4.1") && PLIMSA_HAS("sse4.2") && PLIMSA_HAS("popcnt") &&
        PLIMSA_HAS("pclmul"))) {
    return SimdLevel::sse2;
  }
  if (!(PLIMSA_HAS("avx") && PLIMSA_HAS("avx2") && PLIMSA_HAS("bmi") && PLIMSA_HAS("bmi2"))) return SimdLevel::sse4;
  if (!(PLIMSA_HAS("avx512f") && PLIMSA_HAS("avx512bw") && PLIMSA_HAS("avx512vl"))) return SimdLevel::avx2;
#undef PLIMSA_HAS
  return SimdLevel::avx512;
#else
  return SimdLevel::portable;
#endif
}

}  // namespace

SimdLevel capFromSetting(const char* given, SimdLevel processor) noexcept {
  if (given == nullptr || *given == 0) return processor;
  const auto level = parseSimdLevel(given);
  if (!level) {
    std::fprintf(stderr, "PLIMSA_SIMD=%s is not one of portable, sse2, sse4, avx2, avx512: left at %s\n", given,
                 simdLevelName(processor));
    return processor;
  }
  // The lower of the two wins: avx512 asked for on an avx2 processor gives avx2, sse2 gives sse2.
  return *level < processor ? *level : processor;
}

const char* simdLevelName(SimdLevel level) noexcept { return kNames[static_cast<int>(level)].data(); }

const char* kernelName(WidthKernel kernel) noexcept {
  switch (kernel) {
    case WidthKernel::avx512: return "avx512";
    case WidthKernel::avx2: return "avx2";
    case WidthKernel::sse2: return "sse2";
    case WidthKernel::scalar: break;
  }
  return "scalar";
}

SimdLevel levelOf(WidthKernel kernel) noexcept {
  switch (kernel) {
    case WidthKernel::avx512: return SimdLevel::avx512;
    case WidthKernel::avx2: return SimdLevel::avx2;
    case WidthKernel::sse2: return SimdLevel::sse2;
    case WidthKernel::scalar: break;
  }
  return SimdLevel::portable;
}

WidthKernel widestKernelAt(SimdLevel level) noexcept {
  switch (level) {
    case SimdLevel::avx512: return WidthKernel::avx512;
    case SimdLevel::avx2: return WidthKernel::avx2;
    // No kernel of this kind has an sse4 form, so that level falls back to the 128-bit one.
    case SimdLevel::sse4:
    case SimdLevel::sse2: return WidthKernel::sse2;
    case SimdLevel::portable: break;
  }
  return WidthKernel::scalar;
}

std::optional<SimdLevel> parseSimdLevel(std::string_view text) noexcept {
  for (int i = 0; i < static_cast<int>(std::size(kNames)); ++i) {
    if (text == kNames[i]) return static_cast<SimdLevel>(i);
  }
  return std::nullopt;
}

SimdLevel processorSimdLevel() noexcept {
  static const SimdLevel level = detect();
  return level;
}

SimdLevel detail::simdCapFirst() noexcept {
  // Read once: the first caller's answer stands (every caller works it out the same way).
  static const SimdLevel first = capFromSetting(std::getenv("PLIMSA_SIMD"), processorSimdLevel());
  int unset = -1;
  // Replaces only the initial -1: a cap that another thread has stored meanwhile stands, and the
  // load below returns it.
  detail::simdCapNow.compare_exchange_strong(unset, static_cast<int>(first), std::memory_order_relaxed);
  return static_cast<SimdLevel>(detail::simdCapNow.load(std::memory_order_relaxed));
}

// Calling simdCap() first settles the setting, so before_ never holds -1. The new level is bounded
// by the processor, not by PLIMSA_SIMD, so it may also raise the cap.
ScopedSimdCap::ScopedSimdCap(SimdLevel level) noexcept : before_(simdCap()) {
  const SimdLevel processor = processorSimdLevel();
  detail::simdCapNow.store(static_cast<int>(level < processor ? level : processor), std::memory_order_relaxed);
}

// Nested scopes must end in reverse order, or an older cap comes back.
ScopedSimdCap::~ScopedSimdCap() { detail::simdCapNow.store(static_cast<int>(before_), std::memory_order_relaxed); }

}  // namespace plimsa
