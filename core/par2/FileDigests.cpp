/*
 * Reads several files side by side, one piece of each per round, and hashes them through shared
 * MD5 streams. Each file owns a fixed part of one buffer, which the next round overwrites. Feeding
 * may only queue a piece, so every round ends with a flush before its bytes are replaced.
 */
#include "core/par2/FileDigests.h"

#include <algorithm>
#include <memory>

#include "core/par2/FileAccess.h"

namespace plimsa::FileDigests {

WholeFileResult readWholeFiles(std::span<const WholeFile> files, Md5Streams& streams, const PieceVisitor& visit,
                               const std::function<void()>& afterFlush, const std::function<void()>& beforeRound) {
  WholeFileResult result;
  result.digests.resize(files.size());
  // Uninitialised: a piece's bytes are only hashed after they were read.
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[std::max<std::size_t>(files.size(), 1) * kPiece]);
  std::vector<std::int64_t> offsets(files.size(), 0);
  std::vector<std::optional<Md5Streams::Id>> ids(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].digest) ids[i] = streams.open();
  }
  const auto dropAll = [&] {
    for (auto& id : ids) {
      if (id) streams.drop(*id);
      id.reset();
    }
  };
  try {
    while (true) {
      bool more = false;
      for (std::size_t i = 0; i < files.size(); ++i) more = more || offsets[i] < files[i].length;
      if (!more) break;
      if (beforeRound) beforeRound();
      for (std::size_t i = 0; i < files.size(); ++i) {
        // A file that has ended sits out the later rounds; an empty one is never read, yet its
        // stream is still finished below.
        if (offsets[i] >= files[i].length) continue;
        std::uint8_t* bytes = buffer.get() + i * kPiece;
        const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(kPiece, files[i].length - offsets[i]));
        if (!par2io::readFully(files[i].fd, bytes, piece, offsets[i])) {
          // Pieces of earlier files, and whatever the visitor fed, may still be queued and point
          // into the buffer, so they are hashed before the streams are dropped and the buffer is
          // freed.
          streams.flush();
          dropAll();
          result.failed = i;
          return result;
        }
        // The visitor gets the streams too, so it can feed the same bytes to its own before this
        // round's flush.
        if (visit) visit(i, offsets[i], {bytes, piece}, streams);
        if (ids[i]) streams.feed(*ids[i], bytes, piece);
        offsets[i] += static_cast<std::int64_t>(piece);
      }
      streams.flush();
      if (afterFlush) afterFlush();
    }
  } catch (...) {
    streams.flush();  // nothing queued may outlive the buffer
    dropAll();
    throw;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (ids[i]) result.digests[i] = streams.finish(*ids[i]);
  }
  return result;
}

}  // namespace plimsa::FileDigests
