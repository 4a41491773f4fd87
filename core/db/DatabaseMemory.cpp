#include <sqlite3.h>

#include "core/db/Database.h"
#include "core/headers/IngestState.h"

namespace plimsa {

void Database::releaseIdleMemory() {
  ingest_->release();
  sqlite3_db_release_memory(handle_.get());
}

}  // namespace plimsa
