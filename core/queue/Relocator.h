// Relocator: points a finished download at a folder the user moved its files to outside the
// program. Each file is looked for in that folder by its own name (no larger than the
// download expects); the rows then name what was found. No file is moved.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"
#include "core/queue/CombineRecovery.h"
#include "core/queue/HeldDownloads.h"

namespace plimsa {

class Database;

struct RelocationPlan {
  std::map<std::int64_t, std::optional<std::string>> finalPaths;  // every file with a final path
  std::optional<std::optional<std::string>> unpackFolder;         // outer none: left as it is
  std::int64_t found() const;
  friend bool operator==(const RelocationPlan&, const RelocationPlan&) = default;
};

struct RelocationPreview {
  std::int64_t found = 0;
  std::int64_t of = 0;
  std::optional<std::string> unpacked;
  friend bool operator==(const RelocationPreview&, const RelocationPreview&) = default;
};

// Blocking: run through Offload::run.
RelocationPlan scanRelocation(const std::vector<DownloadFileRow>& files, const std::string& folder, const DownloadRow& row);

class Relocator {
 public:
  // `movable`: whether nothing works on the download any more (see CombineRecovery).
  Relocator(Database& db, std::shared_ptr<HeldDownloads> held, CombineRecovery::Movable movable,
            asio::any_io_executor pool = Executors::current().offload());

  // How many of the download's files the folder holds; reads only.
  Task<RelocationPreview> relocatePlan(std::int64_t download, std::string folder);
  // Points the download at the folder; gives the number of files found (0: nothing changed).
  Task<std::int64_t> relocate(std::int64_t download, std::string folder);

 private:
  Task<RelocationPlan> plan(std::int64_t download, const std::string& folder);

  Database& db_;
  std::shared_ptr<HeldDownloads> held_;
  CombineRecovery::Movable movable_;
  asio::any_io_executor pool_;
};

}  // namespace plimsa
