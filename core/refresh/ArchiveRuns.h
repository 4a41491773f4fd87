// The file and set runs the archive ingest assembles in memory while it takes in overview
// lines: a FileRun collects the parts of one file, a SetRun the files of one set, and a
// Lane holds the runs of one line of windows (runs of different lanes never meet). Runs are
// matched by keys hashed from the subject and poster and by nearness in article number and
// date; they are never stored, only the sets' totals are.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/archive/store/ArchiveStore.h"

namespace plimsa {

struct SetRun {
  ArchiveStore::SetAggregate agg;
  std::int64_t fileTotal = 0;  // the file counter's total; 0 for a set of one file
  std::unordered_set<std::int64_t> fileNumbers;
  std::int64_t filesComplete = 0;
  std::int64_t openFiles = 0;  // file runs of the lane that point here
  bool listed = false;         // the one its lane reaches under its set key

  // Whether every file of the set is in and complete.
  bool whole() const noexcept {
    return agg.files > 0 && filesComplete == agg.files && agg.files >= fileTotal;
  }
};

struct FileRun {
  std::int64_t lead = 0;
  std::int64_t total = 0;
  std::shared_ptr<SetRun> set;
  std::unordered_set<std::int64_t> seen;  // part numbers
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t dateLo = 0;
  std::int64_t dateHi = 0;
};

struct Lane {
  std::unordered_map<std::uint64_t, std::vector<std::shared_ptr<FileRun>>> files;
  std::unordered_map<std::uint64_t, std::shared_ptr<SetRun>> sets;
  int windowsSinceEvict = 0;
};

}  // namespace plimsa
