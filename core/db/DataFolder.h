// DataFolder: the folder that holds the library. It and its "tmp" folder (where SQLite
// puts temporary tables and indexes) are private to the user: the library holds archive
// passwords.
#pragma once

#include <string>

namespace plimsa {

class DataFolder {
 public:
  // Creates the folder and its "tmp" folder with mode 0700 when they are missing (parents
  // included), takes the permissions of group and others away from the two when they exist
  // already (missing parents are made 0700, existing ones left alone), and points SQLite's temporary folder at "tmp". SQLite's folder is set once
  // per process, before the first connection opens; a later call for another folder
  // leaves it as it was and returns false. Throws plimsa::Error when a folder cannot be
  // made or made private.
  static bool prepare(const std::string& folder);

  // The folder SQLite puts its temporary files in, empty while none was set.
  static std::string sqliteTempFolder();
};

}  // namespace plimsa
