/*
 * Answers reads from a window that is refilled from the requested offset when it does not cover a
 * request, and computes CRC-32 and MD5 on top of it. The cached hash functions take their bytes
 * from the window and turn to piecewise direct reads when a range exceeds its capacity. A failed
 * or short read comes back as an empty optional, while a requested stop is thrown as Cancelled.
 */
#include "core/par2/ReadCache.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "core/base/CRC32.h"
#include "core/base/Error.h"
#include "core/par2/FileAccess.h"
#include "core/par2/Md5.h"
#include "core/par2/Par2Progress.h"

namespace plimsa {

void throwIfStopped(const Par2StopCheck& shouldStop) {
  if (shouldStop && shouldStop()) throw Cancelled();
}

std::optional<std::span<const std::uint8_t>> ReadCache::bytes(std::int64_t offset, std::int64_t count) {
  if (count > capacity_ || offset < 0 || count < 0) return std::nullopt;
  // A window of 500 bytes at 1000 serves 300 bytes at 1200, which end exactly at its edge, but 300
  // bytes at 1201 cause a refill from 1201.
  if (offset >= start_ && offset + count <= start_ + count_) {
    return std::span<const std::uint8_t>(buffer_.get() + (offset - start_), static_cast<std::size_t>(count));
  }
  std::int64_t got = 0;
  // pread may return less than asked for, so the loop goes on until the window is full or a zero
  // return marks the end of the file.
  while (got < capacity_) {
    const ssize_t n = ::pread(fd_, buffer_.get() + got, static_cast<std::size_t>(capacity_ - got), offset + got);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The refill may have overwritten part of the buffer, so the old window is dropped; keeping
      // its range would hand out bytes from the wrong place.
      start_ = offset;
      count_ = 0;
      return std::nullopt;
    }
    if (n == 0) break;
    got += n;
  }
  start_ = offset;
  count_ = got;
  // The short window is kept even though this request fails, so a smaller request near the end of
  // the file can still be served from it.
  if (count_ < count) return std::nullopt;
  return std::span<const std::uint8_t>(buffer_.get(), static_cast<std::size_t>(count));
}

std::optional<std::uint32_t> crcOfRange(int fd, std::int64_t offset, std::int64_t count) {
  const auto size = static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(count, 1), ReadCache::kSize));
  std::vector<std::uint8_t> buffer(size);
  std::uint32_t crc = 0;
  for (std::int64_t done = 0; done < count;) {
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(count - done, static_cast<std::int64_t>(size)));
    if (!par2io::readFully(fd, buffer.data(), piece, offset + done)) return std::nullopt;
    // The running value goes back in with each piece, so the result does not depend on how the
    // range was split. A count of 0 reads nothing and gives 0.
    crc = CRC32::checksumRaw(buffer.data(), piece, crc);
    done += static_cast<std::int64_t>(piece);
  }
  return crc;
}

std::optional<Par2Hash> md5OfRange(int fd, std::int64_t offset, std::int64_t count, std::int64_t paddedTo) {
  const std::int64_t wanted = std::max<std::int64_t>({count, paddedTo - count, 1});
  const auto size = static_cast<std::size_t>(std::min<std::int64_t>(wanted, ReadCache::kSize));
  std::vector<std::uint8_t> buffer(size);
  Md5 md5;
  for (std::int64_t done = 0; done < count;) {
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(count - done, static_cast<std::int64_t>(size)));
    if (!par2io::readFully(fd, buffer.data(), piece, offset + done)) return std::nullopt;
    md5.update(buffer.data(), piece);
    done += static_cast<std::int64_t>(piece);
  }
  // The padding goes into the digest alone and is never read from the file: 100 bytes padded to
  // 768 add 668 zeros.
  md5.updateZeros(paddedTo - count);
  return md5.finish();
}

std::optional<Par2Hash> paddedSliceMD5(ReadCache& cache, std::int64_t offset, std::int64_t count, std::int64_t paddedTo) {
  if (count > cache.capacity()) return md5OfRange(cache.fd(), offset, count, paddedTo);
  const auto bytes = cache.bytes(offset, count);
  if (!bytes) return std::nullopt;
  // One digest state per thread, so hashing a slice allocates nothing.
  thread_local Md5 md5;
  // The state outlives the call, so whatever the thread's previous slice left in it has to go
  // before new bytes are added.
  md5.reset();
  md5.update(*bytes);
  md5.updateZeros(paddedTo - count);
  return md5.finish();
}

std::optional<std::uint32_t> crcOfRangeCached(ReadCache& cache, std::int64_t offset, std::int64_t count) {
  if (count > cache.capacity()) return crcOfRange(cache.fd(), offset, count);
  const auto bytes = cache.bytes(offset, count);
  if (!bytes) return std::nullopt;
  return CRC32::checksumRaw(bytes->data(), bytes->size(), 0);
}

}  // namespace plimsa
