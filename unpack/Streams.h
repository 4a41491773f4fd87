// Decoders of compressed byte streams, all over the same two shapes: a reader that supplies
// stored bytes and a writer that takes decoded ones. The decoding itself is zlib (Deflate,
// gzip), libbz2 (bzip2) and liblzma (LZMA, xz); Deflate64 is our own (Deflate64.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace plimsa::unpack {

// Bytes placed into the buffer (at most the capacity), 0 at the end of the data, below zero
// on a read error.
using Reader = std::function<std::int64_t(std::uint8_t* buffer, std::uint64_t capacity)>;
// Takes decoded bytes; true to go on, false to stop.
using Writer = std::function<bool(const std::uint8_t* data, std::size_t length)>;

enum class DecodeResult : int {
  done = 0,         // the stream ended properly
  damaged = 1,      // bad or truncated data, or a read error
  stopped = 2,      // the writer said stop
  unsupported = 3,  // unknown method or properties, or the decoder could not be set up
};

inline constexpr std::size_t kInputBuffer = 128 * 1024;
inline constexpr std::size_t kOutputBuffer = 256 * 1024;
inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

// ZIP compression methods this program decodes: stored, Deflate, Deflate64, BZip2, LZMA, xz.
bool codecKnown(int method);

// One ZIP entry's data by its method. `size` is the declared unpacked size; only LZMA, whose
// data need not carry an end marker, uses it.
DecodeResult decode(int method, const Reader& reader, const Writer& writer, std::uint64_t size);

// Whole single-stream files: every gzip member, every bzip2 stream, every xz stream.
DecodeResult gunzip(const Reader& reader, const Writer& writer);
DecodeResult bunzip(const Reader& reader, const Writer& writer);
DecodeResult unxz(const Reader& reader, const Writer& writer);

}  // namespace plimsa::unpack
