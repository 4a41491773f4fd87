/*
 * Tries once for an exclusive flock on a file and keeps the descriptor open exactly as long as the
 * state is taken, so closing the descriptor ends the lock and moving it hands the lock on.
 */
#include "ui/platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace plimsa::ui {

InstanceLock::InstanceLock(const std::string& path) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty() && !std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder, error);
    // Only a folder that was missing until now is narrowed to its owner; one already there keeps
    // its mode.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  }
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return;
  int result = 0;
  do {
    result = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    state_ = State::taken;
    return;
  }
  // errno is read before close, which may overwrite it.
  state_ = errno == EWOULDBLOCK ? State::held : State::unavailable;
  ::close(fd_);
  fd_ = -1;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), state_(std::exchange(other.state_, State::unavailable)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // The lock this object held until now is let go first.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    state_ = std::exchange(other.state_, State::unavailable);
  }
  return *this;
}

}  // namespace plimsa::ui
