/*
 * Turns what downloads offer into paths for the file manager or the look window. For revealing,
 * revealCandidates picks existing paths per plan, and finderSelection then reduces them to one
 * disk and one common folder, with the disk key supplied by the caller, for instance from
 * mountPoints. For looking, lookFiles gathers regular files up to a limit on its own path. Nothing
 * is kept between calls, so each answer reflects the disk at the time it was tested.
 */
#include "ui/model/downloads/RevealTargets.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/base/text/NameOrder.h"
#include "core/platform/Volumes.h"

namespace plimsa::ui::RevealTargets {
namespace {

namespace fs = std::filesystem;

bool existsAt(const std::string& path) {
  std::error_code error;
  // Links are followed here, unlike in the two tests below, so a link whose target is gone counts
  // as absent.
  return !path.empty() && fs::exists(path, error);
}

// Neither is a link followed: a link is no regular file and no folder here.
bool regularFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

bool folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

// "." and ".." worked out and no trailing "/", so one place has one spelling.
std::string standardised(const std::string& path) {
  // Works on the text alone, without the disk: /a/b/../c/ becomes /a/c. The loop stops at one
  // character so that "/" survives.
  auto normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::vector<fs::path> components(const std::string& path) {
  std::vector<fs::path> out;
  for (const auto& part : fs::path(path)) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }

// Up to `most` entries of the folder and its subfolders, hidden ones and what lies in hidden
// folders left out; links are listed but not entered.
std::vector<fs::path> walk(const fs::path& top, std::size_t most) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, error);
  // An error ends the walk and keeps the entries found so far. They come in directory order, which
  // is unspecified, so callers sort them.
  for (; !error && it != fs::recursive_directory_iterator() && entries.size() < most; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (!name.empty() && name.front() == '.') {
      // Must come before the increment, which would otherwise step into the hidden folder.
      it.disable_recursion_pending();
      continue;
    }
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace

std::vector<std::string> revealCandidates(const std::vector<RevealPlan>& plans) {
  std::set<std::string> taken;
  std::vector<std::string> result;
  const auto take = [&](const std::string& path) {
    if (taken.insert(path).second) result.push_back(path);
  };
  for (const auto& plan : plans) {
    if (plan.unpacked && existsAt(*plan.unpacked)) {
      take(*plan.unpacked);
      continue;
    }
    // Single files are offered only when there is one plan; with several, each plan contributes
    // one place at most.
    if (plans.size() == 1) {
      std::vector<std::string> found;
      for (const auto& file : plan.files) {
        if (found.size() >= mostFiles) break;
        if (existsAt(file)) found.push_back(file);
      }
      if (!found.empty()) return found;
    }
    std::vector<std::string> places;
    // The first file's folder comes before the download folder, and the loop below takes the first
    // that exists. With a single plan only the download folder is left to try.
    if (plans.size() > 1 && !plan.files.empty()) places.push_back(parentOf(plan.files.front()));
    places.push_back(plan.destination);
    for (const auto& place : places) {
      if (existsAt(place)) {
        take(place);
        break;
      }
    }
  }
  return result;
}

FinderPick finderSelection(const std::vector<std::string>& candidates, const DiskOf& diskOf) {
  // One path per place, the candidate first seen for it kept.
  std::map<std::string, std::string> firstSeen;
  std::vector<std::string> paths;
  for (const auto& candidate : candidates) {
    auto path = standardised(candidate);
    // Drops an empty path and the root "/", neither of which can be selected as an item in a
    // folder.
    if (path.size() < 2) continue;
    if (firstSeen.emplace(path, candidate).second) paths.push_back(std::move(path));
  }
  // Guarantees at least one group below, so kept is not null and the selection has a front
  // element.
  if (paths.empty()) return {};

  // The disk most of them lie on; on a tie the one seen first.
  std::vector<std::string> disks;
  std::map<std::string, std::vector<std::string>> byDisk;
  for (const auto& path : paths) {
    // Without a disk function all paths share one key, and nothing is left out.
    auto disk = diskOf ? diskOf(path) : std::string("/");
    auto& group = byDisk[disk];
    if (group.empty()) disks.push_back(disk);
    group.push_back(path);
  }
  const std::vector<std::string>* kept = nullptr;
  for (const auto& disk : disks) {
    const auto& group = byDisk[disk];
    // Strictly greater, with the disks in order of first sight: for groups of 2, 3 and 3 the
    // second wins.
    if (!kept || group.size() > kept->size()) kept = &group;
  }

  std::vector<std::string> selected = *kept;
  const auto firstParent = parentOf(selected.front());
  const bool oneFolder = std::all_of(selected.begin(), selected.end(),
                                     [&](const std::string& path) { return parentOf(path) == firstParent; });
  if (!oneFolder) {
    // The deepest folder that holds them all, and of each path the item right below it.
    auto common = components(firstParent);
    for (const auto& path : selected) {
      const auto parent = components(parentOf(path));
      std::size_t same = 0;
      while (same < common.size() && same < parent.size() && common[same] == parent[same]) ++same;
      // Shrinks to the prefix shared so far: parents /d/a/x and /d/a/y leave /d/a.
      common.resize(same);
    }
    std::vector<std::string> tops;
    std::set<std::string> seen;
    for (const auto& path : selected) {
      const auto parts = components(path);
      fs::path top;
      // One component below the common folder: with /d in common, /d/a/x/f becomes /d/a. Paths
      // under the same item collapse to one through the seen set.
      for (std::size_t i = 0; i < std::min(parts.size(), common.size() + 1); ++i) top /= parts[i];
      if (seen.insert(top.string()).second) tops.push_back(top.string());
    }
    selected = std::move(tops);
  }

  FinderPick pick;
  pick.otherDisk = disks.size() > 1;
  for (const auto& path : selected) {
    const auto it = firstSeen.find(path);
    // Gives back the candidate's original spelling. A folder made by the narrowing above may never
    // have been a candidate and then goes out as built.
    pick.urls.push_back(it != firstSeen.end() ? it->second : path);
  }
  return pick;
}

std::string volumePath(const std::string& path) { return mountPoints()(path); }

DiskOf mountPoints() {
  // The lambda owns its copy of the mount table, so many paths can be tested on one reading; a
  // disk mounted later is not seen by it.
  return [table = Volumes::mounts()](const std::string& path) -> std::string {
    std::error_code error;
    // Resolves links, so a path is assigned to the disk its target lies on, and tolerates a last
    // part that does not exist.
    const auto resolved = fs::weakly_canonical(path, error);
    if (error) return "/";
    const auto mount = Volumes::mountOf(resolved, table);
    return mount && !mount->mountPoint.empty() ? mount->mountPoint : std::string("/");
  };
}

std::vector<std::string> lookFiles(const std::vector<LookRecord>& records, std::size_t limit) {
  std::set<std::string> taken;
  std::vector<std::string> result;
  const auto take = [&](const fs::path& path) {
    // The tests run in this order so that a path is marked as taken only once it is really a
    // regular file and there is room for it.
    if (result.size() < limit && regularFile(path) && taken.insert(standardised(path.string())).second) {
      result.push_back(path.string());
    }
  };
  for (const auto& record : records) {
    if (result.size() >= limit) break;
    if (record.unpacked && folder(*record.unpacked)) {
      // The walk also returns folders and links, which take drops, hence the larger allowance: a
      // limit of 500 reads up to 2000 entries.
      auto entries = walk(*record.unpacked, limit * 4);
      // Sorted before taking, so the limit keeps the first names among those walked.
      std::sort(entries.begin(), entries.end(),
                [](const fs::path& a, const fs::path& b) { return NameOrder::before(a.string(), b.string()); });
      for (const auto& entry : entries) take(entry);
      continue;
    }
    for (const auto& file : record.files) take(file);
  }
  return result;
}

}  // namespace plimsa::ui::RevealTargets
