// An article body that may hold uuencoded lines.
#include "core/download/UUDecode.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const auto result = UUDecode::decode(ByteView(data, size));
  fuzz::require(result.data.size() <= size, "decoding never makes more bytes than it was given");
  fuzz::require(UUDecode::decode(ByteView(data, size)) == result, "decoding is deterministic");
  return 0;
}
