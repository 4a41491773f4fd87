// findLineFeedDot: the first line feed that is followed by a dot, the only place where the
// end line of a multi-line answer can start. Every byte of every body passes through it, so
// it looks at 64 bytes a step where AVX2 is there, else sixteen at a time with SSE2 (each as
// the SIMD cap allows, SimdLevel.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/SimdLevel.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plimsa {
namespace detail {

#if defined(__x86_64__)
// Index of the first pair at or after 0, looking only at whole 64-byte steps; `done` is
// where it stopped when there was none.
__attribute__((target("avx2"))) inline std::size_t findLineFeedDotWide(const std::uint8_t* data, std::size_t size,
                                                                         std::size_t& done) noexcept {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i dot = _mm256_set1_epi8('.');
  std::size_t i = 0;
  for (; i + 65 <= size; i += 64) {
    const auto* p = reinterpret_cast<const __m256i*>(data + i);
    const auto* q = reinterpret_cast<const __m256i*>(data + i + 1);
    const __m256i low = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(p), lf),
                                         _mm256_cmpeq_epi8(_mm256_loadu_si256(q), dot));
    const __m256i high = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(p + 1), lf),
                                          _mm256_cmpeq_epi8(_mm256_loadu_si256(q + 1), dot));
    if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_or_si256(low, high))) continue;
    const auto lowHits = static_cast<unsigned>(_mm256_movemask_epi8(low));
    if (lowHits) return i + static_cast<std::size_t>(__builtin_ctz(lowHits));
    return i + 32 + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(_mm256_movemask_epi8(high))));
  }
  done = i;
  return size;
}
#endif

}  // namespace detail

// Index i < size - 1 with data[i] == '\n' and data[i + 1] == '.', or size when there is none.
inline std::size_t findLineFeedDot(const std::uint8_t* data, std::size_t size) noexcept {
  if (size < 2) return size;
  std::size_t i = 0;
  [[maybe_unused]] const SimdLevel cap = simdCap();
#if defined(__x86_64__)
  if (size >= 65 && cap >= SimdLevel::avx2) {
    const std::size_t hit = detail::findLineFeedDotWide(data, size, i);
    if (hit < size) return hit;
  }
#endif
#if defined(__SSE2__)
  if (cap >= SimdLevel::sse2) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i dot = _mm_set1_epi8('.');
    for (; i + 17 <= size; i += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
      const int hits = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(next, dot)));
      if (hits) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
  }
#endif
  for (; i + 1 < size; ++i)
    if (data[i] == '\n' && data[i + 1] == '.') return i;
  return size;
}

}  // namespace plimsa
