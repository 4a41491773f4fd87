#include "core/post/PostWords.h"

#include <algorithm>
#include <charconv>

namespace plimsa::PostWords {
namespace {

std::string fixed(double value, int decimals) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

}  // namespace

std::string size(std::int64_t bytes) {
  constexpr double kKiB = 1024.0;
  constexpr double kMiB = kKiB * 1024.0;
  constexpr double kGiB = kMiB * 1024.0;
  const auto b = static_cast<double>(bytes);
  if (b < kMiB) return fixed(std::max(1.0, b / kKiB), 0) + " KB";
  if (b < kGiB) return fixed(b / kMiB, 0) + " MB";
  return fixed(b / kGiB, 1) + " GB";
}

}  // namespace plimsa::PostWords
