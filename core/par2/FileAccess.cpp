/*
 * Wraps the system's file calls so that callers see one plain result: a transfer either moved its
 * whole count or failed. The transfer loops carry on after a short or interrupted call from the
 * place reached. The path helpers at the end work on text alone and never ask the file system.
 */
#include "core/par2/FileAccess.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace plimsa::par2io {

FileHandle openForReading(const std::string& path) noexcept {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return FileHandle(fd);
}

bool readFully(int fd, void* buffer, std::size_t count, std::int64_t offset) noexcept {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    // A short read moves all three values on: 100 bytes wanted at offset 40 with 60 received
    // leaves 40 wanted at offset 100.
    const ssize_t got = ::pread(fd, out, count, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    out += got;
    count -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

bool writeFully(int fd, const void* buffer, std::size_t count, std::int64_t offset) noexcept {
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t put = ::pwrite(fd, in, count, offset);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this, a write that makes no progress would repeat forever.
    if (put == 0) return false;
    in += put;
    count -= static_cast<std::size_t>(put);
    offset += put;
  }
  return true;
}

void startWriteback(int fd, std::int64_t offset, std::int64_t count) noexcept {
  ::sync_file_range(fd, offset, count, SYNC_FILE_RANGE_WRITE);
}

bool copyInKernel(int in, std::int64_t inOffset, int out, std::int64_t outOffset, std::size_t count) noexcept {
  // The kernel advances these two local offsets itself, so the loop only lowers the count, and the
  // descriptors' own positions stay where they were.
  auto from = static_cast<off64_t>(inOffset), to = static_cast<off64_t>(outOffset);
  while (count > 0) {
    const ssize_t moved = ::copy_file_range(in, &from, out, &to, count, 0);
    if (moved < 0 && errno == EINTR) continue;
    // Zero means the source ended early. Bytes moved before a failure stay in the target, so false
    // can leave the range partly copied.
    if (moved <= 0) return false;
    count -= static_cast<std::size_t>(moved);
  }
  return true;
}

std::optional<std::int64_t> regularFileSize(const std::string& path) noexcept {
  struct stat status {};
  // A symbolic link is judged as itself, so one that points to a regular file gives nothing.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(status.st_size);
}

bool existsNoFollow(const std::string& path) noexcept {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::string lastPathComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  // For "/" alone the text after the slash is empty, and so is the result.
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string parentFolder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  // A bare name such as "b.par2" lies in the current folder; below, "/a" gives "/" rather than an
  // empty string.
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

std::string standardized(const std::string& path) {
  // "/a/./b/../c/" becomes "/a/c/", and the loop below then drops the last slash.
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace plimsa::par2io
