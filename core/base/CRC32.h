// CRC32: the CRC-32 of IEEE 802.3, zlib, PNG and yEnc (reflected polynomial 0xEDB88320,
// initial value and final XOR 0xFFFFFFFF). Every downloaded byte and every archive block
// passes through it, so large buffers go through a carry-less multiply folding kernel
// chosen at run time; the slice-by-8 tables are the portable fallback and the reference.
//
// A seed is the checksum of the bytes that came before (0 for a fresh start), so
// checksum(a + b, 0) == checksum(b, checksum(a, 0)).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <span>
#include <vector>

namespace plimsa::CRC32 {

using Table = std::array<std::uint32_t, 256>;
using Tables = std::array<Table, 8>;

// The eight slice-by-8 tables, built once on first use and shared for the life of the process.
const Tables& tables();

// The kernels that can advance a running register over contiguous bytes.
enum class Kernel {
  portable,    // slice-by-8 tables
  pclmul,      // 128-bit carry-less multiply folding
  vpclmul256,  // the same folding on 256-bit registers (VPCLMULQDQ with AVX2)
  vpclmul512,  // the same folding on 512-bit registers
};
// Whether this processor runs the kernel.
bool kernelAvailable(Kernel kernel) noexcept;
// The fastest kernel this processor runs within the SIMD cap (SimdLevel.h): pclmul is at
// sse4, vpclmul256 at avx2, vpclmul512 at avx512.
Kernel bestKernel() noexcept;
const char* kernelName(Kernel kernel) noexcept;

// Advances the running register `value` (not complemented: start from 0xFFFFFFFF and
// complement the result) over `bytes`, with the fastest kernel available.
void update(const Tables& tables, std::uint32_t& value, std::span<const std::uint8_t> bytes) noexcept;
// The same with one particular kernel (which must be available); for tests and benchmarks.
void updateWith(Kernel kernel, std::uint32_t& value, std::span<const std::uint8_t> bytes) noexcept;

std::uint32_t checksumRaw(const void* data, std::size_t count, std::uint32_t seed = 0) noexcept;

inline std::uint32_t checksumBytes(const std::vector<std::uint8_t>& bytes, std::uint32_t seed = 0) noexcept {
  return checksumRaw(bytes.data(), bytes.size(), seed);
}

// The bytes [start, end) of `bytes`; the range must lie inside it.
inline std::uint32_t checksumSlice(const std::vector<std::uint8_t>& bytes, std::size_t start, std::size_t end,
                                   std::uint32_t seed = 0) noexcept {
  return checksumRaw(bytes.data() + start, end - start, seed);
}

// Any range of bytes: contiguous storage goes through the fast kernels, anything else byte
// by byte through the first table.
template <std::ranges::input_range Range>
std::uint32_t checksum(const Range& bytes, std::uint32_t seed = 0) {
  if constexpr (std::ranges::contiguous_range<Range> && sizeof(std::ranges::range_value_t<Range>) == 1) {
    return checksumRaw(std::ranges::data(bytes), std::ranges::size(bytes), seed);
  } else {
    const Table& t0 = tables()[0];
    std::uint32_t value = seed ^ 0xFFFFFFFFu;
    for (const auto byte : bytes) value = t0[(value ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (value >> 8);
    return value ^ 0xFFFFFFFFu;
  }
}

}  // namespace plimsa::CRC32
