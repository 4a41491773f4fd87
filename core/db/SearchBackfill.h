// The shared steps of the background fills of the word index (search3) and the in-word
// index (search_tri): walking files by id from the task's cursor and recording progress.
#pragma once

#include <cstdint>
#include <string>

namespace plimsa {

class Database;

enum class SearchTable { words, inWord };

struct SearchBatch {
  std::int64_t rows = 0;  // files read, those already indexed included
  std::int64_t last = 0;  // the last file id read, the cursor when none
};

// Indexes the files after `cursor` (at most `limit`) that the table does not hold yet.
SearchBatch indexFilesAfter(Database& db, SearchTable table, std::int64_t cursor, std::int64_t limit);

// The task's cursor as a decimal number; 0 when there is no row, no value or no number.
std::int64_t upkeepCursor(Database& db, const std::string& task);

// Removes the task's row from the upkeep table.
void removeUpkeepTask(Database& db, const std::string& task);

// Stores the batch's last id as the cursor and adds its rows to the task's done count.
void advanceUpkeep(Database& db, const std::string& task, const SearchBatch& batch);

}  // namespace plimsa
