// The vector kernels behind Par2Field's multiply-add, one per instruction set; chosen at
// run time by Par2Field. Internal to the PAR2 code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/SimdLevel.h"
#include "core/par2/Par2Field.h"

namespace plimsa::Par2Field::kernels {

// Whether this processor runs the kernel; the SIMD level it stands at.
bool available(Kernel kernel) noexcept;
SimdLevel levelOf(Kernel kernel) noexcept;
// Multiplies the leading whole vector steps of the natural layout; returns the words done.
std::size_t mulAddNatural(Kernel kernel, std::uint16_t* dst, const std::uint16_t* src, std::size_t count,
                          const Factor& factor) noexcept;
// The layout changes with vector shuffles; false when the processor or the SIMD cap lacks them.
bool toSplitFast(std::uint8_t* buffer, std::size_t bytes) noexcept;
bool fromSplitFast(std::uint8_t* buffer, std::size_t bytes) noexcept;
void mulAddSplit(Kernel kernel, std::uint8_t* dst, const std::uint8_t* const* sources, const Factor* const* factors,
                 std::size_t count, std::size_t bytes) noexcept;

}  // namespace plimsa::Par2Field::kernels
