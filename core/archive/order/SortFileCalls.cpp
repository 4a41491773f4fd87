/*
 * Wraps the POSIX calls for opening, reading, writing, mapping and replacing files, and turns
 * their failures into ArchiveError. Interrupted opens, reads, writes and resizes are repeated, and
 * partial transfers go on from where they stopped. replaceAtomically builds on open, writeAt and
 * sync, while MappedFile uses open and then keeps only the mapping and the file's stamp.
 */
#include "core/archive/order/SortFileCalls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/archive/format/ArchiveError.h"

namespace plimsa::SortFileCalls {

// Status and mapping come from the same descriptor, so the stamp describes the very file that is
// mapped even if the path is replaced meanwhile. The descriptor closes when the constructor ends;
// the mapping outlives it.
MappedFile::MappedFile(const std::filesystem::path& path, std::size_t least) {
  const std::string name = nameOf(path);
  auto fd = open(path, O_RDONLY);
  struct stat status {};
  if (::fstat(fd.get(), &status) < 0) throw ArchiveError::io(errno, "stat " + name);
  stamp_ = {static_cast<std::int64_t>(status.st_ino), static_cast<std::int64_t>(status.st_mtim.tv_sec),
            static_cast<std::int64_t>(status.st_mtim.tv_nsec), static_cast<std::int64_t>(status.st_size)};
  if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) < least) {
    throw ArchiveError::damaged(name + ": too short");
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  // data_ stays null and size_ 0, which the destructor and release both check for.
  if (size == 0) return;  // nothing to map (mmap refuses a length of 0)
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (mapped == MAP_FAILED) throw ArchiveError::io(errno, "map " + name);
  data_ = static_cast<const std::uint8_t*>(mapped);
  size_ = size;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

void MappedFile::release(std::size_t from, std::size_t to) const noexcept {
  to = std::min(to, size_);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // madvise needs a start on a page boundary. With pages of 4096 bytes, a `from` of 5000 becomes
  // 4096, so the whole first page is let go.
  from -= from % page;
  if (data_ == nullptr || from >= to) return;
  ::madvise(const_cast<std::uint8_t*>(data_) + from, to - from, MADV_DONTNEED);
}

std::string nameOf(const std::filesystem::path& path) { return path.filename().string(); }

std::string standardized(const std::filesystem::path& path) {
  std::filesystem::path out = std::filesystem::absolute(path).lexically_normal();
  // Normalizing keeps a trailing separator: "/a/b/" has no file name, and its parent path is
  // "/a/b". The root stays as it is.
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out.string();
}

std::optional<std::array<std::int64_t, 4>> stampOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::array<std::int64_t, 4>{static_cast<std::int64_t>(status.st_ino),
                                     static_cast<std::int64_t>(status.st_mtim.tv_sec),
                                     static_cast<std::int64_t>(status.st_mtim.tv_nsec),
                                     static_cast<std::int64_t>(status.st_size)};
}

// The mode matters only when the flags create the file. The name in the error is the last path
// component.
ArchiveFiles::Descriptor open(const std::filesystem::path& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw ArchiveError::io(errno, "open " + nameOf(path));
  return ArchiveFiles::Descriptor(fd);
}

void writeAt(int fd, std::span<const std::uint8_t> bytes, std::int64_t offset, const std::string& name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ArchiveError::fromErrno(errno, "write " + name);
    // A write of 0 bytes sets no errno and would repeat for ever, so it is reported as EIO.
    if (n == 0) throw ArchiveError::io(EIO, "write " + name);
    done += static_cast<std::size_t>(n);
  }
}

std::size_t readAt(int fd, std::uint8_t* data, std::size_t size, std::int64_t offset, const std::string& name) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ArchiveError::io(errno, "read " + name);
    // End of file: the caller learns of it from a returned count below size.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void resize(int fd, std::int64_t length, const std::string& name) {
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(length));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) throw ArchiveError::fromErrno(errno, "size " + name);
}

void sync(int fd, const std::string& name) {
  if (::fsync(fd) < 0) throw ArchiveError::fromErrno(errno, "sync " + name);
}

// The order matters: the bytes are written and flushed before the rename, so the final name never
// points at content that has not reached the disk.
void replaceAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // The temporary file lies in the same folder because rename cannot cross file systems. O_TRUNC
  // clears one left from an earlier attempt.
  const std::filesystem::path temporary = path.string() + ".tmp";
  const std::string name = nameOf(temporary);
  {
    auto fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC);
    writeAt(fd.get(), bytes, 0, name);
    sync(fd.get(), name);
    // Closing can report a late write error, so it is checked before the old file is replaced.
    if (fd.close() < 0) throw ArchiveError::fromErrno(errno, "write " + name);
  }
  if (::rename(temporary.c_str(), path.c_str()) < 0) {
    // unlink may change errno, so the rename's code is saved first.
    const int code = errno;
    ::unlink(temporary.c_str());
    throw ArchiveError::fromErrno(code, "rename " + nameOf(path));
  }
  ArchiveFiles::syncFolder(path.parent_path());
}

}  // namespace plimsa::SortFileCalls
