// HeaderMove: the progress record of a run that moves stored headers out of the library into
// the groups' archives, with the line the interface shows for it; and the per-group move
// phase, kept in the library's meta table under "headers_move.<group id>", with the room
// check made before a group's headers are copied out of the library. The phase is what
// makes a move resumable: a group whose key exists has a move under way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/base/concurrency/Task.h"
#include "core/platform/DiskSpace.h"

namespace plimsa {

class Database;

struct HeaderMove {
  std::string group;             // name of the group being moved; empty without a library row
  std::int64_t groupsDone = 0;   // groups finished in this run
  std::int64_t groupsTotal = 0;  // groups in this run
  std::int64_t done = 0;         // headers counted as moved so far
  std::int64_t total = 0;        // headers to move, counted when the run starts
  bool finished = false;         // only in the last report of a run that completed

  friend bool operator==(const HeaderMove&, const HeaderMove&) = default;

  // "Moving stored headers into the new store: <group> (group N of M, P%)." A run never
  // shows 100%: the count of moved headers is an estimate until the last group is done.
  std::string line() const;

  static constexpr const char* kCopy = "copy";  // copy, ingest and marks run or are to be resumed
  static constexpr const char* kRows = "rows";  // the archive holds everything; library rows go

  // Bytes counted per header still to be spooled, and per header of the group in the archive.
  static constexpr std::int64_t kSpoolBytesPerLine = 300;
  static constexpr std::int64_t kArchiveBytesPerHeader = 62;

  static std::string metaKey(std::int64_t group);

  // These run on the database's thread and throw DBError.
  static std::optional<std::string> metaValue(Database& db, std::int64_t group);
  static void setMetaValue(Database& db, std::int64_t group, const std::optional<std::string>& value);
  static bool isNeeded(Database& db, std::int64_t group);
  static std::int64_t segmentTotal(Database& db, std::span<const std::int64_t> groups);

  // Bytes the move of a group of `segments` headers with `spooled` lines already in its spool
  // still needs on the archive's disk.
  static std::int64_t bytesNeeded(std::int64_t segments, std::int64_t spooled);
  // The refusal sentence when the disk has too little room, or none when the copy may go on.
  static std::optional<std::string> roomRefusal(const DiskSpace& disk, std::int64_t needed, const std::string& groupName);

  // The sentence when the disk filled up during the move anyway.
  static std::string diskFull(const std::string& groupName);

  // The room check before a group's copy: throws PlimsaError::invalid with the refusal
  // sentence; passes when no disk answers. `freeSpace` (optional) stands in for the disk.
  static Task<void> checkFreeSpace(Database& db, FreeSpaceSource freeSpace, std::int64_t group, std::filesystem::path folder,
                                  std::int64_t spooled);
};

}  // namespace plimsa
