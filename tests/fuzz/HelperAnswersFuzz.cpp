// libFuzzer target: the application's reading of the unpack helper's answer lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "core/post/HelperProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const std::string_view text = plimsa::fuzz::text(data, size);
  HelperProtocol::Held held;
  std::int64_t lastProgress = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    HelperProtocol::readLine(text.substr(start, end - start), held, [&](std::int64_t v) { lastProgress = v; });
    start = end + 1;
  }
  plimsa::fuzz::require(held.bad.size() <= HelperProtocol::kMaxBadNames, "bad names are capped");
  for (const ArchiveEntry& entry : held.entries) plimsa::fuzz::require(entry.size >= 0, "entry sizes are never negative");
  // What the helper would be sent round-trips through the strict decoder.
  const auto back = HelperProtocol::decodeBase64Strict(HelperProtocol::base64(text));
  plimsa::fuzz::require(back && *back == text, "Base64 round-trips");
  (void)lastProgress;
  return 0;
}
