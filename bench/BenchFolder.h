// Scratch folders of one benchmark run.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace plimsa::bench {

// A folder of this run under the temporary folder, named by the run's process too: two runs
// at once (a benchmark beside CI, or two of them) never share, nor remove, each other's files.
// Folders kept between runs on purpose (built archives and libraries) are named without it.
inline std::filesystem::path runFolder(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("plimsa-bench-" + name + "-" + std::to_string(::getpid()));
}

}  // namespace plimsa::bench
