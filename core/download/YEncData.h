// The hot loop of yEnc decoding: the data lines of one body, from the first data line up
// to the trailer line or the end. A scalar decoder is the reference; vector decoders for
// SSE2, AVX2 and AVX-512 (with VBMI2 byte compression) are chosen at run time and must
// give exactly its result on any input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/SimdLevel.h"

namespace plimsa::YEnc {

using Kernel = WidthKernel;
using plimsa::kernelName;
// Whether this processor runs the kernel: AVX2 with POPCNT and BMI1, AVX-512 with VBMI2.
bool kernelAvailable(Kernel kernel) noexcept;
// The fastest kernel this processor runs within the SIMD cap.
Kernel bestKernel() noexcept;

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

// The same in steps, so that each stretch of output can be checksummed while it is still
// in the cache. The input must stay in place between steps.
class DataDecoder {
 public:
  // Room a step needs beyond the input position it stops at.
  static constexpr std::size_t slack = 128;

  DataDecoder(Kernel kernel, const std::uint8_t* in, std::size_t size, bool nntp) noexcept
      : kernel_(kernel), in_(in), size_(size), nntp_(nntp) {}

  // Decodes on until the input position reaches `stopAt` or the data ends. `out` is the
  // same buffer every step, with room for min(size, stopAt + slack) bytes.
  void run(std::uint8_t* out, std::size_t stopAt) noexcept;

  bool finished() const noexcept { return state_.finished; }
  std::size_t position() const noexcept { return state_.i; }
  std::size_t written() const noexcept { return state_.o; }
  std::size_t trailer() const noexcept { return state_.trailer; }

  // Where a decoder stands: input and output positions, an "=" waiting for its byte, and
  // whether the next byte starts a line (whose start still has to be looked at).
  struct State {
    std::size_t i = 0, o = 0;
    bool pending = false;
    bool lineStart = true;
    bool finished = false;
    std::size_t trailer = DataResult::noTrailer;
  };

 private:
  Kernel kernel_;
  const std::uint8_t* in_;
  std::size_t size_;
  bool nntp_;
  State state_;
};

}  // namespace plimsa::YEnc
