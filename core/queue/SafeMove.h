// SafeMove: moving a downloaded file or folder without ever replacing what lies at the
// destination and without following symbolic links. On one file system a move is a single
// rename that refuses an occupied destination. Across file systems the item is copied whole
// next to the destination under "<destination>.plimsa-move", the copy's listing and sizes
// are compared with the source, every file is flushed, the copy is renamed into place
// (again refusing an occupied name) and only then is the source removed.
//
// Blocking: call it from work handed to Offload::run. Failures throw FileError carrying the
// errno (EEXIST for an occupied destination, EIO for a copy that does not match).
#pragma once

#include "core/platform/WorkFiles.h"

#include <cstdint>
#include <map>
#include <string>

namespace plimsa::SafeMove {

// The suffix of the work copy of a move across file systems.
inline constexpr const char* kWorkSuffix = WorkFiles::kMoving;

// Moves `from` to `to`. The destination must be free; a stale work copy of an earlier
// interrupted move to the same destination is removed first. When the source cannot be
// removed after a verified copy, the item exists twice and the move still counts as done.
void moveItem(const std::string& from, const std::string& to);

// Relative path -> size of a regular file, or the negated file-type bits of anything else.
// The empty path stands for the item itself; a folder lists everything below it. Links are
// listed, never followed.
using Snapshot = std::map<std::string, std::int64_t>;
Snapshot snapshot(const std::string& path);

// Flushes the item, and with `deep` every regular file and folder below a folder, to disk.
void syncTree(const std::string& path, bool deep);
// Flushes one file or folder; links are refused, not followed.
void syncPath(const std::string& path);

}  // namespace plimsa::SafeMove
