// WriterLockRegistry: one process-wide table of the archive writer locks this process
// holds. The lock itself is an exclusive flock on the folder's "writer.lock", which keeps
// writers of other processes out; writers inside this process share it through a count.
#pragma once

#include <string>

namespace plimsa::WriterLockRegistry {

// Takes the lock of a resolved "writer.lock" path, or counts one more holder. True when
// this call took the flock (the count went from 0 to 1): only then may the caller repair
// the archive, since no other writer of this process can be in the middle of a change.
// Throws ArchiveError busy ("another Plimsa is storing headers into this archive") when
// another process holds it, io ("open <path>", "lock <path>") otherwise.
bool acquire(const std::string& path);

// Counts one holder less; the last one gives the flock up. Unknown paths are ignored.
void release(const std::string& path) noexcept;

// Whether this process holds the lock of the path.
bool holds(const std::string& path);

}  // namespace plimsa::WriterLockRegistry
