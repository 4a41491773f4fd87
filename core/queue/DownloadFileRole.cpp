/*
 * Reads a name from its end, first the suffix, then the block count after the last plus sign, then
 * the volume number before it, and falls back to the index role when the suffix fits but the rest
 * does not.
 */
#include "core/queue/DownloadFileRole.h"

#include "core/base/text/Decimal.h"

namespace plimsa::DownloadFileRoles {
namespace {

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Just `text` is folded, so `suffix` must be given in lower case.
bool endsWithNoCase(std::string_view text, std::string_view suffix) noexcept {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower(tail[i]) != suffix[i]) return false;
  }
  return true;
}

bool allDigits(std::string_view text) noexcept {
  // An empty part is no number, so "x.vol+04.par2" is an index.
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Classified classify(std::string_view name) noexcept {
  if (!endsWithNoCase(name, ".par2")) return {};
  const std::string_view stem = name.substr(0, name.size() - 5);
  // ".volNN+MM" at the end of the stem.
  const auto plus = stem.rfind('+');
  // For "x.vol03+04.par2" the stem is "x.vol03+04": `blocks` is "04", `number` "03" and `before`
  // "x.vol", giving a volume with 4 blocks.
  if (plus != std::string_view::npos) {
    const std::string_view blocks = stem.substr(plus + 1);
    const std::string_view head = stem.substr(0, plus);
    std::size_t digits = head.size();
    while (digits > 0 && head[digits - 1] >= '0' && head[digits - 1] <= '9') --digits;
    const std::string_view number = head.substr(digits);
    const std::string_view before = head.substr(0, digits);
    if (allDigits(number) && allDigits(blocks) && endsWithNoCase(before, ".vol")) {
      if (const auto count = parseDecimalBytes(blocks)) return {DownloadFileRole::par2Volume, *count};
    }
  }
  return {DownloadFileRole::par2Index, 0};
}

}  // namespace plimsa::DownloadFileRoles
