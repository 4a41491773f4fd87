// ArchiveRunState: what a fetch assembling a set held in memory about it when its totals were
// saved (its file counter, the file numbers seen, and the open file runs with the parts each
// has), kept beside the set's totals so that a later fetch whose new posts reach the set
// takes it up again as it was, without reading and parsing its stored rows.
#pragma once

#include <cstdint>
#include <vector>

#include <absl/container/inlined_vector.h>

namespace plimsa {

struct ArchiveRunState {
  // Part or file numbers, ascending. An open file run has seen one or two parts, most often: a
  // state taken up or saved for each of thousands of sets holds them without an allocation each.
  using Numbers = absl::InlinedVector<std::int64_t, 2>;
  struct File {
    std::uint64_t key = 0;  // the file key new parts are matched by
    std::int64_t lead = 0;
    std::int64_t total = 0;
    Numbers seen;  // part numbers
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t dateLo = 0;
    std::int64_t dateHi = 0;
    friend bool operator==(const File&, const File&) = default;
  };
  std::int64_t fileTotal = 0;
  Numbers fileNumbers;
  std::int64_t filesComplete = 0;
  std::vector<File> files;  // ascending by lead

  friend bool operator==(const ArchiveRunState&, const ArchiveRunState&) = default;
};

}  // namespace plimsa
