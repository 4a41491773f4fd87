// HeaderMove: the per-group move phase of a header move, kept in the library's meta table
// under "headers_move.<group id>", and the room check made before a group's headers are
// copied out of the library. The phase is what makes a move resumable: a group whose key
// exists has a move under way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/base/Task.h"
#include "core/platform/DiskSpace.h"

namespace plimsa {

class Database;

namespace HeaderMove {

inline constexpr const char* kCopy = "copy";  // copy, ingest and marks run or are to be resumed
inline constexpr const char* kRows = "rows";  // the archive holds everything; library rows go

// Bytes counted per header still to be spooled, and per header of the group in the archive.
inline constexpr std::int64_t kSpoolBytesPerLine = 300;
inline constexpr std::int64_t kArchiveBytesPerHeader = 62;

std::string metaKey(std::int64_t group);

// These run on the database's thread and throw DBError.
std::optional<std::string> metaValue(Database& db, std::int64_t group);
void setMetaValue(Database& db, std::int64_t group, const std::optional<std::string>& value);
bool isNeeded(Database& db, std::int64_t group);
std::int64_t segmentTotal(Database& db, std::span<const std::int64_t> groups);

// Bytes the move of a group of `segments` headers with `spooled` lines already in its spool
// still needs on the archive's disk.
std::int64_t bytesNeeded(std::int64_t segments, std::int64_t spooled);
// The refusal sentence when the disk has too little room, or none when the copy may go on.
std::optional<std::string> roomRefusal(const DiskSpace& disk, std::int64_t needed, const std::string& groupName);

using FreeSpaceSource = std::function<std::optional<DiskSpace>(const std::filesystem::path&)>;

// The room check before a group's copy: throws PlimsaError::invalid with the refusal
// sentence; passes when no disk answers. `freeSpace` (optional) stands in for the disk.
Task<void> checkFreeSpace(Database& db, FreeSpaceSource freeSpace, std::int64_t group, std::filesystem::path folder,
                          std::int64_t spooled);

}  // namespace HeaderMove
}  // namespace plimsa
