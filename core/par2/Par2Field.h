// Par2Field: arithmetic in GF(2^16) with the generator polynomial x^16 + x^12 + x^3 + x + 1
// (0x1100B), in which PAR 2.0 computes its Reed-Solomon recovery data; each 16-bit
// little-endian word of a slice is one element. The multiply-add over whole buffers is the
// inner loop of every repair: the split-table scalar form is the reference, and vector
// kernels (PSHUFB nibble tables for SSSE3, AVX2 and AVX-512; GF2P8AFFINEQB where the
// processor has GFNI) are chosen at run time and must give exactly its result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plimsa::Par2Field {

struct Tables {
  std::array<std::uint16_t, 131070> exp;  // exp[i] = exp[i + 65535] = 2^i
  std::array<std::uint16_t, 65536> log;   // log[2^i] = i; log[0] unused
};
// Built once on first use, shared read-only.
const Tables& tables();

std::uint16_t multiply(std::uint16_t a, std::uint16_t b) noexcept;
// a != 0.
std::uint16_t inverse(std::uint16_t a) noexcept;
// (2^n)^e.
std::uint16_t constantPower(std::uint16_t n, std::uint32_t e) noexcept;

// The logarithms of the PAR 2.0 input-slice constants: n = 1, 2, 3, ... not divisible by
// 3, 5, 17 or 257. count <= 32768.
std::vector<std::uint16_t> constantExponents(std::size_t count);

enum class Kernel { scalar, ssse3, avx2, avx512, gfni };
// Whether this processor runs the kernel.
bool kernelAvailable(Kernel kernel) noexcept;
// The fastest kernel this processor runs within the SIMD cap (SimdLevel.h): ssse3 is at
// sse4, gfni and avx512 at avx512.
Kernel bestKernel() noexcept;
const char* kernelName(Kernel kernel) noexcept;

// dst[i] ^= factor * src[i] for i < count; dst and src do not overlap.
void mulAdd(std::uint16_t* dst, const std::uint16_t* src, std::size_t count, std::uint16_t factor) noexcept;
// The split-table scalar form: the reference every kernel is tested against.
void mulAddScalar(std::uint16_t* dst, const std::uint16_t* src, std::size_t count, std::uint16_t factor) noexcept;
// One particular kernel, which must be available.
void mulAddWith(Kernel kernel, std::uint16_t* dst, const std::uint16_t* src, std::size_t count,
                std::uint16_t factor) noexcept;

// ---- The split layout of the slice rebuild. A buffer is cut into blocks of 128 bytes;
// block b holds the low bytes of its 64 words in bytes 0-63 and their high bytes in bytes
// 64-127. An input turned into this layout once is multiplied into many outputs without
// separating its bytes again for every output.
inline constexpr std::size_t kSplitBlock = 128;

void toSplit(std::uint8_t* buffer, std::size_t bytes) noexcept;    // bytes: a multiple of 128
void fromSplit(std::uint8_t* buffer, std::size_t bytes) noexcept;  // the inverse

// A factor made ready for the split kernels: nibble product tables and affine matrices.
struct alignas(64) Factor {
  std::uint8_t nibbles[8][16];  // low bytes of f*(n<<4p) for p = 0..3, then the high bytes
  std::uint64_t affine[4];      // low<-low, low<-high, high<-low, high<-high bit matrices
  std::uint16_t value;
};
void prepare(Factor& factor, std::uint16_t value) noexcept;

// dst ^= sum over k < count of factors[k] * sources[k], all in the split layout, over
// `bytes` (a multiple of 128).
void mulAddSplit(Kernel kernel, std::uint8_t* dst, const std::uint8_t* const* sources, const Factor* const* factors,
                 std::size_t count, std::size_t bytes) noexcept;

}  // namespace plimsa::Par2Field
