/*
 * Runs the row queries directly on a Database in the On functions, and wraps each of them in a
 * coroutine that hands the same work to Database::perform, so that a caller elsewhere just awaits
 * the result.
 */
#include "core/post/repair/RepairRows.h"

#include "core/db/Database.h"
#include "core/queue/DownloadStore.h"

namespace plimsa::RepairRows {

std::vector<DownloadFileRow> readOn(Database& db, std::int64_t downloadID) {
  return DownloadStore(db).downloadFileRows(downloadID);
}

void markDoneOn(Database& db, std::int64_t fileID, const std::string& path) {
  auto& statement = db.prepared(kMarkDone);
  // The values follow the placeholders of kMarkDone in order: final_path first, then id.
  statement.bind({SQLValue(path), SQLValue(fileID)});
  statement.run();
  statement.reset();
}

Task<std::vector<DownloadFileRow>> read(std::shared_ptr<Database> db, std::int64_t downloadID) {
  co_return co_await db->perform([downloadID](Database& d) { return readOn(d, downloadID); });
}

Task<void> markDone(std::shared_ptr<Database> db, std::int64_t fileID, std::string path) {
  co_await db->perform([fileID, path = std::move(path)](Database& d) {
    markDoneOn(d, fileID, path);
    return 0;
  });
}

}  // namespace plimsa::RepairRows
