// The file calls of the order and title files. Their errors name the file by its last
// path component ("write sort-date.pls"), as the sentences about these files do.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/archive/store/ArchiveFiles.h"

namespace plimsa::SortFileCalls {

std::string nameOf(const std::filesystem::path& path);
// Absolute, without "." and "..", without a trailing separator; links are left as they are.
std::string standardized(const std::filesystem::path& path);
// The file's identity now (inode, modification seconds and nanoseconds, size); none when
// its status cannot be read.
std::optional<std::array<std::int64_t, 4>> stampOf(const std::filesystem::path& path);

// open(2) with O_CLOEXEC; failure: io "open <name>".
ArchiveFiles::Descriptor open(const std::filesystem::path& path, int flags, unsigned mode = 0644);
// Every byte at the offset, repeating interrupted and partial writes; a failed write or
// one of 0 bytes: "write <name>" (diskFull for a full disk).
void writeAt(int fd, std::span<const std::uint8_t> bytes, std::int64_t offset, const std::string& name);
// Reads up to `size` bytes at the offset, repeating interrupted and partial reads; fewer
// only at the end of the file. Failure: io "read <name>".
std::size_t readAt(int fd, std::uint8_t* data, std::size_t size, std::int64_t offset, const std::string& name);
// ftruncate; "size <name>".
void resize(int fd, std::int64_t length, const std::string& name);
// fsync; "sync <name>".
void sync(int fd, const std::string& name);
// Writes the bytes under a temporary name, flushes them and renames over `path`, so a
// reader sees the old file or the new one, never a part.
void replaceAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// A whole file mapped private and read-only, with its identity when opened: inode,
// modification seconds and nanoseconds, size. Failures in this order: io "open <name>",
// io "stat <name>", damaged "<name>: too short" below `least` bytes, io "map <name>".
// The mapping goes with the object.
class MappedFile {
 public:
  MappedFile(const std::filesystem::path& path, std::size_t least);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  const std::array<std::int64_t, 4>& stamp() const noexcept { return stamp_; }
  // Lets go of the pages of bytes `from` to `to` this process holds; a later read takes them
  // from the page cache again, with the same bytes (the mapping is never written).
  void release(std::size_t from, std::size_t to) const noexcept;

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::array<std::int64_t, 4> stamp_{};
};

}  // namespace plimsa::SortFileCalls
