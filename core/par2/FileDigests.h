// FileDigests: the MD5s of whole files read side by side, a piece of 64 KiB of each in
// turn, so that one Md5Streams flush per round hashes the pieces of all of them in lanes
// while the bytes are still in the processor's caches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/par2/Md5Streams.h"
#include "core/par2/Par2Hash.h"

namespace plimsa::FileDigests {

// Bytes read from each file in a round. Every file of the set has its piece in memory at
// once (so their MD5s advance side by side); 32 KiB read as fast as 64 KiB and hold half.
inline constexpr std::size_t kPiece = 32768;

struct WholeFile {
  int fd = -1;
  std::int64_t length = 0;  // bytes read from the start
  bool digest = true;       // whether the MD5 of those bytes is wanted
};

struct WholeFileResult {
  std::vector<std::optional<Par2Hash>> digests;  // per file; nothing where not wanted
  std::optional<std::size_t> failed;             // the first file whose read failed
};

// Sees every piece of file `file` in order; it may feed the piece's bytes into streams of
// its own in `streams` (they stay valid until the round's flush), and `afterFlush` runs
// once each round's pieces are hashed.
using PieceVisitor = std::function<void(std::size_t file, std::int64_t offset, std::span<const std::uint8_t> bytes,
                                        Md5Streams& streams)>;

// Reads every file from its start, a piece of each in turn; `beforeRound` runs before each
// round of pieces and may throw. Stops at the first failed read.
WholeFileResult readWholeFiles(std::span<const WholeFile> files, Md5Streams& streams, const PieceVisitor& visit,
                               const std::function<void()>& afterFlush, const std::function<void()>& beforeRound);

}  // namespace plimsa::FileDigests
