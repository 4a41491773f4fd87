/*
 * Keeps descriptors in tables keyed by path: a hit returns the open descriptor, a miss opens the
 * file and records it. When full, the write table closes its earliest opened entry, while the read
 * table closes everything. A returned descriptor therefore stays owned by the table and is good
 * only until a later call on the same object closes it.
 */
#include "core/par2/OpenFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "core/platform/DiskSpace.h"

namespace plimsa {

namespace {
int openPath(const std::string& path, int flags) {
  int fd;
  // O_NOFOLLOW fails the open when the last path component is a symbolic link.
  do fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}
}  // namespace

std::optional<int> OutputFiles::descriptor(const std::string& path) {
  if (const auto at = open_.find(path); at != open_.end()) return at->second;
  if (open_.size() >= kMaxOpen && !order_.empty()) {
    // A copy, because the erase below destroys the front string before the lookup uses it.
    const std::string oldest = order_.front();
    order_.erase(order_.begin());
    if (const auto at = open_.find(oldest); at != open_.end()) {
      ::close(at->second);
      open_.erase(at);
    }
  }
  const int fd = openPath(path, O_WRONLY);
  if (fd < 0) return std::nullopt;
  open_.emplace(path, fd);
  order_.push_back(path);
  return fd;
}

bool OutputFiles::finish(const std::string& path) {
  // A copy evicted earlier is reopened here, so it can still be flushed.
  const auto fd = descriptor(path);
  if (!fd) return false;
  const bool flushed = ::fsync(*fd) == 0;
  ::close(*fd);
  open_.erase(path);
  std::erase(order_, path);
  return flushed;
}

void OutputFiles::closeAll() {
  for (const auto& [path, fd] : open_) ::close(fd);
  open_.clear();
  order_.clear();
}

std::optional<int> SourceFiles::descriptor(const std::string& path) {
  if (const auto at = open_.find(path); at != open_.end()) return at->second;
  if (open_.size() >= kMaxOpen) closeAll();
  const int fd = openPath(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  open_.emplace(path, fd);
  return fd;
}

void SourceFiles::closeAll() {
  for (const auto& [path, fd] : open_) ::close(fd);
  open_.clear();
}

std::optional<std::int64_t> volumeFreeSpace(const std::string& folder) {
  const auto space = DiskSpace::of(folder);
  if (!space) return std::nullopt;
  return space->free;
}

}  // namespace plimsa
