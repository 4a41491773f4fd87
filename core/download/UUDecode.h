// uuencode: decoding a body for the article reader and the previews. Forgiving: it never
// throws, takes every line shaped like a data line (before a begin line and after the end
// line too) and reports whether it saw the "begin " and the "end" line.
#pragma once

#include "core/base/text/Utf8.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plimsa::UUDecode {

struct Result {
  std::optional<std::string> name;  // the file name of the last valid begin line
  std::vector<std::uint8_t> data;   // every decoded byte, in line order
  bool sawBegin = false;
  bool sawEnd = false;

  bool operator==(const Result&) const = default;
};

Result decode(ByteView body);

}  // namespace plimsa::UUDecode
