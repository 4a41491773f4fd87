#include "core/download/FileSink.h"

#include "core/base/PlimsaError.h"
#include "core/platform/Quarantine.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace plimsa {
namespace {

// fsync or fdatasync, repeated while a signal interrupts it; 0 or the errno.
int synced(int (*sync)(int), int fd) {
  int result;
  do {
    result = sync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// Whether the file lives in memory (tmpfs, ramfs).
bool inMemory(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  return info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC;
}

}  // namespace

FileSink::~FileSink() {
  if (!closed_ && fd_ >= 0) ::close(fd_);
}

std::int64_t FileSink::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

bool FileSink::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void FileSink::endWrite(std::unique_lock<std::mutex>& lock) {
  if (--writers_ == 0) idle_.notify_all();
  lock.unlock();
}

void FileSink::write(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  const auto count = static_cast<std::int64_t>(bytes.size());
  if (offset < 0 || count > std::numeric_limits<std::int64_t>::max() - offset || offset + count > limit_)
    throw PlimsaError::invalid(kBeyondLimitText);
  const std::int64_t end = offset + count;
  {
    std::lock_guard lock(mutex_);
    if (closed_) throw PlimsaError::invalid(kClosedSinkText);
    ++writers_;
  }
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  off_t at = offset;
  {
    // The kernel writes into one file's cache one writer at a time, and the others spin on
    // its lock while the copy runs; waiting here instead lets them sleep.
    std::lock_guard turn(writing_);
    while (left > 0) {
      const ssize_t n = ::pwrite(fd_, p, left, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const auto error = n < 0 ? FileError::fromErrno("written") : FileError::of(EIO, "written");
        std::unique_lock lock(mutex_);
        endWrite(lock);
        throw error;
      }
      p += n;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  std::unique_lock lock(mutex_);
  if (end > size_) size_ = end;
  ++writesDone_;
  endWrite(lock);
}

void FileSink::presize(std::int64_t length) {
  std::unique_lock lock(mutex_);
  if (closed_ || length <= size_ || length > limit_) return;
  // Reserved in one piece where the file system can (without writing zeros where it
  // cannot, which posix_fallocate would do); a refusal only costs the layout. A file in
  // memory has no layout to gain, and reserving there clears every page before the parts
  // overwrite it.
  if (!inMemory(fd_)) (void)::fallocate(fd_, 0, size_, length - size_);
  if (::ftruncate(fd_, length) != 0) throw FileError::fromErrno("given its size");
  size_ = length;
}

void FileSink::syncData() {
  std::unique_lock lock(mutex_);
  if (closed_ || writesSynced_ == writesDone_) return;
  const auto upTo = writesDone_;
  ++writers_;
  lock.unlock();
  const int code = synced(::fdatasync, fd_);
  lock.lock();
  if (code == 0 && upTo > writesSynced_) writesSynced_ = upTo;
  endWrite(lock);
  if (code != 0) throw FileError::of(code, "saved");
}

bool FileSink::markOrigin(std::string_view url) {
  std::lock_guard lock(mutex_);
  return !closed_ && markQuarantinedFD(fd_, url);
}

void FileSink::close() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return writers_ == 0; });
  const bool was = closed_;
  closed_ = true;
  lock.unlock();
  if (!was) ::close(fd_);
}

void FileSink::closeSynced() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return writers_ == 0; });
  if (closed_) return;
  closed_ = true;
  lock.unlock();
  const int code = synced(::fsync, fd_);
  ::close(fd_);
  if (code != 0) throw FileError::of(code, "saved");
}

}  // namespace plimsa
