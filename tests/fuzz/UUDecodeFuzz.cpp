// An article body that may hold uuencoded lines.
#include "core/download/UUDecode.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const auto result = UUDecode::decode(ByteView(data, size));
  // A line may lack up to three of its last characters (they count as zeros), so its bytes can
  // outnumber its characters: "#Y" holds three bytes. At most three for every two given.
  fuzz::require(2 * result.data.size() <= 3 * size, "decoding makes at most three bytes for every two it was given");
  fuzz::require(UUDecode::decode(ByteView(data, size)) == result, "decoding is deterministic");
  return 0;
}
