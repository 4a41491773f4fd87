// UnpackSafety: the file-system rules that keep what strangers' archives hold from landing
// in the user's folder as it is. Every set is unpacked into a hidden work folder of its own,
// swept without ever following a link (names cleaned, links and special files removed,
// permissions made ordinary, kept files marked as downloaded), and only then renamed into
// its place under a name that never replaces anything. Also the two measurements the
// watcher of an extraction takes: the free space of a disk and the size of a tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plimsa::UnpackSafety {

// The tally of one sweep; callers start with all counts 0.
struct SweepReport {
  std::int64_t files = 0;    // regular files kept
  std::int64_t bytes = 0;    // their total size
  std::int64_t removed = 0;  // links, special files, files with several names, folders too deep, unnameable entries
  std::int64_t renamed = 0;  // entries given a cleaned name
  friend bool operator==(const SweepReport&, const SweepReport&) = default;
};

// Folders deeper than this below the swept folder are removed whole.
inline constexpr int kDeepestFolder = 200;

// A fresh hidden work folder (mode 0700) in `folder`: ".plimsa-unpack-", the download id,
// "-" and a random base-36 number. Throws ExtractError::failed "the work folder could not
// be made".
std::string makeWorkFolder(const std::string& folder, std::int64_t download);

// Creates one folder with mode 0700; an existing entry is a failure too (the same error).
void makeFolder(const std::string& path);

// Removes the work folders an interrupted run of the download left in `folder`.
void clearWorkFolders(const std::string& folder, std::int64_t download) noexcept;

// The names in a folder, hidden ones included; empty when it cannot be read.
std::vector<std::string> listNames(const std::string& folder) noexcept;

// Removes a file or a folder with everything in it, never following a symbolic link (a
// link is removed, not what it points at). Folders an archive made unreadable are opened
// first. Failures are ignored: what is left stays.
void removeTree(const std::string& path) noexcept;

// A name without control or format characters, valid UTF-8; "unnamed" when nothing (or
// only "." or "..") is left.
std::string cleanName(std::string_view name);

// Text from outside made fit to show: control and format characters left out, invalid
// UTF-8 repaired, at most `limit` characters.
std::string shownText(std::string_view text, std::size_t limit);

// Sweeps the tree below `folder` (depth 0 for the top) into `report`: links, special files
// and files with more than one name are removed, names are cleaned with renames that never
// replace, folders get owner access and lose set-id bits, files lose set-id and sticky bits
// and get owner read and write, and each kept file is marked as downloaded.
void sweep(const std::string& folder, int depth, SweepReport& report);

// Moves the folder `from` into `folder` as `name` (made safe), or the first free "name (2)",
// "name (3)" ... never replacing anything; the moved folder gets mode 0755. Gives the new
// path. A set's folder takes the copy number of its files: from `copy` 2 on, the first tried
// is "name (<copy>)", so that copy 5's folder is never "name (4)" beside the files of a
// removed copy 4. Throws ExtractError::failed "the unpacked folder could not be moved to its
// place".
std::string moveIntoPlace(const std::string& from, const std::string& folder, const std::string& name,
                          std::int64_t copy = 1);

// The same for one file, numbered before its extension ("name (2).mkv"); its mode stays.
std::string moveFileIntoPlace(const std::string& from, const std::string& folder, const std::string& name);

// Bytes an ordinary user may still write on the disk of `folder`; 0 when unknown.
std::int64_t freeBytes(const std::string& folder) noexcept;

// The total size of the regular files below `folder`; links are neither followed nor counted.
std::int64_t treeBytes(const std::string& folder) noexcept;

}  // namespace plimsa::UnpackSafety
