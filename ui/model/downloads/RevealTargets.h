// RevealTargets: what to select in the file manager for one download or a selection of
// them, and what the look window pages through. The functions here test the disk and walk
// folders, so they block: the downloads model runs them on the work pool.
//
// Show in File Manager prefers an unpack folder that exists, then the download's files
// that exist (one download: at most 50), then the folder of its first file, then its
// download folder; the picks of several downloads are narrowed to the disk most of them
// lie on and, when they lie in several folders, to the top-level items of the deepest
// folder that holds them all, so that one window shows them. Looking takes the files of an
// unpack folder (walked without hidden entries and without following links, in name
// order) or else the download's data files, never its repair files.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plimsa::ui {

// What one download offers the file manager.
struct RevealPlan {
  std::optional<std::string> unpacked;  // its unpack folder
  std::vector<std::string> files;       // its files' paths, in file order
  std::string destination;              // its download folder
  bool operator==(const RevealPlan&) const = default;
};

// What to select in the file manager.
struct FinderPick {
  std::vector<std::string> urls;  // absolute paths, in order
  bool otherDisk = false;         // some candidates lay on other disks and were left out
  bool operator==(const FinderPick&) const = default;
};

// What one download offers the look window.
struct LookRecord {
  std::optional<std::string> unpacked;
  std::vector<std::string> files;  // final paths of its data files, in file order
  bool operator==(const LookRecord&) const = default;
};

namespace RevealTargets {

inline constexpr std::size_t mostDownloads = 20;  // revealed at once
inline constexpr std::size_t mostFiles = 50;      // of one download
inline constexpr std::size_t mostLooked = 500;    // files looked at, in all

// The disk a path lies on, as a key that is equal for paths on the same disk.
using DiskOf = std::function<std::string(const std::string& path)>;

// The candidate paths of the plans (see above).
std::vector<std::string> revealCandidates(const std::vector<RevealPlan>& plans);
// The candidates narrowed to one disk and one window.
FinderPick finderSelection(const std::vector<std::string>& candidates, const DiskOf& diskOf);
// The mount point of the disk that holds the path; "/" when it cannot be found.
std::string volumePath(const std::string& path);
// volumePath over the mount table as it is now, read once.
DiskOf mountPoints();
// At most `limit` regular files of the records, each once.
std::vector<std::string> lookFiles(const std::vector<LookRecord>& records, std::size_t limit);

}  // namespace RevealTargets

}  // namespace plimsa::ui
