/*
 * Sorts a file by its name alone into PAR2 volume, PAR2 index or neither, ignoring case, and reads
 * a volume's block count from the name.
 */
#include "core/post/PostStep.h"

#include <charconv>

#include "core/base/Unicode.h"

namespace plimsa {

namespace {
bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

ClassifiedRole classifyFileRole(const std::string& name) {
  const std::string lower = unicode::toLower(name);
  if (!endsWith(lower, ".par2")) return {};
  // ".vol" digits "+" digits ".par2" at the end.
  std::size_t end = lower.size() - 5;
  // Scans backwards from the suffix: for "x.vol003+04.par2", i stops at 9 and j at 5, giving 4
  // blocks.
  std::size_t i = end;
  while (i > 0 && isDigit(lower[i - 1])) --i;
  const std::size_t secondStart = i;
  if (secondStart < end && i > 0 && lower[i - 1] == '+') {
    std::size_t j = i - 1;
    while (j > 0 && isDigit(lower[j - 1])) --j;
    // Both digit runs must be non-empty, and j >= 4 keeps j - 4 from wrapping below zero.
    if (j < i - 1 && j >= 4 && lower.compare(j - 4, 4, ".vol") == 0) {
      std::int64_t blocks = 0;
      const auto parsed = std::from_chars(lower.data() + secondStart, lower.data() + end, blocks);
      if (parsed.ec == std::errc()) return {DownloadFileRole::par2Volume, blocks};
      // A count too large for 64 bits still marks a volume, with 0 blocks.
      return {DownloadFileRole::par2Volume, 0};
    }
  }
  return {DownloadFileRole::par2Index, 0};
}

}  // namespace plimsa
