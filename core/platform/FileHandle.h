// FileHandle: one open file descriptor, closed when the handle goes; and reads and writes
// of whole buffers that retry what a signal interrupted. Failures are SystemError.
#pragma once

#include <cstddef>

#include "core/base/SystemError.h"

namespace plimsa {

class FileHandle {
 public:
  explicit FileHandle(int fd = -1) noexcept : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports a failed close (which can mean lost writes).
  void close();

 private:
  int fd_;
};

// Reads until `size` bytes or the end of the file; gives the bytes read.
std::size_t readFully(int fd, void* data, std::size_t size);
// Writes every byte.
void writeFully(int fd, const void* data, std::size_t size);

}  // namespace plimsa
