// libFuzzer target: the Deflate64 inflater on any bytes, read in small and odd pieces;
// output beyond 4 MiB is refused by the writer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzInput.h"
#include "unpack/Deflate64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  // The first byte chooses how much each read gives, so refills land everywhere.
  const std::size_t piece = size > 0 ? 1 + data[0] * 61 : 1;
  const plimsa::unpack::Reader reader = [&](std::uint8_t* buffer, std::uint64_t capacity) -> std::int64_t {
    const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(capacity), size - at, piece});
    std::memcpy(buffer, data + at, n);
    at += n;
    return static_cast<std::int64_t>(n);
  };
  std::uint64_t produced = 0;
  volatile std::uint8_t sum = 0;  // the output is touched, so a bad write is seen
  const plimsa::unpack::Writer writer = [&](const std::uint8_t* bytes, std::size_t length) {
    produced += length;
    for (std::size_t i = 0; i < length; i += 4096) sum ^= bytes[i];
    return produced <= (4u << 20);
  };
  const plimsa::unpack::DecodeResult result = plimsa::unpack::inflate64(reader, writer);
  plimsa::fuzz::require(result != plimsa::unpack::DecodeResult::unsupported, "Deflate64 is never unsupported");
  plimsa::fuzz::require(result != plimsa::unpack::DecodeResult::stopped || produced > (4u << 20),
                        "it stops only when the writer says so");
  return 0;
}
