// ArchiveRemoval: taking a group's header archive off its disk and out of the library, in
// phases that the library's `removals` row remembers, so that a removal stopped by a quit,
// a crash or a failure goes on where it stopped:
//   "folder"  the archive folder is renamed aside, in its own parent, under a hidden name
//             (".trash-plimsa-g<group>-<UUID>"): from the user's side it is gone at once;
//   "trash"   every entry of the group's hidden prefix in the folders where the archive lay
//             is deleted with all it holds, links removed and never followed;
//   "rows"    the library sets made from the archive, then its text posts and archive items,
//             then the group's archive bookkeeping and the removals row go, batch by batch.
// The closing "-" of the prefix keeps group 12 from touching the leftovers of group 123.
//
// The steps run wherever their caller runs; library work hops to the Database actor, file
// work to the blocking pool. Cancellation is honoured before each deletion and between
// batches, and leaves the phase where it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "core/base/concurrency/Cancel.h"
#include "core/base/concurrency/Task.h"

namespace plimsa {

class Database;

class ArchiveRemoval {
 public:
  struct Parts {
    std::shared_ptr<Database> db;
    // Deletes the cached card pictures of these keys (their rows are gone already).
    std::function<Task<void>(std::vector<std::string>)> removePictures;
    // Returns once the library has folded its write-ahead log; between batches.
    std::function<Task<void>(CancelToken)> waitForLibrary;
    // Where folder moves and deletions run (blocking work); the shared offload pool when absent.
    asio::any_io_executor files;
    // Tests: told "moved", "swept", "items" and "rows" after each of those steps committed.
    std::function<void(const std::string&)> probe;
  };

  explicit ArchiveRemoval(Parts parts);

  // ".trash-plimsa-g<group>-".
  static std::string prefix(std::int64_t group);
  // The prefix followed by a fresh UUID.
  static std::string asideName(std::int64_t group);
  // Renames the folder into its own parent under a new aside name, never replacing anything;
  // the new path. ArchiveError for a failed rename.
  static std::filesystem::path moveAside(const std::filesystem::path& folder, std::int64_t group);
  // The folders a sweep looks in: the parent of the recorded path and the parent of the
  // resolved folder, each once, in ascending order of their text.
  static std::vector<std::filesystem::path> sweepFolders(const std::string& recordedPath,
                                                         const std::optional<std::filesystem::path>& folder);
  // Deletes every entry of the folders whose name begins with the group's prefix. A folder
  // that cannot be listed counts as empty. Throws Cancelled (checked before each entry) and
  // ArchiveError for an entry that cannot be deleted.
  static void sweep(const std::vector<std::filesystem::path>& folders, std::int64_t group,
                    const std::function<bool()>& cancelled);
  // Deletes `name` inside `parent` with all it holds. Symbolic links are removed themselves;
  // nothing is ever reached through one. A missing entry is no error. ArchiveError.
  static void removeTree(const std::filesystem::path& parent, const std::string& name);

  // The folder and trash phases from `phase`: with `sweep` off only the move aside (the
  // phase becomes "trash"); with it on the sweep as well (the phase becomes "rows").
  Task<void> continueRemoval(std::int64_t group, std::string phase, bool sweep, CancelToken token = {});
  // The rows phase: the library sets made from the archive, then the archive's rows; ends
  // the removal (the removals row goes with the archive's bookkeeping).
  Task<void> removeRows(std::int64_t group, CancelToken token = {});
  // Only the library sets made from the archive, with their card pictures.
  Task<void> dropAllItems(std::int64_t group, CancelToken token = {});

 private:
  Task<void> between(CancelToken token);
  void tell(const std::string& step) const;

  Parts parts_;
};

}  // namespace plimsa
