/*
 * Wraps the POSIX file calls the archive store needs, turning most failures into ArchiveError and
 * repeating reads, writes and flushes that a signal interrupts. createFileOnce joins the pieces:
 * it fills and flushes a temporary file, gives it the final name only if that name is free, then
 * syncs the folder. syncFolder and sizeOf do not throw; the first drops its errors and the second
 * answers with none.
 */
#include "core/archive/store/ArchiveFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/archive/format/ArchiveError.h"

namespace plimsa::ArchiveFiles {

Descriptor::~Descriptor() { close(); }

int Descriptor::close() noexcept {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  // Forgotten even when close fails: Linux has usually released the number by then, and a second
  // close could hit another file.
  fd_ = -1;
  return rc;
}

Descriptor open(const std::filesystem::path& path, int flags, unsigned mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) throw ArchiveError::fromErrno(errno, "open " + path.string());
  return Descriptor(fd);
}

// pwrite may write less than asked, so the loop goes on from there: 4096 of 10000 bytes written at
// offset 500 continues at 4596.
void writeFully(int fd, ByteView bytes, std::int64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ArchiveError::fromErrno(errno, "write");
    }
    done += static_cast<std::size_t>(n);
  }
}

void flush(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) throw ArchiveError::fromErrno(errno, "fsync");
  }
}

// A new name is durable only once its folder is synced too; this is best effort, and callers learn
// nothing of a failure.
void syncFolder(const std::filesystem::path& folder) noexcept {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Climbs to the nearest existing ancestor, then creates downwards: with only /a present, /a/b/c
// collects c and b, and makes b first.
void makeFolders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder.lexically_normal(); !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    // The root is its own parent, so without this the climb would not end.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is fine: someone else may have made the folder since the stat.
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) {
      throw ArchiveError::fromErrno(errno, "create folder " + it->string());
    }
    syncFolder(it->parent_path().empty() ? std::filesystem::path(".") : it->parent_path());
  }
  struct stat st;
  // The steps above also accept a plain file under this name, so the result is checked to be a
  // folder.
  if (::stat(folder.c_str(), &st) != 0) throw ArchiveError::fromErrno(errno, "create folder " + folder.string());
  if (!S_ISDIR(st.st_mode)) throw ArchiveError::io(ENOTDIR, "create folder " + folder.string());
}

std::optional<std::int64_t> sizeOf(const std::filesystem::path& path) noexcept {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

// None only for a missing file. Text of exactly `limit` bytes passes; beyond that tooLarge is set
// and the text read so far is returned, cut short.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit, bool& tooLarge) {
  tooLarge = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw ArchiveError::fromErrno(errno, "read " + path.string());
  }
  Descriptor guard(fd);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ArchiveError::fromErrno(errno, "read " + path.string());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > limit) {
      tooLarge = true;
      break;
    }
  }
  return text;
}

bool createFileOnce(const std::filesystem::path& path, std::string_view content) {
  // Beside the target, so the rename stays within one file system; mkostemp fills in the X's in
  // place.
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw ArchiveError::fromErrno(errno, "create " + path.string());
  Descriptor file(fd);
  auto cleanUp = [&] { ::unlink(temp.c_str()); };
  try {
    ::fchmod(fd, 0644);
    writeFully(fd, asBytes(content), 0);
    // Flushed before the rename, or a crash could leave the final name on incomplete content.
    flush(fd);
    if (file.close() != 0) throw ArchiveError::fromErrno(errno, "write " + path.string());
  } catch (...) {
    cleanUp();
    throw;
  }
  // A plain rename would replace an existing file; this one fails with EEXIST, which becomes
  // false.
  int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) {
    // A file system without the no-replace rename: a hard link fails on an existing name too.
    rc = ::link(temp.c_str(), path.c_str());
    // A link leaves the temporary name in place as well, unlike a rename.
    if (rc == 0) cleanUp();
  }
  if (rc != 0) {
    // Saved first, as the unlink in cleanUp may overwrite errno.
    const int e = errno;
    cleanUp();
    if (e == EEXIST) return false;
    throw ArchiveError::fromErrno(e, "rename " + path.string());
  }
  syncFolder(path.parent_path());
  return true;
}

}  // namespace plimsa::ArchiveFiles
