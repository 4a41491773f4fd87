#include "core/queue/DownloadRemoval.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/platform/SafeFileName.h"
#include "core/platform/WorkFiles.h"
#include "core/platform/PathFacts.h"

namespace plimsa {

namespace fs = std::filesystem;

namespace {

using paths::exists;

constexpr const char* kPartSuffix = WorkFiles::kDownloading;

std::string standardised(const std::string& path) {
  std::string text = fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

using paths::isRegularFile;

}  // namespace

bool wholeFilesGo(const DownloadRemovalPlan& plan, RemoveFiles files) {
  return files == RemoveFiles::trash && !plan.unfinished && !plan.isFolderJob;
}

TrashCounts trashDownloadFiles(const DownloadRemovalPlan& plan, RemoveFiles files, const TrashAction& trash) {
  TrashCounts counts;
  if (plan.isFolderJob) return counts;
  const std::string root = standardised(plan.root);

  // An item goes only when it lies below the destination folder (links resolved), never
  // the folder itself.
  const auto discard = [&](const std::string& path) {
    const std::string item = standardised(path);
    const std::string parent = fs::path(item).parent_path().string();
    if (item != root && !parent.empty() && SafeFileName::isInside(parent, root)) {
      try {
        trash(item);
        ++counts.trashed;
        return;
      } catch (const std::exception&) {
        // Left in place; counted below.
      }
    }
    ++counts.notTrashed;
  };

  // Removing a download that is not finished promises that only its unfinished pieces go:
  // its whole files (and anything unpacked from them) stay, whichever answer was given.
  const bool wholeGo = wholeFilesGo(plan, files);
  std::vector<std::string> folders;
  for (const auto& path : plan.paths) {
    const std::string folder = standardised(fs::path(path).parent_path().string());
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    if (isRegularFile(path + kPartSuffix)) discard(path + kPartSuffix);
    if (wholeGo && isRegularFile(path)) discard(path);
  }
  if (wholeGo && plan.unpackFolder && exists(*plan.unpackFolder)) discard(*plan.unpackFolder);

  for (const auto& folder : folders) {
    if (folder == plan.root || folder == root) continue;
    if (SafeFileName::isInside(folder, root)) ::rmdir(folder.c_str());  // only an empty folder goes
  }
  return counts;
}

}  // namespace plimsa
