// What a news server sends back: bytes cut into lines in chunks of any size, status lines,
// dot-stuffed multi-line answers, and the rule for command lines.
#include "core/base/text/HeaderDecoding.h"
#include "core/net/door/DoorError.h"
#include "core/net/nntp/LineBuffer.h"
#include "core/net/nntp/LineScan.h"
#include "core/net/nntp/NNTPResponse.h"
#include "tests/fuzz/FuzzInput.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  if (size == 0) return 0;
  // The first byte chooses the chunk size and a small line limit, so the dropping of
  // over-long lines is reached with short inputs too.
  const std::size_t chunk = 1 + data[0] % 64;
  LineBuffer lines(data[0] < 128 ? LineBuffer::defaultMaxLine : 16 + data[0] % 32);
  const ByteView rest(data + 1, size - 1);
  std::size_t handedOut = 0;
  for (std::size_t at = 0; at < rest.size(); at += chunk) {
    lines.append(rest.subspan(at, std::min(chunk, rest.size() - at)));
    while (auto line = lines.nextLine()) {
      handedOut += line->size();
      fuzz::require(static_cast<std::int64_t>(line->size()) <= lines.maxLine(), "no line over the limit");
      try {
        const auto response = NNTPResponse::parse(*line);
        fuzz::require(response.code >= 100 && response.code <= 599, "a status code is 1xx to 5xx");
        fuzz::require(!HeaderDecoding::hasControl(response.text), "status text holds no control characters");
      } catch (const DoorError&) {
      }
      if (!isEndOfAnswer(*line)) unstuffLine(*line);
    }
  }
  fuzz::require(handedOut <= rest.size(), "lines come only from the bytes given");
  // The end-line scan of the raw body reader finds what a byte-by-byte look finds, from
  // every start within a wide step.
  for (std::size_t from = 0; from < std::min<std::size_t>(rest.size(), 64); ++from) {
    const std::uint8_t* p = rest.data() + from;
    const std::size_t n = rest.size() - from;
    std::size_t plain = n;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (p[i] == '\n' && p[i + 1] == '.') {
        plain = i;
        break;
      }
    }
    fuzz::require(findLineFeedDot(p, n) == plain, "the end-line scan finds the first line feed and dot");
  }
  const auto unstuffed = unstuff(rest);
  fuzz::require(unstuffed.size() <= rest.size(), "unstuffing only removes");
  try {
    checkCommandLine(fuzz::text(rest.data(), rest.size()));
  } catch (const DoorError&) {
  }
  return 0;
}
