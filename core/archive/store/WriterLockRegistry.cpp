/*
 * Keeps a mutex-guarded map from lock path to open descriptor and holder count; an entry exists
 * only while its flock is held. acquire adds an entry or raises its count, release lowers the
 * count or closes the descriptor, and holds only looks. Each successful acquire needs one release
 * with the same path string, since the map compares text.
 */
#include "core/archive/store/WriterLockRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "core/archive/format/ArchiveError.h"

namespace plimsa::WriterLockRegistry {
namespace {

struct Holder {
  int fd = -1;
  int count = 0;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Holder> holders;
};

// Lives until the process ends, so that no exit-time destructor can race a late release.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

}  // namespace

bool acquire(const std::string& path) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  // A second open and flock of the same file would conflict with this process's own lock, so a
  // known path only raises the count.
  if (const auto it = r.holders.find(path); it != r.holders.end()) {
    ++it->second.count;
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw ArchiveError::fromErrno(errno, "open " + path);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) throw ArchiveError::busy("another Plimsa is storing headers into this archive");
    throw ArchiveError::io(e, "lock " + path);
  }
  r.holders.emplace(path, Holder{fd, 1});
  return true;
}

void release(const std::string& path) noexcept {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  const auto it = r.holders.find(path);
  if (it == r.holders.end()) return;
  if (it->second.count < 2) {
    ::close(it->second.fd);  // ends the flock
    r.holders.erase(it);
  } else {
    --it->second.count;
  }
}

bool holds(const std::string& path) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  return r.holders.count(path) != 0;
}

}  // namespace plimsa::WriterLockRegistry
