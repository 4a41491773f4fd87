// The hot loop of yEnc decoding: the data lines of one body, from the first data line up
// to the trailer line or the end. A scalar decoder is the reference; vector decoders for
// SSE2, AVX2 and AVX-512 (with VBMI2 byte compression) are chosen at run time and must
// give exactly its result on any input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plimsa::YEnc {

enum class Kernel { scalar, sse2, avx2, avx512 };
bool kernelAvailable(Kernel kernel) noexcept;
// The fastest kernel this processor runs.
Kernel bestKernel() noexcept;
const char* kernelName(Kernel kernel) noexcept;

struct DataResult {
  static constexpr std::size_t noTrailer = static_cast<std::size_t>(-1);
  std::size_t written = 0;         // decoded bytes stored in the output
  std::size_t trailer = noTrailer;  // where the "=yend" line starts (after a removed full stop)
};

// Decodes `size` bytes at `in`, whose first byte starts a line, into `out`, which has room
// for `size` bytes and does not overlap the input. `nntp` removes a full stop at the start
// of every line (the server's dot-stuffing). Carriage returns are skipped, "=" escapes the
// next byte that is not a line break (across a line break), an "=" at the end is dropped,
// and a line that starts with "=yend" (after carriage returns) ends the data.
DataResult decodeData(Kernel kernel, const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                      bool nntp) noexcept;

}  // namespace plimsa::YEnc
