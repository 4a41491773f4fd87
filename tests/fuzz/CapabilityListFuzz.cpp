// The answer to CAPABILITIES: every line of the input (without its CR) given to the list
// until it refuses one. What it keeps is clean UTF-8 text, and it never keeps more than its
// bounds allow.
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "core/base/text/Utf8.h"
#include "core/base/text/HeaderDecoding.h"
#include "core/net/nntp/CapabilityList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  using fuzz::require;
  CapabilityList list;
  std::int64_t given = 0;
  std::size_t at = 0;
  while (at < size) {
    std::size_t end = at;
    while (end < size && data[end] != '\n') ++end;
    std::size_t stop = end;
    if (stop > at && data[stop - 1] == '\r') --stop;
    const ByteView line(data + at, stop - at);
    at = end + 1;
    const std::size_t before = list.lines().size();
    if (!list.add(line)) {
      require(list.lines().size() == before, "a refused line is not kept");
      require(before == CapabilityList::linesAtMost ||
                  given + static_cast<std::int64_t>(line.size()) > CapabilityList::bytesAtMost,
              "only an answer over its bounds is refused");
      break;
    }
    given += static_cast<std::int64_t>(line.size());
    const std::string& kept = list.lines().back();
    require(isValidUtf8(kept) && !HeaderDecoding::hasControl(kept), "capabilities are clean text");
    require(list.lines().size() <= CapabilityList::linesAtMost && given <= CapabilityList::bytesAtMost,
            "the list stays within its bounds");
  }
  return 0;
}
