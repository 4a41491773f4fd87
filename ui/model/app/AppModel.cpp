#include "ui/model/app/AppModel.h"

namespace plimsa::ui {

std::optional<std::string> AppModel::listPattern(std::string_view typed) {
  // Only characters a group name can hold reach the server's wildcard; anything else,
  // spaces and every byte of a non-ASCII character included, is left out.
  constexpr std::size_t kLongest = 80;
  std::string kept;
  for (const char c : typed) {
    if (c >= 'A' && c <= 'Z') {
      kept += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '_') {
      kept += c;
    }
    if (kept.size() > kLongest) return std::nullopt;
  }
  if (kept.empty()) return std::nullopt;
  return "*" + kept + "*";
}

}  // namespace plimsa::ui
