// ScratchFolder: a fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace plimsa::test {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const noexcept { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The names of a folder's entries, sorted.
inline std::vector<std::string> sortedNamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace plimsa::test
