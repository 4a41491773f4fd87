// A generated library kept under the temporary folder between runs: building one of millions
// of rows takes minutes, so it is built once and marked done by a row of its meta table
// (remove the folder to build it again).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/db/Database.h"

namespace plimsa::bench {

// Numbers spliced into the generating SQL.
inline std::string n(std::int64_t v) { return std::to_string(v); }

// The library in `folder` under the temporary folder, built by `build` unless `marker` says it
// was built before. `build` writes the marker when it is done, so an interrupted build starts over.
inline std::unique_ptr<Database> keptLibrary(const std::string& folder, const std::string& marker,
                                             const std::function<void(Database&)>& build) {
  const auto path = std::filesystem::temp_directory_path() / folder;
  std::filesystem::create_directories(path);
  auto opened = std::make_unique<Database>((path / "plimsa.sqlite").string());
  if (opened->intValue("SELECT count(*) FROM meta WHERE key='" + marker + "'") == 0) build(*opened);
  return opened;
}

}  // namespace plimsa::bench
