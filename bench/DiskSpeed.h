// Folders for benchmarks that write files, on the disk or in memory, and the disk's own
// write speed, as dd shows it, for benchmarks that compare a writer with it:
// one thread writing `files` files of `parts` parts in order (dd's bs is the part), then,
// when `sync`, one fdatasync per file (dd's conv=fdatasync). Seconds, or -1 when a write
// failed. The files are removed afterwards.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plimsa::bench {

// A fresh folder named `name`-XXXXXX under /tmp (the disk) or /dev/shm (memory); none when
// it cannot be made. The caller removes it.
inline std::optional<std::string> scratchFolder(const std::string& name, bool memory) {
  std::string pattern = (memory ? "/dev/shm/" : "/tmp/") + name + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  return pattern;
}

inline double diskWriteSeconds(const std::string& folder, int files, int parts, const std::vector<std::uint8_t>& part,
                               bool sync) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> paths;
  std::vector<int> fds;
  bool failed = false;
  for (int f = 0; f < files && !failed; ++f) {
    paths.push_back(folder + "/disk-speed-" + std::to_string(f));
    const int fd = ::open(paths.back().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      failed = true;
      break;
    }
    fds.push_back(fd);
    for (int p = 0; p < parts && !failed; ++p) {
      failed = ::pwrite(fd, part.data(), part.size(), static_cast<off_t>(p) * static_cast<off_t>(part.size())) !=
               static_cast<ssize_t>(part.size());
    }
  }
  if (sync)
    for (const int fd : fds) failed = ::fdatasync(fd) != 0 || failed;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const int fd : fds) ::close(fd);
  for (const auto& path : paths) ::unlink(path.c_str());
  return failed ? -1 : seconds;
}

// Bytes that look like decoded data (no runs the file system could shortcut).
inline std::vector<std::uint8_t> diskSpeedPart(std::size_t size) {
  std::vector<std::uint8_t> part(size);
  std::uint64_t x = 88172645463325252ull;
  for (auto& b : part) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
  return part;
}

}  // namespace plimsa::bench
