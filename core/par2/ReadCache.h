// Reading and hashing byte ranges of a file: a read window of up to 1 MiB that serves many
// small positional reads moving forward through a file, and the CRC-32 and (zero-padded) MD5 of
// a range, which is how PAR2 checksums a slice.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/par2/Par2Hash.h"

namespace plimsa {

class ReadCache {
 public:
  static constexpr std::int64_t kSize = 1 << 20;

  // `fd` stays the caller's. `capacity` (at most kSize) is the window's size: a reader whose
  // requests are smaller keeps its memory to them.
  // The buffer is left uninitialised: only bytes a refill read are ever handed out.
  explicit ReadCache(int fd, std::int64_t capacity = kSize)
      : fd_(fd),
        capacity_(std::clamp<std::int64_t>(capacity, 1, kSize)),
        buffer_(new std::uint8_t[static_cast<std::size_t>(capacity_)]) {}

  int fd() const noexcept { return fd_; }
  std::int64_t capacity() const noexcept { return capacity_; }
  // `count` bytes at `offset`, valid until the next call; nothing for a request over the
  // capacity, a negative offset, or bytes the file does not hold.
  std::optional<std::span<const std::uint8_t>> bytes(std::int64_t offset, std::int64_t count);

 private:
  int fd_;
  std::int64_t capacity_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int64_t start_ = 0;
  std::int64_t count_ = 0;
};

std::optional<std::uint32_t> crcOfRange(int fd, std::int64_t offset, std::int64_t count);
// The MD5 of `count` bytes at `offset` followed by paddedTo - count zero bytes.
std::optional<Par2Hash> md5OfRange(int fd, std::int64_t offset, std::int64_t count, std::int64_t paddedTo);
// The same through the cache: the verification's way to hash one slice.
std::optional<Par2Hash> paddedSliceMD5(ReadCache& cache, std::int64_t offset, std::int64_t count, std::int64_t paddedTo);
// The CRC-32 of a range through the cache up to its capacity, else by direct reads.
std::optional<std::uint32_t> crcOfRangeCached(ReadCache& cache, std::int64_t offset, std::int64_t count);

}  // namespace plimsa
