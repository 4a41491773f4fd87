/*
 * Keeps the keys of claimed folders in one set for the process, behind a mutex. A
 * RunningFolderClaim is to be made only after claim gave true: its destructor releases the key
 * whoever claimed it.
 */
#include "core/refresh/archive/RunningFolders.h"

#include <system_error>

namespace plimsa {

RunningFolders& RunningFolders::shared() {
  static auto* folders = new RunningFolders();  // lives as long as the process
  return *folders;
}

std::string RunningFolders::keyOf(const std::filesystem::path& folder) {
  std::error_code error;
  // Resolves the part of the path that exists, so a folder not yet created has a key too.
  std::filesystem::path path = std::filesystem::weakly_canonical(folder, error);
  if (error) path = std::filesystem::absolute(folder, error).lexically_normal();
  if (error) path = folder.lexically_normal();
  // "a/b/" and "a/b" are one folder.
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  return path.string();
}

bool RunningFolders::claim(const std::string& key) {
  std::lock_guard guard(lock_);
  return folders_.insert(key).second;
}

void RunningFolders::release(const std::string& key) {
  std::lock_guard guard(lock_);
  folders_.erase(key);
}

bool RunningFolders::holds(const std::string& key) {
  std::lock_guard guard(lock_);
  return folders_.contains(key);
}

}  // namespace plimsa
