// LibraryLines: turns the headers the library holds for a group back into the overview
// lines a news server would have sent for them, so that the archive ingest stores moved
// headers exactly as it stores fetched ones. Files are read in batches in (key hash, id)
// order, each batch ending with the cursor that resumes after it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"
#include "core/engine/MoveSpool.h"

namespace plimsa {

class Database;

struct LibraryLineBatch {
  std::vector<std::pair<std::int64_t, std::string>> lines;  // (article number, overview line)
  SpoolCursor cursor;                                        // the batch's last file
};

namespace LibraryLines {

// Tabs, carriage returns and line feeds become spaces, so a field cannot split the line.
// A carriage return directly followed by a line feed is one character and stays.
std::string overviewField(std::string_view text);
// "Thu, 01 Jan 1970 00:00:00 +0000" for 0: English names, UTC, whatever the locale.
std::string overviewDate(std::int64_t secondsSince1970);
// number, subject, from, date, message-id, empty references, bytes, and 0 lines.
std::string overviewLine(std::int64_t artnum, std::string_view subject, std::string_view from,
                         std::int64_t secondsSince1970, std::string_view messageID, std::int64_t bytes);

// The next `limit` files of the group after `after` (from the start without one), as lines;
// none when no file lies after it. Runs on the database's thread; throws DBError.
std::optional<LibraryLineBatch> next(Database& db, std::int64_t group, std::optional<SpoolCursor> after,
                                     std::int64_t limit);

struct CopyParts {
  std::int64_t filesPerStep = 2000;
  std::function<void(std::int64_t)> progress;              // headers copied so far, when set
  std::function<Task<void>(CancelToken)> waitForLibrary;  // lets the library's log be folded
};

// Copies every library file of the group after the spool's cursor into the spool, one
// spool transaction per batch, looking for cancellation before each write.
Task<void> copyIntoSpool(Database& db, std::int64_t group, MoveSpool& spool, CopyParts parts, CancelToken token);

}  // namespace LibraryLines
}  // namespace plimsa
