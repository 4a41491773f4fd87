// Md5Lanes: many independent MD5 digests advanced side by side. One MD5 is a single chain of
// dependent steps that leaves most of a processor idle; sixteen chains held in the lanes of
// 512-bit registers take about the time of one, so verification and repair hash many slices
// (or many files) at once. With AVX2 eight lanes share a register and with SSE2 four (two
// registers' chains interleaved); the kernel is chosen at run time within the SIMD cap
// (SimdLevel.h). Two or three lanes are interleaved in plain registers, which advance each
// chain about twice as fast as a vector lane; with AVX2 and SSE2 two lanes at a time also
// run in plain registers beside the vector ones, in turn, for up to ten lanes. No Debian
// library offers a multi-buffer MD5.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/base/SimdLevel.h"
#include "core/par2/Par2Hash.h"

namespace plimsa::Md5Lanes {

inline constexpr std::size_t kLanes = 16;
inline constexpr std::size_t kBlock = 64;

// The four chaining words of one digest.
using State = std::array<std::uint32_t, 4>;
State initial() noexcept;

// The ways to advance many lanes: scalar (plain registers) and 4, 8 or 16 lanes a register.
// Each needs exactly its level's instruction sets.
using Kernel = WidthKernel;
using plimsa::kernelName;
// Whether this processor runs the kernel.
bool kernelAvailable(Kernel kernel) noexcept;
// The fastest kernel this processor runs within the SIMD cap.
Kernel bestKernel() noexcept;

// Advances states[i] over `blocks` whole 64-byte blocks read from data[i], for i < count
// (count <= kLanes), with the best kernel. The lanes may read from anywhere, the same bytes
// included.
void advance(State* const* states, const std::uint8_t* const* data, std::size_t count, std::size_t blocks) noexcept;
// The same with one particular kernel, which must be available; for tests and benchmarks.
void advanceWith(Kernel kernel, State* const* states, const std::uint8_t* const* data, std::size_t count,
                 std::size_t blocks) noexcept;
// The same one lane at a time: the reference the vector forms are tested against.
void advanceScalar(State* const* states, const std::uint8_t* const* data, std::size_t count,
                   std::size_t blocks) noexcept;

// The digest of a message of `length` bytes whose whole blocks went through `state`; `tail`
// holds its last length % 64 bytes.
Par2Hash finish(State state, const std::uint8_t* tail, std::uint64_t length) noexcept;

}  // namespace plimsa::Md5Lanes
