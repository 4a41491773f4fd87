/*
 * Tests each saved row's recorded place on disk and sorts the absent ones into disk away or moved.
 * The path is compared with the mount roots component by component, and the state of the volume
 * folder decides between the two. Rows that are present get no entry in the result.
 */
#include "ui/model/downloads/MissingItems.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace plimsa::ui::MissingItems {
namespace {

namespace fs = std::filesystem;

// The standardised components of a path; a trailing "/" adds none.
std::vector<fs::path> components(const std::string& path) {
  std::vector<fs::path> out;
  for (const auto& part : fs::path(path).lexically_normal()) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

bool existsAt(const fs::path& path) {
  // The error_code form does not throw for a file system error; a place that cannot be examined
  // counts as absent.
  std::error_code error;
  return fs::exists(path, error);
}

bool folderAt(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The volume folder a place lies in under one of the roots, with its name; none when the
// place lies under none of them.
std::optional<fs::path> volumeFolder(const std::vector<fs::path>& place, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    const auto rootParts = components(root);
    // The place must be deeper than the root: /mnt itself names no volume.
    if (rootParts.empty() || place.size() <= rootParts.size()) continue;
    if (!std::equal(rootParts.begin(), rootParts.end(), place.begin())) continue;
    fs::path folder;
    // Takes one component more than the root has. Root /mnt is "/" and "mnt", so /mnt/Disk/film
    // gives /mnt/Disk.
    for (std::size_t i = 0; i <= rootParts.size(); ++i) folder /= place[i];
    return folder;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> removableRoots(std::string_view user) {
  std::vector<std::string> roots;
  // A name with a slash would point to a different folder, so it is treated like no name.
  if (!user.empty() && user.find('/') == std::string_view::npos) {
    roots.push_back("/media/" + std::string(user));
    roots.push_back("/run/media/" + std::string(user));
  }
  roots.emplace_back("/mnt");
  return roots;
}

std::vector<std::string> removableRoots() {
  // USER set to an empty string counts as not set.
  if (const char* user = std::getenv("USER"); user && *user) return removableRoots(user);
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name) return removableRoots(entry->pw_name);
  return removableRoots("");
}

std::map<std::int64_t, MissingKind> find(const std::vector<SavedRow>& rows, const std::vector<std::string>& roots) {
  std::map<std::int64_t, MissingKind> missing;
  for (const auto& row : rows) {
    if (!row.place) {
      missing[row.id] = MissingKind::moved();
      continue;
    }
    if (existsAt(*row.place)) continue;
    const auto folder = volumeFolder(components(*row.place), roots);
    // If /mnt/Disk is still a folder while the file in it is gone, the disk is there and the row
    // counts as moved.
    if (folder && !folderAt(*folder)) {
      missing[row.id] = MissingKind::diskAway(folder->filename().string());
    } else {
      missing[row.id] = MissingKind::moved();
    }
  }
  return missing;
}

}  // namespace plimsa::ui::MissingItems
