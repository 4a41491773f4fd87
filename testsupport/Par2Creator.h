// Par2Creator: complete PAR 2.0 recovery sets written in memory for made-up files: an
// index file with the set's critical packets and volume files with Reed-Solomon recovery
// slices. The sample content posts such sets beside its archives, and tests prove with them
// that verification and repair work. Writing only; nothing is read back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text/Utf8.h"

namespace plimsa::testsupport::Par2Creator {

struct InputFile {
  std::string name;
  std::vector<std::uint8_t> data;
};

struct OutputFile {
  std::string name;
  std::vector<std::uint8_t> data;
};

struct Layout {
  std::array<std::uint8_t, 16> setID{};
  std::vector<std::size_t> order;  // input indexes in the set's order (ascending file ID)
  std::int64_t sliceCount = 0;
};

// dst[i] ^= factor * src[i] over 16-bit words in GF(2^16); may be called from any thread.
using MulAdd = std::function<void(std::uint16_t* dst, const std::uint16_t* src, std::size_t count, std::uint16_t factor)>;

std::uint16_t multiply(std::uint16_t a, std::uint16_t b);
// 1 for an exponent of 0 or less.
std::uint16_t power(std::uint16_t a, std::int64_t exponent);
// The first n input-slice constants 2^1, 2^2, 2^4, 2^7, 2^8, ...
std::vector<std::uint16_t> constants(std::size_t n);

// One whole packet: `type` is the 16-byte type text, the body length a multiple of 4.
std::vector<std::uint8_t> packet(const std::array<std::uint8_t, 16>& setID, std::string_view type, ByteView body);

Layout layout(const std::vector<InputFile>& files, std::int64_t sliceSize);

// The index file (baseName + ".par2") and then the volumes "baseName.volNNN+CC.par2" in order
// of their first exponent. Without volume sizes they double: 1, 2, 4, ... The slice size
// must be a positive multiple of 4.
std::vector<OutputFile> create(const std::vector<InputFile>& files, std::int64_t sliceSize, std::int64_t recoveryBlocks,
                               std::int64_t firstExponent = 0,
                               const std::optional<std::vector<std::int64_t>>& volumes = std::nullopt,
                               const std::string& baseName = "set", const MulAdd& mulAdd = {});

inline constexpr std::string_view kCreatorText = "Veldrian test creator";

}  // namespace plimsa::testsupport::Par2Creator
