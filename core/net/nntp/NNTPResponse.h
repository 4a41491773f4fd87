// NNTPResponse: one status line of a news server, and the rule every command line obeys.
#pragma once

#include <string>
#include <string_view>

#include "core/base/text/Utf8.h"

namespace plimsa {

struct NNTPResponse {
  int code = 0;
  std::string text;  // after the code and its separator, decoded and cleaned of controls

  // Throws DoorError protocolError "not a status line".
  static NNTPResponse parse(ByteView line);
  bool operator==(const NNTPResponse&) const = default;
};

// At most 510 bytes, no byte below 32 and no 127: else DoorError lineNotAllowed.
void checkCommandLine(std::string_view line);

}  // namespace plimsa
