// Removing downloads: the file step that sends a removed download's part files (and, when
// asked, its finished files and unpack folder) to the Trash and tidies the folders it
// emptied. Nothing outside the download's destination folder is ever touched, links are
// never followed, and the destination folder itself is never trashed or removed.
#pragma once

#include <cstdint>

#include "core/queue/DownloadStore.h"
#include "core/platform/Trash.h"

namespace plimsa {

enum class RemoveFiles {
  keep,   // finished files and the unpack folder stay; part files still go
  trash,  // part files go; of a finished download also its files and the unpack folder
};

struct RemoveReport {
  std::int64_t removed = 0;
  std::int64_t trashed = 0;
  std::int64_t notTrashed = 0;   // due to go but refused, or outside the destination
  std::int64_t unpackedLeft = 0;  // further unpack results the removal cannot find
  std::int64_t sharedLeft = 0;    // finished files another download lists too
  RemoveReport& operator+=(const RemoveReport& other) {
    removed += other.removed;
    trashed += other.trashed;
    notTrashed += other.notTrashed;
    unpackedLeft += other.unpackedLeft;
    sharedLeft += other.sharedLeft;
    return *this;
  }
  friend bool operator==(const RemoveReport&, const RemoveReport&) = default;
};

struct TrashCounts {
  std::int64_t trashed = 0;
  std::int64_t notTrashed = 0;
  friend bool operator==(const TrashCounts&, const TrashCounts&) = default;
};

// Whether the removal sends the download's whole files and unpack folder to the Trash: only
// when asked to and the download is finished (a folder job's files are never its own).
bool wholeFilesGo(const DownloadRemovalPlan& plan, RemoveFiles files);

// Blocking: run through Offload::run. A folder job touches nothing.
TrashCounts trashDownloadFiles(const DownloadRemovalPlan& plan, RemoveFiles files, const TrashAction& trash);

}  // namespace plimsa
