#include "core/par2/InPlaceCheck.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/base/CRC32.h"
#include "core/base/Error.h"
#include "core/par2/FileAccess.h"
#include "core/par2/FileDigests.h"
#include "core/par2/Md5Lanes.h"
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

namespace {

// Slices a range task checks side by side, one lane each, and the piece of each read in turn.
constexpr std::size_t kRangeSlices = Md5Lanes::kLanes;
constexpr std::size_t kRangePiece = 1 << 15;

// One task of the cut-up check: a file's whole-file MD5, or a range of its slices.
struct InPlaceTask {
  std::size_t file;           // position in `files`; the first of the group of whole files
  std::int64_t firstSlice;    // of the range; -1 for the whole-file MD5s of a group of files
  std::int64_t count = 0;     // slices of the range, or files of the group
};

// Checks slices [first, first + count) of an open file whose first `span` bytes are looked
// at: their CRCs and MD5s advance together, a piece of each slice in turn. `matched[j]` is
// set for each slice whose CRC and then MD5 match. False when a read failed.
bool checkSliceRange(const Par2Set& set, const Par2File& file, int fd, std::int64_t span, std::int64_t first,
                     std::int64_t count, std::vector<std::uint8_t>& matched, Par2Progress& progress,
                     const std::function<void()>& checkStop) {
  const std::int64_t L = set.sliceSize;
  const auto slices = static_cast<std::size_t>(count);
  std::vector<std::int64_t> bytes(slices);
  std::vector<std::uint32_t> crcs(slices, 0);
  for (std::size_t k = 0; k < slices; ++k) {
    bytes[k] = std::min(span - (first + static_cast<std::int64_t>(k)) * L, L);
  }
  // Pieces no longer than a slice: small slices keep the buffer small.
  const auto pieceSize = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(kRangePiece), L));
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[slices * pieceSize]);
  Md5Streams streams;
  std::vector<Md5Streams::Id> ids(slices);
  for (auto& id : ids) id = streams.open();
  try {
    for (std::int64_t at = 0; at < L; at += static_cast<std::int64_t>(pieceSize)) {
      checkStop();
      bool more = false;
      for (std::size_t k = 0; k < slices; ++k) {
        if (at >= bytes[k]) continue;
        more = true;
        std::uint8_t* piece = buffer.get() + k * pieceSize;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(pieceSize), bytes[k] - at));
        if (!par2io::readFully(fd, piece, n, (first + static_cast<std::int64_t>(k)) * L + at)) {
          streams.flush();  // nothing queued may outlive the buffer
          return false;
        }
        crcs[k] = CRC32::checksumRaw(piece, n, crcs[k]);
        streams.feed(ids[k], piece, n);
        progress.addDone(static_cast<std::int64_t>(n));
      }
      streams.flush();
      if (!more) break;
    }
  } catch (...) {
    streams.flush();
    throw;
  }
  for (std::size_t k = 0; k < slices; ++k) {
    const std::int64_t j = first + static_cast<std::int64_t>(k);
    const std::int64_t expected = std::min(file.desc.length - j * L, L);
    // Slice j is looked at only when all the bytes it should have are there.
    const bool whole = bytes[k] == expected && j < static_cast<std::int64_t>(file.sums.size());
    if (!whole || paddedCRC(crcs[k], L - bytes[k]) != file.sums[static_cast<std::size_t>(j)].crc) {
      streams.drop(ids[k]);
      continue;
    }
    streams.feedZeros(ids[k], L - bytes[k]);
    if (streams.finish(ids[k]) == file.sums[static_cast<std::size_t>(j)].md5) matched[static_cast<std::size_t>(j)] = 1;
  }
  return true;
}

std::vector<InPlaceResult> checkInRanges(const Par2Set& set, std::span<const InPlaceFile> files, Par2Progress& progress,
                                         const Par2StopCheck& shouldStop, ConcurrentLoop& loop) {
  const std::int64_t L = set.sliceSize;
  std::vector<InPlaceResult> results(files.size());
  std::vector<FileHandle> fds(files.size());
  std::vector<std::int64_t> spans(files.size(), 0);
  std::vector<std::vector<std::uint8_t>> matched(files.size());
  std::vector<std::optional<Par2Hash>> wholeDigests(files.size());
  std::vector<InPlaceTask> tasks;
  std::vector<std::size_t> wholeFiles;  // files of the right size, whose whole MD5 is wanted
  for (std::size_t i = 0; i < files.size(); ++i) {
    fds[i] = par2io::openForReading(files[i].target);
    if (!fds[i]) continue;
    const Par2File& file = set.files[files[i].index];
    spans[i] = std::min(file.desc.length, files[i].size);
    matched[i].assign(file.sums.size(), 0);
    if (files[i].size == file.desc.length) wholeFiles.push_back(i);
  }
  // The whole-file MD5s first: one stream each that cannot be cut, they are the longest
  // tasks. Two to a task hash in about the time of one (Md5Lanes interleaves them), three
  // in a little more with less processor time in all: three once there are more files
  // than threads, when the processor time rather than one stream bounds the phase.
  const std::size_t perWhole = wholeFiles.size() > loop.threads() ? 3 : 2;
  for (std::size_t w = 0; w < wholeFiles.size(); w += perWhole) {
    tasks.push_back({w, -1, static_cast<std::int64_t>(std::min(perWhole, wholeFiles.size() - w))});
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!fds[i]) continue;
    const std::int64_t slices = (spans[i] + L - 1) / L;
    for (std::int64_t j = 0; j < slices; j += static_cast<std::int64_t>(kRangeSlices)) {
      tasks.push_back({i, j, std::min<std::int64_t>(static_cast<std::int64_t>(kRangeSlices), slices - j)});
    }
  }
  // Every way out brings the progress to the end of each opened file.
  const auto finishProgress = [&] {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (fds[i]) progress.addDone(files[i].size - spans[i]);
    }
  };
  const std::function<void()> checkStop = [&shouldStop] {
    if (shouldStop && shouldStop()) throw Cancelled();
  };
  std::vector<std::optional<std::size_t>> failedFile(tasks.size());  // per task: the file whose read failed
  try {
    loop.run(tasks.size(), [&](std::size_t t) {
      const InPlaceTask& task = tasks[t];
      if (task.firstSlice < 0) {
        std::vector<FileDigests::WholeFile> reads;
        for (std::size_t w = task.file; w < task.file + static_cast<std::size_t>(task.count); ++w) {
          reads.push_back({fds[wholeFiles[w]].get(), spans[wholeFiles[w]], true});
        }
        Md5Streams streams;
        const auto whole = FileDigests::readWholeFiles(reads, streams, {}, {}, checkStop);
        // A failed read fails the whole check; the group's other digests are not needed.
        if (whole.failed) {
          failedFile[t] = wholeFiles[task.file + *whole.failed];
          return;
        }
        for (std::size_t k = 0; k < reads.size(); ++k) wholeDigests[wholeFiles[task.file + k]] = whole.digests[k];
        return;
      }
      const std::size_t i = task.file;
      if (!checkSliceRange(set, set.files[files[i].index], fds[i].get(), spans[i], task.firstSlice, task.count,
                           matched[i], progress, checkStop)) {
        failedFile[t] = i;
      }
    });
  } catch (...) {
    finishProgress();
    throw;
  }
  finishProgress();
  std::optional<std::size_t> firstFailed;
  for (const auto& file : failedFile) {
    if (file && (!firstFailed || *file < *firstFailed)) firstFailed = file;
  }
  if (firstFailed) throw Par2Error::unreadable(par2io::lastPathComponent(files[*firstFailed].target));
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!fds[i]) continue;
    const Par2File& file = set.files[files[i].index];
    InPlaceResult& result = results[i];
    if (wholeDigests[i] && *wholeDigests[i] == file.desc.md5) {
      for (std::int64_t j = 0; j < static_cast<std::int64_t>(file.sums.size()); ++j) {
        result.found[file.firstSlice + j] = {files[i].target, j * L};
      }
      result.complete = true;
      continue;
    }
    for (std::size_t j = 0; j < matched[i].size(); ++j) {
      if (matched[i][j]) result.found[file.firstSlice + static_cast<std::int64_t>(j)] = {files[i].target, static_cast<std::int64_t>(j) * L};
    }
  }
  return results;
}

}  // namespace

std::vector<InPlaceResult> checkInPlace(const Par2Set& set, std::span<const InPlaceFile> files, Par2Progress& progress,
                                        const Par2StopCheck& shouldStop, ConcurrentLoop& loop) {
  if (files.empty()) return {};
  if (loop.threads() <= 1) return checkInPlace(set, files, progress, shouldStop);
  return checkInRanges(set, files, progress, shouldStop, loop);
}

InPlaceResult checkInPlace(const Par2Set& set, std::size_t index, const std::string& target, std::int64_t size,
                           Par2Progress& progress, const Par2StopCheck& shouldStop) {
  const InPlaceFile file{index, target, size};
  return std::move(checkInPlace(set, std::span<const InPlaceFile>(&file, 1), progress, shouldStop).front());
}

}  // namespace plimsa
