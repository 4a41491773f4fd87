// A compressed overview answer (a zlib stream) arriving in chunks of any size, inflated in
// small bounded steps as the client does, and whole in one go: both give the same text.
#include "core/net/nntp/OverviewInflater.h"
#include "tests/fuzz/FuzzInput.h"

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimsa;
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 200;
  const std::size_t step = 1 + static_cast<std::size_t>(data[0]) * 97;
  const ByteView stream(data + 1, size - 1);

  std::vector<std::uint8_t> whole;
  bool wholeFailed = false;
  try {
    OverviewInflater inflater;
    const auto out = inflater.feed(stream);
    whole = out.text;
  } catch (const OverviewInflater::Failure&) {
    wholeFailed = true;
  }

  std::vector<std::uint8_t> stepped;
  bool steppedFailed = false;
  try {
    OverviewInflater inflater;
    for (std::size_t at = 0; at < stream.size() && !inflater.ended(); at += chunk) {
      inflater.give(stream.subspan(at, std::min(chunk, stream.size() - at)));
      do {
        const auto out = inflater.pump(step);
        // A step stops once it has made `step` bytes; one inflate call adds at most the
        // inflater's scratch buffer.
        fuzz::require(out.text.size() < step + OverviewInflater::scratchSize, "a step is bounded");
        stepped.insert(stepped.end(), out.text.begin(), out.text.end());
      } while (inflater.hasQueuedInput() && !inflater.ended());
    }
  } catch (const OverviewInflater::Failure&) {
    steppedFailed = true;
  }
  fuzz::require(wholeFailed == steppedFailed, "steps and chunks do not change whether the stream is broken");
  if (!wholeFailed) fuzz::require(whole == stepped, "steps and chunks do not change the text");
  return 0;
}
