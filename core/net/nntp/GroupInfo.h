// GroupInfo: what a news server's answer 211 to GROUP says of a group: its estimated article
// count and its lowest and highest article numbers. The answer is outside input; its text is
// read here, apart from the client that sent the command.
#pragma once

#include <cstdint>
#include <string_view>

namespace plimsa {

struct GroupInfo {
  std::int64_t count = 0;
  std::int64_t low = 0;
  std::int64_t high = 0;
  bool operator==(const GroupInfo&) const = default;

  // The numbers of a 211 answer's text (already cleaned of control characters): count, low
  // and high, each a decimal from 0 to 2^62 with an optional sign, separated by runs of
  // spaces; further words (the group's name) are ignored. Throws DoorError protocolError
  // "GROUP answer" otherwise.
  static GroupInfo parse(std::string_view text);
};

}  // namespace plimsa
