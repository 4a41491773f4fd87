// The file calls of the archive store, each turning a failure into ArchiveError with the
// operation and the file named (diskFull for ENOSPC and EDQUOT).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/archive/format/ColumnCoding.h"

namespace plimsa::ArchiveFiles {

// An open descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&&) = delete;
  Descriptor(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  // Closes now; a failed close is reported (it can carry a delayed write error).
  int close() noexcept;

 private:
  int fd_;
};

// Opens with O_CLOEXEC; failure: "open <path>".
Descriptor open(const std::filesystem::path& path, int flags, unsigned mode = 0644);

// Writes all bytes at the offset, repeating interrupted and partial writes; "write".
void writeFully(int fd, ByteView bytes, std::int64_t offset);

// fdatasync; "fsync".
void flush(int fd);

// Flushes a folder so that names created or renamed in it survive a crash. Failures are
// ignored: some file systems cannot flush a folder, and the data itself is already safe.
void syncFolder(const std::filesystem::path& folder) noexcept;

// Creates the folder and any missing parents (mode 0755), flushing the parent of each one
// made; "create folder <path>".
void makeFolders(const std::filesystem::path& folder);

// The size of a file, none when it cannot be examined.
std::optional<std::int64_t> sizeOf(const std::filesystem::path& path) noexcept;

// The whole file when it holds at most `limit` bytes; none when it does not exist
// (ENOENT); `tooLarge` set when it is larger. Other failures: "read <path>".
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit, bool& tooLarge);

// Writes a new file durably (a temporary name, fdatasync, a rename that never replaces,
// a folder flush). False when a file of that name already exists; it is left alone.
bool createFileOnce(const std::filesystem::path& path, std::string_view content);

}  // namespace plimsa::ArchiveFiles
