/*
 * Fills a test data folder under a file lock and publishes it by rename, so a folder under its
 * final name is a finished one. The lock comes before the look for that folder, so a process that
 * had to wait finds the other's result. The running binary's size and time are part of the name,
 * so a rebuilt program misses the old folder and makes its own.
 */
#include "support/BuildFixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/BuildPaths.h"

namespace plimsa::test {

namespace fs = std::filesystem;

namespace {

// Names this build of the running program: a relink changes its size or time.
std::string buildKey() {
  struct stat info {};
  if (::stat("/proc/self/exe", &info) != 0) throw std::runtime_error("the test program cannot be found");
  return std::to_string(info.st_size) + "-" + std::to_string(info.st_mtim.tv_sec) + "-" +
         std::to_string(info.st_mtim.tv_nsec);
}

// Holds an exclusive lock on a file for its lifetime, across processes.
class FileLock {
 public:
  explicit FileLock(const fs::path& file) : fd_(::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + file.string());
  }
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::optional<fs::path> buildFixture(const std::string& name, const std::function<void(const fs::path&)>& make) {
  const fs::path root = fs::path(binaryDir()) / "test-fixtures";
  fs::create_directories(root);
  const FileLock lock(root / (name + ".lock"));
  const fs::path target = root / (name + "-" + buildKey());
  if (fs::exists(target)) return target;

  // Also sweeps a ".making" folder left by a run that died; the lock file stays, since "." and not
  // "-" follows its name.
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string entryName = entry.path().filename().string();
    if (entry.is_directory() && entryName.starts_with(name + "-")) fs::remove_all(entry.path());
  }
  // A sibling of the target, so the rename stays within one file system.
  const fs::path making = target.string() + ".making";
  fs::create_directories(making);
  make(making);
  if (testing::Test::HasFatalFailure()) {
    fs::remove_all(making);
    return std::nullopt;
  }
  fs::rename(making, target);
  return target;
}

}  // namespace plimsa::test
