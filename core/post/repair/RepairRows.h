// What the repair step reads and writes of a download's rows in the library: its file
// rows, and one statement that marks a file whole at a path. Both run on the library
// database's own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/concurrency/Task.h"
#include "core/db/DownloadRecords.h"

namespace plimsa {

class Database;

namespace RepairRows {

inline constexpr const char* kMarkDone = "UPDATE download_files SET state=2, error=NULL, final_path=? WHERE id=?";

// The download's file rows ordered by id.
std::vector<DownloadFileRow> readOn(Database& db, std::int64_t downloadID);
void markDoneOn(Database& db, std::int64_t fileID, const std::string& path);

Task<std::vector<DownloadFileRow>> read(std::shared_ptr<Database> db, std::int64_t downloadID);
Task<void> markDone(std::shared_ptr<Database> db, std::int64_t fileID, std::string path);

}  // namespace RepairRows
}  // namespace plimsa
