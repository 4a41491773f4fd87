/*
 * Moves an item by rename where possible and by copying where it must. The errno of the exclusive
 * rename picks the path: an unsupported flag leads to a check and a plain rename, EXDEV to the
 * copy, and other codes are thrown as they are. On the copy path, snapshot compares both trees,
 * syncTree flushes the copy and syncPath the folder that takes the new name. The source stays
 * untouched until that last flush has succeeded.
 */
#include "core/queue/SafeMove.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/platform/FileError.h"
#include "core/platform/PathFacts.h"

namespace plimsa::SafeMove {

namespace fs = std::filesystem;

namespace {

using paths::exists;

constexpr const char* kVerb = "moved";

[[noreturn]] void fail(int code) { throw FileError::of(code, kVerb); }

// 0 on success, else the errno of the refused rename.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

// EINVAL also arises when a folder is moved into itself; the plain rename that follows then fails
// with it again.
bool cannotRenameExclusively(int code) { return code == EINVAL || code == ENOTSUP || code == ENOSYS; }

// A plain rename for file systems that cannot refuse an occupied name themselves.
void renameWhenFree(const std::string& from, const std::string& to, int exclusiveError) {
  if (exists(to)) fail(exclusiveError == 0 || cannotRenameExclusively(exclusiveError) ? EEXIST : exclusiveError);
  if (::rename(from.c_str(), to.c_str()) != 0) fail(errno);
}

void removeTree(const std::string& path) {
  std::error_code error;
  fs::remove_all(path, error);  // removes links themselves, never what they point at
  if (error) fail(error.value());
}

// Sizes are never negative, so an empty file (0) cannot equal a folder (-16384) or a link
// (-40960).
std::int64_t valueOf(const struct stat& info) {
  if (S_ISREG(info.st_mode)) return static_cast<std::int64_t>(info.st_size);
  return -static_cast<std::int64_t>(info.st_mode & S_IFMT);
}

void copyWhole(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) fail(error.value());
}

void syncOpened(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail(errno);
  const int result = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int code = errno;
  ::close(fd);
  if (result != 0) fail(code);
}

}  // namespace

void moveItem(const std::string& from, const std::string& to) {
  const int exclusive = renameNoReplace(from, to);
  if (exclusive == 0) return;
  if (cannotRenameExclusively(exclusive)) {
    renameWhenFree(from, to, exclusive);
    return;
  }
  if (exclusive != EXDEV) fail(exclusive);

  // EXDEV says nothing about the destination, so an occupied one is caught here before a long copy
  // begins.
  if (exists(to)) fail(EEXIST);
  const std::string temp = to + kWorkSuffix;
  // Leftover files would make the copy fail as already existing, or show up as extra entries in
  // the comparison.
  if (exists(temp)) removeTree(temp);
  try {
    copyWhole(from, temp);
    // Taken after the copy, so a source file that changed size meanwhile is noticed as well as a
    // missing or shortened one.
    if (snapshot(from) != snapshot(temp)) fail(EIO);
    syncTree(temp, true);
    const int placed = renameNoReplace(temp, to);
    if (placed != 0) {
      if (exists(to)) fail(placed);
      if (::rename(temp.c_str(), to.c_str()) != 0) fail(errno);
    }
    syncPath(paths::parentOrDot(to));
  } catch (...) {
    // A separate error code keeps a failed cleanup from replacing the exception being rethrown.
    std::error_code ignored;
    fs::remove_all(temp, ignored);
    throw;
  }
  // The copy is in place and on disk; a source that cannot go leaves the item twice.
  std::error_code ignored;
  fs::remove_all(from, ignored);
}

Snapshot snapshot(const std::string& path) {
  Snapshot result;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) fail(errno);
  result[""] = valueOf(info);
  if (!S_ISDIR(info.st_mode)) return result;
  std::error_code error;
  fs::recursive_directory_iterator it(path, error), end;  // does not descend through links
  for (; !error && it != end; it.increment(error)) {
    const std::string full = it->path().string();
    if (::lstat(full.c_str(), &info) != 0) fail(errno);
    // Keys relative to the root let trees in different places compare equal: a folder holding a
    // 10-byte a.bin gives {"": -16384, "a.bin": 10}.
    result[it->path().lexically_relative(path).string()] = valueOf(info);
  }
  if (error) fail(error.value());
  return result;
}

void syncTree(const std::string& path, bool deep) {
  struct stat info {};
  if (deep && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::error_code error;
    fs::recursive_directory_iterator it(path, error), end;
    for (; !error && it != end; it.increment(error)) {
      const std::string full = it->path().string();
      if (::lstat(full.c_str(), &info) != 0) continue;
      // Folders too: on Linux a file's name is durable only once its folder is flushed.
      if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) syncOpened(full);
    }
    if (error) fail(error.value());
  }
  syncPath(path);
}

void syncPath(const std::string& path) { syncOpened(path); }

}  // namespace plimsa::SafeMove
