// findLineFeedDot: the first line feed that is followed by a dot, the only place where the
// end line of a multi-line answer can start. Sixteen bytes at a time where SSE2 is there.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plimsa {

// Index i < size - 1 with data[i] == '\n' and data[i + 1] == '.', or size when there is none.
inline std::size_t findLineFeedDot(const std::uint8_t* data, std::size_t size) noexcept {
  if (size < 2) return size;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i dot = _mm_set1_epi8('.');
  for (; i + 17 <= size; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const int hits = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(next, dot)));
    if (hits) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  for (; i + 1 < size; ++i)
    if (data[i] == '\n' && data[i + 1] == '.') return i;
  return size;
}

}  // namespace plimsa
