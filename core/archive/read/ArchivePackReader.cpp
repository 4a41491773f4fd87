#include "core/archive/read/ArchivePackReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/archive/format/ArchiveError.h"
#include "core/base/text/Decimal.h"

namespace plimsa {
namespace {

ArchiveError cutShort(const ArchiveStore::BlockInfo& block) {
  return ArchiveError::damaged("block " + decimal(block.id) + ": pack " + decimal(block.pack) +
                               " cut short");
}

}  // namespace

ArchivePackReader::ArchivePackReader(std::function<std::filesystem::path(int)> paths) : paths_(std::move(paths)) {}

ArchivePackReader::~ArchivePackReader() {
  for (const auto& [pack, open] : files_) ::close(open.fd);
  for (const int fd : retired_) ::close(fd);
}

int ArchivePackReader::descriptor(int pack) {
  // The path is looked up outside the lock: every scanning thread asks for every block it
  // reads. A look that a replacement overtakes before the lock only costs another open.
  const std::filesystem::path path = paths_(pack);
  struct stat now {};
  const bool named = ::stat(path.c_str(), &now) == 0;
  std::lock_guard guard(lock_);
  const auto it = files_.find(pack);
  if (it != files_.end()) {
    if (named && now.st_dev == it->second.device && now.st_ino == it->second.inode) return it->second.fd;
    // Another thread may be reading through the old descriptor right now: keep it open
    // until the reader ends rather than let its number be reused under that read.
    retired_.push_back(it->second.fd);
    files_.erase(it);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ArchiveError::io(errno, "open " + path.string());
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int error = errno;
    ::close(fd);
    throw ArchiveError::io(error, "stat " + path.string());
  }
  files_.emplace(pack, Open{fd, opened.st_dev, opened.st_ino});
  return fd;
}

void ArchivePackReader::readInto(const ArchiveStore::BlockInfo& block, std::int64_t at, std::span<std::uint8_t> into) {
  if (into.empty()) return;
  std::int64_t from = 0;
  if (at < 0 || block.offset < 0 || __builtin_add_overflow(block.offset, at, &from)) throw cutShort(block);
  const int fd = descriptor(block.pack);
  std::size_t done = 0;
  while (done < into.size()) {
    std::int64_t position = 0;
    if (__builtin_add_overflow(from, static_cast<std::int64_t>(done), &position)) break;
    const ssize_t n = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done < into.size()) throw cutShort(block);
}

Bytes ArchivePackReader::read(const ArchiveStore::BlockInfo& block, std::int64_t at, std::size_t count) {
  Bytes bytes(count);
  readInto(block, at, bytes);
  return bytes;
}

void ArchivePackReader::checkInside(const ArchiveStore::BlockInfo& block) {
  const int fd = descriptor(block.pack);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw ArchiveError::io(errno, "stat " + paths_(block.pack).string());
  std::int64_t end = 0;
  if (block.offset < 0 || block.length < 0 || __builtin_add_overflow(block.offset, block.length, &end) ||
      end > static_cast<std::int64_t>(st.st_size)) {
    throw cutShort(block);
  }
}

}  // namespace plimsa
