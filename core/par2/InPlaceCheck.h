// checkInPlace: is a file of a recovery set intact where it belongs, and if not, which of
// its slices are? One read from the start: the whole-file MD5 when the size is right, the
// CRC-32 of every slice at its own place and the MD5 of every slice; a slice counts only
// when its CRC and then its MD5 match. Several files are checked side by side by one
// thread, all their MD5s advancing together in the lanes of Md5Streams.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/par2/ConcurrentLoop.h"
#include "core/par2/Par2Progress.h"
#include "core/par2/Par2Set.h"
#include "core/par2/SliceLocation.h"

namespace plimsa {

struct InPlaceResult {
  bool complete = false;
  FoundSlices found;
};

struct InPlaceFile {
  std::size_t index = 0;  // position in the set's files
  std::string target;
  std::int64_t size = 0;  // the size of `target` as measured before
};

// Throws Par2Error::unreadable when the first pass cannot read a file (the first such file),
// Cancelled when `shouldStop` answers true; a file that cannot be opened is simply not
// complete. Adds exactly each opened file's size to the progress. Entry i answers files[i].
std::vector<InPlaceResult> checkInPlace(const Par2Set& set, std::span<const InPlaceFile> files, Par2Progress& progress,
                                        const Par2StopCheck& shouldStop);

// The same with the loop's threads, every one of them kept busy however few the files: the
// files are cut into ranges of slices checked side by side, and each file of the right size
// is read once more from its start for its whole-file MD5, one stream that cannot be cut.
// A single pass per file (above) would leave each thread a few long MD5 chains, and the
// vector lanes advance one chain at about half the speed of a plain register.
std::vector<InPlaceResult> checkInPlace(const Par2Set& set, std::span<const InPlaceFile> files, Par2Progress& progress,
                                        const Par2StopCheck& shouldStop, ConcurrentLoop& loop);

// One file alone.
InPlaceResult checkInPlace(const Par2Set& set, std::size_t index, const std::string& target, std::int64_t size,
                           Par2Progress& progress, const Par2StopCheck& shouldStop);

}  // namespace plimsa
