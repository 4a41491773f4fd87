// Multiplying by a constant in GF(2^16) is linear over GF(2), so a product is the XOR of
// what each input nibble (or byte) contributes. With the low and high bytes of 16 or more
// words gathered into separate registers, PSHUFB looks up eight 16-entry nibble tables per
// register pair, and GF2P8AFFINEQB applies four 8x8 bit matrices instead.
#include "core/par2/Par2FieldKernels.h"

#include <immintrin.h>

namespace plimsa::Par2Field::kernels {

namespace {

// The byte order that gathers the low bytes of a 128-bit lane's eight words into its first
// half and the high bytes into its second, and the order that undoes it.
alignas(16) constexpr std::uint8_t kDeinterleave[16] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
alignas(16) constexpr std::uint8_t kInterleave[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};

}  // namespace

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif
namespace ssse3 {
// The operations that the included loops are written against, here for 16-byte registers. The
// other instruction sets supply the same names at their own width, so the loop file compiles
// unchanged for each. It has to be included after Ops, inside the namespace and before the target
// attribute is popped.
struct Ops {
  using V = __m128i;
  static constexpr std::size_t W = 16;
  static constexpr std::size_t group = 1;
  struct Tables {
    // In the order of Factor::nibbles: entries 0-3 give the low product byte for the four input
    // nibbles, entries 4-7 the high one.
    V t[8];
  };
  static V load(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
  static void store(void* p, V v) { _mm_storeu_si128(static_cast<V*>(p), v); }
  static V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  // Uses each index byte to pick one of 16 table bytes. An index with its top bit set would yield
  // zero, but the masked nibbles and the two byte orders stay within 0-15.
  static V shuffle(V table, V index) { return _mm_shuffle_epi8(table, index); }
  static V broadcast16(const std::uint8_t* p) { return load(p); }
  static V unpacklo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  static V unpackhi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
  static Tables tables(const Factor& f) {
    Tables t;
    for (int i = 0; i < 8; ++i) t.t[i] = load(f.nibbles[i]);
    return t;
  }
  static void mul(const Tables& t, V lo, V hi, V& pl, V& ph) {
    const V mask = _mm_set1_epi8(0x0F);
    // There is no shift for single bytes, so 16-bit units are shifted and the mask removes the
    // bits that cross over from the neighbouring byte: 0xAB12 becomes 0x0AB1, then 0x0A01, the two
    // upper nibbles.
    const V l0 = _mm_and_si128(lo, mask), l1 = _mm_and_si128(_mm_srli_epi16(lo, 4), mask);
    const V h0 = _mm_and_si128(hi, mask), h1 = _mm_and_si128(_mm_srli_epi16(hi, 4), mask);
    pl = xor_(xor_(shuffle(t.t[0], l0), shuffle(t.t[1], l1)), xor_(shuffle(t.t[2], h0), shuffle(t.t[3], h1)));
    ph = xor_(xor_(shuffle(t.t[4], l0), shuffle(t.t[5], l1)), xor_(shuffle(t.t[6], h0), shuffle(t.t[7], h1)));
  }
};
#include "core/par2/Par2FieldKernelSteps.h"
}  // namespace ssse3
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
// The 32-byte version. AVX2 shuffles and unpacks bytes separately within each 128-bit lane, which
// decides how tables are loaded and why the natural loop needs no step across lanes.
struct Ops {
  using V = __m256i;
  static constexpr std::size_t W = 32;
  static constexpr std::size_t group = 1;
  struct Tables {
    V t[8];
  };
  static V load(const void* p) { return _mm256_loadu_si256(static_cast<const V*>(p)); }
  static void store(void* p, V v) { _mm256_storeu_si256(static_cast<V*>(p), v); }
  static V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  static V shuffle(V table, V index) { return _mm256_shuffle_epi8(table, index); }
  // Repeats the 16 bytes in both lanes, since a shuffle can look up only within its own lane.
  static V broadcast16(const std::uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  // Pairs quadwords lane by lane, so gathered bytes are not in memory order across the register.
  // The natural loop unpacks the products the same way again, which returns each word to its own
  // place.
  static V unpacklo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  static V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
  static Tables tables(const Factor& f) {
    Tables t;
    for (int i = 0; i < 8; ++i) t.t[i] = broadcast16(f.nibbles[i]);
    return t;
  }
  static void mul(const Tables& t, V lo, V hi, V& pl, V& ph) {
    const V mask = _mm256_set1_epi8(0x0F);
    const V l0 = _mm256_and_si256(lo, mask), l1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), mask);
    const V h0 = _mm256_and_si256(hi, mask), h1 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), mask);
    pl = xor_(xor_(shuffle(t.t[0], l0), shuffle(t.t[1], l1)), xor_(shuffle(t.t[2], h0), shuffle(t.t[3], h1)));
    ph = xor_(xor_(shuffle(t.t[4], l0), shuffle(t.t[5], l1)), xor_(shuffle(t.t[6], h0), shuffle(t.t[7], h1)));
  }
};
#include "core/par2/Par2FieldKernelSteps.h"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw")
#endif
namespace avx512 {
// The 64-byte version, with four 128-bit lanes. One register holds all the low or all the high
// bytes of a split block, so the inner loop of the split layout runs once per block.
struct Ops {
  using V = __m512i;
  static constexpr std::size_t W = 64;
  // Two sources are folded in per load and store of the destination. An odd last source goes
  // through a group of one.
  static constexpr std::size_t group = 2;
  struct Tables {
    V t[8];
  };
  static V load(const void* p) { return _mm512_loadu_si512(p); }
  static void store(void* p, V v) { _mm512_storeu_si512(p, v); }
  static V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
  static V shuffle(V table, V index) { return _mm512_shuffle_epi8(table, index); }
  static V broadcast16(const std::uint8_t* p) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static V unpacklo64(V a, V b) { return _mm512_unpacklo_epi64(a, b); }
  static V unpackhi64(V a, V b) { return _mm512_unpackhi_epi64(a, b); }
  static Tables tables(const Factor& f) {
    Tables t;
    for (int i = 0; i < 8; ++i) t.t[i] = broadcast16(f.nibbles[i]);
    return t;
  }
  static void mul(const Tables& t, V lo, V hi, V& pl, V& ph) {
    const V mask = _mm512_set1_epi8(0x0F);
    const V l0 = _mm512_and_si512(lo, mask), l1 = _mm512_and_si512(_mm512_srli_epi16(lo, 4), mask);
    const V h0 = _mm512_and_si512(hi, mask), h1 = _mm512_and_si512(_mm512_srli_epi16(hi, 4), mask);
    // 0x96 is the truth table of a three-input XOR, so one instruction combines three lookups and
    // only the fourth needs an XOR of its own.
    pl = _mm512_ternarylogic_epi64(shuffle(t.t[0], l0), shuffle(t.t[1], l1), shuffle(t.t[2], h0), 0x96);
    pl = xor_(pl, shuffle(t.t[3], h1));
    ph = _mm512_ternarylogic_epi64(shuffle(t.t[4], l0), shuffle(t.t[5], l1), shuffle(t.t[6], h0), 0x96);
    ph = xor_(ph, shuffle(t.t[7], h1));
  }
};
#include "core/par2/Par2FieldKernelSteps.h"
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,gfni"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,gfni")
#endif
namespace gfni {
// Takes the register operations from the AVX-512 set and hides group, Tables, tables and mul with
// its own. The loops name these through Ops, so the choice is made at compile time and nothing is
// virtual.
struct Ops : avx512::Ops {
  // Each factor needs just four matrix registers instead of eight tables, and four sources share
  // one load and store of the destination.
  static constexpr std::size_t group = 4;
  struct Tables {
    V m[4];
  };
  static Tables tables(const Factor& f) {
    Tables t;
    // The instruction applies the matrix in each quadword to the eight bytes at the same position,
    // so the matrix is repeated in all eight quadwords.
    for (int i = 0; i < 4; ++i) t.m[i] = _mm512_set1_epi64(static_cast<long long>(f.affine[i]));
    return t;
  }
  static void mul(const Tables& t, V lo, V hi, V& pl, V& ph) {
    // Each product byte is the XOR of one matrix applied to the low input byte and one applied to
    // the high. The final 0 is the constant the instruction would add, which a purely linear map
    // does not have.
    pl = xor_(_mm512_gf2p8affine_epi64_epi8(lo, t.m[0], 0), _mm512_gf2p8affine_epi64_epi8(hi, t.m[1], 0));
    ph = xor_(_mm512_gf2p8affine_epi64_epi8(lo, t.m[2], 0), _mm512_gf2p8affine_epi64_epi8(hi, t.m[3], 0));
  }
};
#include "core/par2/Par2FieldKernelSteps.h"
}  // namespace gfni
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Moving between the natural and the split layout, 128 bytes at a time: each 16-byte piece
// has its low and high bytes gathered, then the halves of piece pairs are regrouped.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif
namespace layout {
void toSplit(std::uint8_t* buffer, std::size_t bytes) {
  // The aligned load relies on the alignas(16) of the table; the buffer is read and written
  // unaligned and may start anywhere.
  const __m128i gather = _mm_load_si128(reinterpret_cast<const __m128i*>(kDeinterleave));
  for (std::size_t at = 0; at + kSplitBlock <= bytes; at += kSplitBlock) {
    auto* p = reinterpret_cast<__m128i*>(buffer + at);
    __m128i v[8];
    // All eight pieces are read before the first store, because the stores go back over the same
    // 128 bytes.
    for (int i = 0; i < 8; ++i) v[i] = _mm_shuffle_epi8(_mm_loadu_si128(p + i), gather);
    for (int i = 0; i < 4; ++i) {
      // Each gathered piece holds eight low bytes, then eight high bytes. For i = 1, pieces 2 and
      // 3 hold words 16-31: their low bytes go to bytes 16-31 of the block and their high bytes to
      // bytes 80-95.
      _mm_storeu_si128(p + i, _mm_unpacklo_epi64(v[2 * i], v[2 * i + 1]));
      _mm_storeu_si128(p + 4 + i, _mm_unpackhi_epi64(v[2 * i], v[2 * i + 1]));
    }
  }
}
void fromSplit(std::uint8_t* buffer, std::size_t bytes) {
  const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave));
  for (std::size_t at = 0; at + kSplitBlock <= bytes; at += kSplitBlock) {
    auto* p = reinterpret_cast<__m128i*>(buffer + at);
    __m128i lo[4], hi[4];
    // As in toSplit, the whole block is in registers before anything is written back.
    for (int i = 0; i < 4; ++i) {
      lo[i] = _mm_loadu_si128(p + i);
      hi[i] = _mm_loadu_si128(p + 4 + i);
    }
    for (int i = 0; i < 4; ++i) {
      // Pairs eight low bytes with the eight high bytes of the same words, then alternates them.
      // For i = 1 the two stores restore words 16-23 and 24-31.
      _mm_storeu_si128(p + 2 * i, _mm_shuffle_epi8(_mm_unpacklo_epi64(lo[i], hi[i]), spread));
      _mm_storeu_si128(p + 2 * i + 1, _mm_shuffle_epi8(_mm_unpackhi_epi64(lo[i], hi[i]), spread));
    }
  }
}
}  // namespace layout
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool toSplitFast(std::uint8_t* buffer, std::size_t bytes) noexcept {
  // The cap and the processor must both permit it. On false nothing has been written, and the
  // caller falls back to its scalar loop.
  if (!simdAllows(SimdLevel::sse4) || !available(Kernel::ssse3)) return false;
  layout::toSplit(buffer, bytes);
  return true;
}

bool fromSplitFast(std::uint8_t* buffer, std::size_t bytes) noexcept {
  // The same condition as in toSplitFast. The scalar and vector forms produce the same layout, so
  // a buffer converted by one can be restored by the other.
  if (!simdAllows(SimdLevel::sse4) || !available(Kernel::ssse3)) return false;
  layout::fromSplit(buffer, bytes);
  return true;
}

SimdLevel levelOf(Kernel kernel) noexcept {
  switch (kernel) {
    // GFNI is used here on 512-bit registers, so a cap below avx512 excludes it too.
    case Kernel::gfni:
    case Kernel::avx512: return SimdLevel::avx512;
    case Kernel::avx2: return SimdLevel::avx2;
    case Kernel::ssse3: return SimdLevel::sse4;
    case Kernel::scalar: break;
  }
  return SimdLevel::portable;
}

bool available(Kernel kernel) noexcept {
  // __builtin_cpu_supports needs this first if it runs during static initialisation, before the
  // runtime has filled in the processor data. Repeating the call is harmless.
  __builtin_cpu_init();
  switch (kernel) {
    case Kernel::scalar: return true;
    case Kernel::ssse3: return __builtin_cpu_supports("ssse3");
    case Kernel::avx2: return __builtin_cpu_supports("avx2");
    // Shuffling bytes in 512-bit registers takes AVX-512BW besides the foundation set.
    case Kernel::avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    case Kernel::gfni:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("gfni");
  }
  return false;
}

std::size_t mulAddNatural(Kernel kernel, std::uint16_t* dst, const std::uint16_t* src, std::size_t count,
                          const Factor& factor) noexcept {
  // Returns the number of words done, a multiple of the register width in bytes; the caller
  // finishes the rest. With count = 100, AVX-512 does 64 words, AVX2 and SSSE3 do 96. Availability
  // is not checked here, and a kernel the processor lacks would stop on an illegal instruction.
  switch (kernel) {
    case Kernel::gfni: return gfni::natural(dst, src, count, factor);
    case Kernel::avx512: return avx512::natural(dst, src, count, factor);
    case Kernel::avx2: return avx2::natural(dst, src, count, factor);
    case Kernel::ssse3: return ssse3::natural(dst, src, count, factor);
    case Kernel::scalar: break;
  }
  return 0;
}

void mulAddSplit(Kernel kernel, std::uint8_t* dst, const std::uint8_t* const* sources, const Factor* const* factors,
                 std::size_t count, std::size_t bytes) noexcept {
  // These loops advance while the offset is below bytes, so a length that is not a multiple of 128
  // would run past the buffers. The scalar kernel does nothing here because the public mulAddSplit
  // handles it beforehand.
  switch (kernel) {
    case Kernel::gfni: return gfni::splitAll(dst, sources, factors, count, bytes);
    case Kernel::avx512: return avx512::splitAll(dst, sources, factors, count, bytes);
    case Kernel::avx2: return avx2::splitAll(dst, sources, factors, count, bytes);
    case Kernel::ssse3: return ssse3::splitAll(dst, sources, factors, count, bytes);
    case Kernel::scalar: break;
  }
}

}  // namespace plimsa::Par2Field::kernels
