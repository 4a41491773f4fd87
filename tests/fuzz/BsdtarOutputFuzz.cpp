// libFuzzer target: the reading of the system archiver's verbose listing (its sizes, and the
// devices and pipes an extraction leaves out) and of its error text.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "core/base/text/Utf8.h"
#include "core/post/BsdtarExtractor.h"

// Reads the same text three ways: as a listing with sizes, as a listing of special entries and as
// error text. The first two may answer with nothing, while mapError always gives an error, whose
// reason must be fit to show.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  const std::string_view text = plimsa::fuzz::text(data, size);
  if (const auto entries = BsdtarExtractor::parseListing(text)) {
    for (const ArchiveEntry& entry : *entries) {
      plimsa::fuzz::require(entry.size >= 0 && entry.size <= (std::int64_t(1) << 50), "sizes within bounds");
    }
  }
  if (const auto names = BsdtarExtractor::specialEntries(text)) {
    for (const std::string& name : *names) {
      plimsa::fuzz::require(!name.empty() && name.find('\0') == std::string::npos, "a listed name is bytes of a name");
      if (const auto pattern = BsdtarExtractor::leaveOutPattern(name)) {
        plimsa::fuzz::require(pattern->size() >= name.size() + 6 && pattern->ends_with("HS"), "a pattern skips by the whole name");
      }
    }
  }
  // The parity of the input's length picks the flag, so both of its values are reached.
  const ExtractError error = BsdtarExtractor::mapError(text, size % 2 == 0);
  const std::string& reason = error.text();
  plimsa::fuzz::require(isValidUtf8(reason), "a shown reason is UTF-8");
  for (const char c : reason) {
    // Without the cast, the bytes of multi-byte UTF-8 characters would be negative where char is
    // signed, and would fail this check.
    plimsa::fuzz::require(static_cast<unsigned char>(c) >= 32 && c != 127, "a shown reason has no control characters");
  }
  return 0;
}
