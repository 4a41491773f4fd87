// LoopDisk: an ext4 disk of its own, for tests that need another disk with a label and
// UUID of their choosing or one that fills up: an image file formatted and mounted through
// a loop device for the life of the object. ready() is false where this process cannot make
// or mount one (the test then skips).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace plimsa::test {

class LoopDisk {
 public:
  LoopDisk(const std::filesystem::path& image, std::filesystem::path mountPoint, const std::string& label,
           const std::string& uuid, std::uintmax_t bytes = 32 << 20)
      : mountPoint_(std::move(mountPoint)), log_(image.string() + ".log") {
    std::filesystem::create_directories(mountPoint_);
    { std::ofstream create(image, std::ios::binary); }
    std::filesystem::resize_file(image, bytes);
    const std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    if (runProcess({"/usr/sbin/mkfs.ext4", "-q", "-F", "-L", label, "-U", uuid, image.string()}, env, log_) != 0) return;
    mounted_ = runProcess({"/usr/bin/mount", "-o", "loop", image.string(), mountPoint_.string()}, env, log_) == 0;
  }
  ~LoopDisk() {
    if (mounted_) runProcess({"/usr/bin/umount", "-l", mountPoint_.string()}, {}, log_);
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  bool ready() const { return mounted_; }
  const std::filesystem::path& path() const { return mountPoint_; }

 private:
  std::filesystem::path mountPoint_;
  std::string log_;
  bool mounted_ = false;
};

}  // namespace plimsa::test
