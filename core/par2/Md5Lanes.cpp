#include "core/par2/Md5Lanes.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/base/SimdLevel.h"

namespace plimsa::Md5Lanes {

namespace {

// The additive constants, the message word each step takes and the rotations (RFC 1321).
constexpr std::uint32_t kMd5Add[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr int md5WordOf(int step) {
  switch (step / 16) {
    case 0: return step;
    case 1: return (5 * step + 1) % 16;
    case 2: return (3 * step + 5) % 16;
    default: return (7 * step) % 16;
  }
}

inline std::uint32_t md5Rotl(std::uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

// A block's words read where the block lies, for steps that take them straight from the bytes.
struct BlockWords {
  const std::uint8_t* block;
  std::uint32_t operator[](int w) const noexcept {
    std::uint32_t word;
    std::memcpy(&word, block + 4 * w, sizeof word);  // little-endian, as MD5 reads its words
    return word;
  }
};

// Pins `word` where it stands: the compiler emits nothing for it, but can no longer move
// work across it nor re-associate sums through it. Each step's sum of what does not depend on
// b is pinned before the round's function is added, so that compilers keep that sum off the
// chain of dependent steps rather than adding its parts after the function, one operation more
// on the chain each step.
[[gnu::always_inline]] inline void pin(std::uint32_t& word) noexcept { asm("" : "+r"(word)); }

template <int Step, class Words>
[[gnu::always_inline]] inline void md5ScalarStep(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c,
                                                 std::uint32_t& d, const Words& m) noexcept {
  constexpr int round = Step / 16;
  // Only b is new in each step: everything that does not need it is added first, so that
  // the chain of dependent steps holds as few operations as it can (round two's function is
  // split into two terms for the same reason, one of them without b).
  std::uint32_t sum = a + kMd5Add[Step] + m[md5WordOf(Step)];
  if constexpr (round == 1) sum += c & ~d;
  pin(sum);
  if constexpr (round == 0) sum += d ^ (b & (c ^ d));
  else if constexpr (round == 1) sum += b & d;
  else if constexpr (round == 2) sum += b ^ (c ^ d);
  else sum += c ^ (b | ~d);
  a = d;
  d = c;
  c = b;
  b = b + md5Rotl(sum, kMd5Shift[round][Step % 4]);
}

template <int... Steps>
inline void md5ScalarSteps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                           const std::uint32_t* m, std::integer_sequence<int, Steps...>) noexcept {
  (md5ScalarStep<Steps>(a, b, c, d, m), ...);
}

static_assert(std::endian::native == std::endian::little, "MD5 words are read as little-endian");

// Fully unrolled, so that every step's constants and message word are fixed in the code.
void md5Compress(State& state, const std::uint8_t* block) noexcept {
  std::uint32_t m[16];
  std::memcpy(m, block, sizeof m);  // little-endian, as MD5 reads its words
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  md5ScalarSteps(a, b, c, d, m, std::make_integer_sequence<int, 64>{});
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Several messages' steps interleaved: one chain of dependent steps leaves most of the
// processor's units idle, which a second and a third chain fill, so two messages take
// about the time of one and three a little more. Each vector lane takes about twice as
// long per step, so two or three messages are hashed this way (four would spill registers).
template <std::size_t N, int... Steps>
inline void md5InterleavedSteps(std::uint32_t (&v)[N][4], const std::uint32_t (&m)[N][16],
                                std::integer_sequence<int, Steps...>) noexcept {
  const auto step = [&]<int Step>(std::integral_constant<int, Step>) {
    for (std::size_t i = 0; i < N; ++i) md5ScalarStep<Step>(v[i][0], v[i][1], v[i][2], v[i][3], m[i]);
  };
  (step(std::integral_constant<int, Steps>{}), ...);
}

template <std::size_t N>
void advanceInterleaved(State* const* states, const std::uint8_t* const* data, std::size_t blocks) noexcept {
  std::uint32_t v[N][4];
  for (std::size_t i = 0; i < N; ++i) {
    for (int w = 0; w < 4; ++w) v[i][w] = (*states[i])[static_cast<std::size_t>(w)];
  }
  for (std::size_t k = 0; k < blocks; ++k) {
    std::uint32_t m[N][16];
    for (std::size_t i = 0; i < N; ++i) std::memcpy(m[i], data[i] + k * kBlock, sizeof m[i]);
    std::uint32_t start[N][4];
    std::memcpy(start, v, sizeof v);
    md5InterleavedSteps<N>(v, m, std::make_integer_sequence<int, 64>{});
    for (std::size_t i = 0; i < N; ++i) {
      for (int w = 0; w < 4; ++w) v[i][w] += start[i][w];
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    for (int w = 0; w < 4; ++w) (*states[i])[static_cast<std::size_t>(w)] = v[i][w];
  }
}

}  // namespace

// ---- Four lanes in 128-bit registers (SSE2, every x86-64 processor) and eight in 256-bit
// ones (AVX2): the scalar steps on whole registers, each block's words turned into one
// register per word by 4 x 4 or 8 x 8 transposes of 32-bit elements.
namespace {
namespace sse2 {
using V = std::uint32_t __attribute__((vector_size(16)));
constexpr std::size_t kWidth = 4;

inline void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) noexcept {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}

inline void loadWords(const std::uint8_t* const* rows, std::size_t offset, V* m) noexcept {
  for (std::size_t q = 0; q < 4; ++q) {
    __m128i r[4];
    for (std::size_t i = 0; i < 4; ++i)
      r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i] + offset + 16 * q));
    transpose4(r[0], r[1], r[2], r[3]);
    for (std::size_t i = 0; i < 4; ++i) m[4 * q + i] = reinterpret_cast<V>(r[i]);
  }
}

#include "core/par2/Md5LaneSteps.h"
}  // namespace sse2
}  // namespace

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace {
namespace avx2 {
using V = std::uint32_t __attribute__((vector_size(32)));
constexpr std::size_t kWidth = 8;

// Row i's eight words become word w's eight rows in r[w].
inline void transpose8(__m256i r[8]) noexcept {
  __m256i t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  // u[4g + k] holds, per 128-bit half h, word 4h + k of rows 4g to 4g + 3.
  for (int g = 0; g < 2; ++g) {
    u[4 * g] = _mm256_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
    u[4 * g + 1] = _mm256_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
    u[4 * g + 2] = _mm256_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
    u[4 * g + 3] = _mm256_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    r[k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x20);
    r[4 + k] = _mm256_permute2x128_si256(u[k], u[4 + k], 0x31);
  }
}

inline void loadWords(const std::uint8_t* const* rows, std::size_t offset, V* m) noexcept {
  for (std::size_t half = 0; half < 2; ++half) {
    __m256i r[8];
    for (std::size_t i = 0; i < 8; ++i) {
      r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[i] + offset + 32 * half));
    }
    transpose8(r);
    for (std::size_t w = 0; w < 8; ++w) m[8 * half + w] = reinterpret_cast<V>(r[w]);
  }
}

#include "core/par2/Md5LaneSteps.h"
}  // namespace avx2
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// ---- Sixteen lanes in 512-bit registers. Each block's words are turned from one row per
// lane into one register per word by a 16 x 16 md5Transpose of 32-bit elements.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f")
#endif
namespace {

void md5Transpose(__m512i r[16]) noexcept {
  __m512i t[16], u[16];
  for (int i = 0; i < 8; ++i) {
    t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  // u[4g + k] holds, per 128-bit quarter q, word 4q + k of rows 4g to 4g + 3.
  for (int g = 0; g < 4; ++g) {
    u[4 * g] = _mm512_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
    u[4 * g + 1] = _mm512_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
    u[4 * g + 2] = _mm512_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
    u[4 * g + 3] = _mm512_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
  }
  for (int k = 0; k < 4; ++k) {
    const __m512i v0 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0x44);
    const __m512i v1 = _mm512_shuffle_i32x4(u[k], u[4 + k], 0xEE);
    const __m512i v2 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0x44);
    const __m512i v3 = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0xEE);
    r[k] = _mm512_shuffle_i32x4(v0, v2, 0x88);
    r[4 + k] = _mm512_shuffle_i32x4(v0, v2, 0xDD);
    r[8 + k] = _mm512_shuffle_i32x4(v1, v3, 0x88);
    r[12 + k] = _mm512_shuffle_i32x4(v1, v3, 0xDD);
  }
}

template <int Step>
inline void md5VectorStep(__m512i& a, __m512i& b, __m512i& c, __m512i& d, const __m512i* m) noexcept {
  constexpr int round = Step / 16;
  __m512i f;
  if constexpr (round == 0) f = _mm512_ternarylogic_epi32(b, c, d, 0xCA);       // b ? c : d
  else if constexpr (round == 1) f = _mm512_ternarylogic_epi32(d, b, c, 0xCA);  // d ? b : c
  else if constexpr (round == 2) f = _mm512_ternarylogic_epi32(b, c, d, 0x96);  // b ^ c ^ d
  else f = _mm512_ternarylogic_epi32(b, c, d, 0x39);                            // c ^ (b | ~d)
  __m512i added = _mm512_add_epi32(_mm512_add_epi32(a, m[md5WordOf(Step)]),
                                   _mm512_set1_epi32(static_cast<int>(kMd5Add[Step])));
  asm("" : "+v"(added));  // off the chain, as pin() keeps the scalar step's
  const __m512i sum = _mm512_add_epi32(added, f);
  a = d;
  d = c;
  c = b;
  b = _mm512_add_epi32(b, _mm512_rol_epi32(sum, kMd5Shift[round][Step % 4]));
}

template <int... Steps>
inline void md5VectorSteps(__m512i& a, __m512i& b, __m512i& c, __m512i& d, const __m512i* m,
                        std::integer_sequence<int, Steps...>) noexcept {
  (md5VectorStep<Steps>(a, b, c, d, m), ...);
}

void advanceVector(State* const* states, const std::uint8_t* const* data, std::size_t count,
                   std::size_t blocks) noexcept {
  alignas(64) std::uint32_t words[4][kLanes] = {};
  for (std::size_t i = 0; i < count; ++i) {
    for (int w = 0; w < 4; ++w) words[w][i] = (*states[i])[w];
  }
  __m512i a = _mm512_load_si512(words[0]), b = _mm512_load_si512(words[1]);
  __m512i c = _mm512_load_si512(words[2]), d = _mm512_load_si512(words[3]);
  // Lanes beyond `count` read the first lane's bytes; their results are dropped.
  const std::uint8_t* from[kLanes];
  for (std::size_t i = 0; i < kLanes; ++i) from[i] = data[i < count ? i : 0];
  for (std::size_t k = 0; k < blocks; ++k) {
    __m512i m[16];
    for (std::size_t i = 0; i < kLanes; ++i) m[i] = _mm512_loadu_si512(from[i] + k * kBlock);
    md5Transpose(m);
    const __m512i a0 = a, b0 = b, c0 = c, d0 = d;
    md5VectorSteps(a, b, c, d, m, std::make_integer_sequence<int, 64>{});
    a = _mm512_add_epi32(a, a0);
    b = _mm512_add_epi32(b, b0);
    c = _mm512_add_epi32(c, c0);
    d = _mm512_add_epi32(d, d0);
  }
  _mm512_store_si512(words[0], a);
  _mm512_store_si512(words[1], b);
  _mm512_store_si512(words[2], c);
  _mm512_store_si512(words[3], d);
  for (std::size_t i = 0; i < count; ++i) {
    for (int w = 0; w < 4; ++w) (*states[i])[w] = words[w][i];
  }
}

}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

State initial() noexcept { return {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}; }

bool kernelAvailable(Kernel kernel) noexcept { return levelOf(kernel) <= processorSimdLevel(); }

Kernel bestKernel() noexcept { return widestKernelAt(simdCap()); }

void advanceScalar(State* const* states, const std::uint8_t* const* data, std::size_t count,
                   std::size_t blocks) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < blocks; ++k) md5Compress(*states[i], data[i] + k * kBlock);
  }
}

namespace {

// Lanes in plain registers: two at a time interleaved (three for the last when their count
// is odd), one alone.
void advanceFew(State* const* states, const std::uint8_t* const* data, std::size_t count, std::size_t blocks) noexcept {
  std::size_t at = 0;
  for (; count - at >= 4 || count - at == 2; at += 2) advanceInterleaved<2>(states + at, data + at, blocks);
  if (count - at == 3) return advanceInterleaved<3>(states + at, data + at, blocks);
  if (count - at == 1) advanceScalar(states + at, data + at, 1, blocks);
}

// Groups of up to two registers' lanes; a rest of fewer than four lanes goes as few.
template <std::size_t Width, void (*One)(State* const*, const std::uint8_t* const*, std::size_t, std::size_t) noexcept,
          void (*Two)(State* const*, const std::uint8_t* const*, std::size_t, std::size_t) noexcept>
void advanceGroups(State* const* states, const std::uint8_t* const* data, std::size_t count,
                   std::size_t blocks) noexcept {
  for (std::size_t at = 0; at < count;) {
    const std::size_t take = std::min(count - at, 2 * Width);
    if (take < 4) {
      advanceFew(states + at, data + at, take, blocks);
    } else if (take > Width) {
      Two(states + at, data + at, take, blocks);
    } else {
      One(states + at, data + at, take, blocks);
    }
    at += take;
  }
}

}  // namespace

void advanceWith(Kernel kernel, State* const* states, const std::uint8_t* const* data, std::size_t count,
                 std::size_t blocks) noexcept {
  if (count == 0 || blocks == 0) return;
  // Two or three lanes go as fast interleaved in plain registers as in a vector's lanes.
  if (count < 4 || kernel == Kernel::scalar) return advanceFew(states, data, count, blocks);
  switch (kernel) {
    case Kernel::avx512: return advanceVector(states, data, count, blocks);
    case Kernel::avx2: {
      // Up to ten lanes: eight in a register, two more in plain registers beside them.
      const std::uint8_t* at[kLanes];
      blocks -= avx2::advanceHybrid<1, 2>(states, data, count, blocks, at);
      if (blocks == 0) return;
      return advanceGroups<avx2::kWidth, avx2::advanceLanes<1>, avx2::advanceLanes<2>>(states, at, count, blocks);
    }
    case Kernel::sse2: {
      // Up to six lanes beside one register of four, up to ten beside two.
      const std::uint8_t* at[kLanes];
      if (count <= 6) blocks -= sse2::advanceHybrid<1, 2>(states, data, count, blocks, at);
      else blocks -= sse2::advanceHybrid<2, 2>(states, data, count, blocks, at);
      if (blocks == 0) return;
      return advanceGroups<sse2::kWidth, sse2::advanceLanes<1>, sse2::advanceLanes<2>>(states, at, count, blocks);
    }
    case Kernel::scalar: break;
  }
}

void advance(State* const* states, const std::uint8_t* const* data, std::size_t count, std::size_t blocks) noexcept {
  advanceWith(bestKernel(), states, data, count, blocks);
}

Par2Hash finish(State state, const std::uint8_t* tail, std::uint64_t length) noexcept {
  std::uint8_t last[2 * kBlock] = {};
  const std::size_t rest = static_cast<std::size_t>(length % kBlock);
  if (rest > 0) std::memcpy(last, tail, rest);
  last[rest] = 0x80;
  const std::size_t total = rest < 56 ? kBlock : 2 * kBlock;
  const std::uint64_t bits = length * 8;
  for (int i = 0; i < 8; ++i) last[total - 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  md5Compress(state, last);
  if (total > kBlock) md5Compress(state, last + kBlock);
  std::uint8_t digest[16];
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 4; ++i) digest[4 * w + i] = static_cast<std::uint8_t>(state[static_cast<std::size_t>(w)] >> (8 * i));
  }
  return Par2Hash::fromBytes(digest);
}

}  // namespace plimsa::Md5Lanes
