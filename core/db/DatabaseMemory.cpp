/*
 * Releases the kept writer memory, if any, then SQLite's unused cache pages.
 */
#include <sqlite3.h>

#include "core/db/Database.h"

namespace plimsa {

void Database::releaseIdleMemory() {
  if (writerMemory_) writerMemory_->release();
  sqlite3_db_release_memory(handle_.get());
}

}  // namespace plimsa
