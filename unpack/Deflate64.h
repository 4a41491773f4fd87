// Deflate64 (ZIP method 9): Deflate with a 64 KiB window, length code 285 carrying 16 extra
// bits, and distance codes 30 and 31. No Debian library decodes it, so it is our own.
#pragma once

#include "unpack/Streams.h"

namespace plimsa::unpack {

// Decodes one Deflate64 stream; `done`, `damaged` or `stopped`. Output reaches the writer in
// pieces of 128 KiB (the last one shorter).
DecodeResult inflate64(const Reader& reader, const Writer& writer);

}  // namespace plimsa::unpack
