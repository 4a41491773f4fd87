// PathFacts: small questions about paths that the download, combine and unpack code all ask.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace plimsa::paths {

// Whether anything, even a dangling link, goes by this name.
inline bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A regular file under this very name, not one reached through a link.
inline bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A folder reached through links too: a disk is often reached through one.
inline bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The path without "." and ".." steps and without a slash at its end, so that two spellings
// of one place compare equal.
inline std::string normal(const std::string& path) {
  std::string text = std::filesystem::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The folder that holds `path`, normal as above.
inline std::string parentOf(const std::string& path) {
  return normal(std::filesystem::path(normal(path)).parent_path().string());
}

// The folder that holds `path`, "." for a bare name: a folder to open or sync.
inline std::string parentOrDot(const std::string& path) {
  auto parent = std::filesystem::path(path).lexically_normal().parent_path();
  if (parent.empty()) parent = ".";
  return parent.string();
}

}  // namespace plimsa::paths
