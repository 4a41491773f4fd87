// UUEncoder: one uuencoded article body, byte-exact.
#pragma once

#include "core/base/text/Utf8.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plimsa::testsupport {

using Bytes = std::vector<std::uint8_t>;

namespace UUEncoder {

// "begin 644 name", lines of 45 bytes, "`" and "end", all ending with CR LF.
Bytes encode(ByteView data, const std::string& name);

}  // namespace UUEncoder

}  // namespace plimsa::testsupport
