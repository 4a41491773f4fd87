/*
 * Takes an archive off the disk by renaming its folder, deleting the renamed tree and then
 * clearing the group's rows in batches. continueRemoval does the file work and records each phase
 * only after that phase's work has returned, so an interrupted step is repeated on the next run.
 * It stops at "rows"; the caller then needs removeRows, which empties the library sets through
 * dropAllItems before it steps through the remaining rows. Deletion works relative to open folder
 * descriptors rather than by full path.
 */
#include "core/archive/store/ArchiveRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "core/archive/format/ArchiveError.h"
#include "core/archive/read/ArchiveMaterializer.h"
#include "core/archive/store/ArchiveFiles.h"
#include "core/archive/store/ArchiveLocation.h"
#include "core/archive/store/ArchiveMeta.h"
#include "core/base/concurrency/Offload.h"
#include "core/base/RandomUUID.h"
#include "core/base/text/Decimal.h"
#include "core/db/Database.h"

namespace plimsa {
namespace {

namespace fs = std::filesystem;

// A folder path without a trailing separator, "." and ".." folded.
fs::path standardized(const fs::path& path) {
  // lexically_normal keeps a trailing slash, and parent_path of "/a/b/" is "/a/b", the folder
  // itself. Stripping it first makes the parent "/a". The root is its own parent, so without the
  // root_path test "/" would loop forever.
  fs::path out = path.lexically_normal();
  while (!out.empty() && !out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

// Owns one file descriptor and closes it on every way out, exceptions included. A copy would close
// the same number twice, so copying is deleted.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Deletes `name` in the folder open as `dirfd`. A folder is opened with O_NOFOLLOW, so a
// link put in its place between the look and the open is refused rather than followed.
void removeAt(int dirfd, const std::string& name, const fs::path& shown) {
  struct stat st {};
  // The look is at the entry itself, so a link to a folder is not a directory here and is unlinked
  // below. An entry already gone counts as deleted, which lets an interrupted sweep be repeated.
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw ArchiveError::fromErrno(errno, "stat " + shown.string());
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
      throw ArchiveError::fromErrno(errno, "unlink " + shown.string());
    }
    return;
  }
  Descriptor folder(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) throw ArchiveError::fromErrno(errno, "open " + shown.string());
  // The names are collected and the listing closed before anything is deleted, so the folder does
  // not change while it is being read.
  std::vector<std::string> names;
  {
    // closedir also closes the descriptor handed to fdopendir. The stream therefore gets a
    // duplicate, and `folder` stays open for the deletions below.
    DIR* dir = ::fdopendir(::dup(folder.get()));
    if (!dir) throw ArchiveError::fromErrno(errno, "list " + shown.string());
    // readdir returns null both at the end and on failure; only errno tells them apart. It is
    // cleared first and saved before closedir can change it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") names.push_back(child);
    }
    const int listError = errno;
    ::closedir(dir);
    if (listError != 0) throw ArchiveError::fromErrno(listError, "list " + shown.string());
  }
  // Children go first because AT_REMOVEDIR succeeds only on an empty folder. `shown` serves the
  // error messages alone; each level keeps one descriptor open while it recurses.
  for (const auto& child : names) removeAt(folder.get(), child, shown / child);
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    throw ArchiveError::fromErrno(errno, "rmdir " + shown.string());
  }
}

// The names in a folder, none when it cannot be listed.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

ArchiveRemoval::ArchiveRemoval(Parts parts) : parts_(std::move(parts)) {
  if (!parts_.files) parts_.files = Executors::current().offload();
}

std::string ArchiveRemoval::prefix(std::int64_t group) { return ".trash-plimsa-g" + decimal(group) + "-"; }

std::string ArchiveRemoval::asideName(std::int64_t group) { return prefix(group) + randomUUID(); }

fs::path ArchiveRemoval::moveAside(const fs::path& folder, std::int64_t group) {
  const fs::path from = standardized(folder);
  const fs::path to = from.parent_path() / asideName(group);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    throw ArchiveError::fromErrno(errno, "rename " + from.string());
  }
  // A rename changes the parent's entries, so the parent is what gets synced, before
  // continueRemoval records "trash".
  ArchiveFiles::syncFolder(from.parent_path());
  return to;
}

std::vector<fs::path> ArchiveRemoval::sweepFolders(const std::string& recordedPath, const std::optional<fs::path>& folder) {
  std::set<std::string> texts;
  // The inner call strips a trailing slash and the outer one tidies the parent, so "/data/x/" and
  // "/data/x" both give "/data" and the set keeps it once. A bare relative name has an empty
  // parent, which is dropped below.
  texts.insert(standardized(standardized(recordedPath).parent_path()).string());
  if (folder) texts.insert(standardized(standardized(*folder).parent_path()).string());
  std::vector<fs::path> out;
  for (const auto& text : texts) {
    if (!text.empty()) out.emplace_back(text);
  }
  return out;
}

void ArchiveRemoval::sweep(const std::vector<fs::path>& folders, std::int64_t group, const std::function<bool()>& cancelled) {
  const std::string mine = prefix(group);
  for (const auto& folder : folders) {
    for (const auto& name : namesIn(folder)) {
      // rfind with position 0 matches only at the start of the name, so a prefix in the middle
      // does not count.
      if (name.rfind(mine, 0) != 0) continue;
      if (cancelled && cancelled()) throw Cancelled();
      removeTree(folder, name);
    }
  }
}

void ArchiveRemoval::removeTree(const fs::path& parent, const std::string& name) {
  Descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) {
    if (errno == ENOENT) return;
    throw ArchiveError::fromErrno(errno, "open " + parent.string());
  }
  removeAt(folder.get(), name, parent / name);
}

void ArchiveRemoval::tell(const std::string& step) const {
  if (parts_.probe) parts_.probe(step);
}

Task<void> ArchiveRemoval::between(CancelToken token) {
  // Cancellation is checked before the wait, so a cancelled removal does not wait for the library
  // first.
  token.throwIfCancelled();
  if (parts_.waitForLibrary) co_await parts_.waitForLibrary(token);
}

Task<void> ArchiveRemoval::continueRemoval(std::int64_t group, std::string phase, bool sweepToo, CancelToken token) {
  // The local shared pointer keeps the Database alive across the suspensions; parts_ is still read
  // later, so this object must outlive the task.
  auto db = parts_.db;
  const auto row = co_await db->perform([group](Database& d) { return d.archiveGroup(group); });
  if (!row || phase == "rows") co_return;

  // Resolving looks at the disk, so it runs with the other file work.
  const auto folder = co_await Offload::run(
      [row = *row](const Offload::CancelCheck&) -> std::optional<fs::path> {
        const auto location = ArchiveLocation::resolve(row);
        // Without a ready location there is no folder to move, and the sweep is left with the
        // recorded path's parent.
        if (location.kind != ArchiveLocation::Kind::ready) return std::nullopt;
        return standardized(location.folder);
      },
      {}, parts_.files);

  // From "folder" the phase becomes "trash", and "rows" too when sweepToo is set. From "trash"
  // without sweepToo nothing changes.
  if (phase == "folder") {
    if (folder) {
      co_await Offload::run(
          [folder = *folder, group](const Offload::CancelCheck&) {
            // Already aside, or not an archive at all (no description): left where it is.
            if (folder.filename().string().rfind(prefix(group), 0) == 0) return;
            // With an error code, exists does not throw: a failed lookup reads as no description
            // and the folder stays put.
            std::error_code error;
            if (!fs::exists(folder / ArchiveMeta::fileName, error)) return;
            moveAside(folder, group);
          },
          {}, parts_.files);
    }
    co_await db->perform([group](Database& d) { d.setRemovalPhase("trash", group); });
    tell("moved");
    if (!sweepToo) co_return;
  } else if (!sweepToo) {
    co_return;
  }

  const auto folders = sweepFolders(row->path, folder);
  co_await Offload::run([folders, group](const Offload::CancelCheck& cancelled) { sweep(folders, group, cancelled); },
                        token, parts_.files);
  // A cancel that arrives after the last deletion still leaves the phase at "trash", so the next
  // run sweeps again.
  token.throwIfCancelled();
  co_await db->perform([group](Database& d) { d.setRemovalPhase("rows", group); });
  tell("swept");
}

Task<void> ArchiveRemoval::dropAllItems(std::int64_t group, CancelToken token) {
  auto db = parts_.db;
  for (;;) {
    // No value ends the loop, while an empty list is only a batch without pictures and the loop
    // goes on.
    const auto keys = co_await db->perform([group](Database& d) { return ArchiveMaterializer(d).dropArchiveItems(group); });
    if (!keys) co_return;
    if (!keys->empty() && parts_.removePictures) co_await parts_.removePictures(*keys);
    tell("items");
    co_await between(token);
  }
}

Task<void> ArchiveRemoval::removeRows(std::int64_t group, CancelToken token) {
  co_await dropAllItems(group, token);
  auto db = parts_.db;
  for (;;) {
    // The result says whether another step is needed. Results of true, true, false report "rows"
    // three times and pause twice.
    const bool more = co_await db->perform([group](Database& d) { return d.archiveRemovalStep(group); });
    tell("rows");
    if (!more) co_return;
    co_await between(token);
  }
}

}  // namespace plimsa
