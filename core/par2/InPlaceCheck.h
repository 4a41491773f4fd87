// checkInPlace: is a file of a recovery set intact where it belongs, and if not, which of
// its slices are? One read from the start: the whole-file MD5 when the size is right and
// the CRC-32 of every slice at its own place; only slices whose CRC matched are then
// confirmed by their MD5.
#pragma once

#include <cstdint>
#include <string>

#include "core/par2/Par2Progress.h"
#include "core/par2/Par2Set.h"
#include "core/par2/SliceLocation.h"

namespace plimsa {

struct InPlaceResult {
  bool complete = false;
  FoundSlices found;
};

// `size` is the size of `target` as measured before. Throws Par2Error::unreadable when the
// first pass cannot read the file, Cancelled when `shouldStop` answers true; a file that
// cannot be opened is simply not complete. Adds exactly `size` to the progress.
InPlaceResult checkInPlace(const Par2Set& set, std::size_t index, const std::string& target, std::int64_t size,
                           Par2Progress& progress, const Par2StopCheck& shouldStop);

}  // namespace plimsa
