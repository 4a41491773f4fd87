// The outcome of verifying a recovery set: a verdict per file of the set, where every
// intact slice was found, which slices are missing, and which files of the folder are
// whole copies of set files under other names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/par2/SliceLocation.h"

namespace plimsa {

struct FileVerdict {
  enum class State {
    complete,  // intact at its target
    damaged,   // something is at the target, but not the intact file
    missing,   // nothing at the target, or what is there belongs to somebody else
    outside,   // listed by the set, but not part of the download
  };

  std::size_t index = 0;  // position in the set's files
  std::string name;       // the safe name from the file's description
  std::string target;     // where the file belongs and where a repair writes it
  State state = State::missing;

  friend bool operator==(const FileVerdict&, const FileVerdict&) = default;
};

struct VerifyReport {
  std::vector<FileVerdict> perFile;
  FoundSlices found;
  std::vector<std::int64_t> missingSlices;  // ascending
  std::int64_t recoveryAvailable = 0;
  std::vector<std::pair<std::string, std::string>> renames;  // (from, to)

  // Moves the whole copies under wrong names to their proper names (parking every source
  // first, so swaps and cycles complete) without ever replacing a file that is not part of
  // the moves, and brings the report in line. Returns the pairs that were done.
  std::vector<std::pair<std::string, std::string>> applyRenames();
  std::int64_t damagedOrMissingCount() const;
  std::int64_t outsideCount() const;

  friend bool operator==(const VerifyReport&, const VerifyReport&) = default;
};

// What verification is told about a download's own files (absent for a whole folder).
struct DownloadView {
  std::set<std::string> knownPaths;  // standardized paths of the download's files
  std::set<std::string> dataNames;   // lower-cased safe names of its data files
  std::map<std::string, std::string> pathByName;  // lower-cased safe name -> final path
  std::vector<std::optional<std::string>> unlisted;  // unfinished data files no set lists
};

}  // namespace plimsa
