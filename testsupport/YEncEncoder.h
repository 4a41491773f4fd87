// YEncEncoder: yEnc article bodies, byte-exact, single-part or multi-part with part and file
// CRCs.
#pragma once

#include "core/base/text/Utf8.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plimsa::testsupport {

using Bytes = std::vector<std::uint8_t>;

namespace YEncEncoder {

// One body per part of `partSize` bytes (one body for files of at most one part), lines of
// `lineLength` characters. Sizes below 1 are taken as 1.
std::vector<Bytes> encode(ByteView data, const std::string& name, std::size_t partSize,
                          std::size_t lineLength);

// The encoded data lines alone, each ending with CR LF.
Bytes lines(ByteView data, std::size_t lineLength);

}  // namespace YEncEncoder

}  // namespace plimsa::testsupport
