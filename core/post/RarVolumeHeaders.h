// Two small readers of RAR block headers for files whose names do not tell their order:
// the volume number a RAR 4 or RAR 5 volume records for itself, and whether a volume says
// that another one follows it. Only headers are read, never file data; archives whose
// headers are encrypted give no answer. Any other outcome is "no information".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/post/ArchiveSet.h"

namespace plimsa::RarVolumeHeaders {

// The volume's number counted from 0 (0 also for an archive that is not a volume), or
// nothing when its headers do not tell. Any format other than rar5 is read as RAR 4.
std::optional<std::int64_t> volumeNumber(const std::string& path, ArchiveFormat format);

// True when the volume's headers say a further volume follows it.
bool volumeContinues(const std::string& path, ArchiveFormat format);

// The same readers over a file already open (read through pread only).
std::optional<std::int64_t> volumeNumber(int fd, ArchiveFormat format);
bool volumeContinues(int fd, ArchiveFormat format);

// Up to `count` bytes at `offset`, or nothing when nothing could be read.
std::optional<std::vector<std::uint8_t>> readAt(int fd, std::int64_t offset, std::size_t count);

}  // namespace plimsa::RarVolumeHeaders
