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

// A folder made by an earlier version, or by hand, may be open to others (0755): take away
// every permission of group and others.
void keepPrivate(const std::string& path, mode_t mode) {
  if ((mode & 077) == 0) return;
  if (::chmod(path.c_str(), mode & 07700) != 0) {
    throw Error("The data folder “" + path + "” could not be made private: " + std::generic_category().message(errno) +
                ".");
  }
}

// Parents that already exist are the user's and keep their modes; only the data folder
// itself and its "tmp" folder are made private.
void makeFolder(const std::string& path, bool own = true) {
  if (path.empty()) return;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) throw Error("The data folder “" + path + "” is not a folder.");
    if (own) keepPrivate(path, info.st_mode);
    return;
  }
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) makeFolder(path.substr(0, slash), false);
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
