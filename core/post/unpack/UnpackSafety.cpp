/*
 * Gives an extraction a private folder to write in and brings the result out under a free name.
 * Work folders are made with mode 0700; sweep then goes through the contents, and the move
 * functions rename the result without replacing anything. A move changes the mode of the top entry
 * alone, so names, modes and quarantine marks inside are left to sweep. Making and moving throw
 * ExtractError, whereas listing, removing and measuring are best effort and report no failure.
 */
#include "core/base/text/Decimal.h"
#include "core/post/unpack/UnpackSafety.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <random>
#include <system_error>

#include "core/base/text/Unicode.h"
#include "core/base/text/Utf8.h"
#include "core/platform/SafeFileName.h"
#include "core/platform/FileModes.h"
#include "core/platform/Quarantine.h"
#include "core/post/ExtractError.h"
#include "core/post/unpack/UnpackLimits.h"

namespace plimsa::UnpackSafety {
namespace {

constexpr const char* kWorkPrefix = ".plimsa-unpack-";
constexpr const char* kNotMade = "the work folder could not be made";
constexpr const char* kNotMoved = "the unpacked folder could not be moved to its place";

using plimsa::decimal;

// One open folder, closed on every way out.
struct FolderHandle {
  int fd = -1;
  explicit FolderHandle(int descriptor) : fd(descriptor) {}
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle() {
    if (fd >= 0) ::close(fd);
  }
};

// Gathers all names before the caller touches an entry, since renaming or deleting during readdir
// could make it skip or repeat some. A failure gives an empty list.
std::vector<std::string> namesIn(int fd) {
  std::vector<std::string> names;
  // closedir also closes the descriptor it reads from, so it gets a copy and fd stays open for the
  // caller. The copy shares its read position with fd, hence the rewind.
  const int copy = ::dup(fd);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// The kernel checks and renames in one step, so a name that appears meanwhile is not overwritten.
// error is set only on failure and lets callers tell a taken name from other causes.
bool exclusiveRename(int fromFolder, const std::string& from, int toFolder, const std::string& to, int& error) {
  if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  error = errno;
  return false;
}

// What an archive says about modes is not kept: entries become ordinary files and folders
// of the user (see FileModes), never setuid, setgid or sticky, never writable by others
// beyond what the umask allows.
struct Modes {
  mode_t file;
  mode_t folder;
};

// Cleans the name first, as everything after it uses the new one. Folders are then entered,
// regular files with a single link get their mode and quarantine mark, and all else, such as
// links, pipes and devices, is unlinked. path must name the same folder as fd, because removeTree
// works by path.
void sweepOpen(int fd, const std::string& path, int depth, const Modes& modes, SweepReport& report) {
  for (std::string name : namesIn(fd)) {
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool folder = S_ISDIR(info.st_mode);
    const bool file = S_ISREG(info.st_mode);
    const std::string clean = cleanName(name);
    // Other kinds of entry are not worth renaming, since they are unlinked below anyway.
    if (clean != name && (folder || file)) {
      bool moved = false;
      for (int attempt = 1; attempt <= 1000; ++attempt) {
        // The plain clean name comes first, then numbers from 2: a folder "b" becomes "b (2)",
        // while a file's number is placed by SafeFileName::numbered.
        const std::string candidate = attempt == 1 ? clean
                                      : file       ? SafeFileName::numbered(clean, attempt)
                                                   : clean + " (" + decimal(attempt) + ")";
        int error = 0;
        if (exclusiveRename(fd, name, fd, candidate, error)) {
          moved = true;
          name = candidate;
          ++report.renamed;
          break;
        }
        // Only a taken name makes another number worth trying.
        if (error != EEXIST && error != ENOTEMPTY) break;
      }
      if (!moved) {
        removeTree(path + "/" + name);
        ++report.removed;
        continue;
      }
    }
    const std::string entryPath = path + "/" + name;
    if (folder) {
      // Each level keeps a descriptor open and a stack frame in use, so this limit bounds both.
      if (depth >= kDeepestFolder) {
        removeTree(entryPath);
        ++report.removed;
        continue;
      }
      ::fchmodat(fd, name.c_str(), modes.folder, 0);
      // The mode is set before this open because an archive can leave a folder that its owner may
      // not read.
      const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      FolderHandle holder(child);
      sweepOpen(child, entryPath, depth + 1, modes, report);
    } else if (file && info.st_nlink == 1) {
      // A file with more than one link does not get here: its other name could lie outside this
      // tree, and a change of mode would show there too.
      if ((info.st_mode & 07777) != modes.file) ::fchmodat(fd, name.c_str(), modes.file, 0);
      // O_NONBLOCK keeps the open from waiting should the name lead to a pipe by now.
      const int handle = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (handle >= 0) {
        markQuarantinedFD(handle);
        ::close(handle);
      }
      ++report.files;
      report.bytes = saturatingAdd(report.bytes, info.st_size);
    } else {
      ::unlinkat(fd, name.c_str(), 0);
      ++report.removed;
    }
  }
}

// Joins two random draws into one 64-bit value and writes it in base 36, each new digit going in
// front: 37 gives "11". The loop runs at least once, so 0 gives "0" and not an empty string.
std::string randomBase36() {
  std::random_device random;
  std::uint64_t value = (std::uint64_t(random()) << 32) | random();
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
    value /= 36;
  } while (value > 0);
  return digits;
}

}  // namespace

// mkdir fails on a path that exists, so a folder left by an earlier run is not reused; a clash
// throws and is not retried.
std::string makeWorkFolder(const std::string& folder, std::int64_t download) {
  const std::string path = folder + "/" + kWorkPrefix + decimal(download) + "-" + randomBase36();
  if (::mkdir(path.c_str(), 0700) != 0) throw ExtractError::failed(kNotMade);
  return path;
}

void makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) throw ExtractError::failed(kNotMade);
}

void clearWorkFolders(const std::string& folder, std::int64_t download) noexcept {
  // The closing dash keeps download 1 from matching the folders of download 12.
  const std::string prefix = kWorkPrefix + decimal(download) + "-";
  for (const std::string& name : listNames(folder)) {
    if (name.starts_with(prefix)) removeTree(folder + "/" + name);
  }
}

// An empty result means an empty folder or one that could not be read. A link at the end of the
// path is followed here, so the tree walks check each child with lstat first.
std::vector<std::string> listNames(const std::string& folder) noexcept {
  try {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    FolderHandle holder(fd);
    return namesIn(fd);
  } catch (...) {
    // Best effort: a folder that cannot be read lists nothing.
    return {};
  }
}

void removeTree(const std::string& path) noexcept {
  struct stat info {};
  // lstat looks at the link itself, so a link to a folder is unlinked below and not walked.
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  try {
    // Open every folder first, so that one an archive made unreadable does not stop the removal.
    std::vector<std::string> stack{path};
    while (!stack.empty()) {
      const std::string top = std::move(stack.back());
      stack.pop_back();
      ::chmod(top.c_str(), 0700);
      for (const std::string& name : listNames(top)) {
        const std::string child = top + "/" + name;
        struct stat entry {};
        // Links are not pushed, because chmod would follow them to their target.
        if (::lstat(child.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) stack.push_back(child);
      }
    }
    std::error_code error;
    std::filesystem::remove_all(path, error);  // removes links themselves, never what they point at
  } catch (...) {
    // Best effort: what cannot be removed is left; a removal never fails its caller.
  }
}

// The limit counts characters kept, not bytes, and dropped ones use none of it: "a", a tab and
// "bc" with limit 2 give "ab". Repairing first means the bytes from begin to i form one whole
// character.
std::string shownText(std::string_view text, std::size_t limit) {
  const std::string valid = repairUtf8(text);
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < valid.size() && characters < limit;) {
    const std::size_t begin = i;
    const char32_t c = unicode::nextCodePoint(valid, i);
    if (c < 32 || c == 127 || (c >= 0x80 && c <= 0x9F) || unicode::isFormat(c)) continue;
    out.append(valid, begin, i - begin);
    ++characters;
  }
  return out;
}

// The test follows the cleaning because dropping characters can create a special name: two dots
// with a format character between them become "..".
std::string cleanName(std::string_view name) {
  std::string out = shownText(name, std::numeric_limits<std::size_t>::max());
  if (out.empty() || out == "." || out == "..") return "unnamed";
  return out;
}

void sweep(const std::string& folder, int depth, SweepReport& report) {
  // A link in place of the folder is refused, and the report then stays as it was.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  FolderHandle holder(fd);
  const mode_t mask = FileModes::userMask();
  sweepOpen(fd, folder, depth, Modes{FileModes::forFile(mask), FileModes::forFolder(mask)}, report);
}

// With copy 1 it tries "base", then "base (2)"; with copy 3 it starts at "base (3)". A rename
// cannot cross file systems, so from must lie on the same one as folder, or this throws.
std::string moveIntoPlace(const std::string& from, const std::string& folder, const std::string& name,
                          std::int64_t copy) {
  const std::string base = SafeFileName::sanitize(name, "Unpacked");
  // Its work folder was private while it filled; in place it is an ordinary folder.
  ::chmod(from.c_str(), FileModes::forFolder(FileModes::userMask()));
  // Values below 1 count as 1, and the upper bound keeps first + 10000 far from overflow.
  const std::int64_t first = std::clamp<std::int64_t>(copy, 1, 1'000'000);
  for (std::int64_t attempt = first; attempt < first + 10000; ++attempt) {
    const std::string candidate = folder + "/" + (attempt == 1 ? base : base + " (" + decimal(attempt) + ")");
    int error = 0;
    if (exclusiveRename(AT_FDCWD, from, AT_FDCWD, candidate, error)) return candidate;
    if (error != EEXIST && error != ENOTEMPTY) break;
  }
  throw ExtractError::failed(kNotMoved);
}

// Starts from the plain name each time and leaves the placing of the number to
// SafeFileName::numbered.
std::string moveFileIntoPlace(const std::string& from, const std::string& folder, const std::string& name) {
  const std::string base = SafeFileName::sanitize(name, "joined");
  ::chmod(from.c_str(), FileModes::forFile(FileModes::userMask()));
  for (int attempt = 1; attempt <= 10000; ++attempt) {
    const std::string candidate = folder + "/" + (attempt == 1 ? base : SafeFileName::numbered(base, attempt));
    int error = 0;
    if (exclusiveRename(AT_FDCWD, from, AT_FDCWD, candidate, error)) return candidate;
    if (error != EEXIST && error != ENOTEMPTY) break;
  }
  throw ExtractError::failed(kNotMoved);
}

// Counts the blocks open to ordinary users: 1000 blocks of 4096 bytes give 4096000. A failed query
// reads as a full disk, an overflow as the largest value.
std::int64_t freeBytes(const std::string& folder) noexcept {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  std::int64_t bytes = 0;
  if (__builtin_mul_overflow(std::int64_t(info.f_bavail), std::int64_t(info.f_frsize), &bytes)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return bytes;
}

// Adds up file lengths, so a sparse file counts in full and a hard-linked one once per name. The
// explicit stack keeps deep trees off the call stack.
std::int64_t treeBytes(const std::string& folder) noexcept {
  std::int64_t total = 0;
  try {
    std::vector<std::string> stack{folder};
    while (!stack.empty()) {
      const std::string top = std::move(stack.back());
      stack.pop_back();
      for (const std::string& name : listNames(top)) {
        const std::string child = top + "/" + name;
        struct stat info {};
        if (::lstat(child.c_str(), &info) != 0) continue;  // gone while the extractor writes
        if (S_ISDIR(info.st_mode)) stack.push_back(child);
        else if (S_ISREG(info.st_mode)) total = saturatingAdd(total, info.st_size);
      }
    }
  } catch (...) {
    // Only memory exhaustion gets here; what was counted so far stands.
  }
  return total;
}

}  // namespace plimsa::UnpackSafety
