// Par2Set: one usable recovery set: its slice size, its files in the Main packet's order
// with their slice checksums and the global number of their first slice, and the recovery
// slices whose size fits. Slices are numbered across the files of the set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/par2/Par2Records.h"

namespace plimsa {

struct Par2File {
  Par2FileDesc desc;
  std::vector<Par2SliceSum> sums;
  std::int64_t firstSlice = 0;

  friend bool operator==(const Par2File&, const Par2File&) = default;
};

struct Par2Set {
  // No set holds more input slices: PAR 2.0 has no more distinct slice constants.
  static constexpr std::int64_t kMaxSlices = 32768;

  Par2Hash setID;
  std::int64_t sliceSize = 0;
  std::vector<Par2File> files;
  std::map<std::uint32_t, Par2RecoveryRef> recovery;  // by exponent
  std::optional<std::string> creator;
  std::vector<std::string> sources;  // PAR2 files that contributed, first met first
  std::int64_t totalSlices = 0;

  // Entry k: the index in `files` of the file that holds global slice k.
  std::vector<std::int64_t> sliceOwners() const;

  friend bool operator==(const Par2Set&, const Par2Set&) = default;
};

}  // namespace plimsa
