#include "core/db/DataFolder.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <mutex>

#include "core/base/Error.h"

namespace plimsa {
namespace {

std::mutex tempFolderLock;

void makeFolder(const std::string& path) {
  if (path.empty()) return;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) throw Error("The data folder “" + path + "” is not a folder.");
    return;
  }
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) makeFolder(path.substr(0, slash));
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Error("The data folder “" + path + "” could not be made: " + std::generic_category().message(errno) + ".");
  }
}

}  // namespace

bool DataFolder::prepare(const std::string& folder) {
  makeFolder(folder);
  const std::string temp = folder + "/tmp";
  makeFolder(temp);
  std::lock_guard guard(tempFolderLock);
  if (sqlite3_temp_directory != nullptr) return temp == sqlite3_temp_directory;
  sqlite3_temp_directory = sqlite3_mprintf("%s", temp.c_str());
  return sqlite3_temp_directory != nullptr;
}

std::string DataFolder::sqliteTempFolder() {
  std::lock_guard guard(tempFolderLock);
  return sqlite3_temp_directory != nullptr ? sqlite3_temp_directory : "";
}

}  // namespace plimsa
