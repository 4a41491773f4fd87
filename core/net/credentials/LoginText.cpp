#include "core/net/credentials/LoginText.h"

#include <vector>

#include "core/base/text/Utf8.h"

namespace plimsa::LoginText {

std::string encode(const DoorLogin& login) {
  if (login.destination) return std::string(tag) + "\n" + *login.destination + "\n" + login.user + "\n" + login.password;
  return login.user + "\n" + login.password;
}

namespace {

// The positions of line feeds that separate: a CR directly before an LF makes the pair one
// character, which is not a line feed.
std::vector<std::size_t> separators(std::string_view text, std::size_t most) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < text.size() && at.size() < most; ++i)
    if (text[i] == '\n' && !(i > 0 && text[i - 1] == '\r')) at.push_back(i);
  return at;
}

}  // namespace

std::optional<DoorLogin> decode(std::string_view bytes) {
  const std::string text = repairUtf8(bytes);
  const auto at = separators(text, 3);
  if (at.size() == 3 && std::string_view(text).substr(0, at[0]) == tag) {
    return DoorLogin{text.substr(at[1] + 1, at[2] - at[1] - 1), text.substr(at[2] + 1),
                     text.substr(at[0] + 1, at[1] - at[0] - 1)};
  }
  if (at.empty()) return std::nullopt;
  return DoorLogin{text.substr(0, at[0]), text.substr(at[0] + 1), std::nullopt};
}

}  // namespace plimsa::LoginText
