// Where an intact copy of a slice lies: a file and the offset of the slice's first byte.
// A short last slice's zero padding exists only in its checksums.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace plimsa {

struct SliceLocation {
  std::string file;
  std::int64_t offset = 0;

  friend bool operator==(const SliceLocation&, const SliceLocation&) = default;
};

// Global slice number -> location.
using FoundSlices = std::map<std::int64_t, SliceLocation>;

}  // namespace plimsa
