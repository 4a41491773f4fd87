#include "core/par2/InPlaceCheck.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/base/CRC32.h"
#include "core/base/Error.h"
#include "core/par2/FileAccess.h"
#include "core/par2/Md5.h"
#include "core/par2/Par2Error.h"
#include "core/par2/ReadCache.h"
#include "core/par2/RollingCRC.h"

namespace plimsa {

namespace {
constexpr std::int64_t kChunk = 1 << 20;
}

InPlaceResult checkInPlace(const Par2Set& set, std::size_t index, const std::string& target, std::int64_t size,
                           Par2Progress& progress, const Par2StopCheck& shouldStop) {
  const Par2File& file = set.files[index];
  const std::int64_t L = set.sliceSize;
  const std::int64_t length = file.desc.length;
  const auto sliceCount = static_cast<std::int64_t>(file.sums.size());
  InPlaceResult result;

  FileHandle fd = par2io::openForReading(target);
  if (!fd) return result;

  const std::int64_t span = std::min(length, size);
  const bool wholeMD5 = size == length;
  // Every way out brings the progress to the end of the file.
  const auto finishProgress = [&] { progress.addDone(size - span); };
  const auto failRead = [&] {
    finishProgress();
    throw Par2Error::unreadable(par2io::lastPathComponent(target));
  };
  const auto checkStop = [&] {
    if (shouldStop && shouldStop()) {
      finishProgress();
      throw Cancelled();
    }
  };

  Md5 md5;
  std::vector<std::int64_t> crcMatches;
  // Slice j is looked at only when all the bytes it should have are there.
  const auto examine = [&](std::int64_t j, std::int64_t n, std::uint32_t crc) {
    const std::int64_t expected = std::min(length - j * L, L);
    if (n != expected || j >= sliceCount) return;
    if (n < L) crc = paddedCRC(crc, L - n);
    if (crc == file.sums[static_cast<std::size_t>(j)].crc) crcMatches.push_back(j);
  };

  if (L <= kChunk) {
    const std::int64_t chunk = L * (kChunk / L);
    std::unique_ptr<std::uint8_t[]> owned(new std::uint8_t[static_cast<std::size_t>(std::min(chunk, std::max<std::int64_t>(span, 1)))]);
    std::uint8_t* const buffer = owned.get();
    for (std::int64_t offset = 0; offset < span;) {
      checkStop();
      const std::int64_t count = std::min(chunk, span - offset);
      if (!par2io::readFully(fd.get(), buffer, static_cast<std::size_t>(count), offset)) failRead();
      if (wholeMD5) md5.update(buffer, static_cast<std::size_t>(count));
      for (std::int64_t at = 0; at < count; at += L) {
        const std::int64_t n = std::min(L, count - at);
        examine((offset + at) / L, n, CRC32::checksumRaw(buffer + at, static_cast<std::size_t>(n), 0));
      }
      offset += count;
      progress.addDone(count);
    }
  } else {
    std::unique_ptr<std::uint8_t[]> owned(new std::uint8_t[static_cast<std::size_t>(kChunk)]);
    std::uint8_t* const buffer = owned.get();
    for (std::int64_t j = 0; j * L < span; ++j) {
      const std::int64_t sliceStart = j * L;
      const std::int64_t n = std::min(L, span - sliceStart);
      std::uint32_t crc = 0;
      for (std::int64_t done = 0; done < n;) {
        checkStop();
        const std::int64_t count = std::min(kChunk, n - done);
        if (!par2io::readFully(fd.get(), buffer, static_cast<std::size_t>(count), sliceStart + done)) failRead();
        if (wholeMD5) md5.update(buffer, static_cast<std::size_t>(count));
        crc = CRC32::checksumRaw(buffer, static_cast<std::size_t>(count), crc);
        done += count;
        progress.addDone(count);
      }
      examine(j, n, crc);
    }
  }

  if (wholeMD5 && md5.finish() == file.desc.md5) {
    for (std::int64_t j = 0; j < sliceCount; ++j) result.found[file.firstSlice + j] = {target, j * L};
    result.complete = true;
    finishProgress();
    return result;
  }

  ReadCache cache(fd.get());
  for (const std::int64_t j : crcMatches) {
    checkStop();
    const std::int64_t expected = std::min(length - j * L, L);
    const auto digest = paddedSliceMD5(cache, j * L, expected, L);
    if (digest && *digest == file.sums[static_cast<std::size_t>(j)].md5) {
      result.found[file.firstSlice + j] = {target, j * L};
    }
  }
  finishProgress();
  return result;
}

}  // namespace plimsa
