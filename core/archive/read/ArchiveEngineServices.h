// ArchiveEngineServices: what the engine's operations on archived posts need of the engine
// around them: the library, the number of switched-on servers, opening a group's archive,
// one connection of the main server's pool, and the list windows of the read store. The
// engine implements it; tests implement it over a library, a scratch archive and the
// built-in news server.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/concurrency/Executors.h"
#include "core/base/concurrency/Task.h"
#include "core/db/ListWindowRecords.h"
#include "core/db/SetRecords.h"

namespace plimsa {

class ArchiveStore;
class Database;
class NNTPClient;

class ArchiveEngineServices {
 public:
  virtual ~ArchiveEngineServices() = default;

  // The library (every use hops to its thread through perform).
  virtual Database& db() = 0;
  // How many servers are switched on.
  virtual std::int64_t activeServerCount() = 0;
  // The group's archive, when its row is "ready"; else PlimsaError::invalid "This group's
  // headers are not stored as an archive." (or the engine's own texts for a disk that is
  // away or a folder that moved).
  virtual Task<std::shared_ptr<ArchiveStore>> openArchive(std::int64_t group, bool readOnly) = 0;
  // One connection of the main server's pool (no party, normal priority, not placed, no
  // hand-back time), and handing it back.
  virtual Task<std::shared_ptr<NNTPClient>> acquireConnection() = 0;
  virtual Task<void> releaseConnection(std::shared_ptr<NNTPClient> client) = 0;
  // List windows: open one, rebase its band around a position, read window rows (positions
  // counted from the band's start), and close it (without waiting, never failing).
  virtual Task<RowWindowHandle> openSetWindow(std::int64_t group, SetQuery query) = 0;
  virtual Task<RowWindowHandle> rebaseWindow(RowWindowHandle handle, std::int64_t around) = 0;
  virtual Task<std::vector<SetRow>> windowRows(RowWindowHandle handle, std::int64_t lower, std::int64_t upper) = 0;
  virtual void closeSetWindow(RowWindowHandle handle) noexcept = 0;
  // Where archive files are read and written: the engine's blocking pool.
  virtual asio::any_io_executor files() { return Executors::current().offload(); }
};

}  // namespace plimsa
