// The records that carry downloads to the interface: the stored states of a download and
// of one of its files, a row of the downloads list, one file of a download, and a row of
// the saved list. The state numbers are part of the library's format and never change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/PostStage.h"

namespace plimsa {

enum class DownloadState {
  queued = 0,
  running = 1,
  paused = 2,
  done = 3,
  doneDamaged = 4,
  cancelled = 5,
  waitingForDoor = 6,
  failed = 7,
};

enum class DownloadFileState { pending = 0, running = 1, done = 2, damaged = 3, failed = 4 };

namespace DownloadStates {
constexpr std::optional<DownloadState> fromRaw(std::int64_t raw) noexcept {
  if (raw < 0 || raw > 7) return std::nullopt;
  return static_cast<DownloadState>(raw);
}
// How the downloads list reads a stored state: an unknown number is a failed download.
constexpr DownloadState fromStored(std::int64_t raw) noexcept { return fromRaw(raw).value_or(DownloadState::failed); }
constexpr std::int64_t rawValue(DownloadState state) noexcept { return static_cast<std::int64_t>(state); }
}  // namespace DownloadStates

namespace DownloadFileStates {
constexpr std::optional<DownloadFileState> fromRaw(std::int64_t raw) noexcept {
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<DownloadFileState>(raw);
}
constexpr DownloadFileState fromStored(std::int64_t raw) noexcept {
  return fromRaw(raw).value_or(DownloadFileState::failed);
}
constexpr std::int64_t rawValue(DownloadFileState state) noexcept { return static_cast<std::int64_t>(state); }
}  // namespace DownloadFileStates

struct DownloadRow {
  std::int64_t id = 0;
  std::string title;
  std::string destination;
  DownloadState state = DownloadState::queued;
  std::int64_t filesTotal = 0;
  std::int64_t filesDone = 0;
  std::int64_t filesDamaged = 0;
  std::int64_t filesFailed = 0;
  std::int64_t bytesTotal = 0;
  std::int64_t bytesDone = 0;
  std::int64_t createdAt = 0;
  std::optional<std::int64_t> finishedAt;
  std::optional<std::string> message;
  PostStage stage = PostStage::none;
  std::optional<std::string> stageMessage;
  std::int64_t stageDone = 0;
  std::int64_t stageTotal = 0;
  std::optional<std::string> unpackFolder;
  bool fromNZB = false;
  bool canCheck = false;
  std::int64_t queueKey = 0;
  bool cleared = false;
  bool isFolderJob = false;

  friend bool operator==(const DownloadRow&, const DownloadRow&) = default;
};

// The downloads list as one read of the library saw it. `commit` counts the library's commits
// made before that read, so of two lists the one with the higher count is the later: lists
// that reach a reader by different roads (a refresh asked for, the list that follows every
// commit) are put in order by it.
struct DownloadList {
  std::vector<DownloadRow> rows;
  std::uint64_t commit = 0;

  friend bool operator==(const DownloadList&, const DownloadList&) = default;
};

struct DownloadFileRow {
  std::int64_t id = 0;
  std::int64_t downloadID = 0;
  std::string name;
  std::optional<std::string> finalPath;
  std::int64_t totalParts = 0;
  std::int64_t bytesTotal = 0;
  std::int64_t bytesDone = 0;
  DownloadFileState state = DownloadFileState::pending;
  std::int64_t missingParts = 0;
  std::int64_t crcBadParts = 0;
  std::int64_t failedParts = 0;
  std::optional<std::string> error;
  DownloadFileRole role = DownloadFileRole::data;
  bool held = false;
  std::int64_t recoveryBlocks = 0;

  friend bool operator==(const DownloadFileRow&, const DownloadFileRow&) = default;
};

struct SavedRow {
  std::int64_t id = 0;
  std::string title;
  DownloadState state = DownloadState::done;
  std::optional<std::int64_t> finishedAt;
  std::int64_t bytes = 0;
  std::int64_t fileCount = 0;
  std::optional<std::string> place;
  std::int64_t folderCount = 0;
  PostStage stage = PostStage::none;
  std::optional<std::string> stageMessage;
  std::string destination;
  bool cleared = false;

  friend bool operator==(const SavedRow&, const SavedRow&) = default;
};

}  // namespace plimsa
