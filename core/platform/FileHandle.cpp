/*
 * Keeps each descriptor with one owner, and loops over read and write because either may handle
 * fewer bytes than asked.
 */
#include "core/platform/FileHandle.h"

#include <unistd.h>

#include <cerrno>

#include "core/base/SystemError.h"

namespace plimsa {

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test, a handle moved onto itself would close the descriptor it goes on holding.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

void FileHandle::close() {
  // Released first, so that the destructor does not close the same number again when this close
  // fails and throws.
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) throw SystemError::fromErrno();
}

std::size_t readFully(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError::fromErrno();
    }
    // End of file: the caller sees a count below size, not an error.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void writeFully(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError::fromErrno();
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace plimsa
