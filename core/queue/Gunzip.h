// The gzip wrapping of compressed NZB files (RFC 1952 around RFC 1951 DEFLATE data), read
// with zlib's raw decoder in 64 KiB pieces and with a bound on the output, so a small
// file cannot unpack into a full disk.
#pragma once

#include <cstdint>
#include <string>

namespace plimsa::Gunzip {

// True when the file starts with the gzip magic bytes; false when it does not or cannot be read.
bool isGzip(const std::string& path);

// Unpacks the first gzip member of `source` into `destination` (created 0600, replacing a
// file of that name), never writing more than `limit` bytes. Throws GunzipError (not gzip,
// damaged, truncated, too large), PlimsaError::invalid when the destination cannot be
// created, or a file error. On failure after creating it the destination is removed.
void unpackFile(const std::string& source, const std::string& destination, std::int64_t limit);

}  // namespace plimsa::Gunzip
