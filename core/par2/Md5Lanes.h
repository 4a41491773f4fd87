// Md5Lanes: many independent MD5 digests advanced side by side. One MD5 is a single chain of
// dependent steps that leaves most of a processor idle; sixteen chains held in the lanes of
// 512-bit registers take about the time of one, so verification and repair hash many slices
// (or many files) at once. Without AVX-512 the lanes are advanced one after the other by the
// same compression function; two or three are interleaved in plain registers, which
// advance each chain about twice as fast as a vector lane. No Debian library offers a multi-buffer MD5.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/par2/Par2Hash.h"

namespace plimsa::Md5Lanes {

inline constexpr std::size_t kLanes = 16;
inline constexpr std::size_t kBlock = 64;

// The four chaining words of one digest.
using State = std::array<std::uint32_t, 4>;
State initial() noexcept;

// Advances states[i] over `blocks` whole 64-byte blocks read from data[i], for i < count
// (count <= kLanes). The lanes may read from anywhere, the same bytes included.
void advance(State* const* states, const std::uint8_t* const* data, std::size_t count, std::size_t blocks) noexcept;
// The same one lane at a time: the reference the vector form is tested against.
void advanceScalar(State* const* states, const std::uint8_t* const* data, std::size_t count,
                   std::size_t blocks) noexcept;
bool vectorAvailable() noexcept;
// Whether `advance` may use the vector lanes where the processor has them (so by default).
// Tests and benchmarks turn them off to run the fallback on a processor that has AVX-512.
void allowVector(bool allowed) noexcept;

// The digest of a message of `length` bytes whose whole blocks went through `state`; `tail`
// holds its last length % 64 bytes.
Par2Hash finish(State state, const std::uint8_t* tail, std::uint64_t length) noexcept;

}  // namespace plimsa::Md5Lanes
