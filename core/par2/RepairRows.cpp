/*
 * Reads the file rows of one download and marks a file as done under its path. Each operation has
 * a direct form for code that already holds the Database and a coroutine form that runs the direct
 * one through Database::perform.
 */
#include "core/par2/RepairRows.h"

#include "core/db/Database.h"

namespace plimsa::RepairRows {

std::vector<DownloadFileRow> readOn(Database& db, std::int64_t downloadID) {
  // The columns are read below by position, so a change to this list has to be matched in the
  // column numbers. Ordering by id gives callers a stable sequence.
  auto& statement = db.prepared(
      "SELECT id, download_id, name, final_path, total_parts, bytes_total, bytes_done, state, missing_parts, "
      "crc_bad_parts, failed_parts, error, role, held, recovery_blocks FROM download_files WHERE download_id=? "
      "ORDER BY id");
  statement.bind({SQLValue(downloadID)});
  std::vector<DownloadFileRow> rows;
  while (statement.step()) {
    DownloadFileRow row;
    row.id = statement.columnInt(0);
    row.downloadID = statement.columnInt(1);
    row.name = statement.columnText(2);
    row.finalPath = statement.columnOptionalText(3);
    row.totalParts = statement.columnInt(4);
    row.bytesTotal = statement.columnInt(5);
    row.bytesDone = statement.columnInt(6);
    row.state = DownloadFileStates::fromStored(statement.columnInt(7));
    row.missingParts = statement.columnInt(8);
    row.crcBadParts = statement.columnInt(9);
    row.failedParts = statement.columnInt(10);
    row.error = statement.columnOptionalText(11);
    row.role = DownloadFileRoles::fromStored(statement.columnInt(12));
    row.held = statement.columnInt(13) != 0;
    row.recoveryBlocks = statement.columnInt(14);
    rows.push_back(std::move(row));
  }
  // The statement is held by reference and outlives this call, so it is reset once the rows have
  // been filled.
  statement.reset();
  return rows;
}

void markDoneOn(Database& db, std::int64_t fileID, const std::string& path) {
  auto& statement = db.prepared(kMarkDone);
  // The path is bound first and the id second, which has to match the placeholder order in
  // kMarkDone.
  statement.bind({SQLValue(path), SQLValue(fileID)});
  statement.run();
  statement.reset();
}

Task<std::vector<DownloadFileRow>> read(std::shared_ptr<Database> db, std::int64_t downloadID) {
  // Taking `db` by value keeps the database alive in the coroutine frame while it is suspended.
  co_return co_await db->perform([downloadID](Database& d) { return readOn(d, downloadID); });
}

Task<void> markDone(std::shared_ptr<Database> db, std::int64_t fileID, std::string path) {
  co_await db->perform([fileID, path = std::move(path)](Database& d) {
    markDoneOn(d, fileID, path);
    // Gives the callback a result value, which the co_await above discards.
    return 0;
  });
}

}  // namespace plimsa::RepairRows
