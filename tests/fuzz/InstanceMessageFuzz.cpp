// What a later launch sends the running program: any bytes read back without a crash, within
// the bounds, keeping only absolute paths; what was read writes out and reads back the same,
// and its pieces each keep within the bounds and hold its paths in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// The reader has no Qt; the program's shell library is not linked into the fuzz targets.
#include "ui/platform/InstanceMessage.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using plimsa::ui::InstanceMessage;
  const auto message = InstanceMessage::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  if (message->paths.size() > InstanceMessage::maxPaths) std::abort();
  for (const auto& path : message->paths) {
    if (path.empty() || path.front() != '/') std::abort();
  }
  const auto again = InstanceMessage::decode(message->encode());
  if (!again || again->paths != message->paths || again->raise != message->raise) std::abort();
  std::vector<std::string> joined;
  const auto pieces = message->pieces();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].encode().size() > InstanceMessage::maxBytes) std::abort();
    if (pieces[i].raise != (message->raise && i + 1 == pieces.size())) std::abort();
    joined.insert(joined.end(), pieces[i].paths.begin(), pieces[i].paths.end());
  }
  if (joined != message->paths) std::abort();
  return 0;
}
