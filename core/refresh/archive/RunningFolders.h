// RunningFolders: the archive folders a fetch of this process is storing into, so that a
// second fetch into the same folder is turned away at once. Other processes are kept out
// by the archive's writer lock. Folders are compared by their standardized path (dot
// components, symbolic links and trailing separators do not make another folder).
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

namespace plimsa {

class RunningFolders {
 public:
  static RunningFolders& shared();

  // The key of a folder.
  static std::string keyOf(const std::filesystem::path& folder);
  // False when the folder is claimed already.
  bool claim(const std::string& key);
  void release(const std::string& key);
  bool holds(const std::string& key);

 private:
  std::mutex lock_;
  std::set<std::string> folders_;
};

// Releases a claimed folder on every way out of a scope.
class RunningFolderClaim {
 public:
  explicit RunningFolderClaim(std::string key) : key_(std::move(key)) {}
  ~RunningFolderClaim() { RunningFolders::shared().release(key_); }
  RunningFolderClaim(const RunningFolderClaim&) = delete;
  RunningFolderClaim& operator=(const RunningFolderClaim&) = delete;

 private:
  std::string key_;
};

}  // namespace plimsa
