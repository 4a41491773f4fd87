/*
 * Makes a uniquely named folder with mkdtemp, which writes the final name into the pattern itself,
 * and ignores file-system errors when removing it.
 */
#include "support/ScratchFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace plimsa::test {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plimsa-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace plimsa::test
