// TmpfsMount: a small tmpfs mounted on a folder for the life of the object, for tests that
// need a second file system. ready() is false where this process may not mount (the test
// then skips).
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace plimsa::test {

class TmpfsMount {
 public:
  explicit TmpfsMount(std::string path, std::size_t bytes = 64 << 20) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool ready() const { return mounted_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace plimsa::test
