#include "core/download/YEncData.h"

#include <immintrin.h>

#include <array>
#include <cstring>

#include "core/base/SimdLevel.h"

namespace plimsa::YEnc {
namespace {

using Cursor = DataDecoder::State;

// The start of a line: drop a stuffed full stop, and stop at a trailer line (carriage
// returns before "=yend" allowed). A pending escape dies with the data. True at the trailer.
inline bool startLine(Cursor& c, const std::uint8_t* in, std::size_t n, bool nntp) {
  c.lineStart = false;
  std::size_t q = c.i;
  if (nntp && q < n && in[q] == '.') ++q;
  std::size_t r = q;
  while (r < n && in[r] == '\r') ++r;
  if (n - r >= 5 && std::memcmp(in + r, "=yend", 5) == 0) {
    c.trailer = q;
    c.pending = false;
    c.finished = true;
    return true;
  }
  c.i = q;
  return false;
}

// True when a step should hand back before `stopAt`; the last stretch always runs out.
inline bool stepDone(const Cursor& c, std::size_t n, std::size_t stopAt) { return c.i >= stopAt && stopAt < n; }

// The reference decoder, one byte at a time; also finishes what the block loops leave.
void scalarRun(Cursor& c, const std::uint8_t* in, std::size_t n, std::uint8_t* out, bool nntp,
               std::size_t stopAt) {
  std::size_t i = c.i, o = c.o;
  bool pending = c.pending;
  while (true) {
    if (c.lineStart) {
      c.i = i;
      if (startLine(c, in, n, nntp)) {
        c.o = o;
        return;
      }
      i = c.i;
    }
    if (i >= n) break;
    if (i >= stopAt && stopAt < n) {
      c.i = i;
      c.o = o;
      c.pending = pending;
      return;
    }
    const std::uint8_t b = in[i++];
    if (b == '\n') {
      c.lineStart = true;
    } else if (b == '\r') {
      continue;
    } else if (pending) {
      out[o++] = static_cast<std::uint8_t>(b - 106);
      pending = false;
    } else if (b == '=') {
      pending = true;
    } else {
      out[o++] = static_cast<std::uint8_t>(b - 42);
    }
  }
  c.i = i;
  c.o = o;
  c.pending = pending;
  c.finished = true;
}

// For each 8-bit keep mask, the byte shuffle that packs the kept bytes of an 8-byte group
// to its front (0x80 = zero fill).
constexpr std::array<std::uint64_t, 256> buildPackTable() {
  std::array<std::uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint64_t entry = 0x8080808080808080ull;
    unsigned slot = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (mask & (1u << bit)) {
        entry &= ~(0xFFull << (8 * slot));
        entry |= static_cast<std::uint64_t>(bit) << (8 * slot);
        ++slot;
      }
    }
    table[mask] = entry;
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> kPack = buildPackTable();

namespace sse2 {
struct Ops {
  using Mask = std::uint32_t;
  static constexpr std::size_t W = 16;
  static constexpr bool skipPlainBlocks = true;
  static __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static Mask match(__m128i v, char c) {
    return static_cast<Mask>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
  }
  static void storePlain(std::uint8_t* out, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_sub_epi8(v, _mm_set1_epi8(42)));
  }
  static std::size_t storeDecoded(std::uint8_t* out, __m128i v, Mask escaped, Mask keep) {
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_sub_epi8(v, _mm_set1_epi8(42)));
    for (Mask m = escaped; m != 0; m &= m - 1) bytes[__builtin_ctz(m)] -= 64;
    if (keep == 0xFFFF) {
      std::memcpy(out, bytes, 16);
      return 16;
    }
    std::size_t o = 0;
    for (Mask m = keep; m != 0; m &= m - 1) out[o++] = bytes[__builtin_ctz(m)];
    return o;
  }
};
#include "core/download/YEncDataBlocks.h"
}  // namespace sse2

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt,bmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt,bmi")
#endif
namespace avx2 {
// Sixty-four bytes a block, in two registers: the masks' work per block (line starts,
// escapes) is about the same for 64 bytes as for 32, so each byte pays half of it.
struct Pair {
  __m256i lo, hi;
};
struct Ops {
  using Mask = std::uint64_t;
  static constexpr std::size_t W = 64;
  // Most blocks of a typical body hold a line break or an escape: a branch on that
  // mispredicts more than the general path costs.
  static constexpr bool skipPlainBlocks = false;
  static __m256i load32(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static Pair load(const std::uint8_t* p) { return {load32(p), load32(p + 32)}; }
  static std::uint32_t match32(__m256i v, __m256i c) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c)));
  }
  static Mask match(Pair v, char c) {
    const __m256i wanted = _mm256_set1_epi8(c);
    return Mask{match32(v.lo, wanted)} | Mask{match32(v.hi, wanted)} << 32;
  }
  static void storePlain(std::uint8_t* out, Pair v) {
    const __m256i offset = _mm256_set1_epi8(42);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_sub_epi8(v.lo, offset));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_sub_epi8(v.hi, offset));
  }
  // One 0xFF byte per set bit of the mask.
  static __m256i expand(std::uint32_t mask) {
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(mask)),
        _mm256_setr_epi64x(0x0000000000000000, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bits), bits);
  }
  // Packs the kept bytes of 16 bytes to `out`, 8 at a time; stores may write up to 8 bytes
  // past what they keep, never past the 16 input bytes' own span of the output.
  static std::size_t pack16(std::uint8_t* out, __m128i x, std::uint32_t keep) {
    const unsigned k0 = keep & 0xFF, k1 = (keep >> 8) & 0xFF;
    const __m128i shuffle = _mm_set_epi64x(static_cast<long long>(kPack[k1] + 0x0808080808080808ull),
                                           static_cast<long long>(kPack[k0]));
    const __m128i packed = _mm_shuffle_epi8(x, shuffle);
    const std::size_t n0 = static_cast<std::size_t>(__builtin_popcount(k0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n0), _mm_unpackhi_epi64(packed, packed));
    return n0 + static_cast<std::size_t>(__builtin_popcount(k1));
  }
  static std::size_t store32(std::uint8_t* out, __m256i v, std::uint32_t escaped, std::uint32_t keep) {
    const __m256i decoded = _mm256_sub_epi8(_mm256_sub_epi8(v, _mm256_set1_epi8(42)),
                                            _mm256_and_si256(expand(escaped), _mm256_set1_epi8(64)));
    const std::size_t low = pack16(out, _mm256_castsi256_si128(decoded), keep & 0xFFFF);
    return low + pack16(out + low, _mm256_extracti128_si256(decoded, 1), keep >> 16);
  }
  static std::size_t storeDecoded(std::uint8_t* out, Pair v, Mask escaped, Mask keep) {
    const std::size_t low = store32(out, v.lo, static_cast<std::uint32_t>(escaped), static_cast<std::uint32_t>(keep));
    return low +
           store32(out + low, v.hi, static_cast<std::uint32_t>(escaped >> 32), static_cast<std::uint32_t>(keep >> 32));
  }
};
#include "core/download/YEncDataBlocks.h"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi2,popcnt,bmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vbmi2,popcnt,bmi")
#endif
namespace avx512 {
struct Ops {
  using Mask = std::uint64_t;
  static constexpr std::size_t W = 64;
  static constexpr bool skipPlainBlocks = true;
  static __m512i load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static Mask match(__m512i v, char c) { return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c)); }
  static void storePlain(std::uint8_t* out, __m512i v) {
    _mm512_storeu_si512(out, _mm512_sub_epi8(v, _mm512_set1_epi8(42)));
  }
  static std::size_t storeDecoded(std::uint8_t* out, __m512i v, Mask escaped, Mask keep) {
    __m512i decoded = _mm512_sub_epi8(v, _mm512_set1_epi8(42));
    decoded = _mm512_mask_sub_epi8(decoded, escaped, decoded, _mm512_set1_epi8(64));
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, decoded));
    return static_cast<std::size_t>(__builtin_popcountll(keep));
  }
};
#include "core/download/YEncDataBlocks.h"
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool hasAvx2() noexcept {
  __builtin_cpu_init();  // may run before libgcc's own constructor when called during start-up
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
}
bool hasAvx512() noexcept {
  return hasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi2");
}

}  // namespace

bool kernelAvailable(Kernel kernel) noexcept {
  switch (kernel) {
    case Kernel::avx512: return hasAvx512();
    case Kernel::avx2: return hasAvx2();
    case Kernel::sse2:
    case Kernel::scalar: break;
  }
  return true;
}

Kernel bestKernel() noexcept {
  static const auto byCap = [] {
    std::array<Kernel, 5> best{};
    for (std::size_t cap = 0; cap < best.size(); ++cap) {
      // The widest the cap allows, narrower while this processor lacks an extra set it needs.
      Kernel kernel = widestKernelAt(static_cast<SimdLevel>(cap));
      while (!kernelAvailable(kernel)) kernel = static_cast<Kernel>(static_cast<int>(kernel) - 1);
      best[cap] = kernel;
    }
    return best;
  }();
  return byCap[static_cast<std::size_t>(simdCap())];
}

void DataDecoder::run(std::uint8_t* out, std::size_t stopAt) noexcept {
  if (state_.finished) return;
  switch (kernel_) {
    case Kernel::avx512: avx512::decodeBlocks(state_, in_, size_, out, nntp_, stopAt); break;
    case Kernel::avx2: avx2::decodeBlocks(state_, in_, size_, out, nntp_, stopAt); break;
    case Kernel::sse2: sse2::decodeBlocks(state_, in_, size_, out, nntp_, stopAt); break;
    case Kernel::scalar: scalarRun(state_, in_, size_, out, nntp_, stopAt); break;
  }
}

DataResult decodeData(Kernel kernel, const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                      bool nntp) noexcept {
  DataDecoder decoder(kernel, in, size, nntp);
  decoder.run(out, size);
  return {decoder.written(), decoder.trailer()};
}

}  // namespace plimsa::YEnc
