// Scratch folders of one benchmark run.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace plimsa::bench {

// A folder of this run under the temporary folder, named by the run's process too: two runs
// at once (a benchmark beside CI, or two of them) never share, nor remove, each other's files.
// Folders kept between runs on purpose (built archives and libraries) are named without it.
inline std::filesystem::path runFolder(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("plimsa-bench-" + name + "-" + std::to_string(::getpid()));
}

// A copy of `from` at `to` (replacing what was there), written to disk before it is used: a
// user's archive was written long before an Update, and the first sync of a copy left in the
// page cache would write it all back on the Update's account.
inline void copyToDisk(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(to)) {
    if (!entry.is_regular_file()) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + entry.path().string());
    const int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0) throw std::runtime_error("cannot sync " + entry.path().string());
  }
}

}  // namespace plimsa::bench
