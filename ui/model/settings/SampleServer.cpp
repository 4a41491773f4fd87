#include "ui/model/settings/SampleServer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/post/unpack/UnpackSafety.h"

namespace plimsa::ui::SampleServer {

void prepareFolder(const std::string& folder) {
  const std::filesystem::path path(folder);
  // A trailing slash names the same folder.
  const auto name = path.has_filename() ? path.filename() : path.parent_path().filename();
  if (name != folderName) throw NotTheSampleFolder();
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0) {
    UnpackSafety::removeTree(folder);
    if (::lstat(folder.c_str(), &info) == 0) {
      throw Error("The old sample folder \u201C" + folder + "\u201D could not be removed.");
    }
  }
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) throw Error("The sample folder \u201C" + folder + "\u201D could not be made: " + error.message() + ".");
}

}  // namespace plimsa::ui::SampleServer
