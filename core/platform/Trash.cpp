#include "core/platform/Trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/base/text/Decimal.h"
#include "core/platform/SafeFileName.h"

namespace plimsa {

namespace fs = std::filesystem;

namespace {

std::string sentenceFor(int code, const std::string& path) {
  return "\"" + fs::path(path).filename().string() + "\" could not be moved to the Trash (" + std::strerror(code) +
         "). It was left where it is.";
}

[[noreturn]] void fail(int code, const std::string& path) { throw TrashError(code, path); }

// A folder of the trash, made 0700 when missing; a link in its place is refused.
void ensureFolder(const std::string& path, const std::string& item) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) fail(ENOTDIR, item);
    return;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, item);
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) fail(ENOTDIR, item);
}

// The trash at the top of a mount lies where others may write: one that another user made,
// or that others may read or write, could hand them what the user trashes, so it is refused
// like a link, and the item stays where it is.
void ensureOwnFolder(const std::string& path, const std::string& item) {
  ensureFolder(path, item);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) fail(errno, item);
  if (!S_ISDIR(info.st_mode)) fail(ENOTDIR, item);
  if (info.st_uid != ::getuid() || (info.st_mode & 077) != 0) fail(EACCES, item);
}

// The folders above the home trash (such as ~/.local/share): links there are the user's
// own arrangement and are followed.
void ensureAncestors(const std::string& path, const std::string& item) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) fail(error.value(), item);
}

// The top folder of the mount holding `folder`: the highest ancestor on the same device.
std::string topOf(const std::string& folder, dev_t device) {
  fs::path top = fs::path(folder).lexically_normal();
  while (top.has_parent_path() && top.parent_path() != top) {
    struct stat info {};
    if (::stat(top.parent_path().c_str(), &info) != 0 || info.st_dev != device) break;
    top = top.parent_path();
  }
  return top.string();
}

}  // namespace

TrashError::TrashError(int code, const std::string& path) : Error(sentenceFor(code, path)), code_(code) {}

Trash::Trash(std::string homeTrash) : homeTrash_(homeTrash.empty() ? userHomeTrash() : std::move(homeTrash)) {}

std::string Trash::userHomeTrash() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/Trash";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/Trash";
}

std::string Trash::escapePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      text.push_back(static_cast<char>(c));
    } else {
      text += '%';
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 15]);
    }
  }
  return text;
}

std::string Trash::infoText(const std::string& keyPath, std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + escapePath(keyPath) + "\nDeletionDate=" + date + "\n";
}

std::string Trash::trash(const std::string& given) const {
  const std::string path = fs::absolute(given).lexically_normal().string();
  struct stat item {};
  if (::lstat(path.c_str(), &item) != 0) fail(errno, path);
  const std::string parent = fs::path(path).parent_path().string();

  // The home trash when it shares the item's file system, else the trash of its mount.
  std::string trash = homeTrash_;
  std::string keyPath = path;
  bool home = false;
  {
    ensureAncestors(fs::path(homeTrash_).parent_path().string(), path);
    struct stat base {};
    if (::stat(fs::path(homeTrash_).parent_path().c_str(), &base) == 0 && base.st_dev == item.st_dev) home = true;
  }
  if (!home) {
    struct stat folder {};
    if (::stat(parent.c_str(), &folder) != 0) fail(errno, path);
    const std::string top = topOf(parent, folder.st_dev);
    trash = top + "/.Trash-" + decimal(::getuid());
    // Relative to the top of the mount, so the entry survives mounting elsewhere.
    keyPath = fs::path(path).lexically_relative(top).string();
    if (folder.st_dev != item.st_dev) fail(EXDEV, path);  // a mount point itself
  }
  if (home) {
    ensureFolder(trash, path);
  } else {
    ensureOwnFolder(trash, path);
  }
  ensureFolder(trash + "/files", path);
  ensureFolder(trash + "/info", path);
  struct stat trashFolder {};
  if (::stat((trash + "/files").c_str(), &trashFolder) != 0) fail(errno, path);
  if (trashFolder.st_dev != item.st_dev) fail(EXDEV, path);

  const std::string name = fs::path(path).filename().string();
  for (long long n = 1; n < 100000; ++n) {
    const std::string candidate = n == 1 ? name : SafeFileName::numbered(name, n);
    const std::string info = trash + "/info/" + candidate + ".trashinfo";
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      fail(errno, path);
    }
    const std::string text = infoText(keyPath, std::time(nullptr));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    if (!written) {
      ::unlink(info.c_str());
      fail(writeError, path);
    }
    const std::string target = trash + "/files/" + candidate;
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      const int code = errno;
      ::unlink(info.c_str());
      if (code == EEXIST) continue;  // a file without its info took the name
      fail(code, path);
    }
    return target;
  }
  fail(EEXIST, path);
}

}  // namespace plimsa
