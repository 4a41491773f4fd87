#include "core/par2/InPlaceCheck.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/base/CRC32.h"
#include "core/base/Error.h"
#include "core/par2/FileAccess.h"
#include "core/par2/FileDigests.h"
#include "core/par2/Md5Streams.h"
#include "core/par2/Par2Error.h"
#include "core/par2/RollingCRC.h"

namespace plimsa {

namespace {

// What the single pass keeps of one file. Every slice is hashed as it goes by, so a damaged
// file is not read a second time to confirm the slices whose CRC matched.
struct FirstPass {
  FileHandle fd;
  std::int64_t span = 0;  // bytes looked at: up to the expected length
  std::uint32_t crc = 0;  // of the current slice's bytes so far
  std::optional<Md5Streams::Id> slice;  // the MD5 of the current slice's bytes so far
  std::vector<std::int64_t> crcMatches;
  std::map<std::int64_t, Par2Hash> digests;  // of the slices whose CRC matched
};

// A slice whose CRC matched, its digest to be read once its bytes are hashed.
struct Ended {
  std::size_t file;
  std::int64_t slice;
  Md5Streams::Id id;
};

}  // namespace

std::vector<InPlaceResult> checkInPlace(const Par2Set& set, std::span<const InPlaceFile> files, Par2Progress& progress,
                                        const Par2StopCheck& shouldStop) {
  const std::int64_t L = set.sliceSize;
  std::vector<InPlaceResult> results(files.size());
  std::vector<FirstPass> passes(files.size());
  std::vector<FileDigests::WholeFile> reads;
  std::vector<std::size_t> readOf;  // reads[k] is files[readOf[k]]
  for (std::size_t i = 0; i < files.size(); ++i) {
    passes[i].fd = par2io::openForReading(files[i].target);
    if (!passes[i].fd) continue;
    const std::int64_t length = set.files[files[i].index].desc.length;
    passes[i].span = std::min(length, files[i].size);
    reads.push_back({passes[i].fd.get(), passes[i].span, files[i].size == length});
    readOf.push_back(i);
  }
  // Every way out brings the progress to the end of each opened file.
  const auto finishProgress = [&] {
    for (const std::size_t i : readOf) progress.addDone(files[i].size - passes[i].span);
  };
  const auto checkStop = [&] {
    if (shouldStop && shouldStop()) {
      finishProgress();
      throw Cancelled();
    }
  };

  // Slice j is looked at only when all the bytes it should have are there.
  const auto examine = [&](std::size_t i, std::int64_t j, std::int64_t n, std::uint32_t crc) {
    const Par2File& file = set.files[files[i].index];
    const std::int64_t expected = std::min(file.desc.length - j * L, L);
    if (n != expected || j >= static_cast<std::int64_t>(file.sums.size())) return false;
    if (n < L) crc = paddedCRC(crc, L - n);
    if (crc != file.sums[static_cast<std::size_t>(j)].crc) return false;
    passes[i].crcMatches.push_back(j);
    return true;
  };
  Md5Streams streams;
  std::vector<Ended> ended;
  const auto visit = [&](std::size_t k, std::int64_t offset, std::span<const std::uint8_t> bytes, Md5Streams&) {
    const std::size_t i = readOf[k];
    FirstPass& pass = passes[i];
    for (std::size_t at = 0; at < bytes.size();) {
      const std::int64_t position = offset + static_cast<std::int64_t>(at);
      const std::int64_t j = position / L;
      const std::int64_t sliceEnd = std::min((j + 1) * L, pass.span);
      const auto take = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(bytes.size() - at), sliceEnd - position));
      pass.crc = CRC32::checksumRaw(bytes.data() + at, take, pass.crc);
      if (!pass.slice) pass.slice = streams.open();
      streams.feed(*pass.slice, bytes.data() + at, take);
      at += take;
      if (position + static_cast<std::int64_t>(take) == sliceEnd) {
        const std::int64_t n = sliceEnd - j * L;
        if (examine(i, j, n, pass.crc)) {
          streams.feedZeros(*pass.slice, L - n);
          ended.push_back({i, j, *pass.slice});
        } else {
          streams.drop(*pass.slice);
        }
        pass.slice.reset();
        pass.crc = 0;
      }
    }
    progress.addDone(static_cast<std::int64_t>(bytes.size()));
  };
  const auto afterFlush = [&] {
    for (const Ended& e : ended) passes[e.file].digests.emplace(e.slice, streams.finish(e.id));
    ended.clear();
  };
  const auto whole = FileDigests::readWholeFiles(reads, streams, visit, afterFlush, checkStop);
  if (whole.failed) {
    finishProgress();
    throw Par2Error::unreadable(par2io::lastPathComponent(files[readOf[*whole.failed]].target));
  }

  for (std::size_t k = 0; k < readOf.size(); ++k) {
    const std::size_t i = readOf[k];
    const Par2File& file = set.files[files[i].index];
    const auto sliceCount = static_cast<std::int64_t>(file.sums.size());
    InPlaceResult& result = results[i];
    if (whole.digests[k] && *whole.digests[k] == file.desc.md5) {
      for (std::int64_t j = 0; j < sliceCount; ++j) result.found[file.firstSlice + j] = {files[i].target, j * L};
      result.complete = true;
      continue;
    }
    for (const std::int64_t j : passes[i].crcMatches) {
      const auto digest = passes[i].digests.find(j);
      if (digest != passes[i].digests.end() && digest->second == file.sums[static_cast<std::size_t>(j)].md5) {
        result.found[file.firstSlice + j] = {files[i].target, j * L};
      }
    }
  }
  finishProgress();
  return results;
}

InPlaceResult checkInPlace(const Par2Set& set, std::size_t index, const std::string& target, std::int64_t size,
                           Par2Progress& progress, const Par2StopCheck& shouldStop) {
  const InPlaceFile file{index, target, size};
  return std::move(checkInPlace(set, std::span<const InPlaceFile>(&file, 1), progress, shouldStop).front());
}

}  // namespace plimsa
