// The file and set runs the archive ingest assembles in memory while it takes in overview
// lines: a FileRun collects the parts of one file, a SetRun the files of one set, and a
// Lane holds the runs of one line of windows (runs of different lanes never meet). Runs are
// matched by keys hashed from the subject and poster and by nearness in article number and
// date; they are never stored as runs: the sets' totals are, with the state of each set's
// runs beside them (ArchiveRunState), from which a later fetch takes a set up again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "core/archive/store/ArchiveStore.h"

namespace plimsa {

struct FileRun;

// The part numbers of one file seen so far (or the file numbers of one set): a bit each below
// a bound (every real post's), the first 64 in the run itself, so that a number costs no
// allocation of its own and most runs none at all; a hash set, made on first use, for any
// number beyond. A fetch holds one for every file it has open, so its size is the lanes'.
class PartSet {
 public:
  bool contains(std::int64_t part) const {
    if (inBits(part)) {
      const auto word = static_cast<std::size_t>(part) / 64;
      const std::uint64_t bits = word == 0 ? first_ : word - 1 < rest_.size() ? rest_[word - 1] : 0;
      return (bits >> (part % 64) & 1) != 0;
    }
    return beyond_ && beyond_->contains(part);
  }
  // True when the part was not in the set.
  bool insert(std::int64_t part) {
    if (inBits(part)) {
      const auto word = static_cast<std::size_t>(part) / 64;
      if (word > rest_.size()) rest_.resize(word);
      std::uint64_t& bits = word == 0 ? first_ : rest_[word - 1];
      const std::uint64_t bit = std::uint64_t{1} << (part % 64);
      if ((bits & bit) != 0) return false;
      bits |= bit;
    } else {
      if (!beyond_) beyond_ = std::make_unique<std::unordered_set<std::int64_t>>();
      if (!beyond_->insert(part).second) return false;
    }
    ++count_;
    return true;
  }
  std::size_t size() const noexcept { return count_; }
  // Every part number, ascending.
  ArchiveRunState::Numbers sorted() const {
    ArchiveRunState::Numbers out;
    out.reserve(count_);
    for (std::size_t word = 0; word <= rest_.size(); ++word) {
      for (std::uint64_t bits = word == 0 ? first_ : rest_[word - 1]; bits != 0; bits &= bits - 1) {
        out.push_back(static_cast<std::int64_t>(word * 64) + __builtin_ctzll(bits));
      }
    }
    const std::size_t inBitsCount = out.size();
    if (beyond_) out.insert(out.end(), beyond_->begin(), beyond_->end());
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(inBitsCount), out.end());
    // Negative numbers lie beyond the bits too and come first.
    std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(inBitsCount), out.end());
    return out;
  }

 private:
  static constexpr std::int64_t kBitBound = std::int64_t{1} << 16;
  static bool inBits(std::int64_t part) noexcept { return part >= 0 && part < kBitBound; }
  std::uint64_t first_ = 0;
  std::vector<std::uint64_t> rest_;  // the words after the first
  std::unique_ptr<std::unordered_set<std::int64_t>> beyond_;
  std::size_t count_ = 0;
};

struct SetRun {
  ArchiveStore::SetAggregate agg;
  std::int64_t fileTotal = 0;  // the file counter's total; 0 for a set of one file
  PartSet fileNumbers;
  std::int64_t filesComplete = 0;
  std::int64_t openFiles = 0;  // file runs of the lane that point here
  bool listed = false;         // the one its lane reaches under its set key
  // Its open file runs, in the order they began: a set of small posts has a few at a time, held
  // here without an allocation (and without the vector's doublings as its files come in).
  absl::InlinedVector<FileRun*, 4> runs;
  // The state of its runs as last saved, until a row or an eviction changes them or the
  // block's seal stores it for good: a set saved again unchanged before then (at the seal,
  // at the fetch's end) is not described again.
  std::shared_ptr<const ArchiveRunState> saved;

  // Whether every file of the set is in and complete.
  bool whole() const noexcept {
    return agg.files > 0 && filesComplete == agg.files && agg.files >= fileTotal;
  }
};

struct FileRun {
  std::uint64_t key = 0;  // its parts' file key
  std::int64_t lead = 0;
  std::int64_t total = 0;
  std::shared_ptr<SetRun> set;
  PartSet seen;  // part numbers
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t dateLo = 0;
  std::int64_t dateHi = 0;
};

// The file runs under one file key: nearly always one, kept in the table's own slot (the
// same size as a vector's) instead of an allocation for each file.
using FileRuns = absl::InlinedVector<std::shared_ptr<FileRun>, 1>;

// Its tables are flat (a reference into one lasts only until the next insert): a window's
// lines and every stored set taken up look them up and add to them by the thousand.
struct Lane {
  absl::flat_hash_map<std::uint64_t, FileRuns> files;
  absl::flat_hash_map<std::uint64_t, std::shared_ptr<SetRun>> sets;
  int windowsSinceEvict = 0;
};

}  // namespace plimsa
